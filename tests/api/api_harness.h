// In-process API tests: each test gets its own data folder and ROOT (a copy of the parts of
// resources/ it asks for), a server on a free loopback port, and a small HTTP client.
#pragma once

#include "app/run.h"
#include "app_shell/state.h"
#include "core/fs.h"
#include "core/json.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace vm::testing {

struct HttpResult {
  int status = 0;
  std::string body;
  std::string content_type;
  httplib::Headers headers;
  Json json() const {
    auto j = parse_json(body);
    return j ? *j : Json();
  }
};

class ApiTest : public ::testing::Test {
 protected:
  // Resources copied from the source tree's resources/ into the test ROOT before start-up.
  // Override to choose; the default is the front end only.
  virtual std::vector<std::string> resources() const { return {"static"}; }
  // Called after the folders exist and before the program starts (write fixtures here).
  virtual void prepare() {}

  void SetUp() override;
  void TearDown() override;

  // Starts (or restarts, keeping the folders) the program.
  void start();
  void stop();

  HttpResult get(const std::string& path, const httplib::Headers& headers = {});
  HttpResult post(const std::string& path, const Json& body, const httplib::Headers& headers = {});
  HttpResult post_raw(const std::string& path, const std::string& body,
                      const std::string& content_type = "application/json",
                      const httplib::Headers& headers = {});

  std::filesystem::path root_;
  std::filesystem::path data_;
  std::filesystem::path tmp_;
  std::unique_ptr<RunningServer> app_;
  int port_ = 0;
};

// Writes text to a file, creating folders.
void write_text(const std::filesystem::path& p, const std::string& text);
std::string read_text(const std::filesystem::path& p);
std::filesystem::path source_root();

}  // namespace vm::testing
