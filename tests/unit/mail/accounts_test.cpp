// Sending accounts in a real database file: protected passwords, the two read forms, saving and
// updating by the route's rules, the same-domain warning and deletion.
#include "mail/accounts.h"

#include <gtest/gtest.h>

#include "harness/temp_dir.h"
#include "mail/api.h"
#include "storage/db.h"
#include "storage/schema.h"
#include "storage/secrets.h"
#include "harness/test_env.h"

namespace pellora {
namespace {

// Gives each test its own temporary directory and database, so account ids and counts start
// afresh.
class AccountsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Both locations must point into the temporary directory before init_db runs, otherwise the
    // database would be created somewhere else.
    pellora::test::set_env("XDG_CONFIG_HOME", dir_.file("config"));
    test::use_locations_in(dir_);
    init_db();
  }
  // Reads the raw row past get_account, so the password appears as it is stored. The result is
  // dereferenced unchecked: the id must exist.
  json stored(long long id) {
    Db conn = db();
    return *conn.query_one("SELECT * FROM accounts WHERE id = ?1", id);
  }
  // Calls the handler without a router, so an HttpError it throws reaches the test as an exception
  // instead of becoming a reply.
  Reply post(const json& body) {
    Request req;
    req.method = "POST";
    req.path = "/api/accounts";
    req.body = body.dump();
    return api_account_save(req);
  }
  test::TempDir dir_;
};

TEST_F(AccountsTest, PasswordIsStoredProtectedAndNeverHandedToTheBrowser) {
  long long id = save_account({{"smtp_user", "biuro@firma.pl"}, {"smtp_pass", " Tajne Hasło "}});
  std::string raw = stored(id)["smtp_pass"];
  // The stored text must be marked as protected and must not contain the readable password. The
  // surrounding spaces belong to the password: other fields are trimmed on saving, this one is
  // not.
  EXPECT_TRUE(is_encrypted(raw));
  EXPECT_EQ(raw.find("Tajne"), std::string::npos);
  EXPECT_EQ((*get_account(id))["smtp_pass"], " Tajne Hasło ");  // exactly as given
  EXPECT_EQ(list_accounts(true).at(0)["smtp_pass"], " Tajne Hasło ");

  long long none = save_account({{"smtp_user", "drugie@firma.pl"}});
  // The argument selects the form: true includes readable passwords, while false blanks them and
  // adds "has_pass", which is all a caller learns about them.
  std::vector<json> shown = list_accounts(false);
  ASSERT_EQ(shown.size(), 2u);
  EXPECT_EQ(shown[0]["smtp_pass"], "");
  EXPECT_EQ(shown[0]["has_pass"], true);
  EXPECT_EQ(shown[1]["has_pass"], false);
  EXPECT_EQ(shown[1]["id"], none);
  Reply list = api_accounts_list(Request{});
  EXPECT_EQ(list.body.find("Tajne"), std::string::npos);
  // Even the protected form stays out of the reply, not just the readable one.
  EXPECT_EQ(list.body.find(raw), std::string::npos);
  EXPECT_EQ(json::parse(list.body)["accounts"].size(), 2u);
}

TEST_F(AccountsTest, PasswordThatCannotBeUnprotectedReadsAsNone) {
  long long id = save_account({{"smtp_user", "biuro@firma.pl"}, {"smtp_pass", "x"}});
  {
    Db conn = db();
    // The value keeps the prefix of a protected password but was not produced by save_account, so
    // unprotecting it fails. Reading must then give an empty password and not throw.
    conn.run(
        "UPDATE accounts SET smtp_pass = 'aesgcm:v1:AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA' "
        "WHERE id = ?1",
        id);
  }
  EXPECT_EQ((*get_account(id))["smtp_pass"], "");
  // "has_pass" says only that something is stored, so it can be true for an account that cannot
  // send. Code that picks a sender has to ask account_can_send.
  EXPECT_FALSE(account_can_send(*get_account(id)));
  EXPECT_EQ(list_accounts(false)[0]["has_pass"], true);  // stored, if not usable here
}

TEST_F(AccountsTest, SaveTrimsFillsDefaultsAndUpdatesOnlyWhatTheRulesAllow) {
  long long id = save_account({{"label", "  Glowne "},
                               {"from_name", " Biuro "},
                               {"smtp_host", " smtp.firma.pl "},
                               {"smtp_port", 587},
                               {"smtp_user", " biuro@firma.pl "},
                               {"smtp_pass", "pierwsze"},
                               {"imap_host", "imap.firma.pl"}});
  json row = stored(id);
  EXPECT_EQ(row["label"], "Glowne");
  EXPECT_EQ(row["from_name"], "Biuro");
  EXPECT_EQ(row["smtp_host"], "smtp.firma.pl");
  EXPECT_EQ(row["smtp_port"], "587");  // a JSON number is taken as its text
  EXPECT_EQ(row["imap_port"], "993");
  EXPECT_EQ(row["active"], 1);
  {
    Db conn = db();
    // Set directly in the table so that the update below can be shown to leave it alone.
    conn.run("UPDATE accounts SET warmup_start = '2026-12-01' WHERE id = ?1", id);
  }
  std::string created = row["created"];

  // An update without a password keeps it; missing fields are written as empty or default.
  save_account({{"id", id}, {"smtp_user", "biuro@firma.pl"}, {"smtp_pass", ""}});
  json after = stored(id);
  EXPECT_EQ(after["label"], "");
  EXPECT_EQ(after["smtp_host"], "");
  EXPECT_EQ(after["smtp_port"], "465");
  EXPECT_EQ(after["imap_host"], "");
  EXPECT_EQ(after["created"], created);
  EXPECT_EQ(after["warmup_start"], "2026-12-01");
  EXPECT_EQ((*get_account(id))["smtp_pass"], "pierwsze");
  // The id may also arrive as text, and a non-empty password replaces the stored one.
  save_account(
      {{"id", std::to_string(id)}, {"smtp_user", "biuro@firma.pl"}, {"smtp_pass", "nowe"}});
  EXPECT_EQ((*get_account(id))["smtp_pass"], "nowe");

  // An id that matches no row changes nothing and adds nothing.
  save_account({{"id", 999}, {"smtp_user", "inne@firma.pl"}});
  EXPECT_EQ(list_accounts(false).size(), 1u);
}

TEST_F(AccountsTest, ActiveIsOffOnlyForFalseZeroEmptyOrNull) {
  struct Case {
    json value;
    // Tells a missing key from an explicit null, since both carry a null value here: null switches
    // the account off, a missing key leaves the default of on.
    bool present;
    int active;
  };
  // The string "0" counts as on because any non-empty string does; only the number 0 is off.
  const Case cases[] = {{false, true, 0},   {0, true, 0},     {"", true, 0},
                        {nullptr, true, 0}, {true, true, 1},  {1, true, 1},
                        {"0", true, 1},     {"tak", true, 1}, {nullptr, false, 1}};
  for (const Case& c : cases) {
    json body = {{"smtp_user", "a@firma.pl"}};
    if (c.present) body["active"] = c.value;
    long long id = save_account(body);
    EXPECT_EQ(stored(id)["active"], c.active) << body.dump();
  }
}

TEST_F(AccountsTest, SendConfigurationOfAnAccountHasExactlyItsEightKeys) {
  long long id = save_account({{"smtp_user", "biuro@firma.pl"},
                               {"smtp_pass", "h"},
                               {"smtp_host", "smtp.firma.pl"},
                               {"from_name", "Biuro"},
                               {"imap_host", "imap.firma.pl"}});
  Cfg cfg = account_as_cfg(*get_account(id));
  // Comparing the whole map makes an extra key fail as well as a missing one. Ports come from the
  // defaults, and the reply address falls back to the account's own.
  EXPECT_EQ(cfg, (Cfg{{"smtp_host", "smtp.firma.pl"},
                      {"smtp_port", "465"},
                      {"smtp_user", "biuro@firma.pl"},
                      {"smtp_pass", "h"},
                      {"imap_host", "imap.firma.pl"},
                      {"imap_port", "993"},
                      {"from_name", "Biuro"},
                      {"reply_to", "biuro@firma.pl"}}));
  EXPECT_TRUE(account_can_send(*get_account(id)));
}

TEST_F(AccountsTest, DomainOfAnAddress) {
  EXPECT_EQ(domena_adresu("Jan@Firma.PL "), "firma.pl");
  // The part after the last "@" is taken, so this address still has a domain, whereas domain_of in
  // the list code returns nothing for two "@" signs.
  EXPECT_EQ(domena_adresu("a@b@Sklep.Test"), "sklep.test");
  EXPECT_EQ(domena_adresu("bez-malpy"), "");
  EXPECT_EQ(domena_adresu("koniec@"), "");
}

TEST_F(AccountsTest, SavingWarnsAboutOtherAccountsOnTheSameDomainButNeverRefuses) {
  json first = json::parse(post({{"smtp_user", "biuro@firma.pl"}, {"label", "Biuro"}}).body);
  EXPECT_EQ(first["ok"], true);
  EXPECT_EQ(first["ta_sama_domena"], "");
  EXPECT_EQ(first["inne_konta"], json::array());

  post({{"smtp_user", "ktos@inna.pl"}});
  json second = json::parse(post({{"smtp_user", "Sprzedaz@FIRMA.pl"}}).body);
  EXPECT_EQ(second["ta_sama_domena"], "firma.pl");
  // An account is named by its label, or by its address if it has none. The account at inna.pl is
  // left out because its domain differs.
  EXPECT_EQ(second["inne_konta"], json::array({"Biuro"}));

  // Without an id this creates a third account, even though the address is already in use.
  json same = json::parse(post({{"smtp_user", "biuro@firma.pl"}}).body);
  EXPECT_EQ(same["inne_konta"], json::array({"Biuro", "Sprzedaz@FIRMA.pl"}));

  // Re-saving the first skips itself.
  json resave = json::parse(
      post({{"id", first["id"]}, {"smtp_user", "biuro@firma.pl"}, {"label", "B"}}).body);
  EXPECT_EQ(resave["inne_konta"], json::array({"Sprzedaz@FIRMA.pl", "biuro@firma.pl"}));
  EXPECT_EQ(konta_z_ta_sama_domena("bez-domeny", 0),
            (std::pair<std::string, std::vector<std::string>>{"", {}}));
}

TEST_F(AccountsTest, SaveRouteRefusesAnAddressThatIsNotOne) {
  for (const char* bad : {"", "biuro", "biuro@firma", "a b@firma.pl"}) {
    Reply r = post({{"smtp_user", bad}});
    EXPECT_EQ(r.status, 400) << bad;
    EXPECT_EQ(json::parse(r.body)["error"], "Podaj poprawny adres e-mail konta.");
  }
  // A refused save must leave no row behind.
  EXPECT_TRUE(list_accounts(false).empty());
  Request not_json;
  not_json.body = "{broken";
  // A body that is not JSON is reported by an exception, unlike a bad address, which returns a 400
  // reply.
  EXPECT_THROW(api_account_save(not_json), HttpError);
}

TEST_F(AccountsTest, DeletingAnAccountSendsItsListsBackToRotation) {
  long long keep = save_account({{"smtp_user", "a@firma.pl"}});
  long long gone = save_account({{"smtp_user", "b@firma.pl"}});
  {
    Db conn = db();
    conn.run("INSERT INTO lists(name, account_id, created) VALUES('L1', ?1, 'x')", gone);
    conn.run("INSERT INTO lists(name, account_id, created) VALUES('L2', ?1, 'x')", keep);
    conn.run("INSERT INTO sent(email, ts, account_id) VALUES('x@y.pl', 'x', ?1)", gone);
  }
  Request req;
  req.method = "DELETE";
  req.path_params = {std::to_string(gone)};
  EXPECT_EQ(json::parse(api_account_delete(req).body), json({{"ok", true}}));
  // Deleting an id that no longer exists succeeds too, so a repeated request does no harm.
  EXPECT_EQ(json::parse(api_account_delete(req).body), json({{"ok", true}}));  // already gone
  Db conn = db();
  EXPECT_EQ(conn.scalar("SELECT COUNT(*) FROM accounts"), 1);
  // The list of the deleted account falls back to 0, the value for no fixed account, while the
  // other list keeps its own.
  EXPECT_EQ(conn.scalar("SELECT account_id FROM lists WHERE name = 'L1'"), 0);
  EXPECT_EQ(conn.scalar("SELECT account_id FROM lists WHERE name = 'L2'"), keep);
  // The history row keeps the id of the deleted account, so an id in "sent" need not match a row
  // in "accounts".
  EXPECT_EQ(conn.scalar("SELECT account_id FROM sent"), gone);
}

}  // namespace
}  // namespace pellora
