#pragma once

#include <memory>
#include <thread>

namespace vm {

class Server;

// The whole start-up and the main loop; returns the process's exit status.
int run_program();

// For tests and benchmarks: runs the start-up sequence (folders from the environment) and
// starts a server on `port` (0 = a free one) on a background thread. Returns nullptr when the
// port is taken.
struct RunningServer {
  std::unique_ptr<Server> server;
  int port = 0;
  std::thread thread;
  ~RunningServer();
};
std::unique_ptr<RunningServer> start_app(int port);

// The start-up before the server: folders, modules, stores (requires nothing; takes the lock).
void startup_sequence();

}  // namespace vm
