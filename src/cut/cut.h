// The cut and the test square, end to end. Thread rule: both take the state lock only to
// prepare and to commit; the send to the cutter runs without it, so the shop keeps working
// while a long program spools.
#pragma once

#include "app_shell/state.h"
#include "core/json.h"

#include <string>

namespace vm {

// The reply of a route that answers a refusal itself (status and body).
struct CutReply {
  int status = 200;
  Json body;
};

// Contact update, cut program, last-cut.plt, the send and, when the send went through, the
// estimate (film deducted, promoted with "cut"); the reply of POST /api/cut. A send that fails
// records nothing: the program is kept under the reply's `cut_id` for resend_cut or
// record_cut. Throws UserError for "Nothing nested to cut." and, before anything is sent, for
// "No active film roll." and "Not enough film. ...".
Json run_cut(const Json& payload);

// Sends the kept program of `cut_id` again; when it goes through, records the cut as run_cut
// does. 409 for an unknown cut, one already recorded, or one being sent.
CutReply resend_cut(const std::string& cut_id);

// Records the kept program of `cut_id` as cut (the shop cut it another way): film deducted,
// estimate written and promoted. 409 for an unknown cut, one already recorded, or one being
// sent.
CutReply record_cut(const std::string& cut_id);

// test-square.plt and its send; never touches the nest, the rolls or the estimates. Throws
// UserError for a size below 0 or wider than the active roll's usable width.
Json run_test_square(const Json& payload);

// Empties the job (kit, selection, nest) and, unless `keep_contact`, its contact and decoded
// vehicle; gives NestFields with the contact.
Json start_new_job(const StateLock&, bool keep_contact);

}  // namespace vm
