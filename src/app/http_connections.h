// The connections of the HTTP frame: each accepted connection is served on a thread of its own
// while it lasts (up to a cap; more are answered 503 at once; a thread that served one waits a
// while for the next instead of ending, so a burst of short connections does not pay for a
// thread and its stack each), and its reads run against deadlines for the
// headers and for the body that hold whatever the byte rate, so clients that trickle or stall
// cannot hold the server. cpp-httplib still parses the request and writes the reply; this
// replaces its fixed thread pool and its per-read time-out (which restarts with every byte).
#pragma once

#include "app/server.h"

#include <httplib.h>

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <list>
#include <memory>
#include <mutex>
#include <set>

namespace vm {

using FrameClock = std::chrono::steady_clock;

// One accepted connection: the stream cpp-httplib reads the request from and writes the reply
// to. Used only by the connection's own thread.
class Connection final : public httplib::Stream {
 public:
  Connection(socket_t sock, const FrameLimits& limits);

  // The headers were accepted: from now on the reads run against the body's deadline.
  void begin_body();
  // The request line and headers have arrived: a stop of the server lets this request finish
  // (within FrameLimits::stop_grace) instead of cutting it. Any thread may ask.
  void begin_request() { in_request_ = true; }
  bool in_request() const { return in_request_.load(); }
  // The reply goes out before the request's body was read (or read whole): the connection
  // drains what the client still sends for a moment before closing, so that the client sees
  // the reply instead of a reset.
  void refuse_body() { refused_body_ = true; }
  bool refused_body() const { return refused_body_; }
  // A read found its deadline passed.
  bool timed_out() const { return timed_out_; }
  // Bytes received and not read yet (in the buffer or waiting in the socket).
  bool has_unread_bytes() const;

  bool is_readable() const override;
  bool is_writable() const override;
  ssize_t read(char* ptr, size_t size) override;
  // Writes all `size` bytes within the write time, or fails (-1).
  ssize_t write(const char* ptr, size_t size) override;
  void get_remote_ip_and_port(std::string& ip, int& port) const override;
  void get_local_ip_and_port(std::string& ip, int& port) const override;
  socket_t socket() const override { return sock_; }

 private:
  socket_t sock_;
  const FrameLimits& limits_;
  FrameClock::time_point read_deadline_;
  mutable bool timed_out_ = false;
  bool refused_body_ = false;
  std::atomic<bool> in_request_{false};
  std::array<char, 4096> buf_{};
  size_t buf_off_ = 0;
  size_t buf_len_ = 0;
};

// The connection served on the calling thread, or nullptr on any other thread.
Connection* current_connection();

// cpp-httplib's server with a thread per open connection and deadlines on every read.
class ConnectionServer : public httplib::Server {
 public:
  explicit ConnectionServer(FrameLimits limits);
  ~ConnectionServer() override;

  // After a bind: lets the system queue as many connections as it allows while the accept
  // thread catches up (the library listens with a queue of 5, and a burst of clients beyond it
  // waits a second or more to be let in).
  void widen_accept_queue();

 private:
  class Threads;
  struct Worker;

  // Runs on the connection's thread (or, for a connection over the cap, on the accept thread).
  bool process_and_close_socket(socket_t sock) override;

  // Accept thread only: hands the connection task to a waiting thread or starts one for it, or
  // runs it at once marked over the cap.
  void start_connection(std::function<void()> task);
  // A connection thread: runs `task`, then the tasks handed to it while it waits, until it has
  // waited `idle_time` for none or the server stops.
  void serve_connections(Worker* self, std::function<void()> task);
  // Accept thread only: joins the threads that have ended.
  void reap_workers();
  // Accept thread, after the accept loop ended: closes the connections still waiting for a
  // request at once, gives the requests under way the stop grace to finish and write their
  // reply, then wakes whatever is left and joins all.
  void close_connections();

  // False when the server is stopping (the connection is then closed unserved).
  bool track(Connection* c);
  void untrack(Connection* c);

  FrameLimits limits_;
  std::list<std::unique_ptr<Worker>> workers_;  // accept thread only
  // How long a thread without a connection waits for the next before it ends.
  static constexpr std::chrono::seconds idle_time{10};
  std::mutex pool_mutex_;  // guards the four below
  std::condition_variable pool_wake_;
  std::deque<std::function<void()>> handed_;  // tasks handed to waiting threads, not yet taken
  size_t live_ = 0;      // threads started and not ended
  size_t waiting_ = 0;   // threads waiting for a task, less the tasks handed to them
  bool pool_stopping_ = false;
  std::mutex mutex_;                            // guards open_ and stopping_
  std::set<Connection*> open_;
  bool stopping_ = false;
};

}  // namespace vm
