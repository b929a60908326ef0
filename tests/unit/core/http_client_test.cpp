// The HTTP client against loopback servers: cpp-httplib over plain HTTP and over TLS with a
// certificate authority made for the test run by the openssl tool, plus a listener that never
// answers.
#include "core/http_client.h"

#include "core/process.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <thread>

namespace vm {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// A failed ASSERT returns from this function only. Callers run on unless they check for it, which
// is why SetUp wraps make_ca in ASSERT_NO_FATAL_FAILURE. argv needs at least two entries, because
// the message reads argv[1].
void run_ok(const std::vector<std::string>& argv) {
  ProcessResult r = run_process(argv);
  ASSERT_TRUE(r.ok()) << argv[0] << " " << argv[1] << ": " << r.err;
}

// A certificate authority and a server certificate it signed, for 127.0.0.1 and localhost.
struct TestCa {
  fs::path ca, server_cert, server_key;
  fs::path wrong_name_cert;  // same CA and key, but it names only elsewhere.example
};

// Builds everything with four openssl runs: a self-signed authority, a server key with its signing
// request, and two signings of that request. The order matters, since both signings read the
// ca.key and server.csr written before them. Because one request is signed twice, server_key fits
// both certificates.
void make_ca(const fs::path& dir, const std::string& name, TestCa& out) {
  fs::create_directories(dir);
  out.ca = dir / "ca.pem";
  out.server_cert = dir / "server.pem";
  out.server_key = dir / "server.key";
  const std::string ec = "ec_paramgen_curve:prime256v1";
  // -x509 turns the request into a self-signed certificate, and -nodes leaves the key unencrypted
  // so that openssl asks for no passphrase.
  run_ok({"openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", ec, "-nodes", "-keyout",
          (dir / "ca.key").string(), "-out", out.ca.string(), "-days", "2", "-subj",
          "/CN=" + name});
  run_ok({"openssl", "req", "-newkey", "ec", "-pkeyopt", ec, "-nodes", "-keyout",
          out.server_key.string(), "-out", (dir / "server.csr").string(), "-subj",
          "/CN=127.0.0.1"});
  // The names are given at signing time through this file. Both are needed because the tests dial
  // the server by address and as localhost.
  std::ofstream(dir / "ext.cnf") << "subjectAltName=IP:127.0.0.1,DNS:localhost\n"
                                    "basicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n";
  run_ok({"openssl", "x509", "-req", "-in", (dir / "server.csr").string(), "-CA", out.ca.string(),
          "-CAkey", (dir / "ca.key").string(), "-set_serial", "4242", "-days", "2", "-extfile",
          (dir / "ext.cnf").string(), "-out", out.server_cert.string()});
  out.wrong_name_cert = dir / "wrong-name.pem";
  std::ofstream(dir / "wrong.cnf") << "subjectAltName=DNS:elsewhere.example\n"
                                      "basicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n";
  // The serial differs from the first certificate's because an issuer must not use one serial
  // twice.
  run_ok({"openssl", "x509", "-req", "-in", (dir / "server.csr").string(), "-CA", out.ca.string(),
          "-CAkey", (dir / "ca.key").string(), "-set_serial", "4243", "-days", "2", "-extfile",
          (dir / "wrong.cnf").string(), "-out", out.wrong_name_cert.string()});
}

// The routes every test server answers.
void add_routes(httplib::Server& s, std::atomic<bool>& stopping) {
  // Sending the User-Agent back lets a test see both the default one and a caller's replacement.
  s.Get("/hello", [](const httplib::Request& req, httplib::Response& res) {
    res.set_content("hello " + req.get_header_value("User-Agent"), "text/plain");
  });
  // Joins what the server received with bars. A header that was not sent gives an empty part, so a
  // reply without X-Shop ends in a bar.
  s.Post("/echo", [](const httplib::Request& req, httplib::Response& res) {
    res.set_content(req.get_header_value("Content-Type") + "|" + req.body + "|" +
                        req.get_header_value("X-Shop"),
                    "text/plain");
  });
  // The tests set their byte cap both below this size and exactly at it.
  s.Get("/big", [](const httplib::Request&, httplib::Response& res) {
    res.set_content(std::string(100000, 'x'), "application/octet-stream");
  });
  s.Get("/missing", [](const httplib::Request&, httplib::Response& res) {
    res.status = 404;
    res.set_content("{\"error\": \"no such thing\"}", "application/json");
  });
  s.Get("/to-hello",
        [](const httplib::Request&, httplib::Response& res) { res.set_redirect("/hello"); });
  s.Get("/to-file", [](const httplib::Request&, httplib::Response& res) {
    res.set_redirect("file:///etc/hostname");
  });
  // One byte every 50 ms for ten seconds: progress never stops, so only a limit on the whole
  // exchange ends the call early.
  s.Get("/slow", [&stopping](const httplib::Request&, httplib::Response& res) {
    res.set_chunked_content_provider("text/plain", [&stopping](size_t, httplib::DataSink& sink) {
      // 200 steps of 50 ms make the ten seconds. The flag is read at each step so that shutting
      // the server down need not wait for them.
      for (int i = 0; i < 200 && !stopping; ++i) {
        if (!sink.write("x", 1)) return false;
        std::this_thread::sleep_for(50ms);
      }
      sink.done();
      return true;
    });
  });
}

// A server on 127.0.0.1 and an ephemeral port, run on a thread of its own.
class LoopbackServer {
 public:
  // Routes are added and the port is bound before the thread starts, so port_ is set once and the
  // thread only has to serve.
  explicit LoopbackServer(std::unique_ptr<httplib::Server> server) : server_(std::move(server)) {
    add_routes(*server_, stopping_);
    port_ = server_->bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_->listen_after_bind(); });
    // stop() only ends a server that already runs.
    while (!server_->is_running()) std::this_thread::sleep_for(1ms);
  }
  ~LoopbackServer() {
    // The flag goes first so that a running /slow handler ends soon. stop() then makes
    // listen_after_bind return, and the join keeps the thread from outliving server_, which it
    // uses.
    stopping_ = true;
    server_->stop();
    thread_.join();
  }
  int port() const { return port_; }

 private:
  std::unique_ptr<httplib::Server> server_;
  std::atomic<bool> stopping_{false};
  int port_ = 0;
  std::thread thread_;
};

// Accepts connections into its backlog and never says a word.
class SilentListener {
 public:
  // The zeroed address leaves the port at 0, which asks the kernel for a free one. The kernel
  // completes connections into the backlog without accept being called, so a client connects
  // normally and then waits for an answer.
  SilentListener() {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::listen(fd_, 8);
    // Reads back the port the kernel chose, which arrives in network byte order.
    socklen_t len = sizeof a;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
  }
  ~SilentListener() { ::close(fd_); }
  int port() const { return port_; }

 private:
  int fd_ = -1;
  int port_ = 0;
};

class HttpClientTest : public ::testing::Test {
 protected:
  // Makes two authorities of the same form but copies only the first into the trust file. Servers
  // using the second therefore differ from good ones only in who signed them.
  void SetUp() override {
    char tmpl[] = "/tmp/vellumark-http-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    tmp_ = tmpl;
    ASSERT_NO_FATAL_FAILURE(make_ca(tmp_ / "trusted", "Vellumark Test CA", trusted_));
    ASSERT_NO_FATAL_FAILURE(make_ca(tmp_ / "stranger", "Somebody Else CA", stranger_));
    root_ = tmp_ / "root";
    fs::create_directories(root_);
    fs::copy_file(trusted_.ca, root_ / "cacert.pem");  // the trust file beside the program
    setup_ = desk_http_setup("1.2.3", root_ / "cacert.pem");
  }
  void TearDown() override {
    // The error_code overload keeps a failed cleanup from throwing out of TearDown.
    std::error_code ec;
    fs::remove_all(tmp_, ec);
  }
  // Returned as the base type so that LoopbackServer runs TLS and plain servers through the same
  // code.
  static std::unique_ptr<httplib::Server> tls_server(const TestCa& ca) {
    return std::make_unique<httplib::SSLServer>(ca.server_cert.c_str(), ca.server_key.c_str());
  }

  fs::path tmp_, root_;
  TestCa trusted_, stranger_;
  HttpSetup setup_;
};

// Runs the same checks over three bases. The two TLS ones match different entries of the
// certificate, the IP address and the DNS name.
TEST_F(HttpClientTest, GetAndPostsOverTlsAndPlainHttp) {
  LoopbackServer tls(tls_server(trusted_));
  LoopbackServer plain(std::make_unique<httplib::Server>());
  for (const std::string& base : {"https://127.0.0.1:" + std::to_string(tls.port()),
                                  "https://localhost:" + std::to_string(tls.port()),
                                  "http://127.0.0.1:" + std::to_string(plain.port())}) {
    SCOPED_TRACE(base);
    HttpResponse r = http_get(setup_, base + "/hello");
    EXPECT_TRUE(r.success()) << r.error;
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.body, "hello Vellumark-Desk/1.2.3");
    EXPECT_EQ(r.content_type, "text/plain");
    EXPECT_FALSE(r.truncated);

    // The body arrives in the reply writer's style: a space after the colon, the slash left alone
    // and é sent as an ASCII escape.
    r = http_post_json(setup_, base + "/echo", Json{{"a", "é/1"}}, {}, {{"X-Shop", "tint"}});
    EXPECT_EQ(r.body, "application/json|{\"a\": \"\\u00e9/1\"}|tint");

    // A space becomes a plus, while & = and / become %26, %3D and %2F. é is two bytes in UTF-8,
    // hence %C3%A9.
    r = http_post_form(setup_, base + "/echo",
                       {{"grant_type", "authorization_code"}, {"code", "a b&c=d/é"}});
    EXPECT_EQ(r.body,
              "application/"
              "x-www-form-urlencoded|grant_type=authorization_code&code=a+b%26c%3Dd%2F%C3%A9|");

    // An HTTP error is still a completed exchange: transport_ok() holds, success() does not, and
    // the server's error body stays readable.
    r = http_get(setup_, base + "/missing");
    EXPECT_TRUE(r.transport_ok());
    EXPECT_FALSE(r.success());
    EXPECT_EQ(r.status, 404);
    EXPECT_EQ(r.body, "{\"error\": \"no such thing\"}");

    // The redirect is followed, and the second request still carries the default User-Agent.
    r = http_get(setup_, base + "/to-hello");
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.body, "hello Vellumark-Desk/1.2.3");

    // A header given by the caller replaces the default instead of being sent beside it.
    r = http_get(setup_, base + "/hello", {}, {{"User-Agent", "Vellumark-AppUpdate/1"}});
    EXPECT_EQ(r.body, "hello Vellumark-AppUpdate/1");
  }
}

TEST_F(HttpClientTest, CertificatesAreAlwaysVerified) {
  LoopbackServer ours(tls_server(trusted_));
  LoopbackServer theirs(tls_server(stranger_));
  // The trusted authority signed this certificate for the same key, so the handshake can fail only
  // on the name.
  LoopbackServer misnamed(std::make_unique<httplib::SSLServer>(trusted_.wrong_name_cert.c_str(),
                                                               trusted_.server_key.c_str()));
  const std::string ours_url = "https://127.0.0.1:" + std::to_string(ours.port()) + "/hello";
  struct Case {
    const char* what;
    HttpSetup setup;
    std::string url;
    bool accepted;
  };
  const Case cases[] = {
      {"our CA in the trust file", setup_, ours_url, true},
      {"a CA nobody trusts", setup_,
       "https://127.0.0.1:" + std::to_string(theirs.port()) + "/hello", false},
      // Without the trust file the system's store serves, and it has never heard of the test CA.
      {"no trust file", desk_http_setup("1.2.3", root_ / "missing.pem"), ours_url, false},
      {"empty trust path", desk_http_setup("1.2.3", ""), ours_url, false},
      // Signed by our CA, but for another name than the one dialled.
      {"a name the certificate lacks", setup_,
       "https://127.0.0.1:" + std::to_string(misnamed.port()) + "/hello", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    HttpResponse r = http_get(c.setup, c.url, {2s, 1000});
    EXPECT_EQ(r.success(), c.accepted) << r.error;
    // A refused certificate ends the call before any HTTP reply, so status and body must stay
    // empty and only the error tells what happened.
    if (!c.accepted) {
      EXPECT_EQ(r.status, 0);
      EXPECT_EQ(r.body, "");
      EXPECT_FALSE(r.error.empty());
    }
  }
}

TEST_F(HttpClientTest, EveryCallHasATimeLimit) {
  LoopbackServer plain(std::make_unique<httplib::Server>());
  LoopbackServer tls(tls_server(trusted_));
  SilentListener silent;
  const std::string urls[] = {
      "http://127.0.0.1:" + std::to_string(plain.port()) + "/slow",  // trickles for 10 s
      "https://127.0.0.1:" + std::to_string(tls.port()) + "/slow",
      "http://127.0.0.1:" + std::to_string(silent.port()) + "/",   // never answers
      "https://127.0.0.1:" + std::to_string(silent.port()) + "/",  // no TLS handshake either
  };
  for (const auto& url : urls) {
    SCOPED_TRACE(url);
    auto start = std::chrono::steady_clock::now();
    // /slow sends 200 bytes at most, far under the cap of a million, so only the 400 ms limit can
    // end these calls.
    HttpResponse r = http_get(setup_, url, {400ms, 1'000'000});
    auto took = std::chrono::steady_clock::now() - start;
    EXPECT_TRUE(r.timed_out) << r.error;
    EXPECT_FALSE(r.error.empty());
    // By 400 ms /slow has sent about eight bytes, yet a call that timed out hands back none of
    // them.
    EXPECT_EQ(r.body, "");
    EXPECT_LT(took, 5s);  // far below what the servers would take
  }
}

TEST_F(HttpClientTest, BodyIsCappedAndOnlyHttpSchemesAreFetched) {
  LoopbackServer plain(std::make_unique<httplib::Server>());
  const std::string base = "http://127.0.0.1:" + std::to_string(plain.port());
  // Hitting the cap is not an error: the status stays 200, the first 1000 bytes are kept and only
  // the truncated flag marks the loss.
  HttpResponse r = http_get(setup_, base + "/big", {5s, 1000});
  EXPECT_TRUE(r.transport_ok()) << r.error;
  EXPECT_EQ(r.status, 200);
  EXPECT_TRUE(r.truncated);
  EXPECT_EQ(r.body, std::string(1000, 'x'));
  // A cap equal to the body's length must not count as truncation.
  r = http_get(setup_, base + "/big", {5s, 100000});
  EXPECT_FALSE(r.truncated);
  EXPECT_EQ(r.body.size(), 100000u);

  // The last entry has no scheme at all; it is refused like the others rather than taken as http.
  for (const char* url :
       {"file:///etc/hostname", "ftp://127.0.0.1/x", "gopher://127.0.0.1/", "127.0.0.1/x"}) {
    SCOPED_TRACE(url);
    r = http_get(setup_, url);
    EXPECT_EQ(r.error, "Only http(s) URLs are allowed.");
  }
  r = http_get(setup_, base + "/to-file");  // a redirect cannot leave http(s) either
  EXPECT_FALSE(r.success());
  EXPECT_FALSE(r.error.empty());
  EXPECT_EQ(r.body, "");
}

TEST_F(HttpClientTest, ProgressIsReportedAsTheBodyArrives) {
  LoopbackServer plain(std::make_unique<httplib::Server>());
  const std::string base = "http://127.0.0.1:" + std::to_string(plain.port());
  // Each entry pairs the bytes received so far with the total expected. The callback holds a
  // reference to this vector, so it has to outlive both calls.
  std::vector<std::pair<size_t, size_t>> seen;
  HttpLimits limits{5s, 100000};
  limits.on_progress = [&seen](size_t got, size_t expected) { seen.emplace_back(got, expected); };
  HttpResponse r = http_get(setup_, base + "/big", limits);
  ASSERT_TRUE(r.success()) << r.error;
  ASSERT_FALSE(seen.empty());
  EXPECT_EQ(seen.back(), (std::pair<size_t, size_t>{100000, 100000}));
  // Counts must grow strictly, so no report may repeat the one before it.
  for (size_t i = 1; i < seen.size(); ++i) EXPECT_GT(seen[i].first, seen[i - 1].first);
  // Past the cap the last report is the cap.
  seen.clear();
  // The same limits object, callback included, serves the second call, which is why the earlier
  // reports were cleared.
  limits.max_bytes = 1000;
  r = http_get(setup_, base + "/big", limits);
  EXPECT_TRUE(r.truncated);
  ASSERT_FALSE(seen.empty());
  EXPECT_EQ(seen.back().first, 1000u);
}

TEST(FormEncoding, Table) {
  EXPECT_EQ(form_escape("AZaz09-._~"), "AZaz09-._~");
  EXPECT_EQ(form_escape("a b+c"), "a+b%2Bc");
  EXPECT_EQ(form_escape("é"), "%C3%A9");
  // Names are escaped as well as values, and an empty value keeps its equals sign.
  EXPECT_EQ(form_encode({{"k 1", "v&1"}, {"k2", ""}}), "k+1=v%261&k2=");
  EXPECT_EQ(form_encode({}), "");
}

}  // namespace
}  // namespace vm
