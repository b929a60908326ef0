// The amount of a card payment page, the usable key, and the pay link a document shows with a
// key: a cached session, the result made before the lock, or the fallbacks.
#include <gtest/gtest.h>

#include "../../support/shop_folder.h"
#include "app_shell/settings_store.h"
#include "core/fs.h"
#include "invoices/checkout.h"
#include "invoices/document.h"
#include "invoices/estimate_store.h"
#include "invoices/payment_links.h"

namespace vm::testing {
namespace {

TEST(Checkout, AmountInCentsFromTheRoundedTotal) {
  struct Case {
    Json total;
    long long cents;
  } cases[] = {
      {123.45, 12345}, {100, 10000},  {110.0, 11000}, {"12.5", 1250}, {0.01, 1},
      // The total as the document shows it (rounded to cents, ties to even) is what is charged.
      {19.995, 2000},  {2.675, 267},  {100.005, 10000}, {0.004, 0},
      {0, 0},          {-5, 0},       {Json(), 0},    {"abc", 0},   {"", 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(estimate_amount_cents(Json{{"total", c.total}}), c.cents) << c.total;
    // The page charges what the document prints.
    if (c.cents > 0 && c.total.is_number()) {
      EXPECT_EQ(document_money(c.total.get<double>()),
                "$" + std::to_string(c.cents / 100) + "." + (c.cents % 100 < 10 ? "0" : "") +
                    std::to_string(c.cents % 100))
          << c.total;
    }
  }
  EXPECT_EQ(estimate_amount_cents(Json::object()), 0);
  EXPECT_EQ(checkout_record_id(Json{{"id", "  "}}), "draft");
  EXPECT_EQ(checkout_record_id(Json{{"id", " EST-1 "}}), "EST-1");
  EXPECT_FALSE(checkout_cache_path("../x"));
}

class CheckoutPayLink : public ShopFolderTest {};

TEST_F(CheckoutPayLink, KeyCachedSessionAndFallbacks) {
  ShopSettings& s = shop_settings(lock_);
  Json rec{{"id", "EST-20250301-090000"}, {"total", 50.0}};
  // A key of the wrong form is no key.
  s.set("stripe_secret_key", "rk_live_restricted");
  EXPECT_EQ(shop_stripe_secret_key(lock_), "");
  EXPECT_NE(resolve_estimate_pay_url(lock_, rec, false).hint_html.find("Add your shop Stripe"),
            std::string::npos);

  s.set("stripe_secret_key", " sk_test_abc ");
  EXPECT_EQ(shop_stripe_secret_key(lock_), "sk_test_abc");
  // A key without a session yet: no link, no hint (the session is made before a document is
  // shown), and the shop's link stands in.
  PayLink none = resolve_estimate_pay_url(lock_, rec, false);
  EXPECT_EQ(none.url, "");
  EXPECT_EQ(none.hint_html, "");
  s.set("payment_link", "https://pay.example.com/shop");
  EXPECT_EQ(resolve_estimate_pay_url(lock_, rec, false).source, "payment_link");

  // A cache file of the record at its amount is used; one of another amount is not.
  fs::create_directories(EST_DIR());
  save_store(*checkout_cache_path("EST-20250301-090000"),
             Json{{"url", "https://pay.example.net/c/cs_1"}, {"session_id", "cs_1"},
                  {"amount_cents", 5000}});
  PayLink hit = resolve_estimate_pay_url(lock_, rec, true);
  EXPECT_EQ(hit.url, "https://pay.example.net/c/cs_1");
  EXPECT_EQ(hit.meta(), (Json{{"source", "checkout"}, {"error", ""}, {"cached", true},
                              {"amount_cents", 5000}}));
  EXPECT_EQ(estimate_checkout_link(lock_, rec), "https://pay.example.net/c/cs_1");
  Json changed{{"id", "EST-20250301-090000"}, {"total", 60.0}};
  EXPECT_EQ(estimate_checkout_link(lock_, changed), "");
  EXPECT_NE(estimate_html(lock_, rec).find("href=\"https://pay.example.net/c/cs_1\""),
            std::string::npos);

  // A file whose link is not a plain https page is never shown.
  save_store(*checkout_cache_path("EST-20250301-090000"),
             Json{{"url", "javascript:alert(1)"}, {"session_id", "cs_2"}, {"amount_cents", 6000}});
  EXPECT_EQ(estimate_checkout_link(lock_, changed), "");

  // A failed request made before the lock gives the failure hint (without a shop link).
  s.set("payment_link", "");
  Json failed{{"ok", false}, {"error", "Stripe: no"}, {"url", ""}, {"amount_cents", 6000}};
  PayLink hint = resolve_estimate_pay_url(lock_, changed, false, &failed);
  EXPECT_NE(hint.hint_html.find("Pay link unavailable \u2014 check shop Stripe secret key"),
            std::string::npos);
  EXPECT_EQ(hint.error, "Stripe: no");
  EXPECT_EQ(resolve_estimate_pay_url(lock_, changed, true, &failed).hint_html, "");
  // A result made for another amount does not apply.
  Json stale{{"ok", true}, {"url", "https://pay.example.net/c/old"}, {"amount_cents", 1}};
  EXPECT_EQ(resolve_estimate_pay_url(lock_, changed, false, &stale).url, "");
}

}  // namespace
}  // namespace vm::testing
