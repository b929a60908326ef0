/*
 * Runs the program inside the test process against throwaway folders and talks to it over HTTP.
 * SetUp() makes the folders, copies resources, points the environment at them, calls prepare() and
 * then start(); TearDown() undoes this in reverse. The request helpers use the port that start()
 * stored.
 */
#include "api_harness.h"

#include <cstdlib>
#include <fstream>

namespace vm::testing {

namespace fs = std::filesystem;

fs::path source_root() { return fs::path(VM_SOURCE_ROOT); }

void write_text(const fs::path& p, const std::string& text) {
  fs::create_directories(p.parent_path());
  std::ofstream out(p, std::ios::binary);
  out << text;
}

std::string read_text(const fs::path& p) {
  auto s = read_file(p);
  // A missing file reads as empty text, so a test sees a mismatch instead of a crash.
  return s ? *s : std::string();
}

void ApiTest::SetUp() {
  char tmpl[] = "/tmp/vellumark-test-XXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  tmp_ = tmpl;
  root_ = tmp_ / "root";
  data_ = tmp_ / "data";
  fs::create_directories(root_);
  fs::create_directories(data_);
  for (const auto& r : resources()) {
    fs::path from = source_root() / "resources" / r;
    if (fs::is_directory(from))
      fs::copy(from, root_ / r, fs::copy_options::recursive);
    else if (fs::exists(from))
      fs::copy_file(from, root_ / r);
  }
  // Must come before start(), so the program finds the test's folders.
  setenv("VELLUMARK_ROOT", root_.c_str(), 1);
  setenv("VELLUMARK_DATA_DIR", data_.c_str(), 1);
  prepare();
  start();
}

void ApiTest::TearDown() {
  stop();
  std::error_code ec;
  // tmp_ is empty when a derived SetUp() skipped before the folders were made.
  if (!tmp_.empty()) fs::remove_all(tmp_, ec);
}

void ApiTest::start() {
  // A restart ends the old server before another opens the same folders.
  stop();
  app_ = start_app(0);
  ASSERT_NE(app_, nullptr);
  port_ = app_->port;
}

void ApiTest::stop() { app_.reset(); }

static HttpResult convert(const httplib::Result& r) {
  HttpResult out;
  // No reply at all leaves status 0, which no HTTP answer has.
  if (!r) return out;
  out.status = r->status;
  out.body = r->body;
  out.headers = r->headers;
  out.content_type = r->get_header_value("Content-Type");
  return out;
}

HttpResult ApiTest::get(const std::string& path, const httplib::Headers& headers) {
  httplib::Client c("127.0.0.1", port_);
  c.set_read_timeout(120, 0);
  return convert(c.Get(path, headers));
}

HttpResult ApiTest::post(const std::string& path, const Json& body,
                         const httplib::Headers& headers) {
  return post_raw(path, dump_reply(body), "application/json", headers);
}

HttpResult ApiTest::post_raw(const std::string& path, const std::string& body,
                             const std::string& content_type, const httplib::Headers& headers) {
  httplib::Client c("127.0.0.1", port_);
  c.set_read_timeout(120, 0);
  return convert(c.Post(path, headers, body, content_type));
}

}  // namespace vm::testing
