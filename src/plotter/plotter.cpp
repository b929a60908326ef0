/*
 * Turns the saved queue setting into a raw send to the resolved queue and into the JSON payload
 * that describes it. The send looks the queue up itself with find_printer, while the payload takes
 * its status and queue rows from the monitor's shared reading. The two meet in the monitor: a send
 * invalidates that reading when it ends, so a payload built afterwards shows the queue as the send
 * left it.
 */
#include "plotter/plotter.h"

#include "core/text.h"
#include "plotter/discovery.h"
#include "plotter/monitor.h"
#include "plotter/queue.h"
#include "plotter/settings.h"
#include "plotter/status.h"

namespace vm {

std::optional<std::string> selected_plotter_queue() { return find_printer(saved_plotter_queue()); }

namespace {

// The shared status is read again after whatever the block did to the queue, also when it threw.
struct RefreshStatusAfter {
  RefreshStatusAfter() = default;
  RefreshStatusAfter(const RefreshStatusAfter&) = delete;
  RefreshStatusAfter& operator=(const RefreshStatusAfter&) = delete;
  ~RefreshStatusAfter() { refresh_plotter_status(); }
};

}  // namespace

std::string send_to_plotter(std::string_view data, const std::string& doc_name) {
  // Declared first so that it is destroyed after send_raw has returned or thrown. Refreshing
  // before the send would let a reading taken during it be shared afterwards.
  RefreshStatusAfter refresh;
  std::string queue = selected_plotter_queue().value_or("");
  if (is_mac() && !queue.empty()) {
    // A disabled or jammed queue would swallow the cut; clearing it is best effort.
    try {
      // The result is dropped: a clear step that fails is only recorded there, and the send goes
      // on.
      if (plotter_queue_is_stuck(queue)) clear_selected_plotter_queue(queue, "stuck-before-cut");
    } catch (const std::exception&) {
    }
  }
  return send_raw(data, doc_name, queue);
}

Json plotter_payload() {
  Json settings = current_plotter_settings();
  std::string saved = trim(as_text(settings.value("queue", Json(""))));
  PlotterStatus shared = shared_plotter_status(saved);
  const Json& status = shared.status;

  Json printer = nullptr;
  // A saved queue that the reading could not match still shows by its saved name; with neither,
  // the printer is null.
  if (status.contains("printer") && !status["printer"].is_null()) printer = status["printer"];
  else if (!saved.empty()) printer = saved;

  bool connected = status.value("connected", false);
  std::string state = status.contains("state") && status["state"].is_string()
                          ? status["state"].get<std::string>()
                          : "";
  if (state.empty()) state = connected ? "connected" : "disconnected";
  std::string detail = status.contains("detail") ? as_text(status["detail"]) : "";
  if (state == "connecting") {
    // Yellow only while a USB device is actually being matched; anything else is red.
    std::string low = lower(detail);
    // A "connecting" state whose detail is "waiting for device" holds none of the three phrases,
    // so it is reported as "disconnected" and plotter_checking is false.
    if (low.find("usb seen") == std::string::npos && low.find("usb appearing") == std::string::npos &&
        low.find("usb live") == std::string::npos) {
      state = "disconnected";
      connected = false;
    }
  }
  std::string language = as_text(settings.value("language", Json("")));
  Json units = settings.value("units_per_inch", Json(nullptr));
  return Json{{"ok", true},
              {"printer", printer},
              {"plotter_connected", connected && state == "connected"},
              {"plotter_checking", state == "connecting"},
              {"plotter_state", state},
              {"plotter_detail", detail},
              {"queues", shared.queues},
              {"plotter", settings},
              {"language", language.empty() ? "hpgl" : language},
              {"units_per_inch", units.is_number() ? units : Json(DEFAULT_UNITS_PER_INCH)},
              {"gpgl_ready", false},
              {"gpgl_note", GPGL_NOTE}};
}

}  // namespace vm
