// The preview and sample routes through their handlers, on a real database file.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "harness/db_fixture.h"
#include "writing/body.h"
#include "writing/body_internal.h"

namespace pellora {
namespace {

// Sends requests to the preview and sample handlers and checks the JSON they answer. The preview
// tests pass templates and look at the filled texts and the unsubscribe line. The sample tests
// share a fixture that seeds two lists with contacts, and a recorder that stands in for the AI
// service and the page reader, so a test can check both the answer and what was asked outside. A
// helper turns a thrown HttpError into its reply, so refusals are checked the same way as answers.
class PreviewRoute : public test::DbTest {};

// The request names no contact values and no market, so the placeholders take the example contact
// and the unsubscribe text is English. The test stores no address either, and the mailto link then
// shows an example one.
TEST_F(PreviewRoute, FillsTheExampleContactAndBuildsTheUnsubscribeText) {
  json r = body_of(call(api_preview,
                        R"js({"subject_tpl": "Oferta dla {{firma}}",
                            "body_tpl": "Dzien dobry {{imie}} z {{miasto}} ({{branza}}, {{strona}})",
                            "footer": "Firma Sp. z o.o., ul. Prosta 1"})js"));
  EXPECT_EQ(r["subject"], "Oferta dla Nazwa firmy");
  EXPECT_EQ(r["body"], "Dzien dobry Anna z Miasto (Branza, www.przyklad.pl)");
  EXPECT_EQ(r["footer"], "Firma Sp. z o.o., ul. Prosta 1");
  // Spaces in the subject and body of the link are percent-encoded as %20, since a mailto URL
  // cannot hold raw spaces.
  EXPECT_EQ(r["unsub"],
            "Don't want more messages? Unsubscribe: "
            "mailto:twoj.adres@przyklad.pl?subject=PELLORA-WYPISZ%20PRZYKLAD"
            "&body=Please%20remove%20my%20address%20from%20your%20list.");
}

// Here contact_name fills {{name}} and sector fills {{industry}}, so the English placeholder names
// work as well as the Polish ones used above.
TEST_F(PreviewRoute, GivenValuesWinAndTheMarketPicksTheLanguage) {
  save_settings({{"smtp_user", "nadawca@firma.pl"}});
  json r = body_of(call(api_preview, R"({"company": "Acme", "contact_name": "Jan",
                                         "city": "Lodz", "sector": "IT", "website": "acme.pl",
                                         "subject_tpl": "{{company}}/{{name}}",
                                         "body_tpl": "{{city}} {{industry}} {{website}}",
                                         "market": "PL"})"));
  EXPECT_EQ(r["subject"], "Acme/Jan");
  EXPECT_EQ(r["body"], "Lodz IT acme.pl");
  // A request without a footer gets an empty string back, not null.
  EXPECT_EQ(r["footer"], "");
  EXPECT_EQ(r["unsub"],
            "Nie chcesz wiecej wiadomosci? Wypisz sie: "
            "mailto:nadawca@firma.pl?subject=PELLORA-WYPISZ%20PRZYKLAD"
            "&body=Prosze%20o%20usuniecie%20mojego%20adresu%20z%20listy.");

  // The reply address of the settings comes before the login.
  save_settings({{"reply_to", "odpowiedzi@firma.pl"}});
  r = body_of(call(api_preview, R"({"market": "DE"})"));
  EXPECT_EQ(r["unsub"],
            "Keine weiteren Nachrichten? Abmelden: "
            "mailto:odpowiedzi@firma.pl?subject=PELLORA-WYPISZ%20PRZYKLAD"
            "&body=Bitte%20entfernen%20Sie%20meine%20Adresse%20von%20Ihrer%20Liste.");
}

TEST_F(PreviewRoute, BodiesThatAreNotAnObject) {
  struct Case {
    std::string body;
    int status;
  };
  // An empty body and a JSON null count as a request without fields and give empty texts. Broken
  // JSON and a JSON array are refused with 400.
  const Case cases[] = {{"", 200}, {"null", 200}, {"not json", 400}, {"[1, 2]", 400}};
  for (const Case& c : cases) {
    Reply r = call(api_preview, c.body);
    EXPECT_EQ(r.status, c.status) << c.body;
    if (c.status == 200) {
      EXPECT_EQ(body_of(r)["subject"], "") << c.body;
      EXPECT_EQ(body_of(r)["body"], "") << c.body;
    }
  }
}

// The outside parties of a sample: every call is recorded, the service answers with a fixed text.
struct Recorder {
  // The first three grow together, one entry per AI call, so the same index in each belongs to the
  // same call. The urls grow separately, one per page read.
  std::vector<std::string> codes, keys, prompts, urls;
  GenerationDeps deps() {
    // The callables capture this, so the recorder must outlive the returned deps.
    GenerationDeps d;
    d.call_ai = [this](const std::string& code, const std::string& key, const std::string& p) {
      codes.push_back(code);
      keys.push_back(key);
      prompts.push_back(p);
      // The text ends in a sign-off on purpose: the route must cut it and keep just "Wygenerowany
      // tekst."
      return Result<AiReply>(AiReply{"Wygenerowany tekst.\n\nPozdrawiam,\nJan", {}});
    };
    d.fetch_page = [this](const std::string& url) {
      urls.push_back(url);
      // No text but a reason, so each page read fails and the route has to go on without the page.
      return PageText{std::nullopt, std::string("adres lokalny")};
    };
    // A clock that stands still makes the measured time zero.
    d.seconds_now = [] { return 5.0; };
    return d;
  }
};

class SampleRoute : public test::DbTest {
 protected:
  void SetUp() override {
    // The base setup has to come first, because the next line already opens the database.
    DbTest::SetUp();
    Db conn = db();
    // The list asks for the website, leaves the style NULL to reach the default, and sets a length
    // of 200 that differs from the default of 120.
    conn.run(
        "INSERT INTO lists (name, market, created, subject_tpl, body_tpl, read_website, "
        "ai_style, ai_length) VALUES ('Piekarnie', 'PL', '2026-01-01T00:00:00+00:00', "
        "'Oferta dla {{firma}}', 'Dzien dobry {{imie}}', 1, NULL, 200)");
    // The id must be read before the next insert on this connection replaces it.
    lid_ = conn.last_insert_id();
    conn.run(
        "INSERT INTO lists (name, market, created) VALUES ('Inna', 'GB', "
        "'2026-01-01T00:00:00+00:00')");
    other_lid_ = conn.last_insert_id();
    // The sent contact goes in before the pending ones. A route that took the first row whatever
    // its status would answer with this one and fail the test of the default choice.
    sent_id_ = add(conn, lid_, "Wyslana", "sent");
    first_pending_ = add(conn, lid_, "Pierwsza", "pending");
    add(conn, lid_, "Druga", "pending");
    foreign_ = add(conn, other_lid_, "Obca", "pending");
  }

  static long long add(Db& conn, long long lid, const std::string& company,
                       const std::string& status) {
    conn.run(
        "INSERT INTO contacts (list_id, company, contact_name, email, website, status, token) "
        "VALUES (?1, ?2, 'Ola', ?3, ?4, ?5, 'abcdef012345')",
        lid, company, company + "@example.com", "https://" + company + ".example", status);
    return conn.last_insert_id();
  }

  // Calls the inner handler directly, because that is where the recorder's deps can be passed in.
  // The list id therefore has to be put into path_params by hand.
  Reply sample(const std::string& body, long long lid) {
    Request req;
    req.method = "POST";
    req.body = body;
    req.path_params = {std::to_string(lid)};
    try {
      return _list_sample(req, rec_.deps());
    } catch (const HttpError& e) {
      return e.reply;
    }
  }

  // Every row of the tables a sample could touch, to prove it touched none.
  static json snapshot() {
    Db conn = db();
    json all;
    // SQL cannot bind a table name as a parameter, so the query text is put together from these
    // fixed names.
    for (const char* table : {"lists", "contacts", "sent", "settings", "accounts"}) {
      json rows = json::array();
      // The fixed row order lets two snapshots of unchanged tables compare equal.
      for (json& row : conn.query(std::string("SELECT * FROM ") + table + " ORDER BY rowid"))
        rows.push_back(std::move(row));
      all[table] = std::move(rows);
    }
    return all;
  }

  // GoogleTest builds a new fixture object for each test, so the recorder starts empty, but it
  // keeps adding up over several sample calls within one test.
  Recorder rec_;
  long long lid_ = 0, other_lid_ = 0, sent_id_ = 0, first_pending_ = 0, foreign_ = 0;
};

TEST_F(SampleRoute, FirstPendingContactWithTheListsSettingsAndNoWrite) {
  save_settings({{"api_key", "sk-test-123"}, {"ai_provider", "openai"}});
  // Taken after save_settings, whose own write would otherwise show up as a difference.
  const json before = snapshot();
  Reply r = sample("", lid_);
  ASSERT_EQ(r.status, 200) << r.body;
  json j = body_of(r);
  EXPECT_EQ(j["ok"], true);
  EXPECT_EQ(j["contact_id"], first_pending_);
  EXPECT_EQ(j["subject"], "Oferta dla Pierwsza");
  EXPECT_EQ(j["body"], "Wygenerowany tekst.");
  // The failed page read appears as a note, while the outcome below is still OK because the AI
  // call itself succeeded.
  EXPECT_EQ(j["note"], "INFO_STRONA: adres lokalny");
  EXPECT_EQ(j["diag"]["provider"], "openai");
  EXPECT_EQ(j["diag"]["outcome"], "OK");
  EXPECT_EQ(j["diag"]["ai_called"], true);
  EXPECT_EQ(j["diag"]["page_requested"], true);
  EXPECT_EQ(j["diag"]["page_note"], "adres lokalny");
  // Counted after the sign-off is cut: 12 letters, a space and "tekst." with 6 characters make 19.
  EXPECT_EQ(j["diag"]["chars"], 19);

  // An assertion that stops the test, because the lines below index element 0.
  ASSERT_EQ(rec_.prompts.size(), 1u);
  EXPECT_EQ(rec_.keys[0], "sk-test-123");  // the stored key, in clear
  EXPECT_EQ(rec_.codes[0], "openai");
  ASSERT_EQ(rec_.urls.size(), 1u);
  EXPECT_EQ(rec_.urls[0], "https://Pierwsza.example");
  // The model reaches the prompt with its placeholder unfilled; the company is given separately in
  // the contact data.
  EXPECT_NE(rec_.prompts[0].find("---\nDzien dobry {{imie}}\n---\n"), std::string::npos);
  EXPECT_NE(rec_.prompts[0].find("- firma: Pierwsza\n"), std::string::npos);
  EXPECT_NE(rec_.prompts[0].find("RYNEK: Polska."), std::string::npos);
  EXPECT_NE(rec_.prompts[0].find("\n\nSTYL 80%: "), std::string::npos);  // NULL style
  EXPECT_NE(rec_.prompts[0].find("okolo 200 slow"), std::string::npos);

  EXPECT_EQ(snapshot(), before);
}

TEST_F(SampleRoute, ThePickedContactWhateverItsStatus) {
  save_settings({{"api_key", "sk-test-123"}});
  json j = body_of(sample(R"({"contact_id": )" + std::to_string(sent_id_) + "}", lid_));
  EXPECT_EQ(j["contact_id"], sent_id_);
  EXPECT_EQ(j["subject"], "Oferta dla Wyslana");
  // The same id as a JSON string of digits is accepted too.
  j = body_of(sample(R"({"contact_id": ")" + std::to_string(sent_id_) + "\"}", lid_));
  EXPECT_EQ(j["contact_id"], sent_id_);
}

TEST_F(SampleRoute, NoKeyOrAnUnreadableKeyGivesTheFilledModelWithoutAnyCall) {
  // The first pass runs with no key stored, the second with a stored value that cannot be read.
  // Both must give the same answer.
  for (bool garbage : {false, true}) {
    if (garbage) {
      Db conn = db();
      conn.run(
          "INSERT OR REPLACE INTO settings (k, v) VALUES ('api_key', 'aesgcm:v1:bm90LXJlYWw=')");
      // The row was written by SQL and not through save_settings, so settings already held in
      // memory have to be dropped for the route to see it.
      invalidate_settings();
    }
    json j = body_of(sample("{}", lid_));
    EXPECT_EQ(j["ok"], true);
    EXPECT_EQ(j["body"], "Dzien dobry Ola");
    EXPECT_EQ(j["note"], "BRAK_KLUCZA");
    EXPECT_EQ(j["diag"]["outcome"], "brak klucza API");
    EXPECT_EQ(j["diag"]["ai_called"], false);
  }
  EXPECT_TRUE(rec_.prompts.empty());
  // The list asks for its website to be read, yet without a usable key the page is not fetched
  // either.
  EXPECT_TRUE(rec_.urls.empty());
}

TEST_F(SampleRoute, RefusedRequests) {
  {
    Db conn = db();
    // Leaves the other list without a pending contact, which the sample_no_pending case needs.
    conn.run("UPDATE contacts SET status = 'sent' WHERE list_id = ?1", other_lid_);
  }
  struct Case {
    std::string body;
    long long lid;
    std::string error;
    const char* kod;  // nullptr: a refusal without a code
  };
  // A contact of another list gets the same error as an id that does not exist. An id of 1.5 is
  // refused as malformed and not rounded to a whole number.
  const Case cases[] = {
      {"{}", 9999, "No such list.", "no_such_list"},
      {R"({"contact_id": )" + std::to_string(foreign_) + "}", lid_,
       "Nie ma takiego kontaktu na tej liscie.", "sample_no_such_contact"},
      {R"({"contact_id": 123456})", lid_, "Nie ma takiego kontaktu na tej liscie.",
       "sample_no_such_contact"},
      {R"({"contact_id": "abc"})", lid_, "Nieprawidlowy identyfikator kontaktu.",
       "sample_bad_contact_id"},
      {R"({"contact_id": 1.5})", lid_, "Nieprawidlowy identyfikator kontaktu.",
       "sample_bad_contact_id"},
      {"{}", other_lid_, "Na tej liscie nie ma oczekujacych kontaktow.", "sample_no_pending"},
      {"not json", lid_, "The request body is not valid JSON.", nullptr},
  };
  for (const Case& c : cases) {
    Reply r = sample(c.body, c.lid);
    EXPECT_EQ(r.status, 400) << c.body;
    EXPECT_EQ(body_of(r)["ok"], false) << c.body;
    EXPECT_EQ(body_of(r)["error"], c.error) << c.body;
    // value() gives null when the field is absent, so the case without a code expects null here.
    EXPECT_EQ(body_of(r).value("error_kod", json()), c.kod ? json(c.kod) : json()) << c.body;
  }
  EXPECT_TRUE(rec_.prompts.empty());
}

}  // namespace
}  // namespace pellora
