// A print system that answers from recorded spooler records (queue name, port, status and
// attribute bits), for the Windows logic and for queue names only the Windows spooler allows
// (with blanks). Sends are kept so tests can read what was handed over.
#pragma once

#include "core/fs.h"
#include "core/json.h"
#include "plotter/print_system.h"

#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

namespace vm::testing {

struct RecordedQueue {
  std::string name;
  std::string port;
  long long status = 0;
  long long attributes = 0;
};

struct SentJob {
  std::string data, doc_name, printer;
};

class RecordedSpooler : public PrintSystem {
 public:
  explicit RecordedSpooler(std::vector<RecordedQueue> queues) : queues_(std::move(queues)) {}

  // Rows of {name, port, status, attributes} as a spooler enumeration gave them.
  static std::shared_ptr<RecordedSpooler> from_file(const std::string& path) {
    auto text = read_file(path);
    if (!text) throw std::runtime_error("missing fixture " + path);
    std::vector<RecordedQueue> rows;
    Json records = parse_json(*text).value();
    for (const auto& r : records)
      rows.push_back({r["name"], r["port"], r["status"], r["attributes"]});
    return std::make_shared<RecordedSpooler>(rows);
  }

  std::vector<std::string> list_printers() override {
    std::lock_guard<std::mutex> g(m_);
    ++listings;
    std::vector<std::string> names;
    for (const auto& q : queues_) names.push_back(q.name);
    return names;
  }
  std::string printer_port(const std::string& name) override {
    std::lock_guard<std::mutex> g(m_);
    ++port_lookups;
    for (const auto& q : queues_)
      if (q.name == name) return q.port;
    return "";
  }
  void send_raw(std::string_view data, const std::string& doc_name,
                const std::string& printer) override {
    std::lock_guard<std::mutex> g(m_);
    sent.push_back({std::string(data), doc_name, printer});
  }
  WinPrinterInfo printer_info(const std::string& name) override {
    std::lock_guard<std::mutex> g(m_);
    for (const auto& q : queues_)
      if (q.name == name) return {true, q.port, q.status, q.attributes};
    return {};
  }
  // The spooler's record changes (a queue taken off line, say) while the program runs.
  void set_bits(const std::string& name, long long status, long long attributes) {
    std::lock_guard<std::mutex> g(m_);
    for (auto& q : queues_)
      if (q.name == name) {
        q.status = status;
        q.attributes = attributes;
      }
  }

  int port_lookups = 0;
  int listings = 0;  // list_printers calls: one per reading of the print system
  std::vector<SentJob> sent;

 private:
  std::vector<RecordedQueue> queues_;
  std::mutex m_;
};

}  // namespace vm::testing
