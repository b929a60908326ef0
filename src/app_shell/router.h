// The route table. Each module registers its routes at start-up (register_<module>_routes);
// the server frame knows no module. Handlers run on the request's own thread.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "app_shell/state.h"
#include "core/json.h"

namespace vm {

struct Request {
  std::string method;                               // "GET" or "POST"
  std::string path;                                 // without the query
  std::multimap<std::string, std::string> query;    // parsed query parameters
  Json payload = Json::object();                    // POST body (an object, or what was sent)
  std::string body;                                 // raw body bytes
  std::map<std::string, std::string> headers;       // lower-case names

  // The first value of a query parameter, or `fallback`.
  std::string param(const std::string& name, const std::string& fallback = "") const;
};

struct Reply {
  int status = 200;
  std::string content_type = "application/json";
  std::string body;
  std::vector<std::pair<std::string, std::string>> headers;
};

// Reply writers.
Reply json_reply(int status, const Json& obj);
Reply html_reply(int status, const std::string& body);
// The file's bytes read whole; 404 when it cannot be read.
Reply file_reply(const std::string& path, const std::string& content_type);
// A download: Content-Disposition with the safe name, Cache-Control no-store.
Reply bytes_reply(std::string data, const std::string& content_type, const std::string& filename);
// Every run of characters other than ASCII letters, digits, ".", "_" and "-" becomes one "-";
// an empty name becomes "download.bin".
std::string safe_download_name(const std::string& name);
Reply not_found_reply();

using Handler = std::function<Reply(const Request&)>;

class Router {
 public:
  void get(const std::string& path, Handler h);
  void post(const std::string& path, Handler h);
  // Both methods on one handler.
  void any(const std::string& path, Handler h);
  // Longest prefix wins among prefixes; exact routes are tried first.
  void get_prefix(const std::string& prefix, Handler h);

  // The handler for method and path, or nullptr.
  const Handler* find(const std::string& method, const std::string& path) const;

 private:
  std::map<std::string, Handler> get_, post_;
  std::vector<std::pair<std::string, Handler>> get_prefixes_;
};

// The process's route table, filled at start-up before the server starts.
Router& router();

// /api/state is built from the public views of the modules. A module registers the fields it
// owns, each with its place in the reply (a whole number; fields are written in ascending
// place), so the frame orders the reply without knowing any field's name. A locked view runs
// under the state lock; an unlocked one (which may run processes, like the plotter payload) runs
// before the lock is taken. A view returns an object holding its fields.
struct StateField {
  int place;
  std::string name;
};
using StateView = std::function<Json(const StateLock&)>;
using UnlockedStateView = std::function<Json()>;
void register_state_fields(std::vector<StateField> fields, StateView fn);
void register_unlocked_state_fields(std::vector<StateField> fields, UnlockedStateView fn);
// The /api/state object.
Json build_state_reply();

}  // namespace vm
