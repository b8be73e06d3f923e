// The road of campaign mail through the real program parts and real mail servers: a list
// imported and given its template, an account saved, the campaign started, the prepared message
// sent now (or when due) through Postfix into a Dovecot mailbox, and read back over IMAP; the
// sent history, the account's warm-up start and the log beside it. Also a send the server refuses
// and the test send to the sender's own address.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <regex>

#include "campaign/scheduler_internal.h"
#include "harness/campaign_fixture.h"
#include "harness/mail/mail_peers.h"
#include "lists/api.h"
#include "mail/api.h"
#include "mail/compose.h"
#include "mail/message_reading.h"

namespace pellora {
namespace {

using test::MailPeers;

constexpr const char* kSenderPass = "Haslo-Nadawcy-1";
constexpr const char* kPass = "Haslo-Odbiorcy-2";
constexpr const char* kFooter =
    "Biuro Testowe sp. z o.o., ul. Polna 1, 30-001 Krakow, NIP 1234567890";
constexpr const char* kBodyTpl = "Dzien dobry,\n\npiszemy do {{firma}} z propozycja wspolpracy.";
constexpr const char* kSentinel = "Kontrolna po kampanii";

// The header section of a delivered message (up to the first empty line).
std::string header_section(const std::string& raw) { return raw.substr(0, raw.find("\r\n\r\n")); }

class CampaignRoadTest : public test::CampaignTest {
 protected:
  void SetUp() override {
    test::CampaignTest::SetUp();
    peers_ = std::make_unique<MailPeers>();
    peers_->add_user("nadawca", kSenderPass);
    peers_->add_user("drugi", kSenderPass);
    for (const char* user : {"biuro", "kontakt", "info", "jan.nowak"})
      peers_->add_user(user, kPass);
    for (const char* user : {"biuro", "kontakt", "info", "jan.nowak"})
      ASSERT_TRUE(peers_->wait_for_login(peers_->address(user), kPass)) << user;
    ASSERT_TRUE(peers_->wait_for_login(me(), kSenderPass));
    ASSERT_TRUE(peers_->wait_for_login(peers_->address("drugi"), kSenderPass));
    mail_.ca_file = peers_->ca_file();
    smtp_ = nullptr;  // the real servers
    install_deps();
  }

  std::string me() const { return peers_->address("nadawca"); }
  std::string addr(const std::string& local) const { return peers_->address(local); }

  long long import_list(const std::string& name, const std::string& market,
                        const std::vector<std::pair<std::string, std::string>>& rows) {
    std::string csv = "email,company\n";
    for (const auto& [local, company] : rows) csv += addr(local) + "," + company + "\n";
    Reply r = post(api_list_create, {{"name", name},
                                     {"market", market},
                                     {"source", "Targi Poznan 2026, stoisko 12"},
                                     {"csv", csv}});
    EXPECT_EQ(r.status, 200) << r.body;
    json b = body_of(r);
    EXPECT_EQ(b["added"], rows.size());
    return b.value("id", 0LL);
  }
  void set_template(long long lid, const std::string& subject, const std::string& body,
                    const std::string& footer) {
    Reply r = call(api_list_template,
                   json{{"subject_tpl", subject}, {"body_tpl", body}, {"footer", footer}}.dump(),
                   {std::to_string(lid)});
    ASSERT_EQ(r.status, 200) << r.body;
  }
  long long save_sender(const std::string& local, const std::string& label,
                        const std::string& password) {
    Reply r = post(api_account_save, {{"label", label},
                                      {"from_name", "Biuro Testowe"},
                                      {"smtp_host", "127.0.0.1"},
                                      {"smtp_port", std::to_string(peers_->smtp_starttls_port())},
                                      {"smtp_user", addr(local)},
                                      {"smtp_pass", password},
                                      {"active", true}});
    EXPECT_EQ(r.status, 200) << r.body;
    return body_of(r).value("id", 0LL);
  }

  // The mailbox once everything handed to the servers before now has arrived: a last message is
  // submitted and waited for, and left out of the answer.
  std::vector<std::string> settled_inbox(const std::string& user, const std::string& password) {
    std::string raw = "From: " + me() + "\r\nTo: " + user + "\r\nSubject: " + kSentinel +
                      "\r\nDate: Wed, 23 Dec 2026 10:00:00 +0100\r\nMIME-Version: 1.0\r\n"
                      "Content-Type: text/plain; charset=utf-8\r\n\r\nKoniec.\r\n";
    EXPECT_EQ(peers_->submit(me(), kSenderPass, user, raw), "");
    std::vector<std::string> out;
    bool arrived = wait_until(
        [&] {
          out = peers_->messages(user, password);
          return std::any_of(out.begin(), out.end(), [](const std::string& m) {
            return _read_headers(m).subject == kSentinel;
          });
        },
        30);
    EXPECT_TRUE(arrived) << user;
    out.erase(
        std::remove_if(out.begin(), out.end(),
                       [](const std::string& m) { return _read_headers(m).subject == kSentinel; }),
        out.end());
    return out;
  }

  json sent_rows() {
    Db conn = db();
    std::vector<json> rows = conn.query("SELECT * FROM sent ORDER BY id");
    return json(rows);
  }
  json contact_row(const std::string& email) {
    Db conn = db();
    return conn.query_one("SELECT * FROM contacts WHERE email = ?1", email).value_or(json());
  }
  std::string warmup_start(long long acc) {
    Db conn = db();
    auto row = conn.query_one("SELECT warmup_start FROM accounts WHERE id = ?1", acc);
    return row ? json_text(*row, "warmup_start") : "(none)";
  }

  std::unique_ptr<MailPeers> peers_;
};

TEST_F(CampaignRoadTest, OneMessageFromImportToTheMailboxExactlyOnce) {
  long long lid =
      import_list("Hurtownie", "GB", {{"biuro", "Hurtownia Alfa"}, {"kontakt", "Beta"}});
  set_template(lid, "Oferta dla {{firma}}", kBodyTpl, kFooter);
  long long acc = save_sender("nadawca", "Konto glowne", kSenderPass);
  EXPECT_EQ(warmup_start(acc), "");

  start_prepared(lid);
  ASSERT_EQ(current()->email, addr("biuro"));
  EXPECT_EQ(body_of(post(api_send_now)), json({{"ok", true}}));
  ASSERT_TRUE(_wait_engine_idle(60));

  // The history and the state beside the mail.
  json biuro = contact_row(addr("biuro"));
  EXPECT_EQ(biuro["status"], "sent");
  json rows = sent_rows();
  ASSERT_EQ(rows.size(), 1u);
  const json& row = rows[0];
  EXPECT_EQ(row["contact_id"], biuro["id"]);
  EXPECT_EQ(row["list_id"], lid);
  EXPECT_EQ(row["company"], "Hurtownia Alfa");
  EXPECT_EQ(row["email"], addr("biuro"));
  EXPECT_EQ(row["subject"], "Oferta dla Hurtownia Alfa");
  EXPECT_EQ(row["body"], "Dzien dobry,\n\npiszemy do Hurtownia Alfa z propozycja wspolpracy.");
  EXPECT_EQ(row["market"], "GB");
  EXPECT_EQ(row["basis"], "PECR 2003, reg. 22 / role");
  EXPECT_EQ(row["account_id"], acc);
  EXPECT_TRUE(std::regex_match(row["ts"].get<std::string>(),
                               std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\+00:00)")))
      << row["ts"];
  EXPECT_EQ(warmup_start(acc), "2026-12-23");  // the local date of the first real send
  EXPECT_TRUE(logged("Sent: Hurtownia Alfa (" + addr("biuro") + ") [Konto glowne]"))
      << testing::PrintToString(log_lines());
  ASSERT_TRUE(current().has_value());
  EXPECT_EQ(current()->email, addr("kontakt"));

  // The next day the second message goes; the warm-up keeps counting from the first.
  clock_.advance(86400);
  EXPECT_EQ(post(api_send_now).status, 200);
  ASSERT_TRUE(_wait_engine_idle(60));
  EXPECT_EQ(contact_row(addr("kontakt"))["status"], "sent");
  EXPECT_EQ(warmup_start(acc), "2026-12-23");
  EXPECT_FALSE(run().running);  // nothing left
  EXPECT_EQ(log_lines().front(), "List exhausted - no records left to send.");

  // Exactly one message in each mailbox, as composed for a recipient.
  std::vector<std::string> inbox = settled_inbox(addr("biuro"), kPass);
  ASSERT_EQ(inbox.size(), 1u);
  const std::string& raw = inbox[0];
  const std::string headers = header_section(raw);
  EXPECT_EQ(_read_headers(raw).subject, "Oferta dla Hurtownia Alfa");
  const std::string token = biuro["token"];
  EXPECT_NE(headers.find("\r\nList-Unsubscribe: <mailto:" + me() + "?subject=PELLORA-WYPISZ%20" +
                         token + ">"),
            std::string::npos)
      << headers;
  EXPECT_TRUE(std::regex_search(headers, std::regex("\r\nDate: Wed, 23 Dec 2026 10:00:00 \\+0100")))
      << headers;
  EXPECT_TRUE(std::regex_search(headers, std::regex("\r\nMessage-ID: <[^>@]+@[^>]+>"))) << headers;
  EXPECT_NE(headers.find("\r\nTo: " + addr("biuro")), std::string::npos);
  std::string text = _msg_text(raw);
  size_t body_at = text.find("piszemy do Hurtownia Alfa z propozycja wspolpracy.");
  size_t footer_at = text.find(kFooter);
  size_t unsub_at = text.find(UNSUB_I18N().at("en").line);
  ASSERT_NE(body_at, std::string::npos) << text;
  ASSERT_NE(footer_at, std::string::npos) << text;
  ASSERT_NE(unsub_at, std::string::npos) << text;
  EXPECT_LT(body_at, footer_at);
  EXPECT_LT(footer_at, unsub_at);
  EXPECT_NE(text.find("PELLORA-WYPISZ%20" + token, unsub_at), std::string::npos) << text;

  std::vector<std::string> second = settled_inbox(addr("kontakt"), kPass);
  ASSERT_EQ(second.size(), 1u);
  EXPECT_EQ(_read_headers(second[0]).subject, "Oferta dla Beta");
  EXPECT_EQ(sent_rows().size(), 2u);
}

TEST_F(CampaignRoadTest, LegalBasisNamesTheOverriddenOptInWarning) {
  long long acc = save_sender("nadawca", "Konto glowne", kSenderPass);
  struct Case {
    const char* market;
    const char* recipient;
    const char* basis;
  };
  // The override only means something on an opt-in market.
  const std::vector<Case> cases = {
      {"PL", "biuro",
       "OMINIETO OSTRZEZENIE (opt-in) / Prawo komunikacji elektronicznej, art. 398 / role"},
      {"GB", "info", "PECR 2003, reg. 22 / role"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.market);
    // The person's address comes first in the file; on the opt-in market it is never chosen.
    long long lid =
        import_list(std::string("Rynek ") + c.market, c.market,
                    {{"jan.nowak", "Nowak"}, {c.recipient, std::string("Firma ") + c.market}});
    set_template(lid, "Oferta", kBodyTpl, kFooter);
    start_prepared(lid, /*override=*/true);
    bool optin = std::string(c.market) == "PL";
    ASSERT_EQ(current()->email, addr(optin ? c.recipient : "jan.nowak"));
    if (!optin) {
      // Here the person's address goes first; skip to the role address.
      EXPECT_EQ(post(api_skip).status, 200);
      ASSERT_TRUE(_wait_engine_idle(60));
      ASSERT_EQ(current()->email, addr(c.recipient));
    }
    EXPECT_EQ(post(api_send_now).status, 200);
    ASSERT_TRUE(_wait_engine_idle(60));
    json rows = sent_rows();
    ASSERT_FALSE(rows.empty());
    EXPECT_EQ(rows.back()["email"], addr(c.recipient));
    EXPECT_EQ(rows.back()["basis"], c.basis);
    EXPECT_EQ(rows.back()["market"], c.market);
    EXPECT_EQ(rows.back()["account_id"], acc);
    if (optin) {
      EXPECT_EQ(contact_row(addr("jan.nowak"))["status"], "pending");
    }
    post(api_stop);
    std::vector<std::string> inbox = settled_inbox(addr(c.recipient), kPass);
    ASSERT_EQ(inbox.size(), 1u);
    // The unsubscribe block speaks the recipients' language.
    std::string lang = optin ? "pl" : "en";
    EXPECT_NE(_msg_text(inbox[0]).find(UNSUB_I18N().at(lang).line), std::string::npos) << lang;
  }
  EXPECT_TRUE(settled_inbox(addr("jan.nowak"), kPass).empty());
}

// The flat settings send as account 0 and touch no account row; what goes out is the prepared
// message as edited at that moment, with the settings footer once the list's own is emptied.
TEST_F(CampaignRoadTest, FlatSettingsSendTheEditedMessageAsAccountZero) {
  const std::string settings_footer = "Stopka z ustawien: Biuro Testowe sp. z o.o., Krakow";
  save_settings({{"smtp_host", "127.0.0.1"},
                 {"smtp_port", std::to_string(peers_->smtp_starttls_port())},
                 {"smtp_user", me()},
                 {"smtp_pass", kSenderPass},
                 {"from_name", "Biuro Plaskie"},
                 {"footer", settings_footer}});
  long long lid =
      import_list("Hurtownie", "GB", {{"biuro", "Hurtownia Alfa"}, {"kontakt", "Beta"}});
  set_template(lid, "Oferta dla {{firma}}", kBodyTpl, kFooter);
  start_prepared(lid);
  ASSERT_EQ(post(api_edit_current, {{"subject", "Temat poprawiony"}, {"body", "Tresc poprawiona."}})
                .status,
            200);
  set_template(lid, "Oferta dla {{firma}}", kBodyTpl, "");
  EXPECT_EQ(post(api_send_now).status, 200);
  ASSERT_TRUE(_wait_engine_idle(60));

  json rows = sent_rows();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0]["account_id"], 0);
  EXPECT_EQ(rows[0]["subject"], "Temat poprawiony");
  EXPECT_EQ(rows[0]["body"], "Tresc poprawiona.");
  EXPECT_TRUE(logged("Sent: Hurtownia Alfa (" + addr("biuro") + ") [Biuro Plaskie]"))
      << testing::PrintToString(log_lines());
  Db conn = db();
  EXPECT_EQ(conn.scalar("SELECT COUNT(*) FROM accounts"), 0);

  std::vector<std::string> inbox = settled_inbox(addr("biuro"), kPass);
  ASSERT_EQ(inbox.size(), 1u);
  EXPECT_EQ(_read_headers(inbox[0]).subject, "Temat poprawiony");
  std::string text = _msg_text(inbox[0]);
  EXPECT_NE(text.find("Tresc poprawiona."), std::string::npos) << text;
  EXPECT_EQ(text.find("piszemy do"), std::string::npos) << text;
  EXPECT_NE(text.find(settings_footer), std::string::npos) << text;
  EXPECT_EQ(text.find(kFooter), std::string::npos) << text;
}

// A refused login is the account's fault, not the recipient's: the contact goes back untouched
// and the campaign waits, with the server's own words, until the user has fixed the account.
TEST_F(CampaignRoadTest, RefusedLoginHoldsTheCampaignUntilTheAccountIsFixed) {
  long long lid =
      import_list("Hurtownie", "GB", {{"biuro", "Hurtownia Alfa"}, {"kontakt", "Beta"}});
  set_template(lid, "Oferta dla {{firma}}", kBodyTpl, kFooter);
  long long acc = save_sender("nadawca", "Konto glowne", "zle-haslo");
  start_prepared(lid);
  EXPECT_EQ(post(api_send_now).status, 200);
  ASSERT_TRUE(_wait_engine_idle(60));

  json biuro = contact_row(addr("biuro"));
  EXPECT_EQ(biuro["status"], "pending");
  EXPECT_EQ(biuro["tries"], 0);
  std::vector<std::string> held;
  for (const std::string& m : log_lines())
    if (m.rfind("Sending from account Konto glowne held: ", 0) == 0) held.push_back(m);
  ASSERT_EQ(held.size(), 1u) << testing::PrintToString(log_lines());
  EXPECT_NE(held[0].find("535"), std::string::npos) << held[0];
  EXPECT_TRUE(sent_rows().empty());
  EXPECT_EQ(warmup_start(acc), "");  // a failed send is no first send
  RunState s = run();
  EXPECT_TRUE(s.running);
  ASSERT_TRUE(s.hold.has_value());
  EXPECT_EQ(s.hold->kind, "account_wait");
  EXPECT_NE(s.hold->reason.find("535"), std::string::npos) << s.hold->reason;
  ASSERT_TRUE(s.current.has_value());
  EXPECT_EQ(s.current->email, addr("biuro"));  // the same message waits
  SchedulerMemory memory;
  make_due();
  _scheduler_tick(memory);
  ASSERT_TRUE(_wait_engine_idle(60));
  EXPECT_TRUE(sent_rows().empty());  // nothing goes while it waits for the user

  // With the password put right and the campaign resumed, the waiting message goes.
  json fixed = {{"id", acc},
                {"label", "Konto glowne"},
                {"smtp_host", "127.0.0.1"},
                {"smtp_port", std::to_string(peers_->smtp_starttls_port())},
                {"smtp_user", me()},
                {"smtp_pass", kSenderPass},
                {"active", true}};
  ASSERT_EQ(post(api_account_save, fixed).status, 200);
  EXPECT_EQ(post(api_resume).status, 200);
  _scheduler_tick(memory);
  ASSERT_TRUE(_wait_engine_idle(60));
  EXPECT_EQ(contact_row(addr("biuro"))["status"], "sent");
  EXPECT_EQ(contact_row(addr("kontakt"))["status"], "pending");
  ASSERT_EQ(sent_rows().size(), 1u);
  EXPECT_EQ(settled_inbox(addr("biuro"), kPass).size(), 1u);
  EXPECT_TRUE(settled_inbox(addr("kontakt"), kPass).empty());
}

TEST_F(CampaignRoadTest, TestSendGoesToTheSendersOwnAddress) {
  long long lid = import_list("Hurtownie", "GB", {{"biuro", "Hurtownia Alfa"}});
  set_template(lid, "Oferta dla {{firma}}", "Dzien dobry {{imie}} z miasta {{miasto}}.", kFooter);
  long long empty_subject = import_list("Bez tematu", "GB", {{"kontakt", "Beta"}});
  set_template(empty_subject, "", "Tresc bez tematu.", "");

  // Nothing can send yet.
  Reply r = post(api_test_send, {{"list_id", lid}});
  EXPECT_EQ(r.status, 400);
  EXPECT_EQ(body_of(r)["error"], "No e-mail account configured. Add one in Settings.");
  EXPECT_EQ(body_of(r)["error_kod"], "no_account");

  save_sender("nadawca", "Konto glowne", kSenderPass);
  r = post(api_test_send, {{"list_id", 987654}});
  EXPECT_EQ(r.status, 400);
  EXPECT_EQ(body_of(r)["error"], "No such list.");
  EXPECT_EQ(body_of(r)["error_kod"], "no_such_list");
  r = post(api_test_send, {{"list_id", lid}, {"body_tpl", "  \n "}});
  EXPECT_EQ(r.status, 400);
  EXPECT_EQ(body_of(r)["error"],
            "The template e-mail for this list is empty. Fill it in at step 2.");
  EXPECT_EQ(body_of(r)["error_kod"], "tpl_empty");

  r = post(api_test_send, {{"list_id", lid}});
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(body_of(r), json({{"ok", true}, {"to", me()}}));
  EXPECT_EQ(log_lines().front(),
            "Test message sent to your own address " + me() + " (account: Konto glowne)");
  // An empty subject and an empty footer are accepted.
  r = post(api_test_send, {{"list_id", empty_subject}});
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(body_of(r)["to"], me());

  std::vector<std::string> inbox = settled_inbox(me(), kSenderPass);
  ASSERT_EQ(inbox.size(), 2u);
  std::map<std::string, std::string> by_subject;
  for (const std::string& m : inbox) by_subject[_read_headers(m).subject] = m;
  ASSERT_TRUE(by_subject.count("[PROBA] Oferta dla Przyklad sp. z o.o.")) << by_subject.size();
  ASSERT_TRUE(by_subject.count("[PROBA] Pellora - wiadomosc probna"));
  std::string text = _msg_text(by_subject["[PROBA] Oferta dla Przyklad sp. z o.o."]);
  EXPECT_NE(text.find("Dzien dobry Anna z miasta Amsterdam."), std::string::npos) << text;
  EXPECT_NE(text.find(kFooter), std::string::npos) << text;
  EXPECT_TRUE(std::regex_search(text, std::regex("PELLORA-WYPISZ%20PROBA-[0-9a-f]{8}\\b"))) << text;
  EXPECT_NE(_msg_text(by_subject["[PROBA] Pellora - wiadomosc probna"]).find("Tresc bez tematu."),
            std::string::npos);
  // Nothing went to the list's contacts and nothing was recorded as sent.
  EXPECT_TRUE(sent_rows().empty());
  EXPECT_EQ(contact_row(addr("biuro"))["status"], "pending");
  EXPECT_TRUE(settled_inbox(addr("biuro"), kPass).empty());
}

TEST_F(CampaignRoadTest, TestSendTurnsTheRotationAndReportsARefusedLogin) {
  save_sender("nadawca", "Pierwsze", kSenderPass);
  long long second = save_sender("drugi", "Drugie", kSenderPass);
  long long lid = import_list("Hurtownie", "GB", {{"biuro", "Hurtownia Alfa"}});
  set_template(lid, "Oferta", kBodyTpl, kFooter);
  std::vector<std::string> to;
  for (int i = 0; i < 3; ++i) {
    Reply r = post(api_test_send, {{"list_id", lid}});
    ASSERT_EQ(r.status, 200) << r.body;
    to.push_back(body_of(r)["to"]);
  }
  EXPECT_EQ(to, (std::vector<std::string>{me(), addr("drugi"), me()}));
  EXPECT_EQ(settled_inbox(addr("drugi"), kSenderPass).size(), 1u);

  // The list's own account, whose password the server refuses.
  ASSERT_EQ(post(api_account_save, {{"id", second},
                                    {"label", "Drugie"},
                                    {"smtp_host", "127.0.0.1"},
                                    {"smtp_port", std::to_string(peers_->smtp_starttls_port())},
                                    {"smtp_user", addr("drugi")},
                                    {"smtp_pass", "zle-haslo"},
                                    {"active", true}})
                .status,
            200);
  ASSERT_EQ(
      call(api_list_account, json{{"account_id", second}}.dump(), {std::to_string(lid)}).status,
      200);
  clear_log();
  Reply r = post(api_test_send, {{"list_id", lid}});
  EXPECT_EQ(r.status, 400);
  json b = body_of(r);
  EXPECT_EQ(b["ok"], false);
  EXPECT_NE(b["error"].get<std::string>().find("535"), std::string::npos) << b.dump();
  EXPECT_EQ(count_lines("Test message sent"), 0);
  EXPECT_EQ(settled_inbox(addr("drugi"), kSenderPass).size(), 1u);  // still only the first
}

}  // namespace
}  // namespace pellora
