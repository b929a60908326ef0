// Background work that runs while the program serves (a retry watcher, say): each module
// registers a start and a stop; the main loop starts them all once the server listens (never
// when another instance owns the port) and stops them, in reverse order, before the server
// stops. A stop returns only after its thread ended. Neither runs under the state lock.
#pragma once

#include <functional>
#include <string>

namespace vm {

void register_background_work(std::string name, std::function<void()> start, std::function<void()> stop);
void start_background_work();
void stop_background_work();

}  // namespace vm
