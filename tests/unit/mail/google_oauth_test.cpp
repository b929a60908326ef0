/*
 * Checks the steps of signing in to Google for sending mail: the PKCE pair, the start URL, the
 * wait for the callback, the token expiry, the settings written afterwards and the result page.
 * Starting a sign-in leaves one pending entry outside any object, and the callback takes it by its
 * state value. The tests pass the time in as a number, so expiry is checked without waiting.
 */
#include "mail/google_oauth.h"

#include <gtest/gtest.h>

#include "core/text.h"

namespace vm {
namespace {

TEST(GooglePkce, ChallengeIsTheUrlSafeSha256OfTheVerifier) {
  // Computed independently (Python hashlib and base64).
  EXPECT_EQ(pkce_s256_challenge(
                "vm-fixed-verifier-0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ-._~"),
            "pnrLJ_dKRtSN8T2KhBv_seYSU6mFBXxlBA4iVygTUp4");
  PkcePair a = make_pkce_pair(), b = make_pkce_pair();
  // PKCE allows verifiers of 43 to 128 characters. The challenge is a SHA-256 of 32 bytes, which
  // takes 43 base64 characters once the padding is dropped.
  EXPECT_EQ(a.verifier.size(), 86u);
  EXPECT_EQ(a.challenge.size(), 43u);
  EXPECT_NE(a.verifier, b.verifier);
  EXPECT_EQ(a.verifier.find_first_not_of(
                "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_"),
            std::string::npos);
  // Unlike the PKCE values, this one is ordinary base64 with its padding kept.
  EXPECT_EQ(xoauth2_b64("shop@gmail.test", "ya29.abc"),
            "dXNlcj1zaG9wQGdtYWlsLnRlc3QBYXV0aD1CZWFyZXIgeWEyOS5hYmMBAQ==");
}

class PendingSignIn : public ::testing::Test {
 protected:
  // The pending entry outlives the test object, so one left behind would make
  // google_sign_in_pending true in the next test.
  void TearDown() override { clear_pending_google_sign_in(); }
  void start(int64_t created) {
    set_pending_google_sign_in({"verifier", "the-state-value", "a@gmail.com", "Shop", "http://x", created});
  }
};

TEST_F(PendingSignIn, StateIsSingleUseExactAndExpiresAfterTenMinutes) {
  const int64_t now = 1'800'000'000;
  start(now);
  // The wrong values are one of equal length with a single letter changed, one that only begins
  // with the right state, and an empty one.
  EXPECT_FALSE(take_pending_google_sign_in("the-state-valuX", now));
  EXPECT_FALSE(take_pending_google_sign_in("the-state-value-longer", now));
  EXPECT_FALSE(take_pending_google_sign_in("", now));
  EXPECT_TRUE(google_sign_in_pending());  // a wrong state leaves the real one waiting
  // 599 seconds after the start is still in time; the 601 tried below is too late.
  auto got = take_pending_google_sign_in("the-state-value", now + 599);
  ASSERT_TRUE(got);
  EXPECT_EQ(got->code_verifier, "verifier");
  EXPECT_FALSE(take_pending_google_sign_in("the-state-value", now + 600));  // used once
  // A fresh entry is needed, as the last one was used up and would be refused whatever its age.
  start(now);
  EXPECT_FALSE(take_pending_google_sign_in("the-state-value", now + 601));
  EXPECT_FALSE(google_sign_in_pending());  // an expired one is gone too
}

TEST_F(PendingSignIn, StartWithAndWithoutClientId) {
  // Removes the variable for the rest of the process, so that a client id set on the machine can't
  // change the result.
  unsetenv("GOOGLE_OAUTH_CLIENT_ID");
  Json none = build_google_auth_start(Json::object(), "a@gmail.com", "", "http://127.0.0.1:1/oauth/google");
  EXPECT_EQ(none["mode"], "app_password");
  EXPECT_EQ(none["auth_url"], GOOGLE_APP_PASSWORDS_URL);
  // The app password route has no callback to wait for, so nothing may be left pending.
  EXPECT_FALSE(google_sign_in_pending());

  Json s = {{"google_oauth_client_id", " cid.apps "},
            {"google_oauth_authorize_url", "https://127.0.0.1:9/authorize"}};
  Json r = build_google_auth_start(s, "a@gmail.com", "Shop", "http://127.0.0.1:8765/oauth/google");
  EXPECT_EQ(r["mode"], "oauth");
  std::string url = r["auth_url"];
  // The comparison stops at code_challenge= because the challenge differs on each run. The client
  // id has lost its spaces, and the redirect address is escaped down to its slashes.
  EXPECT_EQ(url.rfind("https://127.0.0.1:9/authorize?client_id=cid.apps&redirect_uri=http%3A%2F%2F"
                      "127.0.0.1%3A8765%2Foauth%2Fgoogle&response_type=code&scope=https%3A%2F%2F"
                      "mail.google.com%2F&access_type=offline&prompt=consent&include_granted_"
                      "scopes=true&code_challenge=",
                      0),
            0u)
      << url;
  EXPECT_NE(url.find("&code_challenge_method=S256&state="), std::string::npos);
  EXPECT_NE(url.find("&login_hint=a%40gmail.com"), std::string::npos);
  EXPECT_TRUE(google_sign_in_pending());
}

TEST(GoogleTokens, ExpiryKeepsAMinuteInHandAndAtLeastAMinute) {
  const int64_t now = 1000;
  struct Case {
    Json expires_in;
    int64_t expiry;
  };
  // The result is now plus the lifetime less 60 seconds, but at least 60. So 3600 gives 1000 +
  // 3540 = 4540, while 90 would leave 30 and is raised to 60, giving 1060. A number sent as text
  // is read, and null or "soon" counts as 3600.
  for (const Case& c : {Case{Json(), 4540}, Case{3600, 4540}, Case{90, 1060}, Case{30, 1060},
                        Case{"7200", 8140}, Case{"soon", 4540}})
    EXPECT_EQ(google_token_expiry(now, c.expires_in), c.expiry) << c.expires_in.dump();
}

TEST(GoogleTokens, AppliedTokensSwitchTheMailboxToGmailXoauth2) {
  Json s = {{"smtp_password", "old"}, {"smtp_from_name", ""}, {"google_oauth_refresh_token", "keep"}};
  GoogleTokens t{"ya29.a", "", 5000, "owner@gmail.com", "Tint Shop", Json::object()};
  apply_google_tokens_to_settings(s, t);
  EXPECT_EQ(s["google_oauth_refresh_token"], "keep");  // none sent: the stored one stays
  EXPECT_EQ(s["smtp_auth_mode"], "xoauth2");
  EXPECT_EQ(s["smtp_user"], "owner@gmail.com");
  // The stored sender name was empty, so the name from the Google account fills it.
  EXPECT_EQ(s["smtp_from_name"], "Tint Shop");
  // The old password is blanked, since the mailbox now signs in with the token.
  EXPECT_EQ(s["smtp_password"], "");
  EXPECT_EQ(s["smtp_host"], GMAIL_SMTP_HOST);
  EXPECT_EQ(s["smtp_port"], 587);
}

TEST(GoogleTokens, ResultPagesEscapeWhatTheyShow) {
  std::string ok = connected_html("a<b>@x.com", true, "");
  EXPECT_NE(ok.find("<title>Connected</title>"), std::string::npos);
  EXPECT_NE(ok.find("<b>a&lt;b&gt;@x.com</b>"), std::string::npos);
  EXPECT_NE(connected_html("", true, "").find("your Google account"), std::string::npos);
  std::string bad = connected_html("", false, "Google returned: <script>\"x\"");
  EXPECT_NE(bad.find("Sign-in failed"), std::string::npos);
  EXPECT_NE(bad.find("Google returned: &lt;script&gt;&quot;x&quot;"), std::string::npos);
  // The raw tag must appear nowhere in the page, not just be escaped in one place.
  EXPECT_EQ(bad.find("<script>"), std::string::npos);
}

}  // namespace
}  // namespace vm
