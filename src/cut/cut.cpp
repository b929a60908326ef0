#include "cut/cut.h"

#include <optional>

#include "app_shell/errors.h"
#include "app_shell/state.h"
#include "core/fs.h"
#include "core/log.h"
#include "core/numbers.h"
#include "core/text.h"
#include "crm/crm_state.h"
#include "cut/cut_program.h"
#include "film/job_cost.h"
#include "film/rolls.h"
#include "invoices/estimate_store.h"
#include "invoices/estimate_writer.h"
#include "invoices/invoice_index.h"
#include "kits/job_state.h"
#include "plotter/plotter.h"

namespace vm {
namespace {

// The contact a cut request carries becomes the job's contact (all seven fields, blank ones
// included); a missing or empty one leaves it as it is.
void apply_cut_contact(const StateLock& lock, const Json& customer) {
  if (!customer.is_object() || customer.empty()) return;
  crm_state(lock).contact.assign_from(customer);
}

}  // namespace

Json run_cut(const Json& payload_in) {
  const Json payload = payload_in.is_object() ? payload_in : Json::object();
  // Prepare (locked): warning, contact, program and its file, and the job as sent, so the
  // record describes the job that was cut even when the shop changes the job during the send.
  Json unverified, warning;
  std::string program;
  EstimateJob sent;
  {
    StateLock lock = lock_state();
    const Job& job = current_job(lock);
    unverified = unverified_patterns(job);
    warning = scale_warning(unverified);
    apply_cut_contact(lock, payload.value("customer", Json()));
    program = cut_payload(job);
    sent = current_estimate_job(lock);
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
    estimate = write_estimate(lock, sent);
    try {
      estimate = promote_estimate_to_invoice(lock, estimate, "cut");
    } catch (const std::exception& e) {
      logf("cut: estimate {} not promoted: {}", as_text(estimate.value("id", Json())), e.what());
    }
    invoice = _invoice_summary(estimate);
    const RollsState& r = rolls_state(lock);
    inventory = r.inventory;
    rolls = r.rolls;
    active = active_roll_value(lock);
    cost = job_cost(lock);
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
