/*
 * Turns a record's total into a hosted card payment page and remembers that page per record id and
 * amount. create_shop_estimate_checkout_session prices the record, takes the state lock to read
 * the key, try the caches and pick the endpoint, releases it for the network call, then takes it
 * again to store the result. cached_checkout looks in g_memory first and then in the cache file,
 * copying a file hit into memory. Both stores keep the amount with the address, so a changed total
 * misses and needs a new session. estimate_checkout_link only reads these caches, so the session
 * must be created before a link can appear.
 */
#include "invoices/checkout.h"

#include <cmath>
#include <map>

#include "app_shell/outgoing.h"
#include "app_shell/settings_rules.h"
#include "app_shell/settings_store.h"
#include "core/crypto.h"
#include "core/fs.h"
#include "core/http_client.h"
#include "core/ids.h"
#include "core/log.h"
#include "core/numbers.h"
#include "core/text.h"
#include "invoices/estimate_store.h"
#include "invoices/payment_links.h"
#include "invoices/records.h"

namespace vm {
namespace {

// The processor's reply is a small JSON object; anything longer is no session.
constexpr size_t MAX_REPLY_BYTES = 1'000'000;
constexpr auto CHECKOUT_TIMEOUT = std::chrono::seconds(20);
// A processor message longer than this is cut (it is shown to the shop as it is).
constexpr size_t MAX_MESSAGE_CHARS = 400;

// Sessions created by this process, by "{id}:{amount_cents}" (requires the state lock).
struct CheckoutMemory {
  // One id can have several amounts here at once, because remember only adds or overwrites;
  // drop_other_amounts clears the stale ones before a new session is requested.
  std::map<std::string, CheckoutEntry> entries;
};
StateSlot<CheckoutMemory> g_memory;

// Id "EST-7" at $274.00 gives "EST-7:27400". drop_other_amounts depends on this layout, so the two
// must change together.
std::string memory_key(const std::string& id, long long cents) {
  return id + ":" + std::to_string(cents);
}

Json failure(const std::string& error, long long cents) {
  return Json{{"ok", false}, {"error", error}, {"url", ""}, {"amount_cents", cents}};
}

Json success(const CheckoutEntry& e, bool cached) {
  return Json{{"ok", true},
              {"url", e.url},
              {"session_id", e.session_id},
              {"amount_cents", e.amount_cents},
              {"cached", cached}};
}

std::string mask_secret(std::string text, const std::string& key) {
  // An empty key has to stop here: find("") matches at once, and the loop would insert the mask
  // forever.
  if (key.empty()) return text;
  for (size_t at = text.find(key); at != std::string::npos; at = text.find(key, at))
    text.replace(at, key.size(), MASKED_SECRET);
  return text;
}

// An entry read from a cache file, or nullopt when the file holds none that can be shown.
std::optional<CheckoutEntry> entry_of(const Json& j) {
  // The null fallback that cached_checkout hands to _load_json fails this test, so it counts as no
  // entry.
  if (!j.is_object()) return std::nullopt;
  CheckoutEntry e;
  e.url = as_text(member(j, "url"));
  e.session_id = as_text(member(j, "session_id"));
  const Json& cents = member(j, "amount_cents");
  // The amount must be a stored integer and is not converted, because cached_checkout compares it
  // exactly with the record's cents.
  if (!cents.is_number_integer()) return std::nullopt;
  e.amount_cents = cents.get<long long>();
  // The same address test as for a fresh reply, so an edited cache file cannot put another kind of
  // link on a document.
  if (!starts_with_icase(e.url, "https://") || safe_web_link(e.url).empty()) return std::nullopt;
  return e;
}

// The customer named on the payment page: the record's `customer`, else the contact's first
// and last name.
std::string named_customer(const Json& rec) {
  std::string name = trim(as_text(member(rec, "customer")));
  if (!name.empty()) return name;
  const Json& c = member(rec, "contact");
  std::string first = trim(as_text(member(c, "first"))), last = trim(as_text(member(c, "last")));
  // The space is added only when both names are present, so a lone first or last name gets no
  // stray blank.
  return trim(first + (first.empty() || last.empty() ? "" : " ") + last);
}

// What the call needs, read under the lock.
struct CheckoutCall {
  std::string id;
  long long cents = 0;
  std::string key;
  std::string endpoint;
  // Filled after the lock is released, since checkout_form works from the record, id and cents
  // alone.
  FormFields form;
};

// The encoded form is also the basis of the idempotency key, so a change to the name, e-mail or
// amount here makes the processor see a new request.
FormFields checkout_form(const Json& rec, const std::string& id, long long cents) {
  std::string name = "Tint invoice " + id;
  std::string customer = named_customer(rec);
  // The customer is cut to 60 characters first and the whole name to 120 afterwards, so a long
  // customer name cannot push out the invoice id in front of it.
  if (!customer.empty()) name += " \u2014 " + utf8_prefix(customer, 60);
  name = utf8_prefix(name, 120);
  FormFields f = {
      {"mode", "payment"},
      {"success_url", CHECKOUT_RETURN_URL},
      {"cancel_url", CHECKOUT_RETURN_URL},
      {"line_items[0][price_data][currency]", "usd"},
      {"line_items[0][price_data][unit_amount]", std::to_string(cents)},
      {"line_items[0][price_data][product_data][name]", name},
      {"line_items[0][quantity]", "1"},
      {"metadata[estimate_id]", utf8_prefix(id, 200)},
      {"metadata[source]", "vellumark_shop"},
  };
  std::string email = utf8_prefix(trim(as_text(member(member(rec, "contact"), "email"))), 200);
  // An address without "@" leaves the field out altogether, so a blank or half-typed e-mail is not
  // sent along with the payment request.
  if (email.find('@') != std::string::npos) f.emplace_back("customer_email", email);
  return f;
}

// The processor's endpoint under the base address (blank setting: the public one).
std::string sessions_endpoint(std::string base) {
  while (!base.empty() && base.back() == '/') base.pop_back();
  // Trailing slashes are gone by now and the path brings its own leading one, so exactly one slash
  // joins them.
  return base + CHECKOUT_SESSIONS_PATH;
}

// The error text of a failed call, with the key masked.
std::string call_error(const HttpResponse& r, const std::string& key) {
  std::string text;
  // Without a completed exchange there is no processor reply to quote, so the client's own error
  // text is used.
  if (!r.transport_ok()) {
    text = std::string(CHECKOUT_FAILED_MESSAGE) + " " + r.error;
  } else {
    auto body = parse_json(r.body);
    // The Json() branch makes the whole conditional a temporary, which the reference keeps alive;
    // a body that does not parse therefore reads as null and falls through to the HTTP status
    // text.
    const Json& msg = body ? member(member(*body, "error"), "message") : Json();
    if (msg.is_string() && !trim(msg.get<std::string>()).empty())
      text = "Stripe: " + utf8_prefix(trim(msg.get<std::string>()), MAX_MESSAGE_CHARS);
    else if (!r.body.empty())
      text = "Stripe HTTP " + std::to_string(r.status);
    else
      text = CHECKOUT_FAILED_MESSAGE;
  }
  return mask_secret(std::move(text), key);
}

// The key is built from the entry's own amount, so key and content always agree. A second session
// for the same id and amount replaces the first, which is how a forced new link takes over.
void remember(const StateLock& lock, const std::string& id, const CheckoutEntry& e) {
  g_memory.get(lock).entries[memory_key(id, e.amount_cents)] = e;
}

void drop_other_amounts(const StateLock& lock, const std::string& id, long long cents) {
  auto& entries = g_memory.get(lock).entries;
  const std::string prefix = id + ":";
  for (auto it = entries.begin(); it != entries.end();) {
    // The second test spares longer ids that contain a colon: for id "A", the key "A:5:900" starts
    // with "A:" but belongs to id "A:5", so it stays.
    bool same_id = it->first.compare(0, prefix.size(), prefix) == 0 &&
                   it->first.find(':', prefix.size()) == std::string::npos;
    if (same_id && it->second.amount_cents != cents)
      it = entries.erase(it);
    else
      ++it;
  }
}

}  // namespace

// The field names must match those entry_of reads, or a saved cache file would no longer load.
Json CheckoutEntry::to_json() const {
  return Json{{"url", url}, {"session_id", session_id}, {"amount_cents", amount_cents}};
}

long long estimate_amount_cents(const Json& rec) {
  std::optional<double> total = read_number(member(rec, "total"));
  if (!total || !std::isfinite(*total)) return 0;
  double dollars = round_money(*total);
  // Written as a negated comparison so NaN is refused too. The upper limit keeps the cents at or
  // below 1e15, which a double holds exactly and a long long has room for.
  if (!(dollars > 0.0) || dollars > 1e13) return 0;
  // Ties go to the even cent, like every rounding of money in the program.
  long long cents = static_cast<long long>(std::nearbyint(dollars * 100.0));
  // Keeps 0 reserved for "no chargeable amount", which the callers test for.
  return cents < 1 ? 1 : cents;
}

std::string shop_stripe_secret_key(const StateLock& lock) {
  std::string key = trim(shop_settings(lock).text("stripe_secret_key"));
  return is_stripe_secret_key(key) ? key : "";
}

std::string checkout_record_id(const Json& rec) {
  std::string id = trim(as_text(member(rec, "id")));
  return id.empty() ? "draft" : id;
}

std::optional<fs::path> checkout_cache_path(const std::string& id) {
  // The id becomes part of a file name, so one that is not a bare name gets no cache file; its
  // sessions are still kept in memory.
  if (!is_bare_name(id)) return std::nullopt;
  return EST_DIR() / (id + CHECKOUT_CACHE_SUFFIX);
}

std::optional<CheckoutEntry> cached_checkout(const StateLock& lock, const Json& rec) {
  long long cents = estimate_amount_cents(rec);
  if (cents == 0) return std::nullopt;
  std::string id = checkout_record_id(rec);
  auto& entries = g_memory.get(lock).entries;
  auto it = entries.find(memory_key(id, cents));
  if (it != entries.end() && !it->second.url.empty()) return it->second;
  auto path = checkout_cache_path(id);
  if (!path) return std::nullopt;
  auto e = entry_of(_load_json(*path, Json()));
  // The file holds a single session. If it was stored at 27400 cents and the total is now $250.00,
  // the wanted 25000 differs and the lookup misses.
  if (!e || e->amount_cents != cents) return std::nullopt;
  remember(lock, id, *e);
  return e;
}

std::string estimate_checkout_link(const StateLock& lock, const Json& rec) {
  // Without a usable key no link is given, even when a cached session exists.
  if (shop_stripe_secret_key(lock).empty()) return "";
  auto e = cached_checkout(lock, rec);
  return e ? e->url : "";
}

Json create_shop_estimate_checkout_session(const Json& rec, bool force_new) {
  // Declared outside the try block so the handler can still mask the key and report the amount.
  CheckoutCall call;
  call.id = checkout_record_id(rec);
  call.cents = estimate_amount_cents(rec);
  if (call.cents == 0) return failure(CHECKOUT_ZERO_MESSAGE, 0);
  try {
    {
      // The inner block ends the lock's life before the network call, which may last until the
      // timeout.
      StateLock lock = lock_state();
      call.key = shop_stripe_secret_key(lock);
      if (call.key.empty()) {
        Json f = failure(CHECKOUT_NO_KEY_MESSAGE, call.cents);
        f["code"] = "missing_secret";
        return f;
      }
      if (!force_new)
        if (auto hit = cached_checkout(lock, rec)) return success(*hit, true);
      // The entry for the current amount is left in place, so a forced renewal that fails does not
      // lose the earlier link.
      drop_other_amounts(lock, call.id, call.cents);
      call.endpoint = sessions_endpoint(shop_settings(lock).service_url("card_api_url"));
    }
    call.form = checkout_form(rec, call.id, call.cents);
    // The same record, amount and page text give the same key, so a retry or two renders at
    // once get one session from the processor; a fresh session asked for gets a fresh key.
    std::string basis = form_encode(call.form);
    // The random part makes the key differ each time, so the processor does not answer with the
    // session it already made.
    if (force_new) basis += "\n" + uuid4();
    HttpHeaders headers = {
        {"Authorization", "Basic " + base64_encode(call.key + ":")},
        {"Idempotency-Key", "vellumark-" + sha256_hex(basis).substr(0, 48)},
    };
    HttpLimits limits;
    limits.timeout = CHECKOUT_TIMEOUT;
    limits.max_bytes = MAX_REPLY_BYTES;
    HttpResponse r = http_post_form(shop_http_setup(), call.endpoint, call.form, limits, headers);
    if (!r.success()) return failure(call_error(r, call.key), call.cents);
    // A cut-off reply is treated like one that does not parse; the entry then has no address and
    // the call ends with the no-URL message.
    auto body = r.truncated ? std::nullopt : parse_json(r.body);
    CheckoutEntry e;
    e.amount_cents = call.cents;
    if (body) {
      e.url = as_text(member(*body, "url"));
      e.session_id = as_text(member(*body, "id"));
    }
    // Only a web page address ever reaches a document or the shop's screen.
    if (e.url.empty() || !starts_with_icase(e.url, "https://") || safe_web_link(e.url).empty())
      return failure(CHECKOUT_NO_URL_MESSAGE, call.cents);
    StateLock lock = lock_state();
    remember(lock, call.id, e);
    if (auto path = checkout_cache_path(call.id)) {
      try {
        save_store(*path, e.to_json());
      } catch (const std::exception& ex) {
        // A failed write is only logged: the session exists and is in memory, so the link works
        // for the rest of this process.
        logf("checkout {}: cache not written: {}", call.id, ex.what());
      }
    }
    return success(e, false);
  } catch (const std::exception& ex) {
    return failure(mask_secret(std::string(CHECKOUT_FAILED_MESSAGE) + " " + ex.what(), call.key),
                   call.cents);
  }
}

}  // namespace vm
