// libFuzzer target: request bytes through the HTTP frame over a loopback connection. The first
// byte picks the form: a whole raw request (head and body as given, with "@HOST@" standing for
// the server's own host and port, which the frame requires), or a body sent after a
// well-formed POST head. Whatever arrives, the server answers with a status line (or closes),
// stays up for the next input, and a route only ever sees a JSON object as its payload.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <string>
#include <thread>

#include "app/server.h"
#include "app_shell/router.h"

namespace {

vm::Server* g_server = nullptr;
int g_port = 0;

void start_once() {
  if (g_server) return;
  vm::router().post("/api/echo", [](const vm::Request& req) {
    if (!req.payload.is_object()) std::abort();
    return vm::json_reply(200, vm::Json{{"ok", true}, {"keys", req.payload.size()}});
  });
  vm::router().get("/api/ping", [](const vm::Request&) { return vm::json_reply(200, vm::Json{{"ok", true}}); });
  vm::FrameLimits limits;
  limits.header_time = std::chrono::milliseconds(500);
  limits.body_time = std::chrono::milliseconds(500);
  g_server = new vm::Server(limits);
  if (!g_server->bind(0)) std::abort();
  g_port = g_server->port();
  std::thread([] { g_server->listen(); }).detach();
  if (!g_server->wait_until_listening()) std::abort();
}

// Sends `bytes`, closes the sending side and reads the reply until the server closes.
std::string exchange(const std::string& bytes) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(g_port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  int c;
  do {
    c = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  } while (c != 0 && (errno == EINTR || errno == EALREADY));
  if (c != 0 && errno != EISCONN) std::abort();
  size_t off = 0;
  while (off < bytes.size()) {
    ssize_t n = ::send(fd, bytes.data() + off, bytes.size() - off, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;  // the server may refuse early and close
    off += static_cast<size_t>(n);
  }
  ::shutdown(fd, SHUT_WR);
  std::string reply;
  char buf[4096];
  for (;;) {
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n < 0 && errno == EINTR) continue;  // libFuzzer's timer signal
    if (n <= 0) break;
    reply.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  return reply;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  start_once();
  if (size == 0) return 0;
  const std::string rest(reinterpret_cast<const char*>(data) + 1, size - 1);
  std::string request;
  const std::string host = "127.0.0.1:" + std::to_string(g_port);
  if (data[0] & 1) {
    request = rest;
    for (size_t at = request.find("@HOST@"); at != std::string::npos; at = request.find("@HOST@", at))
      request.replace(at, 6, host);
  } else {
    request = "POST /api/echo HTTP/1.1\r\nHost: " + host + "\r\nContent-Type: application/json\r\n"
              "Content-Length: " + std::to_string(rest.size()) + "\r\n\r\n" + rest;
  }
  std::string reply = exchange(request);
  if (!reply.empty() && reply.rfind("HTTP/1.", 0) != 0) std::abort();
  // Still serving.
  const std::string ping = exchange("GET /api/ping HTTP/1.1\r\nHost: " + host + "\r\n\r\n");
  if (ping.rfind("HTTP/1.1 200", 0) != 0) {
    std::fprintf(stderr, "reply: %s\nping: %s\n", reply.c_str(), ping.c_str());
    std::abort();
  }
  return 0;
}
