#include "app_shell/router.h"

#include "app_shell/state.h"
#include "core/fs.h"

#include <mutex>

namespace vm {

std::string Request::param(const std::string& name, const std::string& fallback) const {
  auto it = query.find(name);
  return it == query.end() ? fallback : it->second;
}

Reply json_reply(int status, const Json& obj) {
  Reply r;
  r.status = status;
  r.content_type = "application/json";
  r.body = dump_reply(obj);
  return r;
}

Reply html_reply(int status, const std::string& body) {
  Reply r;
  r.status = status;
  r.content_type = "text/html; charset=utf-8";
  r.body = body;
  return r;
}

Reply file_reply(const std::string& path, const std::string& content_type) {
  auto bytes = read_file(path);
  if (!bytes) return not_found_reply();
  Reply r;
  r.content_type = content_type;
  r.body = std::move(*bytes);
  return r;
}

std::string safe_download_name(const std::string& name) {
  std::string out;
  bool in_run = false;
  for (char c : name) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
              c == '.' || c == '_' || c == '-';
    if (ok) {
      out += c;
      in_run = false;
    } else if (!in_run) {
      out += '-';
      in_run = true;
    }
  }
  return out.empty() ? "download.bin" : out;
}

Reply bytes_reply(std::string data, const std::string& content_type, const std::string& filename) {
  Reply r;
  r.content_type = content_type;
  r.body = std::move(data);
  r.headers.emplace_back("Content-Disposition",
                         "attachment; filename=\"" + safe_download_name(filename) + "\"");
  r.headers.emplace_back("Cache-Control", "no-store");
  return r;
}

Reply not_found_reply() {
  Reply r;
  r.status = 404;
  r.content_type = "text/html; charset=utf-8";
  r.body =
      "<!DOCTYPE html><html><head><title>Error response</title></head><body><h1>Error "
      "response</h1><p>Error code: 404</p><p>Message: File not found.</p></body></html>";
  return r;
}

void Router::get(const std::string& path, Handler h) { get_[path] = std::move(h); }
void Router::post(const std::string& path, Handler h) { post_[path] = std::move(h); }
void Router::any(const std::string& path, Handler h) {
  get_[path] = h;
  post_[path] = std::move(h);
}
void Router::get_prefix(const std::string& prefix, Handler h) {
  get_prefixes_.emplace_back(prefix, std::move(h));
}

const Handler* Router::find(const std::string& method, const std::string& path) const {
  if (method == "GET") {
    if (auto it = get_.find(path); it != get_.end()) return &it->second;
    const Handler* best = nullptr;
    size_t best_len = 0;
    for (const auto& [prefix, h] : get_prefixes_) {
      if (path.compare(0, prefix.size(), prefix) == 0 && prefix.size() >= best_len) {
        best = &h;
        best_len = prefix.size();
      }
    }
    return best;
  }
  if (method == "POST") {
    if (auto it = post_.find(path); it != post_.end()) return &it->second;
  }
  return nullptr;
}

Router& router() {
  static Router r;
  return r;
}

namespace {

// The fields of /api/state, in their reply order.
const std::vector<std::string>& state_field_order() {
  static const std::vector<std::string> order = {
      "os", "printer", "plotter_connected", "plotter_checking", "plotter_state", "plotter_detail",
      "plotter", "queues", "roll_width", "used", "pieces", "kits", "app_version",
      "catalog_version", "kit_id", "selected", "vehicle", "placed", "pattern_status",
      "inventory", "rolls", "active_roll", "film_catalog", "film_technologies", "job_cost",
      "customer", "decoded_vehicle", "last_estimate", "settings", "invoice_terms_templates",
      "progress_stages", "cloud", "customers", "projects", "packages", "inspections", "techs",
      "price_book", "job_mode", "arch_job", "whats_new", "pattern_requests"};
  return order;
}

struct Contribution {
  std::vector<std::string> fields;
  StateContribution fn;
  bool locked;
};

std::mutex g_contrib_mutex;
std::vector<Contribution>& contributions() {
  static std::vector<Contribution> list;
  return list;
}

}  // namespace

void register_state_fields(const std::vector<std::string>& fields, StateContribution fn,
                           bool locked) {
  std::lock_guard<std::mutex> g(g_contrib_mutex);
  // A later registration of a field replaces the earlier one (a module growing its view).
  for (auto& c : contributions()) {
    std::erase_if(c.fields, [&](const std::string& f) {
      return std::find(fields.begin(), fields.end(), f) != fields.end();
    });
  }
  contributions().push_back({fields, std::move(fn), locked});
}

Json build_state_reply() {
  std::vector<Contribution> list;
  {
    std::lock_guard<std::mutex> g(g_contrib_mutex);
    list = contributions();
  }
  Json values = Json::object();
  auto take = [&](const Contribution& c) {
    if (c.fields.empty()) return;
    Json part = c.fn();
    for (const auto& f : c.fields)
      if (part.contains(f)) values[f] = part[f];
  };
  for (const auto& c : list)
    if (!c.locked) take(c);
  {
    StateLock lock = lock_state();
    for (const auto& c : list)
      if (c.locked) take(c);
  }
  Json out = Json::object();
  for (const auto& f : state_field_order())
    if (values.contains(f)) out[f] = std::move(values[f]);
  return out;
}

}  // namespace vm
