#include "app/server.h"

#include "app/http_connections.h"
#include "app/json_depth.h"
#include "app_shell/errors.h"
#include "app_shell/router.h"
#include "app_shell/state.h"
#include "core/fs.h"
#include "core/log.h"
#include "core/text.h"

#include <httplib.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <optional>
#include <thread>

namespace vm {
namespace {

constexpr size_t MAX_BODY_BYTES = 64u * 1024u * 1024u;
// Arrays and objects inside each other in a POST body; the top-level object is level 1.
constexpr int MAX_JSON_DEPTH = 64;
// cpp-httplib's own limit on a form-encoded body, which it answers 413.
constexpr size_t MAX_FORM_BODY_BYTES = 8192;

constexpr const char* TOO_LARGE = "The request is too large.";
constexpr const char* TOO_SLOW = "The request took too long to arrive.";

Reply error_json(int status, const std::string& message) {
  return json_reply(status, Json{{"ok", false}, {"error", message}});
}

void write_reply(const Reply& r, httplib::Response& res) {
  res.status = r.status;
  for (const auto& [k, v] : r.headers) res.set_header(k, v);
  res.set_content(r.body, r.content_type);
}

std::string header(const httplib::Request& req, const char* name) {
  return req.has_header(name) ? req.get_header_value(name) : std::string();
}

// DNS rebinding: only our own loopback names may address the server.
bool host_allowed(const std::string& host, int port) {
  std::string p = std::to_string(port);
  std::string h = lower(trim(host));
  return h == "127.0.0.1:" + p || h == "localhost:" + p || h == "[::1]:" + p;
}

// Cross-site requests from web pages may not change the shop's data.
bool post_origin_allowed(const httplib::Request& req, int port) {
  if (lower(header(req, "Sec-Fetch-Site")) == "cross-site") return false;
  std::string origin = header(req, "Origin");
  if (origin.empty()) return true;
  std::string p = std::to_string(port);
  std::string o = lower(trim(origin));
  return o == "http://127.0.0.1:" + p || o == "http://localhost:" + p || o == "http://[::1]:" + p;
}

// The Content-Length as a number: nullopt when it is not a whole number that fits in 64 bits.
std::optional<uint64_t> content_length_value(const std::string& text) {
  std::string t = trim(text);
  if (t.empty()) return std::nullopt;
  uint64_t n = 0;
  for (char c : t) {
    if (c < '0' || c > '9') return std::nullopt;
    uint64_t d = static_cast<uint64_t>(c - '0');
    if (n > (UINT64_MAX - d) / 10) return std::nullopt;
    n = n * 10 + d;
  }
  return n;
}

// The answer to a request refused on its request line and headers alone, before any body is
// read; nullopt when the request may go on.
std::optional<Reply> header_refusal(const httplib::Request& req, int port) {
  if (!host_allowed(header(req, "Host"), port)) return error_json(403, "Forbidden host.");
  if (req.method == "POST" && !post_origin_allowed(req, port))
    return error_json(403, "Cross-site request refused.");
  if (req.method != "GET" && req.method != "POST")
    return html_reply(501, "<!DOCTYPE html><html><body><h1>501 Not Implemented</h1></body></html>");
  size_t lengths = req.get_header_value_count("Content-Length");
  if (lengths > 0) {
    // Every Content-Length must be a number that fits in 64 bits, and copies must agree.
    auto first = content_length_value(req.get_header_value("Content-Length", 0));
    for (size_t i = 0; first && i < lengths; ++i) {
      if (content_length_value(req.get_header_value("Content-Length", i)) != first)
        first = std::nullopt;
    }
    if (!first) return error_json(400, "Malformed Content-Length.");
    // Refused from the header: the body is never read nor waited for.
    if (req.method == "POST" && *first > MAX_BODY_BYTES) return error_json(413, TOO_LARGE);
  }
  return std::nullopt;
}

bool declares_body(const httplib::Request& req) {
  return req.has_header("Transfer-Encoding") ||
         (req.has_header("Content-Length") && req.get_header_value("Content-Length") != "0");
}

Request to_request(const httplib::Request& req, std::string body, const httplib::Params& form) {
  Request r;
  r.method = req.method;
  r.path = req.path;
  for (const auto& [k, v] : req.params) r.query.emplace(k, v);
  // A form-encoded POST body's fields join the query parameters, as cpp-httplib does.
  for (const auto& [k, v] : form) r.query.emplace(k, v);
  for (const auto& [k, v] : req.headers) r.headers[lower(k)] = v;
  r.body = std::move(body);
  return r;
}

void dispatch(const httplib::Request& hreq, httplib::Response& res, std::string body = {},
              const httplib::Params& form = {}) {
  // A path holding a NUL names no file and no route (the file name would end at the NUL).
  if (hreq.path.find('\0') != std::string::npos) {
    write_reply(not_found_reply(), res);
    return;
  }
  Request req = to_request(hreq, std::move(body), form);
  const Handler* h = router().find(req.method, req.path);
  if (!h) {
    write_reply(not_found_reply(), res);
    return;
  }
  if (req.method == "POST") {
    if (!is_valid_utf8(req.body)) {
      write_reply(error_json(400, "The request body is not valid UTF-8."), res);
      return;
    }
    std::string_view text = trim_view(req.body);
    if (text.empty()) {
      req.payload = Json::object();
    } else {
      // Refused before a value is built: copying a value nested thousands of levels deep
      // exhausts the thread's stack.
      if (json_nests_deeper_than(text, MAX_JSON_DEPTH)) {
        write_reply(error_json(400, "The request is nested too deeply."), res);
        return;
      }
      auto parsed = parse_json(text);
      req.payload = parsed ? std::move(*parsed) : Json::object();
    }
    // Every route reads its fields from an object; JSON of another shape (an array, a number,
    // null) fails here with the generic reply rather than half-way through a route.
    if (!req.payload.is_object()) {
      write_reply(error_json(400, "The request must be a JSON object."), res);
      return;
    }
    try {
      write_reply((*h)(req), res);
    } catch (const UserError& e) {
      write_reply(error_json(400, e.what()), res);
    } catch (const std::exception& e) {
      log_line("error in POST " + req.path + ": " + e.what());
      write_reply(error_json(400, e.what()), res);
    }
    return;
  }
  try {
    write_reply((*h)(req), res);
  } catch (const std::exception& e) {
    log_line("error in GET " + req.path + ": " + e.what());
    write_reply(error_json(500, e.what()), res);
  }
}

// A POST with a body: the body is read here, within its deadline and the size cap (counted on
// the decoded bytes, so chunked and compressed bodies are held to it too).
void dispatch_with_body(const httplib::Request& hreq, httplib::Response& res,
                        const httplib::ContentReader& reader) {
  Connection* conn = current_connection();
  std::string body;
  bool over_cap = false;
  bool read;
  if (hreq.is_multipart_form_data()) {
    // Form parts are no JSON: the routes get an empty body, as before. Their size still counts.
    size_t seen = 0;
    read = reader([](const httplib::MultipartFormData&) { return true; },
                  [&](const char*, size_t n) {
                    if (n > MAX_BODY_BYTES - seen) return !(over_cap = true);
                    seen += n;
                    return true;
                  });
  } else {
    read = reader([&](const char* data, size_t n) {
      if (n > MAX_BODY_BYTES - body.size()) return !(over_cap = true);
      body.append(data, n);
      return true;
    });
  }
  if (!read) {
    if (conn && conn->timed_out()) {
      write_reply(error_json(408, TOO_SLOW), res);
    } else if (over_cap) {
      if (conn) conn->refuse_body();
      write_reply(error_json(413, TOO_LARGE), res);
    } else if (res.status < 400) {
      res.status = 400;  // the error handler writes the reply
    }
    return;
  }
  httplib::Params form;
  if (header(hreq, "Content-Type").rfind("application/x-www-form-urlencoded", 0) == 0) {
    if (body.size() > MAX_FORM_BODY_BYTES) {
      write_reply(error_json(413, TOO_LARGE), res);
      return;
    }
    httplib::detail::parse_query_text(body, form);
  }
  dispatch(hreq, res, std::move(body), form);
}

Reply serve_under(const fs::path& folder, const std::string& rest, bool assets) {
  if (rest.empty() || rest.find("..") != std::string::npos) return not_found_reply();
  fs::path file = folder / rest;
  std::error_code ec;
  if (!is_inside(folder, file) || !fs::is_regular_file(file, ec)) return not_found_reply();
  return file_reply(file.string(), static_content_type(rest, assets));
}

Reply page(const char* name) {
  fs::path file = paths().static_dir / name;
  auto bytes = read_file(file);
  if (!bytes) throw std::runtime_error(std::string("missing front-end page ") + name);
  return html_reply(200, *bytes);
}

}  // namespace

std::string static_content_type(const std::string& path, bool assets) {
  std::string ext = lower(fs::path(path).extension().string());
  if (ext == ".png") return "image/png";
  if (ext == ".jpg" || ext == ".jpeg") return "image/jpeg";
  if (ext == ".webp") return "image/webp";
  if (ext == ".gif") return "image/gif";
  if (ext == ".ico") return "image/x-icon";
  if (assets) return "application/octet-stream";
  if (ext == ".html") return "text/html; charset=utf-8";
  if (ext == ".css") return "text/css; charset=utf-8";
  if (ext == ".js") return "application/javascript; charset=utf-8";
  if (ext == ".svg") return "image/svg+xml";
  if (ext == ".json") return "application/json";
  return "application/octet-stream";
}

void register_frame_routes() {
  Router& r = router();
  r.get("/", [](const Request&) { return page("index.html"); });
  r.get("/index.html", [](const Request&) { return page("index.html"); });
  for (const char* p : {"/invoice", "/invoice.html", "/static/invoice.html"})
    r.get(p, [](const Request&) { return page("invoice.html"); });
  r.get_prefix("/static/", [](const Request& req) {
    return serve_under(paths().static_dir, req.path.substr(8), false);
  });
  r.get_prefix("/assets/", [](const Request& req) {
    return serve_under(paths().root / "assets", req.path.substr(8), true);
  });
  r.get("/api/state", [](const Request&) { return json_reply(200, build_state_reply()); });
}

struct Server::Impl {
  explicit Impl(FrameLimits limits) : http(limits) {}
  ConnectionServer http;
  std::atomic<int> port{0};
};

Server::Server(FrameLimits limits) : impl_(std::make_unique<Impl>(limits)) {
  auto& http = impl_->http;
  // A backstop: bodies are capped as they are read (see dispatch_with_body).
  http.set_payload_max_length(MAX_BODY_BYTES);
  // SO_REUSEADDR only: the library's default adds SO_REUSEPORT, which would let a second
  // instance bind the same port and split the shop's requests between two processes.
  http.set_socket_options([](socket_t sock) {
    int yes = 1;
    setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, reinterpret_cast<const void*>(&yes), sizeof(yes));
  });
  http.set_keep_alive_max_count(1);
  Impl* impl = impl_.get();
  // A client that waits for "100 Continue" before sending its body gets the refusal instead.
  http.set_expect_100_continue_handler([impl](const httplib::Request& req, httplib::Response& res) {
    if (Connection* conn = current_connection()) conn->begin_request();
    auto refusal = header_refusal(req, impl->port.load());
    if (!refusal) return 100;
    if (Connection* conn = current_connection()) conn->refuse_body();
    write_reply(*refusal, res);
    return refusal->status;
  });
  http.set_pre_routing_handler([impl](const httplib::Request& req, httplib::Response& res) {
    if (Connection* conn = current_connection()) conn->begin_request();
    if (auto refusal = header_refusal(req, impl->port.load())) {
      Connection* conn = current_connection();
      if (conn && declares_body(req)) conn->refuse_body();
      write_reply(*refusal, res);
      return httplib::Server::HandlerResponse::Handled;
    }
    // A request without Content-Length or chunked encoding has no body; answer it now rather
    // than wait for bytes that will never come.
    if (req.method == "POST" && !req.has_header("Content-Length") &&
        !req.has_header("Transfer-Encoding")) {
      dispatch(req, res);
      return httplib::Server::HandlerResponse::Handled;
    }
    if (Connection* conn = current_connection()) conn->begin_body();
    return httplib::Server::HandlerResponse::Unhandled;
  });
  http.set_post_routing_handler([](const httplib::Request&, httplib::Response& res) {
    res.set_header("X-Content-Type-Options", "nosniff");
  });
  http.Get(".*", [](const httplib::Request& req, httplib::Response& res) { dispatch(req, res); });
  http.Post(".*", dispatch_with_body);

  http.set_error_handler([](const httplib::Request&, httplib::Response& res) {
    Connection* conn = current_connection();
    if (conn && conn->timed_out()) {
      write_reply(error_json(408, TOO_SLOW), res);
    } else if (res.status == 413) {
      write_reply(error_json(413, TOO_LARGE), res);
    } else if (res.status == 400 && res.body.empty()) {
      write_reply(error_json(400, "Malformed request."), res);
    } else if (res.status == 404 && res.body.empty()) {
      write_reply(not_found_reply(), res);
    }
  });
  http.set_exception_handler(
      [](const httplib::Request& req, httplib::Response& res, std::exception_ptr ep) {
        std::string what = "internal error";
        try {
          if (ep) std::rethrow_exception(ep);
        } catch (const std::exception& e) {
          what = e.what();
        } catch (...) {
        }
        log_line("error in " + req.method + " " + req.path + ": " + what);
        write_reply(error_json(500, what), res);
      });
}

Server::~Server() { stop(); }

bool Server::bind(int port) {
  if (port == 0) {
    int p = impl_->http.bind_to_any_port("127.0.0.1");
    if (p <= 0) return false;
    impl_->port = p;
  } else {
    if (!impl_->http.bind_to_port("127.0.0.1", port)) return false;
    impl_->port = port;
  }
  impl_->http.widen_accept_queue();
  return true;
}

int Server::port() const { return impl_->port.load(); }

void Server::listen() { impl_->http.listen_after_bind(); }

bool Server::wait_until_listening(int timeout_ms) const {
  for (int waited = 0; waited < timeout_ms; waited += 2) {
    if (impl_->http.is_running()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return impl_->http.is_running();
}

void Server::stop() {
  if (impl_) impl_->http.stop();
}

}  // namespace vm
