// The record rules: status words, kinds, money reading and the totals arithmetic.
#include "invoices/records.h"

#include "core/numbers.h"

#include <gtest/gtest.h>

namespace vm {
namespace {

// Words are trimmed and lower-cased before the lookup, older spellings map onto the current ones,
// and anything unknown, blank or not text falls back to draft.
TEST(InvoiceStatus, WordsNormalise) {
  struct Case { Json in; const char* out; } cases[] = {
      {"Estimate", "draft"}, {"ESTIMATE", "draft"}, {"  EMAILED ", "sent"},
      {"email_sent", "sent"}, {"whatever", "draft"}, {nullptr, "draft"}, {false, "draft"},
      {"", "draft"}, {" Paid", "paid"}, {"partial", "partial"}, {"VOID", "void"},
      {"open", "open"}};
  for (const auto& c : cases) EXPECT_EQ(_normalize_invoice_status(c.in), c.out) << c.in.dump();
}

TEST(InvoiceStatus, KindIsInferredFromStatusAndPromotion) {
  // A value that is not an object has no status to judge, so it counts as an estimate.
  EXPECT_EQ(_infer_doc_kind(Json("x")), "estimate");
  EXPECT_EQ(_infer_doc_kind(Json{{"doc_kind", " Invoice "}, {"status", "draft"}}), "invoice");
  // A stated doc_kind outranks the status: this paid record stays an estimate. The status and
  // promoted_via decide only when doc_kind is absent.
  EXPECT_EQ(_infer_doc_kind(Json{{"doc_kind", "estimate"}, {"status", "paid"}}), "estimate");
  EXPECT_EQ(_infer_doc_kind(Json{{"status", "open"}}), "invoice");
  EXPECT_EQ(_infer_doc_kind(Json{{"status", "draft"}, {"promoted_via", "cut"}}), "invoice");
  EXPECT_EQ(_infer_doc_kind(Json{{"status", "estimate"}}), "estimate");
}

// The second argument comes back for null, blank or non-numeric input, so a caller picks its own
// default instead of handling an error.
TEST(Money, ParseMoneyIsLenient) {
  EXPECT_EQ(_parse_money(nullptr, 3.0), 3.0);
  EXPECT_EQ(_parse_money("", 3.0), 3.0);
  EXPECT_EQ(_parse_money("abc", 3.0), 3.0);
  EXPECT_EQ(_parse_money(" 12.5 ", 0.0), 12.5);
  EXPECT_EQ(_parse_money(7, 0.0), 7.0);
}

TEST(CustomerName, FirstAndLastElseShopCustomer) {
  EXPECT_EQ(customer_name(Json{{"first", " Ana "}, {"last", " Diaz"}}), "Ana Diaz");
  EXPECT_EQ(customer_name(Json{{"first", ""}, {"last", "Diaz"}}), "Diaz");
  // A business name alone is not used as a customer name.
  EXPECT_EQ(customer_name(Json{{"business", "Acme"}}), "Shop customer");
  EXPECT_EQ(customer_name(Json()), "Shop customer");
}

TEST(VehicleParts, YearMakeModel) {
  EXPECT_EQ(_vehicle_parts(" 2021 Ford F-150 Lariat "),
            (Json{{"year", "2021"}, {"make", "Ford"}, {"model", "F-150 Lariat"}}));
  // Fewer than three words cannot fill year, make and model, so the whole text goes into model and
  // nothing is lost.
  EXPECT_EQ(_vehicle_parts("Ford F-150"), (Json{{"year", ""}, {"make", ""}, {"model", "Ford F-150"}}));
  EXPECT_EQ(_vehicle_parts("2021 Ford"), (Json{{"year", ""}, {"make", ""}, {"model", "2021 Ford"}}));
}

// Amounts are Json rather than double so that a test can pass text such as "12.25" or "x" as a
// line amount.
Json lines(std::initializer_list<Json> amounts) {
  Json out = Json::array();
  for (const auto& a : amounts) out.push_back(Json{{"desc", "x"}, {"amount", a}});
  return out;
}

TEST(Totals, PercentDiscountThenTax) {
  Json rec = {{"line_items", lines({100, 50})}, {"discount_type", "percent"},
              {"discount_value", 10}, {"tax_rate", 8}};
  // Tax applies after the discount: 10% of 150 is 15, and 8% of the remaining 135 is 10.8, giving
  // 135 + 10.8 = 145.8.
  apply_estimate_totals(rec, true);
  EXPECT_EQ(rec["subtotal"], 150.0);
  EXPECT_EQ(rec["discount"], 15.0);
  EXPECT_EQ(rec["discount_cents"], 1500);
  EXPECT_EQ(rec["tax_amount"], 10.8);
  EXPECT_EQ(rec["total"], 145.8);
}

TEST(Totals, DiscountTypesAndClamp) {
  // Aliases are stored under one name, and an unknown type clears both type and value. The stored
  // value keeps its precision while the discount is rounded: the double nearest 20.555 lies just
  // below it, so it gives 20.55.
  struct Case { Json type; Json value; const char* stored_type; double stored_value; double discount; } cases[] = {
      {"percent", 150, "percent", 150.0, 150.0},  // clamped to the subtotal
      {"%", 10, "percent", 10.0, 15.0},
      {"fixed", "20.555", "amount", 20.555, 20.55},
      {"$", 500, "amount", 500.0, 150.0},
      {"bogus", 10, "", 0.0, 0.0},
      {"percent", -5, "percent", 0.0, 0.0}};
  for (const auto& c : cases) {
    Json rec = {{"line_items", lines({100, 50})}, {"discount_type", c.type},
                {"discount_value", c.value}};
    apply_estimate_totals(rec, false);
    EXPECT_EQ(rec["discount_type"], c.stored_type) << c.type.dump();
    EXPECT_EQ(rec["discount_value"], c.stored_value) << c.type.dump();
    EXPECT_EQ(rec["discount"], c.discount) << c.type.dump();
    EXPECT_EQ(rec["total"], round_half_even(150.0 - c.discount, 2));
  }
}

TEST(Totals, FlatTaxKeptAtRateZeroAndReplacedByARate) {
  Json rec = {{"line_items", lines({100})}, {"tax_rate", 0}, {"tax_amount", 12.5}};
  apply_estimate_totals(rec, false);
  EXPECT_EQ(rec["total"], 112.5);
  // The record still carries the flat 12.5 from the first pass; a rate above zero must overwrite
  // it, not add to it.
  rec["tax_rate"] = 5;
  apply_estimate_totals(rec, true);
  EXPECT_EQ(rec["tax_amount"], 5.0);
  EXPECT_EQ(rec["total"], 105.0);
}

TEST(Totals, NegativeSubtotalGivesNoDiscountAndOnlyTheTax) {
  // A negative rate is stored as 0, which leaves the flat tax of 3 standing. The subtotal stays
  // -30, but it adds nothing to the total.
  Json rec = {{"line_items", lines({20, -50})}, {"discount_type", "amount"},
              {"discount_value", 5}, {"tax_amount", 3}, {"tax_rate", -2}};
  apply_estimate_totals(rec, false);
  EXPECT_EQ(rec["subtotal"], -30.0);
  EXPECT_EQ(rec["discount"], 0.0);
  EXPECT_EQ(rec["tax_rate"], 0.0);
  EXPECT_EQ(rec["total"], 3.0);
}

TEST(Totals, LinesFallBackToTheOlderKey) {
  // An empty line_items counts as missing. The unreadable "x" adds 0, so the sum is 12.25 + 0.5.
  Json rec = {{"line_items", Json::array()}, {"lines", lines({"12.25", "x", 0.5})}};
  apply_estimate_totals(rec, false);
  EXPECT_EQ(rec["subtotal"], 12.75);
}

}  // namespace
}  // namespace vm
