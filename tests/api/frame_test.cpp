// The server frame through real HTTP: body reading, static files, checks and reply forms.
#include "api_harness.h"

#include "app/server.h"
#include "app_shell/router.h"

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace vm::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

int connect_to(int port) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)), 0);
  return fd;
}

bool send_all(int fd, const std::string& bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

struct RawReply {
  int status = 0;       // 0: no status line arrived
  std::string text;     // the whole reply
  bool closed = false;  // the server closed the connection after it
  Json json() const {
    auto at = text.find("\r\n\r\n");
    auto j = at == std::string::npos ? std::nullopt : parse_json(text.substr(at + 4));
    return j ? *j : Json();
  }
};

// Reads what the server sends until it closes the connection or `wait` has passed (a guard
// against a server that never answers, not a measure of speed).
RawReply read_reply(int fd, std::chrono::milliseconds wait = 20s) {
  RawReply r;
  auto until = std::chrono::steady_clock::now() + wait;
  char buf[4096];
  while (std::chrono::steady_clock::now() < until) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 50) <= 0) continue;
    ssize_t n = ::recv(fd, buf, sizeof(buf), 0);
    if (n <= 0) {
      r.closed = true;
      break;
    }
    r.text.append(buf, static_cast<size_t>(n));
  }
  if (r.text.rfind("HTTP/1.1 ", 0) == 0) r.status = std::atoi(r.text.c_str() + 9);
  return r;
}

// One request sent as it stands on a connection of its own.
RawReply raw_exchange(int port, const std::string& request) {
  int fd = connect_to(port);
  send_all(fd, request);
  RawReply r = read_reply(fd);
  ::close(fd);
  return r;
}

std::string host_line(int port) { return "Host: 127.0.0.1:" + std::to_string(port) + "\r\n"; }

// A server of its own with other limits, serving the same routes.
class LimitedServer {
 public:
  explicit LimitedServer(FrameLimits limits) : server_(limits) {
    EXPECT_TRUE(server_.bind(0));
    thread_ = std::thread([this] { server_.listen(); });
    server_.wait_until_listening();
  }
  ~LimitedServer() {
    server_.stop();
    thread_.join();
  }
  int port() const { return server_.port(); }

 private:
  Server server_;
  std::thread thread_;
};

// `levels` arrays and objects inside each other, the outermost an object; `arrays` makes the
// inner ones arrays.
std::string nested_body(int levels, bool arrays) {
  if (arrays)
    return "{\"a\": " + std::string(levels - 1, '[') + std::string(levels - 1, ']') + "}";
  std::string open;
  for (int i = 0; i < levels; ++i) open += "{\"a\": ";
  return open + "1" + std::string(levels, '}');
}

class FrameTest : public ApiTest {
 protected:
  void prepare() override {
    // No print system reachable: these tests speak of a machine without a plotter.
    setenv("CUPS_SERVER", "127.0.0.1:9", 1);
    // A route that reads a field, the way real routes do; it echoes what it got.
    router().post("/api/test/echo", [](const Request& req) {
      std::string name = req.payload.value("name", std::string());
      return json_reply(200, Json{{"ok", true}, {"payload", req.payload}, {"name", name}});
    });
    write_text(root_ / "static" / "css" / "app.css", "body{}");
    write_text(root_ / "assets" / "logo.svg", "<svg/>");
    write_text(tmp_ / "outside.txt", "secret");
    fs::create_symlink(tmp_ / "outside.txt", root_ / "static" / "link.txt");
  }
};

TEST_F(FrameTest, PostBodiesThatAreNotObjectsGiveTheRouteAnEmptyObject) {
  struct Case { const char* body; const char* ctype; } cases[] = {
      {"", "application/json"}, {"{}", "application/json"}, {"not json at all", "text/plain"},
      {"  \n ", "application/json"},
      {"--xyz\r\nContent-Disposition: form-data; name=\"a\"\r\n\r\n1\r\n--xyz--\r\n",
       "multipart/form-data; boundary=xyz"}};
  for (const auto& c : cases) {
    HttpResult r = post_raw("/api/test/echo", c.body, c.ctype);
    EXPECT_EQ(r.status, 200) << c.body;
    EXPECT_EQ(r.json()["payload"], Json::object()) << c.body;
  }
}

TEST_F(FrameTest, PostWithoutContentLengthIsAnEmptyBody) {
  httplib::Client c("127.0.0.1", port_);
  httplib::Request req;
  req.method = "POST";
  req.path = "/api/test/echo";
  auto res = c.send(req);
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 200);
  EXPECT_EQ(parse_json(res->body).value()["payload"], Json::object());
}

TEST_F(FrameTest, JsonThatIsNotAnObjectFailsWithTheGeneric400) {
  for (const char* body : {"[1, 2]", "5", "null", "\"text\"", "true"}) {
    HttpResult r = post_raw("/api/test/echo", body);
    EXPECT_EQ(r.status, 400) << body;
    Json j = r.json();
    EXPECT_EQ(j["ok"], false) << body;
    EXPECT_EQ(j["error"], "The request must be a JSON object.") << body;
  }
}

TEST_F(FrameTest, MalformedUtf8AndContentLengthAreAnswered400) {
  HttpResult r = post_raw("/api/test/echo", std::string("{\"name\": \"\xff\xfe\"}"));
  EXPECT_EQ(r.status, 400);
  EXPECT_EQ(r.json()["ok"], false);
  r = post_raw("/api/test/echo", "{}", "application/json", {{"Content-Length", "abc"}});
  EXPECT_EQ(r.status, 400);
}

TEST_F(FrameTest, ReplyJsonIsOneLineWithEscapes) {
  HttpResult r = post("/api/test/echo", Json{{"name", "Caf\u00e9 \U0001F600/x"}});
  EXPECT_EQ(r.content_type, "application/json");
  EXPECT_NE(r.body.find("\"name\": \"Caf\\u00e9 \\ud83d\\ude00/x\""), std::string::npos) << r.body;
  EXPECT_EQ(r.body.find('\n'), std::string::npos);
  EXPECT_EQ(r.headers.find("X-Content-Type-Options")->second, "nosniff");
}

TEST_F(FrameTest, StaticFilesAndTheirRefusals) {
  struct Case { const char* path; int status; const char* ctype; } cases[] = {
      {"/static/css/app.css", 200, "text/css; charset=utf-8"},
      {"/assets/logo.svg", 200, "application/octet-stream"},
      {"/static/", 404, nullptr},
      {"/static/css/../css/app.css", 404, nullptr},
      {"/static/..%2Findex.html", 404, nullptr},
      {"/static/link.txt", 404, nullptr},
      {"/static/missing.js", 404, nullptr},
      {"/static/css", 404, nullptr},
      {"/", 200, "text/html; charset=utf-8"},
      {"/invoice", 200, "text/html; charset=utf-8"},
      {"/static/invoice.html", 200, "text/html; charset=utf-8"},
      {"/api/state/", 404, nullptr},
      // The file name would end at the NUL: index.html must not be served for it.
      {"/static/index.html%00.png", 404, nullptr},
      {"/static/css/app.css%00", 404, nullptr},
  };
  for (const auto& c : cases) {
    HttpResult r = get(c.path);
    EXPECT_EQ(r.status, c.status) << c.path;
    if (c.ctype) {
      EXPECT_EQ(r.content_type, c.ctype) << c.path;
    }
  }
}

TEST_F(FrameTest, ForeignHostAndCrossSitePostAreRefused) {
  EXPECT_EQ(get("/api/state", {{"Host", "evil.example:8765"}}).status, 403);
  EXPECT_EQ(get("/api/state", {{"Host", "localhost:" + std::to_string(port_)}}).status, 200);
  EXPECT_EQ(post("/api/test/echo", Json::object(), {{"Origin", "http://evil.example"}}).status, 403);
  EXPECT_EQ(post("/api/test/echo", Json::object(), {{"Sec-Fetch-Site", "cross-site"}}).status, 403);
  EXPECT_EQ(post("/api/test/echo", Json::object(),
                 {{"Origin", "http://127.0.0.1:" + std::to_string(port_)}}).status, 200);
}

TEST_F(FrameTest, UnknownRoutesAndMethods) {
  EXPECT_EQ(post("/api/no-such-route", Json::object()).status, 404);
  EXPECT_EQ(get("/api/no-such-route").status, 404);
  httplib::Client c("127.0.0.1", port_);
  auto res = c.Put("/api/state", "{}", "application/json");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 501);
  for (const char* path : {"/api/state", "/", "/static/invoice.html"}) {
    RawReply head = raw_exchange(
        port_, std::string("HEAD ") + path + " HTTP/1.1\r\n" + host_line(port_) + "\r\n");
    EXPECT_EQ(head.status, 501) << path;
    EXPECT_TRUE(head.closed) << path;
  }
}

TEST_F(FrameTest, StateAnswersWithVersionAndNoPlotter) {
  HttpResult r = get("/api/state");
  ASSERT_EQ(r.status, 200);
  Json j = r.json();
  EXPECT_EQ(j["app_version"], "0.10.72");
  EXPECT_EQ(j.begin().key(), "os");
  EXPECT_EQ(j["settings"]["smtp_password"], "");
  // No plotter installed: still 200, no printer, disconnected.
  EXPECT_TRUE(j["printer"].is_null());
  EXPECT_EQ(j["plotter_state"], "disconnected");
  // The terms the editor offers are the built-in ones merged with the shop's.
  EXPECT_TRUE(j["invoice_terms_templates"].contains("standard"));
}

TEST_F(FrameTest, BodyOverTheLimitIs413) {
  std::string big(64u * 1024u * 1024u + 16u, ' ');
  HttpResult r = post_raw("/api/test/echo", big);
  EXPECT_EQ(r.status, 413);
}

TEST_F(FrameTest, ContentLengthIsJudgedFromTheHeaderAlone) {
  // None of these requests sends a body: each is answered at once and the connection closed.
  struct Case { std::vector<const char*> lengths; int status; } cases[] = {
      {{"abc"}, 400},
      {{"-1"}, 400},
      {{"1e3"}, 400},
      {{"99999999999999999999999"}, 400},
      {{"18446744073709551616"}, 400},  // 2^64
      {{"5", "6"}, 400},
      {{"18446744073709551615"}, 413},
      {{"67108865"}, 413},  // 64 MiB and one byte
      {{"1099511627776"}, 413},
  };
  for (const auto& c : cases) {
    std::string req = "POST /api/test/echo HTTP/1.1\r\n" + host_line(port_) +
                      "Content-Type: application/json\r\n";
    for (const char* l : c.lengths) req += std::string("Content-Length: ") + l + "\r\n";
    RawReply r = raw_exchange(port_, req + "\r\n");
    EXPECT_EQ(r.status, c.status) << c.lengths[0];
    EXPECT_TRUE(r.closed) << c.lengths[0];
    EXPECT_EQ(r.json()["ok"], false) << c.lengths[0];
  }
  // A client that asks to continue gets the refusal instead of the go-ahead.
  RawReply r = raw_exchange(port_, "POST /api/test/echo HTTP/1.1\r\n" + host_line(port_) +
                                       "Content-Length: 67108865\r\nExpect: 100-continue\r\n\r\n");
  EXPECT_EQ(r.status, 413);
  EXPECT_EQ(r.text.find("100 Continue"), std::string::npos);
}

TEST_F(FrameTest, ChunkedBodiesAreReadAndHeldToTheSameCap) {
  httplib::Client c("127.0.0.1", port_);
  auto res = c.Post(
      "/api/test/echo",
      [](size_t offset, httplib::DataSink& sink) {
        std::string body = "{\"name\": \"chunked\"}";
        if (offset == 0) {
          sink.write(body.data(), body.size());
        } else {
          sink.done();
        }
        return true;
      },
      "application/json");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 200);
  EXPECT_EQ(parse_json(res->body).value()["name"], "chunked");

  // 65 chunks of 1 MiB: refused once the body passes 64 MiB.
  int fd = connect_to(port_);
  ASSERT_TRUE(send_all(fd, "POST /api/test/echo HTTP/1.1\r\n" + host_line(port_) +
                               "Transfer-Encoding: chunked\r\n\r\n"));
  std::string chunk = "100000\r\n" + std::string(1u << 20, ' ') + "\r\n";
  for (int i = 0; i < 65 && send_all(fd, chunk); ++i) {
  }
  ::shutdown(fd, SHUT_WR);
  RawReply r = read_reply(fd);
  ::close(fd);
  EXPECT_EQ(r.status, 413);
  EXPECT_EQ(r.json()["error"], "The request is too large.");
}

TEST_F(FrameTest, DeeplyNestedBodiesAreRefusedBeforeParsing) {
  struct Case { int levels; bool arrays; int status; } cases[] = {
      {64, false, 200}, {65, false, 400}, {64, true, 200}, {65, true, 400},
      {100000, false, 400}, {100000, true, 400},
  };
  for (const auto& c : cases) {
    HttpResult r = post_raw("/api/test/echo", nested_body(c.levels, c.arrays));
    EXPECT_EQ(r.status, c.status) << c.levels << (c.arrays ? " arrays" : " objects");
    if (c.status == 400) {
      EXPECT_EQ(r.json()["error"], "The request is nested too deeply.") << c.levels;
    }
  }
  // A top-level array deep enough is refused the same way, before the object check.
  HttpResult r = post_raw("/api/test/echo", std::string(100000, '[') + std::string(100000, ']'));
  EXPECT_EQ(r.status, 400);
  EXPECT_EQ(r.json()["error"], "The request is nested too deeply.");
  // Text that is not JSON stays an empty object, however many brackets follow.
  r = post_raw("/api/test/echo", "not json " + std::string(1000, '['), "text/plain");
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.json()["payload"], Json::object());
}

TEST_F(FrameTest, StateAnswersWhileManyClientsStallMidRequest) {
  // More stalled clients than a fixed pool of workers would have had.
  std::vector<int> stalled;
  for (int i = 0; i < 40; ++i) {
    stalled.push_back(connect_to(port_));
    send_all(stalled.back(), "GET /api/state HTTP/1.1\r\n" + host_line(port_) + "X-Slow: a");
  }
  httplib::Client c("127.0.0.1", port_);
  c.set_read_timeout(10, 0);  // a guard against waiting for the stalled clients, not a speed goal
  auto res = c.Get("/api/state");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 200);
  for (int fd : stalled) ::close(fd);
}

TEST_F(FrameTest, TricklingClientsAreCutAtTheirDeadline) {
  FrameLimits limits;
  limits.header_time = 300ms;
  limits.body_time = 300ms;
  LimitedServer server(limits);
  std::string host = host_line(server.port());
  struct Case { const char* name; std::string start; } cases[] = {
      {"headers", "GET /api/state HTTP/1.1\r\n" + host + "X-Slow: "},
      {"body",
       "POST /api/test/echo HTTP/1.1\r\n" + host + "Content-Length: 1000\r\n\r\n{\"name\": \""},
  };
  for (const auto& c : cases) {
    int fd = connect_to(server.port());
    send_all(fd, c.start);
    // A byte every 50 ms keeps any per-read time-out from ever running out; only a deadline
    // for the whole part ends this. 200 bytes (10 s) is far past it.
    for (int i = 0; i < 200; ++i) {
      pollfd p{fd, POLLIN, 0};
      if (::poll(&p, 1, 50) > 0 || !send_all(fd, "a")) break;
    }
    RawReply r = read_reply(fd, 2s);
    ::close(fd);
    EXPECT_EQ(r.status, 408) << c.name;
    EXPECT_EQ(r.json()["error"], "The request took too long to arrive.") << c.name;
  }
}

TEST_F(FrameTest, ConnectionsBeyondTheCapAreAnswered503) {
  FrameLimits limits;
  limits.max_connections = 2;
  LimitedServer server(limits);
  std::string request = "GET /api/state HTTP/1.1\r\n" + host_line(server.port()) + "\r\n";
  // Two clients that send nothing hold both connection threads.
  int a = connect_to(server.port());
  int b = connect_to(server.port());
  RawReply busy = raw_exchange(server.port(), request);
  EXPECT_EQ(busy.status, 503);
  EXPECT_TRUE(busy.closed);
  EXPECT_EQ(busy.json()["ok"], false);
  EXPECT_NE(busy.text.find("X-Content-Type-Options: nosniff"), std::string::npos);
  ::close(a);
  ::close(b);
  // Their threads end as they leave; requests are served again.
  int status = 0;
  for (int i = 0; i < 100 && status != 200; ++i) {
    status = raw_exchange(server.port(), request).status;
    if (status != 200) std::this_thread::sleep_for(50ms);
  }
  EXPECT_EQ(status, 200);
}

TEST_F(FrameTest, StopLetsTheRequestsUnderWayFinish) {
  std::atomic<bool> entered{false};
  router().get("/api/test/slow", [&entered](const Request&) {
    entered = true;
    std::this_thread::sleep_for(300ms);
    return json_reply(200, Json{{"ok", true}, {"finished", true}});
  });
  Server server;
  ASSERT_TRUE(server.bind(0));
  std::thread serving([&] { server.listen(); });
  server.wait_until_listening();
  const int port = server.port();
  int idle = connect_to(port);  // connected, no request: nothing under way
  int slow = connect_to(port);
  send_all(slow, "GET /api/test/slow HTTP/1.1\r\n" + host_line(port) + "\r\n");
  int uploading = connect_to(port);
  const std::string body = "{\"name\": \"" + std::string(200, 'x') + "\"}";
  send_all(uploading, "POST /api/test/echo HTTP/1.1\r\n" + host_line(port) +
                          "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" +
                          body.substr(0, 50));
  for (int i = 0; i < 2000 && !entered; ++i) std::this_thread::sleep_for(1ms);
  ASSERT_TRUE(entered);
  std::this_thread::sleep_for(50ms);  // the upload's headers are read by now
  server.stop();
  send_all(uploading, body.substr(50));
  RawReply slow_reply = read_reply(slow);
  RawReply upload_reply = read_reply(uploading);
  RawReply idle_reply = read_reply(idle, 5s);
  serving.join();
  EXPECT_EQ(slow_reply.status, 200);
  EXPECT_EQ(slow_reply.json()["finished"], true);
  EXPECT_EQ(upload_reply.status, 200);
  EXPECT_EQ(upload_reply.json()["name"], std::string(200, 'x'));
  EXPECT_TRUE(idle_reply.closed);
  EXPECT_EQ(idle_reply.status, 0);
  for (int fd : {idle, slow, uploading}) ::close(fd);
}

// Quitting the program must not wait for threads that only wait for a next connection (they
// wait up to ConnectionServer::idle_time, 10 s): a stop with a long grace still ends at once
// when no request is under way.
TEST_F(FrameTest, StoppingDoesNotWaitForThreadsWaitingForANextConnection) {
  FrameLimits limits;
  limits.stop_grace = std::chrono::seconds(60);
  auto server = std::make_unique<LimitedServer>(limits);
  std::string request = "GET /api/state HTTP/1.1\r\nConnection: close\r\n" + host_line(server->port()) + "\r\n";
  ASSERT_EQ(raw_exchange(server->port(), request).status, 200);
  std::this_thread::sleep_for(100ms);  // the thread now waits for a next connection
  const auto t0 = std::chrono::steady_clock::now();
  server.reset();
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(5));
}

TEST_F(FrameTest, ThreadsWaitingForTheNextConnectionLeaveTheCapFree) {
  FrameLimits limits;
  limits.max_connections = 2;
  LimitedServer server(limits);
  std::string request = "GET /api/state HTTP/1.1\r\n" + host_line(server.port()) + "\r\n";
  // The status of a request sent until it is not 503 (or 100 tries): a thread that has just
  // closed its connection still counts for a moment, until it waits for the next one.
  auto served = [&] {
    int status = 0;
    for (int i = 0; i < 100; ++i) {
      status = raw_exchange(server.port(), request).status;
      if (status != 503) break;
      std::this_thread::sleep_for(20ms);
    }
    return status;
  };
  // One after another, the connections are served by the threads of the ones before; with
  // the threads that wait counted against the cap, none would be after the second.
  for (int i = 0; i < 20; ++i) ASSERT_EQ(served(), 200) << i;
  // Two at once hold both threads (tried again while a thread still counts for the connection
  // before: the one it refused has its 503 waiting at once); a third is answered 503.
  int a = -1, b = -1;
  for (int i = 0; i < 50; ++i) {
    a = connect_to(server.port());
    b = connect_to(server.port());
    std::this_thread::sleep_for(50ms);
    pollfd ready[2] = {{a, POLLIN, 0}, {b, POLLIN, 0}};
    if (::poll(ready, 2, 0) == 0) break;
    ::close(a);
    ::close(b);
    a = b = -1;
  }
  ASSERT_GE(a, 0);
  RawReply busy;
  for (int i = 0; i < 100 && busy.status != 503; ++i) {
    busy = raw_exchange(server.port(), request);
    if (busy.status != 503) std::this_thread::sleep_for(20ms);
  }
  EXPECT_EQ(busy.status, 503);
  // The stalled ones are still answered in full once they send their request.
  for (int sock : {a, b}) {
    ASSERT_EQ(::send(sock, request.data(), request.size(), MSG_NOSIGNAL),
              static_cast<ssize_t>(request.size()));
    std::string text;
    char buf[4096];
    ssize_t n;
    while ((n = ::recv(sock, buf, sizeof(buf), 0)) > 0) text.append(buf, static_cast<size_t>(n));
    EXPECT_EQ(text.rfind("HTTP/1.1 200", 0), 0u) << text.substr(0, 80);
    ::close(sock);
  }
  for (int i = 0; i < 20; ++i) EXPECT_EQ(served(), 200) << i;
}

TEST(SafeDownloadName, RunsOfOtherCharactersBecomeOneHyphen) {
  EXPECT_EQ(safe_download_name("Invoices 2024 (final).xlsx"), "Invoices-2024-final-.xlsx");
  EXPECT_EQ(safe_download_name(""), "download.bin");
  EXPECT_EQ(safe_download_name("a/../b"), "a-..-b");
}

}  // namespace
}  // namespace vm::testing
