// The pure rules of the settings record: provider guess, app-password rule, card-payment key
// checks, the save's field steps and the masked public view.
#include "app_shell/settings_rules.h"

#include "app_shell/errors.h"
#include "core/crypto.h"
#include "core/json.h"

#include <gtest/gtest.h>

#include <string>

namespace vm {
namespace {

// Drives the settings rules with values held in memory: a test hands in an address, key, body or
// record and compares what comes back. Save tests start from defaults(), lay stored fields over it
// where needed, and pass the record with a request body through save(). The SettingsSave they get
// back carries the record as well as the verdict, so a refusal is checked for its message and for
// how far the record had changed by then. Hooks built inside a test take the place of
// payment-link, price-book and branding work. The tests share no mutable state, so they can run in
// any order.
Json defaults() { return shop_settings_defaults("https://cloud.example.test", "sb_publishable_x"); }

// The record comes in by value and is moved on, so a caller's record is unchanged after the call
// and several saves can start from the same one. Without a hooks argument the callbacks stay at
// their defaults; the test that sends payment_link and price_book passes its own.
SettingsSave save(const Json& body, Json record = defaults(), const SettingsSaveHooks& hooks = {}) {
  return apply_settings_body(std::move(record), body, hooks);
}

// The lookup uses the text after the last @, trimmed and in lower case: "we@x@corvette-tint.com"
// is looked up as corvette-tint.com. A domain outside the known ones still gets a guess, made by
// putting "smtp." in front of it. Only an address with no @ or with nothing after it gives none.
TEST(ProviderGuess, Table) {
  // A null provider marks a row where no guess is expected; host and label are null in those rows
  // as well.
  struct Case {
    const char* address;
    const char* provider;  // nullptr: no guess
    const char* host;
    const char* label;
  };
  const Case cases[] = {
      {"shop@gmail.com", "gmail", "smtp.gmail.com", "gmail"},
      {"  Shop@GoogleMail.COM ", "gmail", "smtp.gmail.com", "gmail"},
      {"a@outlook.com", "outlook", "smtp.office365.com", "outlook"},
      {"a@hotmail.com", "outlook", "smtp.office365.com", "outlook"},
      {"a@live.com", "outlook", "smtp.office365.com", "outlook"},
      {"a@msn.com", "outlook", "smtp.office365.com", "outlook"},
      {"a@yahoo.com", "yahoo", "smtp.mail.yahoo.com", "yahoo"},
      {"a@ymail.com", "yahoo", "smtp.mail.yahoo.com", "yahoo"},
      {"a@sbcglobal.yahoo.com", "yahoo", "smtp.mail.yahoo.com", "yahoo"},
      {"a@icloud.com", "icloud", "smtp.mail.me.com", "icloud"},
      {"a@me.com", "icloud", "smtp.mail.me.com", "icloud"},
      {"a@mac.com", "icloud", "smtp.mail.me.com", "icloud"},
      {"a@aol.com", "aol", "smtp.aol.com", "aol"},
      {"a@zoho.com", "zoho", "smtp.zoho.com", "zoho"},
      {"a@fastmail.com", "fastmail", "smtp.fastmail.com", "fastmail"},
      // Exact domains only: lookalikes are somebody else's mail server.
      {"a@notyahoo.com", "custom", "smtp.notyahoo.com", "notyahoo.com"},
      {"a@mail.gmail.com", "custom", "smtp.mail.gmail.com", "mail.gmail.com"},
      {"a@yahoo.co.uk", "custom", "smtp.yahoo.co.uk", "yahoo.co.uk"},
      {"Tint@Shop.Example", "custom", "smtp.shop.example", "shop.example"},
      {"we@x@corvette-tint.com", "custom", "smtp.corvette-tint.com", "corvette-tint.com"},
      {"no-at-sign.example.com", nullptr, nullptr, nullptr},
      {"bob@", nullptr, nullptr, nullptr},
      {"", nullptr, nullptr, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.address);
    auto g = resolve_smtp_for_email(c.address);
    // The rows without a guess must leave the loop here, because the comparison further down
    // builds JSON text from host and label, which are null for them.
    if (c.provider == nullptr) {
      EXPECT_FALSE(g.has_value());
      // The missing guess has its own JSON form, null, and not an object with empty fields.
      EXPECT_TRUE(smtp_guess_json(g).is_null());
      continue;
    }
    ASSERT_TRUE(g.has_value());
    // Port 587 and starttls are written here and not in the table because they hold for every
    // guess, known or custom. The extra parentheses keep the macro from splitting the braced list
    // at its commas.
    EXPECT_EQ(smtp_guess_json(g), (Json{{"host", c.host},
                                        {"port", 587},
                                        {"security", "starttls"},
                                        {"provider", c.provider},
                                        {"label", c.label}}));
  }
}

TEST(GmailAccount, Table) {
  struct Case {
    const char* email;
    const char* provider;
    const char* host;
    bool subdomains;
    bool gmail;
  };
  const Case cases[] = {
      {"a@gmail.com", "", "", false, true},
      {" A@GoogleMail.com ", "", "", false, true},
      {"a@shop.com", "GMail", "", false, true},
      {"a@shop.com", "", "SMTP.GMAIL.com", false, true},
      {"a@shop.com", "custom", "smtp.shop.com", false, false},
      {"a@eu.gmail.com", "", "", false, false},
      {"a@eu.gmail.com", "", "", true, true},
      {"a@notgmail.com", "", "", true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.email) + " " + c.provider + " " + c.host);
    EXPECT_EQ(is_gmail_account(c.email, c.provider, c.host, c.subdomains), c.gmail);
  }
}

// The cleaned password is what gets measured against the 16 characters, so spaces between the
// groups of four, and tabs or line ends from a paste, must go before the count.
TEST(AppPassword, SpacesRemovedAndCountedInCharacters) {
  EXPECT_EQ(clean_mail_password("abcd efgh ijkl mnop"), "abcdefghijklmnop");
  EXPECT_EQ(clean_mail_password("  ab cd\t\n"), "abcd");
  // The two umlauts take two bytes each in UTF-8, so this text is 10 bytes long but counts as 8
  // characters.
  EXPECT_EQ(utf8_length("pässwörd"), 8u);
  // The number in the text is the argument as given; the caller passes the length left after the
  // spaces are removed.
  EXPECT_EQ(gmail_app_password_message(12),
            "Gmail needs a 16-character App Password (not your normal Gmail password). Got 12 "
            "characters — Google Account → Security → App passwords.");
}

TEST(StripeKeys, Table) {
  // The secret-key check takes this predicate from its caller. Here it looks for a fixed marker,
  // which lets sk_live_vellumarkcheckout be refused as a billing link although its prefix is that
  // of a valid secret key.
  auto maker = [](std::string_view k) {
    return k.find("vellumarkcheckout") != std::string_view::npos;
  };
  // Each key is tried in both roles, so one row shows that a key good for one field is turned down
  // by the other. Blank text is accepted in both, since it means that no key was entered.
  struct Case {
    const char* key;
    const char* secret_refusal;       // nullptr: accepted
    const char* publishable_refusal;  // nullptr: accepted
  };
  // Surrounding spaces are ignored, but the prefix is matched with its case and its final
  // underscore: SK_TEST_51Habc and sk_test are both refused. The billing-link test comes before
  // the prefix test and ignores case, which is why sk_live_BUY.STRIPE.COM gets the link message.
  const Case cases[] = {
      {"", nullptr, nullptr},
      {"   ", nullptr, nullptr},
      {"sk_test_51Habc", nullptr, STRIPE_PUBLISHABLE_KEY_MESSAGE},
      {"  sk_live_51Habc  ", nullptr, STRIPE_PUBLISHABLE_KEY_MESSAGE},
      {"pk_test_51Habc", STRIPE_SECRET_KEY_MESSAGE, nullptr},
      {"pk_live_51Habc", STRIPE_SECRET_KEY_MESSAGE, nullptr},
      {"rk_live_51Habc", STRIPE_SECRET_KEY_MESSAGE, STRIPE_PUBLISHABLE_KEY_MESSAGE},
      {"SK_TEST_51Habc", STRIPE_SECRET_KEY_MESSAGE, STRIPE_PUBLISHABLE_KEY_MESSAGE},
      {"sk_test", STRIPE_SECRET_KEY_MESSAGE, STRIPE_PUBLISHABLE_KEY_MESSAGE},
      {"https://buy.stripe.com/abc123", SOFTWARE_BILLING_LINK_MESSAGE,
       STRIPE_PUBLISHABLE_KEY_MESSAGE},
      {"sk_live_BUY.STRIPE.COM", SOFTWARE_BILLING_LINK_MESSAGE, STRIPE_PUBLISHABLE_KEY_MESSAGE},
      {"sk_live_vellumarkcheckout", SOFTWARE_BILLING_LINK_MESSAGE, STRIPE_PUBLISHABLE_KEY_MESSAGE},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.key);
    auto s = stripe_secret_key_refusal(c.key, maker);
    auto p = stripe_publishable_key_refusal(c.key);
    // Folding "no refusal" and a null pointer into the same word lets one comparison serve both
    // outcomes, and a failure then prints the message that came back.
    EXPECT_EQ(s.value_or("accepted"), c.secret_refusal ? c.secret_refusal : "accepted");
    EXPECT_EQ(p.value_or("accepted"), c.publishable_refusal ? c.publishable_refusal : "accepted");
  }
  // The yes-or-no checks trim as the refusals do, so a key pasted with spaces around it is still
  // recognised.
  EXPECT_TRUE(is_stripe_secret_key(" sk_live_1 "));
  EXPECT_FALSE(is_stripe_secret_key("pk_live_1"));
  EXPECT_TRUE(is_stripe_publishable_key("pk_test_1"));
}

TEST(CloudConnection, AddressAndKeyTable) {
  // Both tables below share this type; in the second one `url` holds a key. It is a std::string
  // and not a plain pointer because the tokens there are built while the test runs.
  struct Case {
    std::string url;
    const char* refusal;  // nullptr: accepted
  };
  const Case urls[] = {
      {"", nullptr},
      {"  https://abc.supabase.co/  ", nullptr},
      {"HTTPS://abc.supabase.co", nullptr},
      {"https://[2001:db8::1]:8443", nullptr},
      {"http://127.0.0.1:5432", nullptr},
      {"http://localhost:8000/", nullptr},
      {"http://[::1]:9", nullptr},
      {"http://abc.supabase.co", CLOUD_URL_MESSAGE},
      {"http://127.0.0.1.evil.example", CLOUD_URL_MESSAGE},
      {"javascript:alert(1)", CLOUD_URL_MESSAGE},
      {"file:///etc/passwd", CLOUD_URL_MESSAGE},
      {"abc.supabase.co", CLOUD_URL_MESSAGE},
      {"https://", CLOUD_URL_MESSAGE},
      {"https:///path", CLOUD_URL_MESSAGE},
      {"https://:443", CLOUD_URL_MESSAGE},
      {"https://user:pw@abc.supabase.co", CLOUD_URL_PARTS_MESSAGE},
      {"https://abc.supabase.co/?x=1", CLOUD_URL_PARTS_MESSAGE},
      {"https://abc.supabase.co#top", CLOUD_URL_PARTS_MESSAGE},
      {"https://abc.supa base.co", CLOUD_URL_SPACES_MESSAGE},
      {"https://abc.supabase.co\r\nX: y", CLOUD_URL_SPACES_MESSAGE},
      {"https://abc.supabase.co\\@evil", CLOUD_URL_SPACES_MESSAGE},
  };
  for (const auto& c : urls) {
    SCOPED_TRACE(c.url);
    EXPECT_EQ(cloud_url_refusal(c.url).value_or("accepted"), c.refusal ? c.refusal : "accepted");
  }
  // Builds a three-part token in which only the role in the middle part changes, so a different
  // verdict between two such tokens can come from the role alone.
  auto token = [](const char* role) {
    return base64url_encode("{\"alg\":\"HS256\"}") + "." +
           base64url_encode(std::string("{\"iss\":\"supabase\",\"role\":\"") + role + "\"}") + ".c2ln";
  };
  // For a token the role decides: anon passes, service_role is named as a secret key, and another
  // role such as authenticated gets the general message. Text with two dots but no readable role
  // gets the general message too, as does the publishable prefix with nothing after it.
  const Case keys[] = {
      {"", nullptr},
      {" sb_publishable_standin-test-key-00000000000000 ", nullptr},
      {token("anon"), nullptr},
      {token("service_role"), CLOUD_SECRET_KEY_MESSAGE},
      {"sb_secret_abcdef", CLOUD_SECRET_KEY_MESSAGE},
      {token("authenticated"), CLOUD_KEY_MESSAGE},
      {"sb_publishable_", CLOUD_KEY_MESSAGE},
      {"pk_live_123", CLOUD_KEY_MESSAGE},
      {"not.a.token", CLOUD_KEY_MESSAGE},
      {"sb_publishable_ab cd", CLOUD_KEY_SPACES_MESSAGE},
  };
  for (const auto& c : keys) {
    SCOPED_TRACE(c.url);
    EXPECT_EQ(cloud_key_refusal(c.url).value_or("accepted"), c.refusal ? c.refusal : "accepted");
  }
}

TEST(SettingsSaveSteps, CloudAddressAndKey) {
  // Values are stored in their cleaned form: the address loses its outer spaces and both trailing
  // slashes, the key and the organization id their spaces.
  SettingsSave ok = save({{"supabase_url", " https://abc.supabase.co// "},
                          {"supabase_anon_key", " sb_publishable_abc "},
                          {"portal_organization_id", " org-1 "}});
  ASSERT_TRUE(ok.ok) << ok.error;
  EXPECT_EQ(ok.record["supabase_url"], "https://abc.supabase.co");
  EXPECT_EQ(ok.record["supabase_anon_key"], "sb_publishable_abc");
  EXPECT_EQ(ok.record["portal_organization_id"], "org-1");
  // A blank address or key is a value of its own and replaces what the record held. This differs
  // from the card secret and the portal token, where blank means "keep".
  SettingsSave blank = save({{"supabase_url", ""}, {"supabase_anon_key", "  "}});
  EXPECT_EQ(blank.record["supabase_url"], "");  // the built-in project
  EXPECT_EQ(blank.record["supabase_anon_key"], "");

  // The refused address is not written, so the record still holds the one it started with.
  SettingsSave refused = save({{"supabase_url", "http://abc.supabase.co"}, {"labor", 99}});
  EXPECT_FALSE(refused.ok);
  EXPECT_EQ(refused.error, CLOUD_URL_MESSAGE);
  EXPECT_TRUE(refused.with_view);
  EXPECT_EQ(refused.record["supabase_url"], "https://cloud.example.test");
  // The address in this body is acceptable, so the refusal comes from the key, and the key already
  // in the record stays.
  SettingsSave secret = save({{"supabase_url", "https://abc.supabase.co"}, {"supabase_anon_key", "sb_secret_x"}});
  EXPECT_FALSE(secret.ok);
  EXPECT_EQ(secret.error, CLOUD_SECRET_KEY_MESSAGE);
  EXPECT_EQ(secret.record["supabase_anon_key"], "sb_publishable_x");
}

// Follows a record through its life: defaults, stored values laid over them, then the split into
// what goes to the settings file and what goes to the secrets.
TEST(SettingsRecord, DefaultsMergeAndSecretSplit) {
  Json d = defaults();
  EXPECT_EQ(d["labor"], 75.0);
  // JSON numbers compare equal across integer and floating types, so the line above would also
  // pass for an integer 75; the type needs a check of its own.
  EXPECT_TRUE(d["labor"].is_number_float());
  EXPECT_EQ(d["smtp_port"], 587);
  EXPECT_EQ(d["labor_radius_miles"], 150);
  EXPECT_EQ(d["invoice_accent"], "#c2410c");
  EXPECT_EQ(d["project_portal_enabled"], true);
  EXPECT_TRUE(d["shop_lat"].is_null());
  EXPECT_EQ(d["supabase_url"], "https://cloud.example.test");
  // Secrets are kept out of the defaults, so a fresh record does not even name this one.
  EXPECT_FALSE(d.contains("stripe_secret_key"));
  for (auto k : SERVICE_URL_SETTING_KEYS) EXPECT_EQ(d[std::string(k)], "") << k;
  // The fixed part of the record is counted here: a default added or removed changes the 34, while
  // a new service address is already covered by the size of its list.
  EXPECT_EQ(d.size(), 34u + SERVICE_URL_SETTING_KEYS.size());

  Json stored = {{"labor", 90}, {"future_key", {{"a", 1}}}, {"smtp_password", "pw"}};
  Json r = settings_over_defaults(d, stored);
  EXPECT_EQ(r["labor"], 90);
  EXPECT_EQ(r["future_key"], (Json{{"a", 1}}));  // unknown keys survive
  EXPECT_EQ(r["smtp_port"], 587);
  // Stored data that is not an object, such as an array, is ignored as a whole and the defaults
  // come back unchanged.
  EXPECT_EQ(settings_over_defaults(d, Json::array()), d);

  r["stripe_secret_key"] = "sk_test_1";
  // A null secret is set on purpose, to see what the split makes of a value that is not text.
  r["portal_access_token"] = nullptr;
  SettingsSplit split = split_settings_secrets(r);
  // The two sides are checked together: a key in this list must be missing from the file half and
  // present in the secrets half. If it stayed in the file half, the secret would be written in
  // plain text with the other settings.
  for (auto k : SECRET_SETTING_KEYS) {
    EXPECT_FALSE(split.file.contains(std::string(k))) << k;
    EXPECT_TRUE(split.secrets.contains(std::string(k))) << k;
  }
  EXPECT_EQ(split.secrets["smtp_password"], "pw");
  EXPECT_EQ(split.secrets["stripe_secret_key"], "sk_test_1");
  // Null is handed over as empty text, which CredentialStore::set takes as an erase.
  EXPECT_EQ(split.secrets["portal_access_token"], "");
  EXPECT_EQ(split.file["future_key"], (Json{{"a", 1}}));
  // The access token counts as a secret while the client id does not, so the id stays in the
  // settings file.
  EXPECT_TRUE(is_secret_setting_key("google_oauth_access_token"));
  EXPECT_FALSE(is_secret_setting_key("google_oauth_client_id"));
}

// The guess is made only while the record has no host once the body's own host is taken in. It
// then also sets port and security, so the 2525 sent in the second row gives way to 587. A
// provider named in the body is kept, as "mine" shows.
TEST(SettingsSaveSteps, MailProviderGuessFillsOnlyABlankHost) {
  // `expect` lists only the keys a row is about; other fields of the saved record are not
  // compared.
  struct Case {
    Json body;
    Json stored;  // laid over the defaults
    Json expect;  // keys of the record after the save
  };
  // The address keeps its capitals when it is copied to smtp_user, though the lookup ignores them.
  // A port may arrive as text, so "465" becomes 465; blank, 0, "abc", 70000 and null all fall back
  // to 587. Security is trimmed and put in lower case, and "tls" is stored as "starttls".
  const Case cases[] = {
      {{{"smtp_from_email", " Shop@iCloud.com "}},
       Json::object(),
       {{"smtp_host", "smtp.mail.me.com"},
        {"smtp_port", 587},
        {"smtp_security", "starttls"},
        {"smtp_provider", "icloud"},
        {"smtp_user", "Shop@iCloud.com"}}},
      {{{"smtp_from_email", "desk@tintworks.example"}, {"smtp_port", 2525}},
       Json::object(),
       {{"smtp_host", "smtp.tintworks.example"}, {"smtp_port", 587}, {"smtp_provider", "custom"}}},
      {{{"smtp_from_email", "a@gmail.com"}, {"smtp_provider", "mine"}},
       Json::object(),
       {{"smtp_host", "smtp.gmail.com"}, {"smtp_provider", "mine"}}},
      // A host that is set is never replaced by a guess.
      {{{"smtp_from_email", "a@gmail.com"}, {"smtp_port", "465"}, {"smtp_security", " SSL "}},
       {{"smtp_host", "mail.relay.example"}, {"smtp_user", "login"}},
       {{"smtp_host", "mail.relay.example"},
        {"smtp_port", 465},
        {"smtp_security", "ssl"},
        {"smtp_provider", ""},
        {"smtp_user", "login"}}},
      {{{"smtp_host", " mail.x "}, {"smtp_port", ""}, {"smtp_security", "tls"}},
       Json::object(),
       {{"smtp_host", "mail.x"}, {"smtp_port", 587}, {"smtp_security", "starttls"}}},
      {{{"smtp_host", "h"}, {"smtp_port", 0}}, Json::object(), {{"smtp_port", 587}}},
      {{{"smtp_host", "h"}, {"smtp_port", "abc"}}, Json::object(), {{"smtp_port", 587}}},
      {{{"smtp_host", "h"}, {"smtp_port", 70000}}, Json::object(), {{"smtp_port", 587}}},
      {{{"smtp_host", "h"}, {"smtp_port", nullptr}}, Json::object(), {{"smtp_port", 587}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(dump_reply(c.body));
    SettingsSave s = save(c.body, settings_over_defaults(defaults(), c.stored));
    ASSERT_TRUE(s.ok) << s.error;
    for (auto it = c.expect.begin(); it != c.expect.end(); ++it)
      EXPECT_EQ(s.record[it.key()], it.value()) << it.key();
  }
}

TEST(SettingsSaveSteps, GmailAppPasswordRule) {
  // The record starts out connected through Google, so that the test can tell a save that ends
  // this connection from a refused one that must leave it alone.
  Json google = defaults();
  google["smtp_auth_mode"] = "xoauth2";
  google["google_oauth_refresh_token"] = "rt";
  google["google_oauth_access_token"] = "at";
  google["google_oauth_email"] = "a@gmail.com";
  google["google_oauth_token_expiry"] = 1700000000;

  // The typed text has 19 characters, three of them spaces; the 16 that remain are what Gmail's
  // rule asks for.
  SettingsSave ok =
      save({{"smtp_from_email", "a@gmail.com"}, {"smtp_password", "abcd efgh ijkl mnop"}}, google);
  ASSERT_TRUE(ok.ok) << ok.error;
  EXPECT_EQ(ok.record["smtp_password"], "abcdefghijklmnop");
  EXPECT_EQ(ok.record["smtp_auth_mode"], "password");  // a password leaves Google mode
  EXPECT_EQ(ok.record["google_oauth_refresh_token"], "");
  EXPECT_EQ(ok.record["google_oauth_access_token"], "");
  EXPECT_EQ(ok.record["google_oauth_email"], "");
  EXPECT_EQ(ok.record["google_oauth_token_expiry"], 0);
  EXPECT_EQ(ok.hint, "");

  // Here 14 typed characters shrink to 12, and the message reports the 12. The refusal comes
  // before the step that clears the Google tokens, so the working connection survives a mistyped
  // password.
  SettingsSave refused =
      save({{"smtp_from_email", "a@gmail.com"}, {"smtp_password", "abcd efgh ijkl"}}, google);
  EXPECT_FALSE(refused.ok);
  EXPECT_EQ(refused.code, GMAIL_APP_PASSWORD_CODE);
  EXPECT_EQ(refused.error, gmail_app_password_message(12));
  EXPECT_TRUE(refused.with_view);
  EXPECT_EQ(refused.record["smtp_password"], "");               // nothing stored
  EXPECT_EQ(refused.record["smtp_from_email"], "a@gmail.com");  // earlier steps stay
  EXPECT_EQ(refused.record["google_oauth_refresh_token"], "rt");

  // Gmail by host or provider too; any other account takes any length.
  EXPECT_FALSE(save({{"smtp_host", "smtp.gmail.com"}, {"smtp_password", "short"}}).ok);
  // The host is "x" and no address is sent, so the provider name alone brings the rule into force.
  EXPECT_FALSE(
      save({{"smtp_provider", "gmail"}, {"smtp_host", "x"}, {"smtp_password", "short"}}).ok);
  SettingsSave other =
      save({{"smtp_from_email", "a@shop.example"}, {"smtp_password", " s h o r t "}});
  ASSERT_TRUE(other.ok);
  EXPECT_EQ(other.record["smtp_password"], "short");

  // A blank password keeps the stored one; a non-empty blank one, with a kept password Gmail
  // would refuse, earns the hint.
  Json kept = defaults();
  // Seven characters, which Gmail's rule would refuse. The address is on a Gmail subdomain while
  // the host is another server, so the hint can come only from a test that counts subdomains.
  kept["smtp_password"] = "oldpass";
  kept["smtp_from_email"] = "a@eu.gmail.com";
  kept["smtp_host"] = "smtp.eu.example";
  SettingsSave hinted = save({{"smtp_password", "   "}}, kept);
  ASSERT_TRUE(hinted.ok);
  EXPECT_EQ(hinted.record["smtp_password"], "oldpass");
  EXPECT_EQ(hinted.hint, GMAIL_APP_PASSWORD_HINT);
  // Empty text means that the field was left alone, so it brings no hint; the three spaces above
  // count as something typed.
  EXPECT_EQ(save({{"smtp_password", ""}}, kept).hint, "");
}

TEST(SettingsSaveSteps, CardKeysAndPortalToken) {
  Json r = defaults();
  r["stripe_secret_key"] = "sk_test_old";
  r["stripe_publishable_key"] = "pk_test_old";
  r["portal_access_token"] = "tok";

  // Blank keeps a stored secret, because the public view never sends the value back and a form can
  // only return the field empty. Removing one takes the separate clear flag.
  SettingsSave keep = save({{"stripe_secret_key", ""}, {"portal_access_token", " "}}, r);
  EXPECT_EQ(keep.record["stripe_secret_key"], "sk_test_old");
  EXPECT_EQ(keep.record["portal_access_token"], "tok");
  EXPECT_EQ(save({{"stripe_secret_key", ""}, {"stripe_secret_key_clear", true}}, r)
                .record["stripe_secret_key"],
            "");
  EXPECT_EQ(save({{"stripe_secret_key_clear", true}}, r).record["stripe_secret_key"], "");
  EXPECT_EQ(save({{"stripe_secret_key", " sk_live_new "}}, r).record["stripe_secret_key"],
            "sk_live_new");
  // The publishable key is shown in the public view, so here a blank is a real edit and removes
  // it.
  EXPECT_EQ(save({{"stripe_publishable_key", ""}}, r).record["stripe_publishable_key"], "");
  EXPECT_EQ(save({{"portal_access_token", " t2 "}}, r).record["portal_access_token"], "t2");
  // When a new token and the clear flag come together, the flag wins.
  EXPECT_EQ(save({{"portal_access_token", "t2"}, {"portal_access_token_clear", true}}, r)
                .record["portal_access_token"],
            "");

  struct Refusal {
    Json body;
    const char* message;
  };
  // The rows that also send labor 99 show the order of the steps: the record still has 75
  // afterwards, so the card keys are checked before labor is read.
  const Refusal refusals[] = {
      {{{"stripe_secret_key", "pk_live_x"}, {"labor", 99}}, STRIPE_SECRET_KEY_MESSAGE},
      {{{"stripe_secret_key", "https://buy.stripe.com/x"}}, SOFTWARE_BILLING_LINK_MESSAGE},
      {{{"stripe_publishable_key", "sk_live_x"}, {"labor", 99}}, STRIPE_PUBLISHABLE_KEY_MESSAGE},
  };
  for (const auto& c : refusals) {
    SCOPED_TRACE(dump_reply(c.body));
    SettingsSave s = save(c.body, r);
    EXPECT_FALSE(s.ok);
    EXPECT_EQ(s.error, c.message);
    EXPECT_TRUE(s.with_view);
    EXPECT_EQ(s.record["stripe_secret_key"], "sk_test_old");  // nothing of the refused key kept
    EXPECT_EQ(s.record["stripe_publishable_key"], "pk_test_old");
    EXPECT_EQ(s.record["labor"], 75.0);  // later steps never ran
  }
}

TEST(SettingsSaveSteps, PlainFieldsAndOrder) {
  struct Case {
    Json body;
    const char* key;
    Json expect;
  };
  // The radius has two outcomes here, 100 or 150: 100.7 is cut to 100 and accepted, while 120 and
  // "x" give 150. For the portal switch any non-empty text counts as true, "no" included, and only
  // false or empty text turns it off. Null in a text field is stored as empty text.
  const Case cases[] = {
      {{{"labor", "82.5"}}, "labor", 82.5},
      {{{"labor", 80}}, "labor", 80.0},
      {{{"labor_radius_miles", 120}}, "labor_radius_miles", 150},
      {{{"labor_radius_miles", "100"}}, "labor_radius_miles", 100},
      {{{"labor_radius_miles", 100.7}}, "labor_radius_miles", 100},
      {{{"labor_radius_miles", "x"}}, "labor_radius_miles", 150},
      {{{"update_url", "  https://feed.example/latest.json "}},
       "update_url",
       "https://feed.example/latest.json"},
      {{{"vin_decoder_url", " http://127.0.0.1:9/api/vehicles/ "}},
       "vin_decoder_url",
       "http://127.0.0.1:9/api/vehicles/"},
      {{{"app_update_feed_url", nullptr}}, "app_update_feed_url", ""},
      {{{"shop_location", " Tulsa, OK "}}, "shop_location", "Tulsa, OK"},
      {{{"last_tech", nullptr}}, "last_tech", ""},
      {{{"last_tech_id", "TECH-00A1B2"}}, "last_tech_id", "TECH-00A1B2"},
      {{{"last_seen_whats_new_version", ""}}, "last_seen_whats_new_version", "9.9.9"},
      {{{"last_seen_whats_new_version", "0.10.1"}}, "last_seen_whats_new_version", "0.10.1"},
      {{{"project_portal_enabled", false}}, "project_portal_enabled", false},
      {{{"project_portal_enabled", "no"}}, "project_portal_enabled", true},
      {{{"project_portal_enabled", ""}}, "project_portal_enabled", false},
      {{{"portal_organization_id", " org-1 "}}, "portal_organization_id", "org-1"},
      {{{"google_oauth_client_id", " cid "}}, "google_oauth_client_id", "cid"},
      {{{"google_oauth_client_secret", " cs "}}, "google_oauth_client_secret", "cs"},
      {{{"google_oauth_client_secret", ""}}, "google_oauth_client_secret", "kept-secret"},
      {{{"invoice_terms_templates", {{"standard", {{"name", "S"}, {"body", ""}}}}}},
       "invoice_terms_templates",
       {{"standard", {{"name", "S"}, {"body", ""}}}}},
      // Clearing the mail connection runs last and wins; the OAuth client stays.
      {{{"smtp_host", "new.host"}, {"smtp_clear", true}}, "smtp_host", ""},
      {{{"smtp_from_email", "a@b.example"}, {"smtp_clear", true}},
       "google_oauth_client_secret",
       "kept-secret"},
  };
  SettingsSaveHooks hooks;
  // An empty last_seen_whats_new_version is filled with this version, which is what the row
  // expecting 9.9.9 relies on.
  hooks.app_version = "9.9.9";
  Json base = defaults();
  // Needed by the rows that send a blank client secret or clear the mail connection: both expect
  // this value to be there still.
  base["google_oauth_client_secret"] = "kept-secret";
  for (const auto& c : cases) {
    SCOPED_TRACE(dump_reply(c.body));
    SettingsSave s = save(c.body, base, hooks);
    ASSERT_TRUE(s.ok) << s.error;
    EXPECT_EQ(s.record[c.key], c.expect);
  }
  SettingsSave bad = save({{"labor", "lots"}});
  EXPECT_FALSE(bad.ok);
  EXPECT_EQ(bad.error, "Labor must be a number.");
  // The labor refusal carries only its message, unlike the refusals for keys, cloud address and
  // mail password, which ask for the view as well.
  EXPECT_FALSE(bad.with_view);
  // Templates that are not an object are left out of the record, not stored as text.
  EXPECT_FALSE(save({{"invoice_terms_templates", "x"}}).record.contains("invoice_terms_templates"));
}

TEST(SettingsSaveSteps, HooksRunInTheirPlaceAndTheirRefusalsStop) {
  // Each hook adds its name when it is called, so this list gives both the order and the number of
  // calls.
  std::vector<std::string> ran;
  SettingsSaveHooks hooks;
  hooks.check_payment_link = [&](std::string_view link) {
    ran.push_back("payment_link");
    if (link.starts_with("ftp:"))
      return PaymentLinkCheck{false, "",
                              "Payment link must be an https URL from your Stripe account."};
    return PaymentLinkCheck{true, "https://" + std::string(link), ""};
  };
  // This hook writes to the record itself; the save hands it the record by reference and stores
  // nothing for it.
  hooks.save_price_book = [&](Json& record, const Json& book) {
    ran.push_back("price_book");
    record["price_book"] = book;
  };
  // Branding reports a refusal by throwing UserError, where the payment-link hook returns one. The
  // save has to catch it and turn it into an error with a view, as the "bad" case below checks.
  hooks.apply_branding = [&](Json& record, const Json& body) {
    ran.push_back("branding");
    if (body.value("shop_name", "") == "bad") throw UserError("Logo must be an image.");
    record["shop_name"] = body.value("shop_name", "");
  };

  SettingsSave s = save({{"shop_name", "Tint Co"},
                         {"price_book", {{"labor_rate", 80}}},
                         {"payment_link", "buy.example/x"},
                         {"labor", 70}},
                        defaults(), hooks);
  ASSERT_TRUE(s.ok);
  // The body names shop_name first, yet branding runs last: the order belongs to the save, not to
  // the body.
  EXPECT_EQ(ran, (std::vector<std::string>{"payment_link", "price_book", "branding"}));
  EXPECT_EQ(s.record["payment_link"], "https://buy.example/x");
  EXPECT_EQ(s.record["shop_name"], "Tint Co");
  EXPECT_EQ(s.record["price_book"], (Json{{"labor_rate", 80}}));

  SettingsSave link = save({{"payment_link", "ftp://x"}, {"labor", 70}}, defaults(), hooks);
  EXPECT_FALSE(link.ok);
  EXPECT_FALSE(link.with_view);  // the payment-link refusal carries no view
  // Labor was sent as 70 but is still 75, so the link is checked before labor is stored.
  EXPECT_EQ(link.record["labor"], 75.0);

  // Labor and the mail host sit on either side of branding, so this one body shows that a refusal
  // keeps the steps before it and skips those after it.
  SettingsSave brand =
      save({{"labor", 70}, {"shop_name", "bad"}, {"smtp_host", "h"}}, defaults(), hooks);
  EXPECT_FALSE(brand.ok);
  EXPECT_EQ(brand.error, "Logo must be an image.");
  EXPECT_TRUE(brand.with_view);
  EXPECT_EQ(brand.record["labor"], 70.0);    // earlier steps stay in the record
  EXPECT_EQ(brand.record["smtp_host"], "");  // later steps never ran
}

TEST(PublicView, NeverShowsASecretAndFlagsWhatIsSet) {
  // Each hidden value is a distinct text, so that a search of the reply can tell which one got
  // out.
  Json r = defaults();
  r["smtp_from_email"] = "a@gmail.com";
  r["smtp_host"] = "smtp.gmail.com";
  r["smtp_auth_mode"] = " XOAUTH2 ";
  r["smtp_password"] = "pw-secret-1";
  r["google_oauth_refresh_token"] = "rt-secret-2";
  r["google_oauth_access_token"] = "at-secret-3";
  r["google_oauth_client_id"] = "cid-4";
  r["google_oauth_client_secret"] = "cs-secret-5";
  r["portal_access_token"] = "pt-secret-6";
  r["portal_organization_id"] = " org ";
  r["stripe_secret_key"] = "sk_live_secret-7";
  r["stripe_publishable_key"] = "pk_live_pub";
  r["stripe_webhook_secret"] = "whsec-secret-8";
  r["old_invoice_logo_data_url"] = "data:image/png;base64,AAAA";
  r["vin_decoder_url"] = "http://127.0.0.1:1/api/vehicles/";

  // The second argument carries the client id and client secret from the environment, then the
  // branding fields, then the name of the credential store.
  Json v = settings_public_view(
      r, {"", "", Json{{"shop_name", "Your Tint Shop"}, {"has_logo", false}}, "file"});
  // The whole reply is searched as text, so a value is found even under an unexpected key or
  // inside a nested object. The client id and the old logo data are on the list as well, though
  // they are not passwords.
  std::string text = dump_reply(v);
  for (const char* secret : {"pw-secret-1", "rt-secret-2", "at-secret-3", "cid-4", "cs-secret-5",
                             "pt-secret-6", "secret-7", "whsec-secret-8", "AAAA"})
    EXPECT_EQ(text.find(secret), std::string::npos) << secret;
  EXPECT_EQ(v["smtp_configured"], true);
  EXPECT_EQ(v["smtp_password_set"], true);
  EXPECT_EQ(v["smtp_auth_mode"], "xoauth2");
  EXPECT_EQ(v["google_connected"], true);
  // The record names no Google account address, so the sender's address is shown. The fresh record
  // below has neither and gives empty text.
  EXPECT_EQ(v["google_email"], "a@gmail.com");
  EXPECT_EQ(v["google_oauth_client_id_set"], true);
  EXPECT_EQ(v["google_oauth_client_secret_set"], true);
  EXPECT_FALSE(v.contains("google_oauth_token_expiry"));
  EXPECT_EQ(v["portal_access_token_set"], true);
  EXPECT_EQ(v["portal_organization_id"], "org");
  EXPECT_EQ(v["stripe_secret_key_set"], true);
  EXPECT_EQ(v["stripe_publishable_key"], "pk_live_pub");
  EXPECT_EQ(v["shop_name"], "Your Tint Shop");
  EXPECT_EQ(v["has_logo"], false);
  EXPECT_EQ(v["vin_decoder_url"], "http://127.0.0.1:1/api/vehicles/");
  EXPECT_EQ(v["credential_store"], "file");
  // The first key is checked because the view keeps the record's order, so a change to a container
  // that sorts its keys would show here.
  EXPECT_EQ(v.items().begin().key(), "payment_link");  // the record's order, additions after

  // A fresh record: nothing set; the client id and secret may come from the environment.
  Json f = settings_public_view(defaults(), {" env-id ", "", nullptr, "secret-service"});
  EXPECT_EQ(f["smtp_configured"], false);
  EXPECT_EQ(f["smtp_password_set"], false);
  EXPECT_EQ(f["smtp_auth_mode"], "password");
  EXPECT_EQ(f["google_connected"], false);
  EXPECT_EQ(f["google_email"], "");
  // A client id from the environment is enough to set the flag, though the record holds none; the
  // environment's secret is empty, so the next flag stays false.
  EXPECT_EQ(f["google_oauth_client_id_set"], true);
  EXPECT_EQ(f["google_oauth_client_secret_set"], false);
  EXPECT_EQ(f["portal_access_token_set"], false);
  EXPECT_EQ(f["stripe_secret_key_set"], false);
  EXPECT_EQ(f["stripe_publishable_key"], "");
  EXPECT_EQ(f["credential_store"], "secret-service");
  EXPECT_EQ(f["invoice_accent"], "#c2410c");  // without branding the stored keys stand
}

// Mail counts as configured when the sender, a host that is not blank and the credential of the
// chosen mode are all there. A password does not help in xoauth2 mode, whereas an access token
// alone is enough there.
TEST(SmtpConfigured, Table) {
  struct Case {
    Json fields;
    bool configured;
  };
  const Case cases[] = {
      {{{"smtp_from_email", "a@b.c"}, {"smtp_host", "h"}, {"smtp_password", "p"}}, true},
      {{{"smtp_from_email", "a@b.c"}, {"smtp_host", " "}, {"smtp_password", "p"}}, false},
      {{{"smtp_from_email", ""}, {"smtp_host", "h"}, {"smtp_password", "p"}}, false},
      {{{"smtp_from_email", "a@b.c"}, {"smtp_host", "h"}, {"smtp_password", ""}}, false},
      {{{"smtp_from_email", "a@b.c"},
        {"smtp_host", "h"},
        {"smtp_auth_mode", "xoauth2"},
        {"smtp_password", "p"}},
       false},
      {{{"smtp_from_email", "a@b.c"},
        {"smtp_host", "h"},
        {"smtp_auth_mode", "xoauth2"},
        {"google_oauth_access_token", "at"}},
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(dump_reply(c.fields));
    // Fields a row leaves out come from the defaults, so a row without smtp_auth_mode is judged in
    // password mode.
    EXPECT_EQ(shop_smtp_configured(settings_over_defaults(defaults(), c.fields)), c.configured);
  }
}

}  // namespace
}  // namespace vm
