#include "app/server.h"

#include "app_shell/errors.h"
#include "app_shell/router.h"
#include "app_shell/state.h"
#include "core/fs.h"
#include "core/log.h"
#include "core/text.h"

#include <httplib.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace vm {
namespace {

constexpr size_t MAX_BODY_BYTES = 64u * 1024u * 1024u;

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

Request to_request(const httplib::Request& req) {
  Request r;
  r.method = req.method;
  r.path = req.path;
  for (const auto& [k, v] : req.params) r.query.emplace(k, v);
  for (const auto& [k, v] : req.headers) r.headers[lower(k)] = v;
  r.body = req.body;
  return r;
}

void dispatch(const httplib::Request& hreq, httplib::Response& res) {
  Request req = to_request(hreq);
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
      auto parsed = parse_json(text);
      req.payload = parsed ? *parsed : Json::object();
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
  httplib::Server http;
  std::atomic<int> port{0};
};

Server::Server() : impl_(std::make_unique<Impl>()) {
  auto& http = impl_->http;
  http.set_payload_max_length(MAX_BODY_BYTES);
  // SO_REUSEADDR only: the library's default adds SO_REUSEPORT, which would let a second
  // instance bind the same port and split the shop's requests between two processes.
  http.set_socket_options([](socket_t sock) {
    int yes = 1;
    setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, reinterpret_cast<const void*>(&yes), sizeof(yes));
  });
  http.set_keep_alive_max_count(1);
  http.set_read_timeout(30, 0);
  http.set_write_timeout(30, 0);
  Impl* impl = impl_.get();
  http.set_pre_routing_handler([impl](const httplib::Request& req, httplib::Response& res) {
    if (!host_allowed(header(req, "Host"), impl->port.load())) {
      write_reply(error_json(403, "Forbidden host."), res);
      return httplib::Server::HandlerResponse::Handled;
    }
    if (req.method == "POST" && !post_origin_allowed(req, impl->port.load())) {
      write_reply(error_json(403, "Cross-site request refused."), res);
      return httplib::Server::HandlerResponse::Handled;
    }
    if (req.method != "GET" && req.method != "POST" && req.method != "HEAD") {
      res.status = 501;
      res.set_content("<!DOCTYPE html><html><body><h1>501 Not Implemented</h1></body></html>",
                      "text/html; charset=utf-8");
      return httplib::Server::HandlerResponse::Handled;
    }
    if (req.has_header("Content-Length")) {
      std::string len = trim(req.get_header_value("Content-Length"));
      if (len.empty() || len.find_first_not_of("0123456789") != std::string::npos) {
        write_reply(error_json(400, "Malformed Content-Length."), res);
        return httplib::Server::HandlerResponse::Handled;
      }
    }
    // A request without Content-Length or chunked encoding has no body; answer it now rather
    // than wait for bytes that will never come.
    if (req.method == "POST" && !req.has_header("Content-Length") &&
        !req.has_header("Transfer-Encoding")) {
      dispatch(req, res);
      return httplib::Server::HandlerResponse::Handled;
    }
    return httplib::Server::HandlerResponse::Unhandled;
  });
  http.set_post_routing_handler([](const httplib::Request&, httplib::Response& res) {
    res.set_header("X-Content-Type-Options", "nosniff");
  });
  http.Get(".*", dispatch);
  http.Post(".*", dispatch);

  http.set_error_handler([](const httplib::Request&, httplib::Response& res) {
    if (res.status == 413) {
      write_reply(error_json(413, "The request is too large."), res);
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
    return true;
  }
  if (!impl_->http.bind_to_port("127.0.0.1", port)) return false;
  impl_->port = port;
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
