#include "app_shell/router.h"

#include <algorithm>
#include <mutex>

#include "app_shell/state.h"
#include "core/fs.h"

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

struct Contribution {
  std::vector<StateField> fields;
  StateView locked;
  UnlockedStateView unlocked;
};

std::mutex g_contrib_mutex;
std::vector<Contribution>& contributions() {
  static std::vector<Contribution> list;
  return list;
}

void add_contribution(Contribution c) {
  std::lock_guard<std::mutex> g(g_contrib_mutex);
  // A later registration of a field replaces the earlier one (a module growing its view).
  for (auto& old : contributions()) {
    std::erase_if(old.fields, [&](const StateField& f) {
      return std::any_of(c.fields.begin(), c.fields.end(),
                         [&](const StateField& n) { return n.name == f.name; });
    });
  }
  contributions().push_back(std::move(c));
}

}  // namespace

void register_state_fields(std::vector<StateField> fields, StateView fn) {
  add_contribution({std::move(fields), std::move(fn), nullptr});
}

void register_unlocked_state_fields(std::vector<StateField> fields, UnlockedStateView fn) {
  add_contribution({std::move(fields), nullptr, std::move(fn)});
}

Json build_state_reply() {
  std::vector<Contribution> list;
  {
    std::lock_guard<std::mutex> g(g_contrib_mutex);
    list = contributions();
  }
  std::vector<std::pair<int, std::pair<std::string, Json>>> values;
  auto take = [&](const Contribution& c, Json part) {
    for (const auto& f : c.fields) {
      auto it = part.find(f.name);
      if (it != part.end()) values.push_back({f.place, {f.name, std::move(*it)}});
    }
  };
  for (const auto& c : list)
    if (c.unlocked && !c.fields.empty()) take(c, c.unlocked());
  {
    StateLock lock = lock_state();
    for (const auto& c : list)
      if (c.locked && !c.fields.empty()) take(c, c.locked(lock));
  }
  std::stable_sort(values.begin(), values.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  Json out = Json::object();
  for (auto& [place, kv] : values) out[kv.first] = std::move(kv.second);
  return out;
}

}  // namespace vm
