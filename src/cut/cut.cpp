#include "cut/cut.h"

#include <algorithm>
#include <optional>
#include <vector>

#include "app_shell/errors.h"
#include "app_shell/state.h"
#include "core/fs.h"
#include "core/log.h"
#include "core/numbers.h"
#include "core/text.h"
#include "core/crypto.h"
#include "kits/job.h"
#include "crm/crm_state.h"
#include "cut/cut_program.h"
#include "film/job_cost.h"
#include "film/rolls.h"
#include "invoices/estimate_store.h"
#include "invoices/estimate_writer.h"
#include "invoices/invoice_index.h"
#include "kits/job_state.h"
#include "plotter/plotter.h"
#include "plotter/settings.h"

namespace vm {
namespace {

// Cuts whose program was built and kept: the last ones, so the shop can send one again or
// record it as cut. Held in memory only: an unsent cut deducts nothing, so nothing is lost
// when the program stops.
struct PendingCut {
  std::string cut_id;
  std::string program;  // the bytes sent (or to send), as in last-cut.plt
  EstimateJob job;      // the job as it was when the program was built
  bool recorded = false;
  bool sending = false;  // a send or a record is under way
};
struct CutState {
  std::vector<PendingCut> cuts;  // oldest first
};
StateSlot<CutState> g_cuts;
constexpr size_t KEPT_CUTS = 20;

PendingCut* find_cut(const StateLock& lock, const std::string& cut_id) {
  for (auto& c : g_cuts.get(lock).cuts)
    if (c.cut_id == cut_id) return &c;
  return nullptr;
}

void keep_cut(const StateLock& lock, PendingCut cut) {
  auto& cuts = g_cuts.get(lock).cuts;
  cuts.push_back(std::move(cut));
  // Programs can be megabytes; old cuts that are still in flight stay.
  while (cuts.size() > KEPT_CUTS) {
    auto it = std::find_if(cuts.begin(), cuts.end(), [](const PendingCut& c) { return !c.sending; });
    if (it == cuts.end()) break;
    cuts.erase(it);
  }
}

// The contact a cut request carries becomes the job's contact (all seven fields, blank ones
// included); a missing or empty one leaves it as it is.
void apply_cut_contact(const StateLock& lock, const Json& customer) {
  if (!customer.is_object() || customer.empty()) return;
  crm_state(lock).contact.assign_from(customer);
}

// What happened at the cutter.
struct SendOutcome {
  Json printer = nullptr;  // the queue used, or null
  Json error = nullptr;    // the failure's message, or null
  Json cleared = nullptr;  // the queue clear after a failure, or null
  bool sent() const { return error.is_null(); }
};

// Sends unlocked; a failure clears the queue with the reason "cut-failed".
SendOutcome send_program(const std::string& program) {
  SendOutcome o;
  try {
    o.printer = send_to_plotter(program, "Vellumark");
  } catch (const std::exception& e) {
    o.error = e.what();
    try {
      o.cleared = clear_selected_plotter_queue(std::nullopt, "cut-failed");
    } catch (const std::exception& ce) {
      logf("cut: queue clear after a failed send failed: {}", ce.what());
    }
  }
  if (!o.sent()) logf("cut: send failed: {}", o.error.get<std::string>());
  return o;
}

// What the commit gives the reply.
struct Recorded {
  Json estimate = nullptr, invoice = nullptr;
};

// The film comes off the roll and the job becomes an open invoice (requires the lock; the
// cut must not be recorded yet).
Recorded record(const StateLock& lock, PendingCut& cut) {
  Recorded r;
  r.estimate = write_estimate(lock, cut.job);
  cut.recorded = true;
  try {
    r.estimate = promote_estimate_to_invoice(lock, r.estimate, "cut");
  } catch (const std::exception& e) {
    logf("cut: estimate {} not promoted: {}", as_text(r.estimate.value("id", Json())), e.what());
  }
  r.invoice = _invoice_summary(r.estimate);
  return r;
}

// The reply of a cut, a resend and a record, in its fixed key order.
Json cut_reply(const StateLock& lock, bool ok, const std::string& program, const SendOutcome& o,
               const Recorded& rec, const Json& warning, const Json& unverified, const Json& plotter,
               const PendingCut& cut) {
  const RollsState& rolls = rolls_state(lock);
  return Json{{"ok", ok},
              {"bytes", program.size()},
              {"printer", o.printer},
              {"error", o.error},
              {"estimate", rec.estimate},
              {"invoice", rec.invoice},
              {"inventory", rolls.inventory},
              {"rolls", rolls.rolls},
              {"active_roll", active_roll_value(lock)},
              {"job_cost", job_cost(lock)},
              {"scale_warning", warning},
              {"unverified_patterns", unverified},
              {"queue_cleared", o.cleared},
              {"plotter_state", plotter.value("plotter_state", Json())},
              {"plotter_connected", plotter.value("plotter_connected", Json())},
              {"plotter_checking", plotter.value("plotter_checking", Json())},
              {"plotter_detail", plotter.value("plotter_detail", Json())},
              {"printer_status", plotter.value("printer", Json())},
              {"recorded", cut.recorded},
              {"cut_id", cut.cut_id},
              // The queue took the job but no cutter is there to take it from the queue.
              {"queued_not_connected",
               o.sent() && !o.printer.is_null() && plotter.value("plotter_connected", true) == false}};
}

Json refusal_body(const std::string& message) {
  return Json{{"ok", false}, {"error", message}};
}

// The kept cut, checked and marked as being worked on; a refusal reply otherwise.
std::optional<CutReply> claim(const StateLock& lock, const std::string& cut_id, PendingCut*& out) {
  out = cut_id.empty() ? nullptr : find_cut(lock, cut_id);
  if (!out) return CutReply{409, refusal_body("That cut is no longer known. Cut the job again.")};
  if (out->recorded) return CutReply{409, refusal_body("That cut is already recorded.")};
  if (out->sending) return CutReply{409, refusal_body("That cut is being sent right now.")};
  out->sending = true;
  return std::nullopt;
}

}  // namespace

Json run_cut(const Json& payload_in) {
  const Json payload = payload_in.is_object() ? payload_in : Json::object();
  // Prepare (locked): warning, contact, program and its file, and the job as sent, so the
  // record describes the job that was cut even when the shop changes the job during the send.
  Json unverified, warning;
  std::string program, cut_id;
  {
    StateLock lock = lock_state();
    const Job& job = current_job(lock);
    unverified = unverified_patterns(job);
    warning = scale_warning(unverified);
    // Film that is not there is refused before anything changes or reaches the cutter.
    if (!job.placed.empty())
      if (std::string shortage = film_shortage(lock, job.used_in); !shortage.empty())
        throw UserError(shortage);
    apply_cut_contact(lock, payload.value("customer", Json()));
    // "Nothing nested to cut." keeps only the contact update.
    program = cut_payload(job, plotter_settings(lock).controls);
    atomic_write(data_file("last-cut.plt"), program);
    PendingCut cut;
    cut.cut_id = "CUT-" + uuid4_hex().substr(0, 12);
    cut.program = program;
    cut.job = current_estimate_job(lock);
    cut.sending = true;
    cut_id = cut.cut_id;
    keep_cut(lock, std::move(cut));
  }

  // Send (unlocked): a long spool never holds up the shop's other requests.
  SendOutcome o = send_program(program);
  Json plotter = plotter_payload();

  // Commit (locked): only a cut that reached the queue is recorded; an unsent one waits for
  // "Send again" or "Record as cut".
  StateLock lock = lock_state();
  PendingCut* cut = find_cut(lock, cut_id);
  Recorded rec;
  if (o.sent()) {
    try {
      rec = record(lock, *cut);
    } catch (const UserError& e) {
      // Film taken by another cut during the send: the program is at the cutter, unrecorded.
      o.error = e.what();
    }
  }
  cut->sending = false;
  return cut_reply(lock, o.sent() && cut->recorded, program, o, rec, warning, unverified,
                   plotter, *cut);
}

CutReply resend_cut(const std::string& cut_id) {
  std::string program;
  {
    StateLock lock = lock_state();
    PendingCut* cut = nullptr;
    if (auto refused = claim(lock, cut_id, cut)) return *refused;
    program = cut->program;
  }
  SendOutcome o = send_program(program);
  Json plotter = plotter_payload();
  StateLock lock = lock_state();
  PendingCut* cut = find_cut(lock, cut_id);
  Recorded rec;
  if (o.sent()) {
    try {
      rec = record(lock, *cut);
    } catch (const UserError& e) {
      o.error = e.what();
    }
  }
  cut->sending = false;
  Json unverified = Json::array();
  return {200, cut_reply(lock, o.sent() && cut->recorded, program, o, rec, nullptr, unverified,
                         plotter, *cut)};
}

CutReply record_cut(const std::string& cut_id) {
  Json plotter = plotter_payload();
  StateLock lock = lock_state();
  PendingCut* cut = nullptr;
  if (auto refused = claim(lock, cut_id, cut)) return *refused;
  cut->sending = false;
  Recorded rec = record(lock, *cut);  // a shortage throws: the cut stays unrecorded
  SendOutcome none;
  return {200, cut_reply(lock, true, cut->program, none, rec, nullptr, Json::array(), plotter,
                         *cut)};
}

Json start_new_job(const StateLock& lock, bool keep_contact) {
  if (!keep_contact) {
    CrmState& crm = crm_state(lock);
    crm.contact = JobContact{};
    crm.customer_id.clear();
    crm.decoded_vehicle = Json::object();
  }
  Json fields = clear_selected_kit(lock);
  Json out{{"ok", true}, {"customer", crm_state(lock).contact.to_json()}};
  for (auto it = fields.begin(); it != fields.end(); ++it) out[it.key()] = std::move(it.value());
  return out;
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
  // A square the roll cannot hold would send the knife off the film. 0 stays: the bare frame.
  if (size < 0.0) throw UserError("Test square size can't be negative (inches).");
  std::string program = test_square_program(size);
  {
    StateLock lock = lock_state();
    const Json* roll = active_roll(lock);
    const double width = roll ? nest_width(*roll) : current_job(lock).roll_width_in;
    const double usable = std::max(0.0, width - 2.0 * current_job(lock).margin_in);
    if (size > usable + 1e-9)
      throw UserError("A " + short_number(size) + " in square does not fit the " +
                      short_number(width) + " in roll: at most " + short_number(usable) + " in.");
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
