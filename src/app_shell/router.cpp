#include "app_shell/router.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <memory>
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
// Replaced whole on each registration, so that a reply being built keeps the list it started
// with without copying it.
std::shared_ptr<const std::vector<Contribution>>& contributions() {
  static std::shared_ptr<const std::vector<Contribution>> list =
      std::make_shared<const std::vector<Contribution>>();
  return list;
}

void add_contribution(Contribution c) {
  std::lock_guard<std::mutex> g(g_contrib_mutex);
  auto next = std::make_shared<std::vector<Contribution>>(*contributions());
  // A later registration of a field replaces the earlier one (a module growing its view).
  for (auto& old : *next) {
    std::erase_if(old.fields, [&](const StateField& f) {
      return std::any_of(c.fields.begin(), c.fields.end(),
                         [&](const StateField& n) { return n.name == f.name; });
    });
  }
  next->push_back(std::move(c));
  contributions() = std::move(next);
}

}  // namespace

void register_state_fields(std::vector<StateField> fields, StateView fn) {
  add_contribution({std::move(fields), std::move(fn), nullptr});
}

void register_unlocked_state_fields(std::vector<StateField> fields, UnlockedStateView fn) {
  add_contribution({std::move(fields), nullptr, std::move(fn)});
}

namespace {

// The locked views' fields as written at their last run, in reply text (guarded by the state
// lock). They stand while no holder that may change the state released the lock since, and for
// at most KEPT_VIEWS_TIME, so that what a view reads beyond the state (a file edited by hand)
// shows within that time too.
struct KeptViews {
  bool valid = false;
  // The registrations they were written for (held, so that no later list takes its address).
  std::shared_ptr<const std::vector<Contribution>> list;
  std::uint64_t generation = 0;
  std::chrono::steady_clock::time_point written;
  std::vector<std::pair<int, std::pair<std::string, Json>>> values;
};
constexpr std::chrono::milliseconds KEPT_VIEWS_TIME{1000};

KeptViews& kept_views() {
  static KeptViews kept;
  return kept;
}

}  // namespace

Json build_state_reply() {
  std::shared_ptr<const std::vector<Contribution>> registered;
  {
    std::lock_guard<std::mutex> g(g_contrib_mutex);
    registered = contributions();
  }
  const std::vector<Contribution>& list = *registered;
  std::vector<std::pair<int, std::pair<std::string, Json>>> values;
  auto take = [&](const Contribution& c, Json part) {
    for (const auto& f : c.fields) {
      auto it = part.find(f.name);
      if (it != part.end()) values.push_back({f.place, {f.name, std::move(*it)}});
    }
  };
  for (const auto& c : list)
    if (c.unlocked && !c.fields.empty()) take(c, c.unlocked());
  size_t unlocked_count = values.size();
  {
    StateLock lock = lock_state();
    // Building the reply changes nothing another view reads.
    lock.only_read();
    KeptViews& kept = kept_views();
    auto now = std::chrono::steady_clock::now();
    if (!kept.valid || kept.list != registered ||
        kept.generation != state_generation(lock) ||
        now - kept.written >= KEPT_VIEWS_TIME) {
      for (const auto& c : list)
        if (c.locked && !c.fields.empty()) take(c, c.locked(lock));
      // Kept as their text: a copy of a fragment is one block, not a tree of values.
      kept.values.clear();
      for (size_t i = unlocked_count; i < values.size(); ++i) {
        const auto& [place, kv] = values[i];
        kept.values.push_back({place, {kv.first, is_reply_fragment(kv.second)
                                                     ? kv.second
                                                     : reply_fragment(dump_reply(kv.second))}});
      }
      kept.list = registered;
      kept.generation = state_generation(lock);
      kept.written = now;
      kept.valid = true;
    } else {
      values.insert(values.end(), kept.values.begin(), kept.values.end());
    }
  }
  std::stable_sort(values.begin(), values.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  Json out = Json::object();
  for (auto& [place, kv] : values) out[kv.first] = std::move(kv.second);
  return out;
}

}  // namespace vm
