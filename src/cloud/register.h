#pragma once

namespace vm {

// Routes, /api/state fields, start-up steps and the portal hooks of the cloud room; the retry
// watcher is started by the program's main loop (start_cloud_background / stop_cloud_background).
void register_cloud();

}  // namespace vm
