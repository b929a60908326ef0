#include "cut/cut.h"

#include "app_shell/errors.h"
#include "app_shell/state.h"
#include "core/fs.h"
#include "core/log.h"
#include "core/numbers.h"
#include "core/text.h"
#include "cut/cut_program.h"
#include "film/job_cost.h"
#include "film/rolls.h"
#include "invoices/estimate_store.h"
#include "invoices/estimate_writer.h"
#include "invoices/invoice_index.h"
#include "plotter/plotter.h"

#include <optional>

namespace vm {
namespace {

void apply_cut_contact(const Json& customer) {
  if (!customer.is_object() || customer.empty()) return;
  Json& contact = STATE()["customer"];
  if (!contact.is_object()) contact = Json::object();
  for (const char* k : CUT_CONTACT_FIELDS) contact[k] = as_text(customer.value(k, Json()));
}

// The job keys the estimate is written from. The send runs unlocked, so the shop may change the
// job meanwhile; the record must describe the job that was cut.
constexpr const char* CUT_JOB_KEYS[] = {"vehicle",  "job_mode", "arch_job",       "placed",
                                        "used",     "customer", "decoded_vehicle"};

Json snapshot_job() {
  Json snap = Json::object();
  const Json& s = STATE();
  for (const char* k : CUT_JOB_KEYS)
    if (s.contains(k)) snap[k] = s[k];
  return snap;
}

// Puts `snap` into STATE and gives back what stood there (requires the state lock).
Json swap_job(const Json& snap) {
  Json current = snapshot_job();
  Json& s = STATE();
  for (auto it = snap.begin(); it != snap.end(); ++it) s[it.key()] = it.value();
  return current;
}

}  // namespace

Json run_cut(const Json& payload_in) {
  const Json payload = payload_in.is_object() ? payload_in : Json::object();
  // Prepare (locked): warning, contact, program and its file, the length the program cuts.
  Json unverified, warning, job;
  std::string program;
  double used_in = 0.0;
  {
    StateLock lock = lock_state();
    unverified = unverified_patterns();
    warning = scale_warning(unverified);
    apply_cut_contact(payload.value("customer", Json()));
    program = cut_payload();
    used_in = _num(STATE().value("used", Json()), 0.0);
    job = snapshot_job();
    atomic_write(data_file("last-cut.plt"), program);
  }

  // Send (unlocked): a long spool never holds up the shop's other requests.
  Json printer = nullptr, error = nullptr, cleared = nullptr;
  try {
    printer = send_to_plotter(program, "Vellumark");
  } catch (const std::exception& e) {
    error = e.what();
    try {
      cleared = clear_selected_plotter_queue(std::nullopt, "cut-failed");
    } catch (const std::exception& ce) {
      logf("cut: queue clear after a failed send failed: {}", ce.what());
    }
  }
  if (!error.is_null()) logf("cut: send failed: {}", error.get<std::string>());

  // Commit (locked): the film comes off the roll and the job becomes an invoice whether or not
  // the send went through; the technician may have cut from last-cut.plt by hand.
  Json estimate, invoice, inventory, rolls, active, cost;
  {
    StateLock lock = lock_state();
    Json now = swap_job(job);
    try {
      estimate = write_estimate(used_in);
    } catch (...) {
      swap_job(now);
      throw;
    }
    swap_job(now);
    try {
      estimate = promote_estimate_to_invoice(estimate, "cut");
    } catch (const std::exception& e) {
      logf("cut: estimate {} not promoted: {}", as_text(estimate.value("id", Json())), e.what());
    }
    invoice = _invoice_summary(estimate);
    Json& s = STATE();
    inventory = s["inventory"];
    rolls = s["rolls"];
    active = active_roll_value();
    cost = job_cost();
  }

  Json plotter = plotter_payload();
  return Json{{"ok", error.is_null()},
              {"bytes", program.size()},
              {"printer", printer},
              {"error", error},
              {"estimate", estimate},
              {"invoice", invoice},
              {"inventory", inventory},
              {"rolls", rolls},
              {"active_roll", active},
              {"job_cost", cost},
              {"scale_warning", warning},
              {"unverified_patterns", unverified},
              {"queue_cleared", cleared},
              {"plotter_state", plotter.value("plotter_state", Json())},
              {"plotter_connected", plotter.value("plotter_connected", Json())},
              {"plotter_checking", plotter.value("plotter_checking", Json())},
              {"plotter_detail", plotter.value("plotter_detail", Json())},
              {"printer_status", plotter.value("printer", Json())}};
}

Json run_test_square(const Json& payload_in) {
  const Json payload = payload_in.is_object() ? payload_in : Json::object();
  double size = 0.5;
  Json given = payload.value("size", Json());
  if (!given.is_null()) {
    auto n = read_number(given);
    if (!n || given.is_boolean()) throw UserError("Test square size must be a number (inches).");
    size = *n;
  }
  std::string program = test_square_program(size);
  {
    StateLock lock = lock_state();
    atomic_write(data_file("test-square.plt"), program);
  }
  std::string sent;
  try {
    sent = send_to_plotter(program, "Test Square");
  } catch (const std::exception& e) {
    sent = std::string("file only: ") + e.what();
  }
  return Json{{"ok", true}, {"bytes", program.size()}, {"sent", sent}};
}

}  // namespace vm
