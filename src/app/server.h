// The HTTP server frame: binds 127.0.0.1, applies the request checks, dispatches to the route
// table and writes replies. One connection per request (HTTP/1.0 style: closed after the reply).
#pragma once

#include <chrono>
#include <memory>
#include <string>

namespace vm {

// The frame's limits on clients. The defaults are the program's; tests shorten them.
struct FrameLimits {
  // The request line and headers must have arrived this long after the connection was accepted.
  std::chrono::milliseconds header_time{10'000};
  // The whole body must have arrived this long after the headers.
  std::chrono::milliseconds body_time{60'000};
  // Each write of the reply (its head, its body) must be taken by the client within this time.
  std::chrono::milliseconds write_time{30'000};
  // After a reply sent before the body was read, what the client still sends is discarded
  // this long at most before the connection closes.
  std::chrono::milliseconds linger_time{2'000};
  // Open connections, each with its own thread; a connection beyond them is answered 503.
  int max_connections = 256;
  // On stop, requests whose headers had arrived get this long to finish and be answered.
  std::chrono::milliseconds stop_grace{10'000};
};

class Server {
 public:
  explicit Server(FrameLimits limits = {});
  ~Server();
  // Binds 127.0.0.1:port (0 picks a free port); false when the port is taken.
  bool bind(int port);
  int port() const;
  // Serves until stop(); blocks. Run it on a background thread.
  void listen();
  // Waits until listen() accepts connections (so that a stop() right after start-up is
  // never lost); false when it did not within the time.
  bool wait_until_listening(int timeout_ms = 10000) const;
  // Ends listen(): no new connection is taken, a connection still waiting for its request is
  // closed, requests under way finish (FrameLimits::stop_grace). Returns at once; listen()
  // returns when the last connection closed.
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
