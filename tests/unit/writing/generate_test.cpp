// generate_body with its outside parties injected: every row of the failure table, what reaches
// the service and the page reader, and the diagnostics record.
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "writing/body.h"

namespace pellora {
namespace {

// Records what generation asked of the outside parties and answers as told.
struct FakeParties {
  // Tests replace this to choose how the call ends; by default it succeeds with a short text that
  // has no sign-off to cut.
  std::function<Result<AiReply>()> answer = [] { return Result<AiReply>(AiReply{"Tekst.", {}}); };
  // The first member is the text that was read, the second the reason when there is none.
  PageText page{std::string("Tresc strony firmy."), std::nullopt};
  // Readings for the start and the end of a call. Their difference of 1.234 is expected as 1.23
  // seconds, rounded to two decimals.
  std::vector<double> clock = {100.0, 101.234};

  std::vector<std::string> codes, keys, prompts, urls;
  size_t ticks = 0;

  // The callables capture this and look at answer, page and clock when they are called. A test may
  // change those after deps(), but the object must live until generate_body returns.
  GenerationDeps deps() {
    GenerationDeps d;
    d.call_ai = [this](const std::string& code, const std::string& key, const std::string& p) {
      codes.push_back(code);
      keys.push_back(key);
      prompts.push_back(p);
      return answer();
    };
    d.fetch_page = [this](const std::string& url) {
      urls.push_back(url);
      return page;
    };
    // Once the readings run out the last one is repeated, so a third call gives 101.234 again and
    // does not index past the end.
    d.seconds_now = [this] { return clock[std::min(ticks++, clock.size() - 1)]; };
    return d;
  }
};

const json kContact = {{"company", "Acme"},
                       {"contact_name", "Anna"},
                       {"city", "Gdansk"},
                       {"sector", "Logistyka"},
                       {"website", "https://acme.example"}};
// Kept next to its filled form: with kContact, {{imie}} becomes Anna and {{firma}} becomes Acme. A
// change to the template or the contact has to be carried over to kFilled, which the fallback
// tests compare against.
const std::string kTpl = "Dzien dobry {{imie}} z {{firma}}.";
const std::string kFilled = "Dzien dobry Anna z Acme.";

// The missing key is noticed before any page is read, so no outside party is asked, although
// reading the website is switched on.
TEST(GenerateBody, NoKeyUsesTheFilledModelAndReadsNoPage) {
  FakeParties f;
  Generation g = generate_body("", kTpl, kContact, "PL", "openai", true, 80, 120, f.deps());
  EXPECT_EQ(g.body, kFilled);
  EXPECT_EQ(g.note, "BRAK_KLUCZA");
  EXPECT_TRUE(f.urls.empty());
  EXPECT_TRUE(f.prompts.empty());
  EXPECT_EQ(g.diag.outcome, "brak klucza API");
  EXPECT_FALSE(g.diag.ai_called);
  // Records what the caller asked for, while page_read below records what happened.
  EXPECT_TRUE(g.diag.page_requested);
  EXPECT_FALSE(g.diag.page_read);
  EXPECT_EQ(g.diag.page_note, "");
  EXPECT_EQ(g.diag.provider, "openai");
  // With no call made there is nothing to time, so the duration stays zero.
  EXPECT_EQ(g.diag.seconds, 0.0);
}

TEST(GenerateBody, FailuresFallBackToTheFilledModelWithTheirNote) {
  struct Case {
    const char* name;
    std::function<Result<AiReply>()> answer;
    std::string note;
    std::string outcome;
  };
  // A call can fail in three ways: a reply that carries an error text, a Result that is an error,
  // or an exception. The first keeps its text as the note and gets the outcome prefix "blad: ".
  // The other two share the connection prefix in the note and "wyjatek: " in the outcome. The
  // percent sign in the last message must come through unchanged.
  const Case cases[] = {
      {"service error text",
       [] {
         return Result<AiReply>(AiReply{std::nullopt, std::string("API 401: invalid key")});
       },
       "API 401: invalid key", "blad: API 401: invalid key"},
      {"transport failure", [] { return Result<AiReply>::Error("Timeout was reached"); },
       "Blad polaczenia z API: Timeout was reached", "wyjatek: Timeout was reached"},
      {"reply not JSON", [] { return Result<AiReply>::Error("odpowiedz nie jest JSON"); },
       "Blad polaczenia z API: odpowiedz nie jest JSON", "wyjatek: odpowiedz nie jest JSON"},
      {"client raised",
       []() -> Result<AiReply> { throw std::runtime_error("polaczenie zerwane 100%"); },
       "Blad polaczenia z API: polaczenie zerwane 100%", "wyjatek: polaczenie zerwane 100%"},
  };
  for (const Case& c : cases) {
    // A new object per case, so that the clock starts again at its first reading.
    FakeParties f;
    f.answer = c.answer;
    Generation g =
        generate_body("sk-1", kTpl, kContact, "PL", "anthropic", false, 80, 120, f.deps());
    EXPECT_EQ(g.body, kFilled) << c.name;
    EXPECT_EQ(g.note, c.note) << c.name;
    EXPECT_EQ(g.diag.outcome, c.outcome) << c.name;
    EXPECT_TRUE(g.diag.ai_called) << c.name;
    EXPECT_DOUBLE_EQ(g.diag.seconds, 1.23) << c.name;  // measured whatever the result
    // The filled model is returned as the body, but its length is not counted, since chars
    // measures the text of the AI.
    EXPECT_EQ(g.diag.chars, 0) << c.name;
  }
}

TEST(GenerateBody, SuccessStripsTheSignoffAndKeepsTokensOfTheAnswer) {
  FakeParties f;
  f.answer = [] {
    // The answer holds a placeholder that the contact could fill. It must stay as it is, because
    // filling is for the model used as a fallback and not for generated text.
    return Result<AiReply>(AiReply{"Zażółć {{firma}}.\n\nPozdrawiam serdecznie,\nJan", {}});
  };
  Generation g = generate_body("sk-1", kTpl, kContact, "DE", "google", false, 80, 120, f.deps());
  EXPECT_EQ(g.body, "Zażółć {{firma}}.");
  EXPECT_EQ(g.note, std::nullopt);
  EXPECT_EQ(g.diag.outcome, "OK");
  // The 6 letters of the first word, a space, 9 for {{firma}} and the full stop make 17. In UTF-8
  // the same text takes 21 bytes.
  EXPECT_EQ(g.diag.chars, 17);  // characters, not bytes
  EXPECT_TRUE(f.urls.empty());
  // Stops the test if no call was made, because the checks below read element 0.
  ASSERT_EQ(f.prompts.size(), 1u);
  EXPECT_EQ(f.codes[0], "google");
  EXPECT_EQ(f.keys[0], "sk-1");
  // The model goes in as stored; the recipient's data has its own section.
  EXPECT_NE(f.prompts[0].find("---\n" + kTpl + "\n---\n"), std::string::npos);
  EXPECT_NE(f.prompts[0].find("RYNEK: Niemcy."), std::string::npos);
  // With website reading off, the prompt leaves out the whole page section and does not show an
  // empty one.
  EXPECT_EQ(f.prompts[0].find("TRESC ZE STRONY"), std::string::npos);
}

TEST(GenerateBody, WebsiteReadGoesIntoThePrompt) {
  FakeParties f;
  f.page = PageText{std::string("Spedycja morska, łódź i żuraw."), std::nullopt};
  Generation g = generate_body("sk-1", kTpl, kContact, "PL", "anthropic", true, 80, 120, f.deps());
  ASSERT_EQ(f.urls.size(), 1u);
  EXPECT_EQ(f.urls[0], "https://acme.example");
  EXPECT_EQ(g.note, std::nullopt);
  EXPECT_TRUE(g.diag.page_requested);
  EXPECT_TRUE(g.diag.page_read);
  // Characters again: four of the Polish letters take two bytes each, which a byte count would add
  // to the 30.
  EXPECT_EQ(g.diag.page_chars, 30);
  EXPECT_EQ(g.diag.page_note, "");
  ASSERT_EQ(f.prompts.size(), 1u);
  // The page text stands between its own "---" lines after the heading, apart from the model.
  EXPECT_NE(
      f.prompts[0].find("(odczytana automatycznie):\n---\nSpedycja morska, łódź i żuraw.\n---\n"),
      std::string::npos);
}

TEST(GenerateBody, WebsiteNotReadIsAnInformationNotAnError) {
  struct Case {
    PageText page;
    std::string page_note, code;
    json params;
  };
  const json status = {{"status", 404}};
  // A reason from the reader is kept with its code and parameters; a reason without a code leaves
  // the code empty. When there is no reason, the note falls back to "nie odczytano" with the code
  // page_not_read. An empty text counts as not read, just like a missing one.
  const Case cases[] = {
      {PageText{std::nullopt, std::string("strona zwrocila blad 404"), "page_http_error", status},
       "strona zwrocila blad 404", "page_http_error", status},
      {PageText{std::nullopt, std::string("adres w sieci prywatnej")}, "adres w sieci prywatnej",
       "", json::object()},
      {PageText{std::nullopt, std::nullopt}, "nie odczytano", "page_not_read", json::object()},
      {PageText{std::string(""), std::nullopt}, "nie odczytano", "page_not_read", json::object()},
  };
  for (const Case& c : cases) {
    FakeParties f;
    f.page = c.page;
    // A copy, because the shared contact is const and other tests need its website.
    json no_site = kContact;
    no_site.erase("website");
    Generation g = generate_body("sk-1", kTpl, no_site, "PL", "anthropic", true, 80, 120, f.deps());
    ASSERT_EQ(f.urls.size(), 1u);
    EXPECT_EQ(f.urls[0], "");  // an absent website is read as an empty address
    // The AI is still called after the failed page read and its answer is used, so only the note
    // tells of the page.
    EXPECT_EQ(g.body, "Tekst.");
    EXPECT_EQ(g.note, "INFO_STRONA: " + c.page_note);
    EXPECT_EQ(g.diag.outcome, "OK");
    EXPECT_FALSE(g.diag.page_read);
    EXPECT_EQ(g.diag.page_note, c.page_note);
    EXPECT_EQ(g.diag.page_note_code, c.code);
    EXPECT_EQ(g.diag.page_note_param, c.params);
    EXPECT_EQ(f.prompts[0].find("TRESC ZE STRONY"), std::string::npos);
  }
}

// A failed call's note keeps its text; our own fixed words carry a code (and the inner reason its
// own), a server's own words none.
TEST(GenerateBody, FailedCallNotesCarryTheCodesOfOurOwnWords) {
  // In params, failure holds the words of the error, and failure_kod is present when those words
  // have a code of their own.
  struct Case {
    Result<AiReply> answer;
    std::string note, code;
    json params;
  };
  // The two fixed Polish connection messages get an inner code, while "Couldn't connect to server"
  // has just the outer one. For the empty reply, the part in parentheses becomes the detail
  // parameter. The API 401 text has neither code nor parameters.
  const Case cases[] = {
      {Result<AiReply>::Error("brak odpowiedzi serwera"),
       "Blad polaczenia z API: brak odpowiedzi serwera",
       "ai_note_connection",
       {{"failure", "brak odpowiedzi serwera"}, {"failure_kod", "ai_note_no_reply"}}},
      {Result<AiReply>::Error("odpowiedz serwera nie jest w formacie JSON"),
       "Blad polaczenia z API: odpowiedz serwera nie jest w formacie JSON",
       "ai_note_connection",
       {{"failure", "odpowiedz serwera nie jest w formacie JSON"},
        {"failure_kod", "ai_note_not_json"}}},
      {Result<AiReply>::Error("Couldn't connect to server"),
       "Blad polaczenia z API: Couldn't connect to server",
       "ai_note_connection",
       {{"failure", "Couldn't connect to server"}}},
      {Result<AiReply>(AiReply{std::nullopt, std::string("AI zwrocilo pusta odpowiedz "
                                                         "(stop_reason=max_tokens)")}),
       "AI zwrocilo pusta odpowiedz (stop_reason=max_tokens)",
       "ai_note_empty_reply",
       {{"detail", "stop_reason=max_tokens"}}},
      {Result<AiReply>(AiReply{std::nullopt, std::string("API 401: invalid x-api-key")}),
       "API 401: invalid x-api-key", "", json::object()},
  };
  for (const Case& c : cases) {
    FakeParties f;
    // Captures the loop variable by reference, which holds because generate_body calls it within
    // the same pass.
    f.answer = [&] { return c.answer; };
    Generation g =
        generate_body("sk-1", kTpl, kContact, "PL", "anthropic", false, 80, 120, f.deps());
    EXPECT_EQ(g.note, c.note);
    EXPECT_EQ(g.note_code, c.code) << c.note;
    EXPECT_EQ(g.note_param, c.params) << c.note;
    EXPECT_EQ(g.body, kFilled);
  }
}

TEST(GenerateBody, FailedCallAfterAFailedPageKeepsTheCallsNote) {
  FakeParties f;
  f.page = PageText{std::nullopt, std::string("przekroczono czas")};
  f.answer = [] { return Result<AiReply>(AiReply{std::nullopt, std::string("API 500: x")}); };
  Generation g = generate_body("sk-1", kTpl, kContact, "PL", "anthropic", true, 80, 120, f.deps());
  // There is one note for two failures. The failed call takes it, since it explains why the body
  // is the filled model, and the page's reason is still found in the diagnostics below.
  EXPECT_EQ(g.note, "API 500: x");
  EXPECT_EQ(g.body, kFilled);
  EXPECT_EQ(g.diag.page_note, "przekroczono czas");
}

TEST(GenerateBody, EmptyOrZeroStyleAndLengthMeanTheDefaults) {
  struct Case {
    std::optional<long long> style, length;
    std::string style_prefix, length_text;
  };
  // A style is moved to a step that has its own text: 85 gives 80%, 45 gives 40% and 95 goes up to
  // 100%. The length is used as given, so 77 stays 77. Zero counts as not set for both.
  const Case cases[] = {
      {std::nullopt, std::nullopt, "STYL 80%: ", "okolo 120 slow"},
      {0, 0, "STYL 80%: ", "okolo 120 slow"},
      {85, 300, "STYL 80%: ", "okolo 300 slow"},
      {95, 40, "STYL 100%: ", "okolo 40 slow"},
      {45, 77, "STYL 40%: ", "okolo 77 slow"},
  };
  for (const Case& c : cases) {
    FakeParties f;
    generate_body("sk-1", kTpl, kContact, "PL", "anthropic", false, c.style, c.length, f.deps());
    ASSERT_EQ(f.prompts.size(), 1u);
    // The blank line in front pins the match to the start of the style paragraph.
    EXPECT_NE(f.prompts[0].find("\n\n" + c.style_prefix), std::string::npos) << c.style_prefix;
    EXPECT_NE(f.prompts[0].find(c.length_text), std::string::npos) << c.length_text;
  }
}

// An unknown provider code is neither refused nor replaced here; it goes on to call_ai, which has
// to deal with it.
TEST(GenerateBody, ProviderIsRecordedAndPassedAsGiven) {
  FakeParties f;
  Generation g = generate_body("sk-1", kTpl, kContact, "PL", "nieznany", false, 80, 120, f.deps());
  EXPECT_EQ(g.diag.provider, "nieznany");
  ASSERT_EQ(f.codes.size(), 1u);
  EXPECT_EQ(f.codes[0], "nieznany");
}

TEST(GenerationDiag, JsonFormCarriesEveryField) {
  GenerationDiag d;
  d.ai_called = true;
  d.provider = "openai";
  d.seconds = 2.35;
  d.chars = 412;
  d.outcome = "OK";
  d.page_requested = true;
  d.page_read = false;
  d.page_chars = 0;
  d.page_note = "adres lokalny";
  // The expected keys are in alphabetical order, as the json type sorts them, and not in the order
  // of the assignments above. The page note's code and parameters are left unset here and do not
  // appear in the output.
  EXPECT_EQ(diag_json(d).dump(),
            "{\"ai_called\":true,\"chars\":412,\"outcome\":\"OK\",\"page_chars\":0,"
            "\"page_note\":\"adres lokalny\",\"page_read\":false,\"page_requested\":true,"
            "\"provider\":\"openai\",\"seconds\":2.35}");
}

}  // namespace
}  // namespace pellora
