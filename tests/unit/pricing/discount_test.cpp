// The standing customer discount line, the customer of the job, and the line tests of the sync.
#include "pricing/discount.h"

#include <gtest/gtest.h>

#include "crm/crm_state.h"
#include "shop_folder.h"

namespace vm {
namespace {

// Starts from an explicit empty array, so an empty list of amounts gives [] and not a null value.
Json lines(std::initializer_list<double> amounts) {
  Json out = Json::array();
  for (double a : amounts) out.push_back(Json{{"desc", "x"}, {"amount", a}});
  return out;
}

// A null desc stands for a customer or a set of lines that yields no discount line; amount is then
// not compared.
struct DiscountCase {
  const char* what;
  Json customer;
  Json lines;
  Json desc;  // null: no line
  double amount;
};

// The amounts come from the sum of the positive lines, and the discount stops at that sum. 15% of
// 150 + 200 is 52.5, a flat 500 on the same lines is cut to 350, and 10% of 100 with a -40 line is
// 10, not 6. Half of 0.25 is 0.125, a tie that rounds to the even cent, 0.12. A blank or zero
// field gives way to the next key, while the word "ten" gives no line at all.
TEST(DiscountLine, PercentFlatCapsAndFallbacks) {
  const DiscountCase cases[] = {
      {"percent with a business",
       {{"id", "c1"}, {"business", "Acme Fleet"}, {"discount_percent", 15}},
       lines({150, 200}),
       "Customer discount (15%) \u2014 Acme Fleet",
       -52.5},
      {"ten percent",
       {{"discount_percent", 10}},
       lines({150, 200}),
       "Customer discount (10%)",
       -35.0},
      {"flat capped at the base",
       {{"discount_amount", 500}},
       lines({150, 200}),
       "Customer discount ($500)",
       -350.0},
      {"percent above 100 stops at the base",
       {{"discount_percent", 150}},
       lines({100}),
       "Customer discount (150%)",
       -100.0},
      {"percent wins over flat",
       {{"discount_percent", 12.5}, {"discount_amount", 20}},
       lines({80}),
       "Customer discount (12.5%)",
       -10.0},
      {"negative lines are not discounted",
       {{"discount_percent", 10}},
       lines({100, -40}),
       "Customer discount (10%)",
       -10.0},
      {"half to even on the cent",
       {{"discount_percent", 50}},
       lines({0.25}),
       "Customer discount (50%)",
       -0.12},
      {"older standing keys",
       {{"discount_percent", ""}, {"standing_discount_percent", "5"}},
       lines({100}),
       "Customer discount (5%)",
       -5.0},
      {"discount_flat when no amount",
       {{"discount_amount", 0}, {"discount_flat", 7.5}},
       lines({100}),
       "Customer discount ($7.5)",
       -7.5},
      {"company when no business",
       {{"company", " Fleet Co "}, {"discount_amount", "5"}},
       lines({10}),
       "Customer discount ($5) \u2014 Fleet Co",
       -5.0},
      {"no discount", {{"business", "Acme"}}, lines({100}), nullptr, 0},
      {"nothing to discount", {{"discount_percent", 10}}, lines({-20}), nullptr, 0},
      {"unreadable percent", {{"discount_percent", "ten"}}, lines({100}), nullptr, 0},
  };
  for (const auto& c : cases) {
    Json line = discount_line_for_customer(c.customer, c.lines);
    if (c.desc.is_null()) {
      EXPECT_TRUE(line.is_null()) << c.what << ": " << line.dump();
      continue;
    }
    // The assertion ends the test here, so the key lookups below are not run on something that is
    // not an object.
    ASSERT_TRUE(line.is_object()) << c.what;
    EXPECT_EQ(line["desc"], c.desc) << c.what;
    EXPECT_EQ(line["amount"], c.amount) << c.what;
    EXPECT_EQ(line["source"], "pricing-discount") << c.what;
  }
  // A flat discount leaves the percent null and carries the customer's id, so the line can be
  // traced back to its record.
  Json l = discount_line_for_customer({{"id", "c1"}, {"discount_amount", 20}}, lines({100}));
  EXPECT_EQ(l["customer_id"], "c1");
  EXPECT_TRUE(l["discount_percent"].is_null());
  EXPECT_EQ(l["discount_amount"], 20.0);
}

class JobCustomer : public testing::ShopFolderTest {};

// One state is changed step by step, so the order of the blocks matters. With the contact set to
// Bo Brown and no id given, the record is found by first and last name.
TEST_F(JobCustomer, ByIdElseByNameElseTheContact) {
  CrmState& crm = crm_state(lock_);
  crm.customers = Json::array(
      {Json{{"id", "a1"}, {"business", "Acme Fleet"}, {"discount_percent", 15}},
       Json{{"id", "b2"}, {"first", "Bo"}, {"last", "Brown"}, {"discount_amount", 10}}});
  crm.contact.first = "Bo";
  crm.contact.last = "Brown";
  EXPECT_EQ(_active_customer_record(lock_)["id"], "b2");
  // The contact is still Bo Brown, so getting a1 here shows that the id goes before the name. Its
  // 15% of a 100 line gives the -15 below.
  crm.customer_id = "a1";
  EXPECT_EQ(_active_customer_record(lock_)["id"], "a1");
  EXPECT_EQ(customer_discount_line(lock_, lines({100}))["amount"], -15.0);
  // With a blank id and a first name that fits no customer, the lookup falls back to the contact
  // itself. That record has no id and no discount, which is why the discount line is null.
  crm.customer_id = "";
  crm.contact.first = "Nobody";
  Json contact = _active_customer_record(lock_);
  EXPECT_FALSE(contact.contains("id"));
  EXPECT_EQ(contact["first"], "Nobody");
  EXPECT_TRUE(customer_discount_line(lock_, lines({100})).is_null());
}

// The three flags are the expected answers of three separate tests on the same line. In the table
// a manual line is not residue, and each pricing line is residue too.
struct LineCase {
  Json line;
  bool manual;
  bool residue;
  bool pricing;
};

// A source of " Manual " counts despite its spaces and capital, and a manual mark outweighs a
// technology key. The manual key has to be a real true: "yes" does not count. A line without desc
// is judged by its description.
TEST(LineTests, ManualResidueAndPricing) {
  // The record supplies the package name that the "Film" line repeats after its dash.
  const Json rec = {{"package_name", "Front Side Doors"}};
  const LineCase cases[] = {
      {{{"desc", "Carbon 35% \u2014 Back Glass"}}, false, true, false},
      {{{"desc", "Tint removal"}, {"amount", 40}}, false, false, false},
      {{{"desc", "Tint removal"}, {"source", " Manual "}}, true, false, false},
      {{{"desc", "Back glass repair"}, {"source", "shop"}}, true, false, false},
      {{{"desc", "Back glass repair"}}, false, true, false},
      {{{"desc", "Film \u2014 Front Side Doors"}}, false, true, false},
      {{{"desc", "Extra \u2014 ceramic"}}, false, true, false},
      {{{"desc", "Extra - nano"}}, false, false, false},  // no em dash: rule 6 does not apply
      {{{"desc", "Install labor"}}, false, true, false},
      {{{"desc", "x"}, {"source", "pricing-labor"}}, false, true, true},
      {{{"desc", "x"}, {"package_id", "p"}}, false, true, true},
      {{{"desc", "x"}, {"technology", "carbon"}}, false, true, false},
      {{{"desc", "x"}, {"technology", "carbon"}, {"source", "manual"}}, true, false, false},
      {{{"desc", "x"}, {"manual", true}}, true, false, false},
      {{{"desc", "x"}, {"manual", "yes"}}, false, false, false},
      {{{"desc", "x"}, {"shop_added", true}}, true, false, false},
      {{{"description", "Windshield (old record)"}}, false, true, false},
      {"not a record", false, false, false},
  };
  for (const auto& c : cases) {
    // The last row is a plain string, so all three functions must answer false for a value that is
    // not an object instead of throwing.
    EXPECT_EQ(_is_explicit_manual_line(c.line), c.manual) << c.line.dump();
    EXPECT_EQ(_is_auto_pricing_residue(c.line, rec), c.residue) << c.line.dump();
    EXPECT_EQ(is_pricing_line(c.line), c.pricing) << c.line.dump();
  }
}

}  // namespace
}  // namespace vm
