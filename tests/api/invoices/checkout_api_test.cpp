// Card payment pages over HTTP against the loopback stand-in of the card processor
// (scripts/peers/card-processor: VM_CARD_API_URL, VM_CARD_API_CA): sessions created, cached per
// record and amount, made again on a new total or when asked, and the processor's refusals.
#include <unistd.h>

#include <cstdlib>

#include "api_harness.h"
#include "core/crypto.h"
#include "core/http_client.h"

namespace vm::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr const char* ID = "EST-20250301-090000";
constexpr const char* KEY = "sk_test_51shopkey0000";

std::string env_text(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

Json record(double total) {
  return Json{{"id", ID},
              {"status", "open"},
              {"doc_kind", "invoice"},
              {"created", "2025-03-01T09:00:00-05:00"},
              {"customer", "Ana D\u00edaz"},
              {"contact", {{"first", "Ana"}, {"last", "D\u00edaz"}, {"email", " ana@example.com "}}},
              {"vehicle", "2021 Ford F-150"},
              {"line_items", {{{"desc", "Install labor"}, {"amount", total}}}},
              {"total", total}};
}

class CheckoutApi : public ApiTest {
 protected:
  void SetUp() override {
    const std::string url = env_text("VM_CARD_API_URL");
    ca_ = env_text("VM_CARD_API_CA");
    if (url.empty()) GTEST_SKIP() << "VM_CARD_API_URL is not set (scripts/peers/card-processor)";
    host_ = url;
    tag_ = std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()) + "-" +
           std::to_string(::getpid());
    ApiTest::SetUp();
    ASSERT_EQ(post("/api/settings", {{"stripe_secret_key", KEY}}).status, 200);
  }
  void prepare() override {
    fs::copy_file(ca_, root_ / "cacert.pem");
    write_text(data_ / "settings.json",
               dump_store(Json{{"card_api_url", host_ + "/t/" + tag_ + "/"}}));
    write_text(data_ / "estimates" / (std::string(ID) + ".json"), dump_store(record(123.45)));
  }
  Json peer(const std::string& what) {
    HttpResponse r = http_get(HttpSetup{"test", ca_}, host_ + what + "?t=" + tag_, {5s, 100000});
    return parse_json(r.body).value_or(Json());
  }
  long long created() { return peer("/__sessions")["created"].get<long long>(); }
  Json last_call() { return peer("/__requests")["last"]; }
  HttpResult checkout(Json body) { return post("/api/estimate/checkout", body); }
  fs::path cache_file() { return data_ / "estimates" / (std::string(ID) + ".checkout.json"); }
  std::string host_, tag_, ca_;
};

TEST_F(CheckoutApi, CreatesOneSessionPerRecordAndAmount) {
  HttpResult r = checkout({{"id", ID}});
  ASSERT_EQ(r.status, 200) << r.body;
  Json j = r.json();
  EXPECT_EQ(j["ok"], true);
  EXPECT_EQ(j["amount_cents"], 12345);
  EXPECT_EQ(j["cached"], false);
  std::string url = j["url"].get<std::string>();
  EXPECT_EQ(url.rfind(host_ + "/c/pay/cs_test_", 0), 0u) << url;

  // What the processor was sent, field by field and in order.
  Json call = last_call();
  EXPECT_EQ(call["path"], "/v1/checkout/sessions");
  EXPECT_EQ(call["headers"]["authorization"], "Basic " + base64_encode(std::string(KEY) + ":"));
  EXPECT_EQ(call["headers"]["content-type"], "application/x-www-form-urlencoded");
  std::string idem = call["headers"]["idempotency-key"].get<std::string>();
  EXPECT_FALSE(idem.empty());
  Json form = Json::array(
      {Json::array({"mode", "payment"}),
       Json::array({"success_url", "https://vellumark.app/checkout/done"}),
       Json::array({"cancel_url", "https://vellumark.app/checkout/done"}),
       Json::array({"line_items[0][price_data][currency]", "usd"}),
       Json::array({"line_items[0][price_data][unit_amount]", "12345"}),
       Json::array({"line_items[0][price_data][product_data][name]",
                    std::string("Tint invoice ") + ID + " \u2014 Ana D\u00edaz"}),
       Json::array({"line_items[0][quantity]", "1"}),
       Json::array({"metadata[estimate_id]", ID}),
       Json::array({"metadata[source]", "vellumark_shop"}),
       Json::array({"customer_email", "ana@example.com"})});
  EXPECT_EQ(call["form"], form);

  Json file = parse_json(read_text(cache_file())).value_or(Json());
  EXPECT_EQ(file, (Json{{"url", url}, {"session_id", j["session_id"]}, {"amount_cents", 12345}}));

  // Asked again, and the document shown: the one session, no second call.
  HttpResult again = checkout({{"estimate_id", ID}});
  EXPECT_EQ(again.json()["cached"], true);
  EXPECT_EQ(again.json()["url"], url);
  HttpResult doc = get(std::string("/api/estimate/html?id=") + ID);
  ASSERT_EQ(doc.status, 200);
  EXPECT_NE(doc.body.find("<a href=\"" + url + "\""), std::string::npos);
  EXPECT_NE(doc.body.find("Pay invoice"), std::string::npos);
  EXPECT_EQ(created(), 1);

  // After a restart the file answers: still no call.
  stop();
  start();
  EXPECT_EQ(checkout({{"id", ID}}).json()["cached"], true);
  EXPECT_EQ(created(), 1);

  // Without the file and the memory, the same record and total carry the same idempotency key,
  // so the processor hands back the same session instead of making a second one.
  fs::remove(cache_file());
  stop();
  start();
  Json replay = checkout({{"id", ID}}).json();
  EXPECT_EQ(replay["cached"], false);
  EXPECT_EQ(replay["session_id"], j["session_id"]);
  EXPECT_EQ(last_call()["headers"]["idempotency-key"], idem);
  EXPECT_EQ(created(), 1);
}

TEST_F(CheckoutApi, NewTotalOrForceNewMakeANewSession) {
  Json first = checkout({{"id", ID}}).json();
  // A total in the request prices this request only.
  Json other = checkout({{"id", ID}, {"total", "110"}}).json();
  EXPECT_EQ(other["amount_cents"], 11000);
  EXPECT_EQ(other["cached"], false);
  EXPECT_NE(other["url"], first["url"]);
  EXPECT_EQ(parse_json(read_text(cache_file())).value_or(Json())["amount_cents"], 11000);
  EXPECT_EQ(parse_json(read_text(data_ / "estimates" / (std::string(ID) + ".json")))
                .value_or(Json())["total"],
            123.45);
  std::string key110 = last_call()["headers"]["idempotency-key"].get<std::string>();

  for (const char* flag : {"force_new", "refresh"}) {
    Json fresh = checkout({{"id", ID}, {"total", 110}, {flag, true}}).json();
    EXPECT_EQ(fresh["ok"], true) << flag;
    EXPECT_EQ(fresh["cached"], false) << flag;
    EXPECT_NE(fresh["session_id"], other["session_id"]) << flag;
    EXPECT_NE(last_call()["headers"]["idempotency-key"], key110) << flag;
    other = fresh;
  }
  EXPECT_EQ(created(), 4);
  // The newest session is the one kept.
  Json kept = checkout({{"id", ID}, {"total", 110.0}}).json();
  EXPECT_EQ(kept["cached"], true);
  EXPECT_EQ(kept["url"], other["url"]);
  EXPECT_EQ(created(), 4);
}

TEST_F(CheckoutApi, RefusalsGiveTheMessageAndWriteNothing) {
  struct Case {
    std::string key;  // "" clears the key
    std::string error;
    const char* code;  // nullptr: none
  } cases[] = {
      {"", "Add your shop Stripe secret key in Admin (INVOICE PAYMENT).", "missing_secret"},
      {"sk_test_declined0000wxyz", "Stripe: Invalid API Key provided: sk_test_****wxyz", nullptr},
      {"sk_test_echo_the_whole_key", "Stripe: Invalid API Key provided: sk_****", nullptr},
      {"sk_test_down1", "Could not create Stripe Checkout Session.", nullptr},
      {"sk_test_html1", "Stripe HTTP 502", nullptr},
      {"sk_test_nourl1", "Stripe returned no Checkout URL.", nullptr},
  };
  for (const auto& c : cases) {
    Json body = c.key.empty() ? Json{{"stripe_secret_key", ""}, {"stripe_secret_key_clear", true}}
                              : Json{{"stripe_secret_key", c.key}};
    ASSERT_EQ(post("/api/settings", body).status, 200) << c.key;
    HttpResult r = checkout({{"id", ID}});
    EXPECT_EQ(r.status, 400) << c.key;
    Json j = r.json();
    EXPECT_EQ(j["ok"], false);
    EXPECT_EQ(j["error"], c.error) << c.key;
    EXPECT_EQ(j["url"], "");
    EXPECT_EQ(j["amount_cents"], 12345);
    EXPECT_EQ(j.contains("code") ? j["code"] : Json(), c.code ? Json(c.code) : Json()) << c.key;
    if (!c.key.empty()) {
      EXPECT_EQ(r.body.find(c.key), std::string::npos) << "the key leaked";
    }
    EXPECT_FALSE(fs::exists(cache_file())) << c.key;
  }
  // The document falls back to the hint that names the failure.
  HttpResult doc = get(std::string("/api/estimate/html?id=") + ID);
  EXPECT_NE(doc.body.find("Pay link unavailable"), std::string::npos);

  // A processor refusal of the amount, and a processor that does not answer at all.
  ASSERT_EQ(post("/api/settings", {{"stripe_secret_key", KEY}}).status, 200);
  Json big = checkout({{"id", ID}, {"total", 1000000.0}}).json();
  EXPECT_EQ(big["error"].get<std::string>().rfind("Stripe: This value must be less than", 0), 0u)
      << big;
  ASSERT_EQ(post("/api/settings", {{"card_api_url", "http://127.0.0.1:9"}}).status, 200);
  Json down = checkout({{"id", ID}}).json();
  EXPECT_EQ(down["error"].get<std::string>().rfind("Could not create Stripe Checkout Session. ", 0),
            0u)
      << down;
  EXPECT_FALSE(fs::exists(cache_file()));

  // Nothing to charge: refused before any call.
  long long calls = peer("/__requests")["count"].get<long long>();
  for (Json total : {Json(0), Json(-5), Json(0.004)}) {
    Json z = checkout({{"id", ID}, {"total", total}}).json();
    EXPECT_EQ(z["error"], "Invoice total must be greater than $0 to create a Pay link.") << total;
    EXPECT_EQ(z["amount_cents"], 0);
  }
  EXPECT_EQ(peer("/__requests")["count"].get<long long>(), calls);
}

TEST_F(CheckoutApi, AnUnknownRecordIsNotFound) {
  // The current estimate is another record: it never stands in for a missing one.
  HttpResult r = checkout({{"id", "EST-19990101-000000"}});
  EXPECT_EQ(r.status, 404);
  EXPECT_EQ(r.json(), (Json{{"ok", false}, {"error", "Estimate not found."}}));
  // A record given in the body is priced as given.
  Json given = record(19.99);
  given["id"] = "quote/1";  // not a file name: memory only
  Json j = checkout({{"estimate", given}}).json();
  EXPECT_EQ(j["amount_cents"], 1999);
  EXPECT_EQ(j["ok"], true);
  EXPECT_EQ(checkout({{"estimate", given}}).json()["cached"], true);
  EXPECT_FALSE(fs::exists(data_ / "estimates" / "quote"));
}

}  // namespace
}  // namespace vm::testing
