// The cut and the test square, end to end. Thread rule: both take the state lock only to
// prepare and to commit; the send to the cutter runs without it, so the shop keeps working
// while a long program spools.
#pragma once

#include "core/json.h"

namespace vm {

// Contact update, cut program, last-cut.plt, the send, the estimate (film deducted, promoted
// with "cut") and the reply of POST /api/cut. Throws UserError for "Nothing nested to cut."
// and for the estimate's refusals ("No active film roll.", "Not enough film. ...").
Json run_cut(const Json& payload);

// test-square.plt and its send; never touches the nest, the rolls or the estimates.
Json run_test_square(const Json& payload);

}  // namespace vm
