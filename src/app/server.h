// The HTTP server frame: binds 127.0.0.1, applies the request checks, dispatches to the route
// table and writes replies. One connection per request (HTTP/1.0 style: closed after the reply).
#pragma once

#include <memory>
#include <string>

namespace vm {

class Server {
 public:
  Server();
  ~Server();
  // Binds 127.0.0.1:port (0 picks a free port); false when the port is taken.
  bool bind(int port);
  int port() const;
  // Serves until stop(); blocks. Run it on a background thread.
  void listen();
  // Waits until listen() accepts connections (so that a stop() right after start-up is
  // never lost); false when it did not within the time.
  bool wait_until_listening(int timeout_ms = 10000) const;
  void stop();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// Registers the frame's own routes: "/", the invoice page, /static/, /assets/, /api/state.
void register_frame_routes();

// The content type of a front-end file under /static/ (`assets` false) or /assets/ (true).
std::string static_content_type(const std::string& path, bool assets);

}  // namespace vm
