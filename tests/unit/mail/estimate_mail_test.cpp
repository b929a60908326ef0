/*
 * Checks the mail made from an estimate record: recipient, subject, body and the mailto link that
 * carries them. The three Json arguments replace recipient, subject and body in that order, and a
 * null or blank one falls back to the record or the standard text. The last argument is the
 * payment link, whose line is left out when it is empty.
 */
#include "invoices/estimate_send.h"

#include <gtest/gtest.h>

namespace vm {
namespace {

Json record() {
  return Json{{"id", "EST-20250301-090000"}, {"customer", "Ana Diaz"}, {"vehicle", "2021 Ford F-150"},
              {"total", 349.5}, {"contact", {{"email", " ana@example.com "}}}};
}

TEST(EstimateMail, StandardSubjectBodyAndMailto) {
  EstimateMail m = estimate_mail(record(), Json(), Json(), Json(), "https://pay.example.com/x");
  EXPECT_EQ(m.email, "ana@example.com");
  EXPECT_EQ(m.subject, "Tint estimate EST-20250301-090000 — $349.50");
  EXPECT_EQ(m.body,
            "Hi Ana Diaz,\n\nYour tint estimate is $349.50 for 2021 Ford F-150.\n"
            "Pay here: https://pay.example.com/x\n\nReply if you want any changes before we lock "
            "it in.\n");
  // Only the start is compared. The dash takes three bytes in UTF-8 and so becomes %E2%80%94, and
  // each newline becomes %0A.
  EXPECT_EQ(m.mailto.rfind("mailto:ana@example.com?subject=Tint%20estimate%20EST-20250301-090000"
                           "%20%E2%80%94%20%24349.50&body=Hi%20Ana%20Diaz%2C%0A%0AYour",
                           0),
            0u)
      << m.mailto;
  EXPECT_NE(m.mailto.find("https%3A//pay.example.com/x%0A"), std::string::npos);
}

TEST(EstimateMail, OverridesFallbacksAndNoRecipient) {
  // The total is text here and is still shown as money, 12.345 as $12.35. With no contact there is
  // no recipient, and so no mailto link either.
  Json rec = {{"id", "EST-1"}, {"total", "12.345"}};
  EstimateMail m = estimate_mail(rec, Json("  "), Json("   "), Json(" \n "), "");
  EXPECT_EQ(m.email, "");
  EXPECT_EQ(m.mailto, "");
  EXPECT_EQ(m.subject, "Tint estimate EST-1 — $12.35");
  EXPECT_EQ(m.body,
            "Hi there,\n\nYour tint estimate is $12.35 for your vehicle.\n\nReply if you want any "
            "changes before we lock it in.\n");
  m = estimate_mail(record(), Json("bo@example.com"), Json(" Your quote "), Json("As typed "), "");
  EXPECT_EQ(m.email, "bo@example.com");
  EXPECT_EQ(m.subject, "Your quote");
  // A typed body keeps its trailing space, while a typed subject is trimmed.
  EXPECT_EQ(m.body, "As typed ");
  // Without a customer field the greeting is built from the contact's first and last names, each
  // trimmed.
  Json named = {{"id", "EST-2"}, {"contact", {{"first", " Bo "}, {"last", "Lee"}}}};
  EXPECT_EQ(estimate_mail(named, Json(), Json(), Json(), "").body.rfind("Hi Bo Lee,\n", 0), 0u);
  EXPECT_EQ(mailto_escape("a b\n_.-~/é"), "a%20b%0A_.-~/%C3%A9");
}

}  // namespace
}  // namespace vm
