// The server frame through real HTTP: body reading, static files, checks and reply forms.
#include "api_harness.h"

#include "app_shell/router.h"

#include <unistd.h>

namespace vm::testing {
namespace {

namespace fs = std::filesystem;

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
      {"  \n ", "application/json"}};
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

TEST(SafeDownloadName, RunsOfOtherCharactersBecomeOneHyphen) {
  EXPECT_EQ(safe_download_name("Invoices 2024 (final).xlsx"), "Invoices-2024-final-.xlsx");
  EXPECT_EQ(safe_download_name(""), "download.bin");
  EXPECT_EQ(safe_download_name("a/../b"), "a-..-b");
}

}  // namespace
}  // namespace vm::testing
