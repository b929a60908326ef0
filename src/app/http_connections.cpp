#include "app/http_connections.h"

#include "core/json.h"

#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstring>
#include <system_error>
#include <thread>

namespace vm {
namespace {

thread_local Connection* t_connection = nullptr;
// Set on the accept thread while it answers a connection over the cap itself.
thread_local bool t_over_cap = false;

// Waits until the socket is ready for `events` or the deadline passes: 1 ready (or hung up:
// the next recv or send tells), 0 deadline passed, -1 error. A deadline already passed counts
// as passed even when bytes are waiting, so a client that keeps the socket busy is cut too.
int wait_for(socket_t sock, short events, FrameClock::time_point deadline) {
  for (;;) {
    auto now = FrameClock::now();
    if (now >= deadline) return 0;
    auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - now).count();
    pollfd p{sock, events, 0};
    int r = ::poll(&p, 1, static_cast<int>(std::min<long long>(left, INT_MAX)));
    if (r > 0) return 1;
    if (r < 0 && errno != EINTR) return -1;
  }
}

void address_text(const sockaddr_storage& addr, socklen_t len, std::string& ip, int& port) {
  char host[NI_MAXHOST];
  char serv[NI_MAXSERV];
  if (getnameinfo(reinterpret_cast<const sockaddr*>(&addr), len, host, sizeof(host), serv,
                  sizeof(serv), NI_NUMERICHOST | NI_NUMERICSERV) == 0) {
    ip = host;
    port = std::atoi(serv);
  }
}

// The reply to a connection over the cap, written whole before the request is read.
const std::string& busy_reply() {
  static const std::string text = [] {
    std::string body = dump_reply(
        Json{{"ok", false}, {"error", "The program is busy with other requests; try again."}});
    return "HTTP/1.1 503 Service Unavailable\r\nConnection: close\r\nContent-Length: " +
           std::to_string(body.size()) +
           "\r\nContent-Type: application/json\r\nX-Content-Type-Options: nosniff\r\n\r\n" + body;
  }();
  return text;
}

// Answers 503 without blocking the accept thread: the reply fits the fresh socket's send
// buffer, and what the client already sent is discarded so that closing does not reset the
// connection before the client reads the reply.
void answer_busy(socket_t sock) {
  const std::string& reply = busy_reply();
  (void)::send(sock, reply.data(), reply.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
  ::shutdown(sock, SHUT_WR);
  char sink[4096];
  while (::recv(sock, sink, sizeof(sink), MSG_DONTWAIT) > 0) {
  }
  ::close(sock);
}

// After a reply sent before the body was read: the write side closes at once (the client sees
// the reply and the end), and what the client still sends is discarded until it closes or
// the linger time ends.
void drain_until_closed(socket_t sock, std::chrono::milliseconds linger) {
  ::shutdown(sock, SHUT_WR);
  auto deadline = FrameClock::now() + linger;
  char sink[16384];
  while (wait_for(sock, POLLIN, deadline) == 1) {
    ssize_t n = ::recv(sock, sink, sizeof(sink), MSG_DONTWAIT);
    if (n == 0) break;
    if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) break;
  }
}

}  // namespace

// ---- Connection ----

Connection::Connection(socket_t sock, const FrameLimits& limits)
    : sock_(sock), limits_(limits), read_deadline_(FrameClock::now() + limits.header_time) {}

void Connection::begin_body() { read_deadline_ = FrameClock::now() + limits_.body_time; }

bool Connection::has_unread_bytes() const {
  if (buf_off_ < buf_len_) return true;
  pollfd p{sock_, POLLIN, 0};
  if (::poll(&p, 1, 0) <= 0 || !(p.revents & POLLIN)) return false;
  char c;
  return ::recv(sock_, &c, 1, MSG_PEEK | MSG_DONTWAIT) > 0;
}

bool Connection::is_readable() const {
  if (buf_off_ < buf_len_) return true;
  int r = wait_for(sock_, POLLIN, read_deadline_);
  if (r == 0) timed_out_ = true;
  return r == 1;
}

bool Connection::is_writable() const {
  return wait_for(sock_, POLLOUT, FrameClock::now() + limits_.write_time) == 1;
}

ssize_t Connection::read(char* ptr, size_t size) {
  if (size == 0) return 0;
  if (buf_off_ < buf_len_) {
    size_t n = std::min(size, buf_len_ - buf_off_);
    std::memcpy(ptr, buf_.data() + buf_off_, n);
    buf_off_ += n;
    return static_cast<ssize_t>(n);
  }
  // Small reads (the header lines are read a byte at a time) go through the buffer.
  bool direct = size >= buf_.size();
  for (;;) {
    int ready = wait_for(sock_, POLLIN, read_deadline_);
    if (ready == 0) timed_out_ = true;
    if (ready != 1) return -1;
    ssize_t n = direct ? ::recv(sock_, ptr, size, MSG_DONTWAIT)
                       : ::recv(sock_, buf_.data(), buf_.size(), MSG_DONTWAIT);
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) continue;
    if (n <= 0 || direct) return n;
    buf_len_ = static_cast<size_t>(n);
    buf_off_ = std::min(size, buf_len_);
    std::memcpy(ptr, buf_.data(), buf_off_);
    return static_cast<ssize_t>(buf_off_);
  }
}

ssize_t Connection::write(const char* ptr, size_t size) {
  auto deadline = FrameClock::now() + limits_.write_time;
  size_t done = 0;
  while (done < size) {
    ssize_t n = ::send(sock_, ptr + done, size - done, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n > 0) {
      done += static_cast<size_t>(n);
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      if (wait_for(sock_, POLLOUT, deadline) != 1) return -1;
    } else {
      return -1;
    }
  }
  return static_cast<ssize_t>(size);
}

void Connection::get_remote_ip_and_port(std::string& ip, int& port) const {
  sockaddr_storage addr{};
  socklen_t len = sizeof(addr);
  if (getpeername(sock_, reinterpret_cast<sockaddr*>(&addr), &len) == 0)
    address_text(addr, len, ip, port);
}

void Connection::get_local_ip_and_port(std::string& ip, int& port) const {
  sockaddr_storage addr{};
  socklen_t len = sizeof(addr);
  if (getsockname(sock_, reinterpret_cast<sockaddr*>(&addr), &len) == 0)
    address_text(addr, len, ip, port);
}

Connection* current_connection() { return t_connection; }

// ---- ConnectionServer ----

struct ConnectionServer::Worker {
  std::thread thread;
  std::atomic<bool> done{false};
};

// The task queue cpp-httplib's accept loop hands each accepted connection to.
class ConnectionServer::Threads final : public httplib::TaskQueue {
 public:
  explicit Threads(ConnectionServer& server) : server_(server) {}
  void enqueue(std::function<void()> fn) override { server_.start_connection(std::move(fn)); }
  void shutdown() override { server_.close_connections(); }

 private:
  ConnectionServer& server_;
};

ConnectionServer::ConnectionServer(FrameLimits limits) : limits_(limits) {
  new_task_queue = [this] {
    {
      std::lock_guard<std::mutex> hold(mutex_);
      stopping_ = false;
    }
    std::lock_guard<std::mutex> hold(pool_mutex_);
    pool_stopping_ = false;
    return new Threads(*this);
  };
}

ConnectionServer::~ConnectionServer() {
  // listen() joins every connection thread before it returns; this covers a server destroyed
  // while its listen() never ran to the end.
  {
    std::lock_guard<std::mutex> hold(pool_mutex_);
    pool_stopping_ = true;
  }
  pool_wake_.notify_all();
  for (auto& w : workers_)
    if (w->thread.joinable()) w->thread.join();
}

void ConnectionServer::widen_accept_queue() {
  socket_t sock = svr_sock_.load();
  if (sock != INVALID_SOCKET) ::listen(sock, SOMAXCONN);
}

void ConnectionServer::reap_workers() {
  for (auto it = workers_.begin(); it != workers_.end();) {
    if ((*it)->done.load()) {
      (*it)->thread.join();
      it = workers_.erase(it);
    } else {
      ++it;
    }
  }
}

void ConnectionServer::start_connection(std::function<void()> task) {
  reap_workers();
  {
    std::unique_lock<std::mutex> hold(pool_mutex_);
    // The cap counts the connections being served: every live thread but the waiting ones.
    if (live_ - waiting_ < static_cast<size_t>(std::max(limits_.max_connections, 0))) {
      if (waiting_ > 0) {
        --waiting_;
        handed_.push_back(std::move(task));
        hold.unlock();
        pool_wake_.notify_one();
        return;
      }
      auto worker = std::make_unique<Worker>();
      Worker* w = worker.get();
      try {
        w->thread = std::thread([this, task, w] { serve_connections(w, task); });
        ++live_;
        workers_.push_back(std::move(worker));
        return;
      } catch (const std::system_error&) {
        // No thread to be had: the connection is answered as one over the cap.
      }
    }
  }
  t_over_cap = true;
  task();
  t_over_cap = false;
}

void ConnectionServer::serve_connections(Worker* self, std::function<void()> task) {
  for (;;) {
    task();
    task = nullptr;
    std::unique_lock<std::mutex> hold(pool_mutex_);
    if (pool_stopping_ && handed_.empty()) break;
    ++waiting_;
    // A task handed over is always taken: a thread ends only while none waits in handed_.
    pool_wake_.wait_for(hold, idle_time, [&] { return !handed_.empty() || pool_stopping_; });
    if (handed_.empty()) {
      --waiting_;
      break;
    }
    task = std::move(handed_.front());
    handed_.pop_front();
  }
  --live_;
  self->done = true;
}

void ConnectionServer::close_connections() {
  {
    std::lock_guard<std::mutex> hold(mutex_);
    stopping_ = true;
    // A connection still waiting for its request (idle, or its headers trickling in) has
    // nothing under way: woken now, it ends.
    for (Connection* c : open_)
      if (!c->in_request()) ::shutdown(c->socket(), SHUT_RDWR);
  }
  {
    // Threads waiting for a next connection end now; a thread serving one ends after it.
    // (Called on the listening thread once it stopped accepting: nothing is handed over any
    // more.)
    std::lock_guard<std::mutex> hold(pool_mutex_);
    pool_stopping_ = true;
  }
  pool_wake_.notify_all();
  // A request under way finishes: its route runs to the end (its stores are written) and its
  // reply goes out, within the grace.
  const auto grace_end = FrameClock::now() + limits_.stop_grace;
  for (;;) {
    bool all_done = std::all_of(workers_.begin(), workers_.end(),
                                [](const auto& w) { return w->done.load(); });
    if (all_done || FrameClock::now() >= grace_end) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  {
    std::lock_guard<std::mutex> hold(mutex_);
    // Wakes reads and writes still blocked on a client; a route already running finishes first.
    for (Connection* c : open_) ::shutdown(c->socket(), SHUT_RDWR);
  }
  for (auto& w : workers_) w->thread.join();
  workers_.clear();
}

bool ConnectionServer::track(Connection* c) {
  std::lock_guard<std::mutex> hold(mutex_);
  if (stopping_) return false;
  open_.insert(c);
  return true;
}

void ConnectionServer::untrack(Connection* c) {
  std::lock_guard<std::mutex> hold(mutex_);
  open_.erase(c);
}

bool ConnectionServer::process_and_close_socket(socket_t sock) {
  if (t_over_cap) {
    answer_busy(sock);
    return false;
  }
  Connection conn(sock, limits_);
  bool served = false;
  if (track(&conn)) {
    t_connection = &conn;
    bool closed_by_client = false;
    // One request per connection: the reply says "Connection: close".
    served = process_request(conn, /*close_connection=*/true, closed_by_client, nullptr);
    t_connection = nullptr;
    if (!conn.timed_out() && (conn.refused_body() || conn.has_unread_bytes()))
      drain_until_closed(sock, limits_.linger_time);
    // Untracked before the close, so that a stop never shuts a descriptor number reused since.
    untrack(&conn);
  }
  ::shutdown(sock, SHUT_RDWR);
  ::close(sock);
  return served;
}

}  // namespace vm
