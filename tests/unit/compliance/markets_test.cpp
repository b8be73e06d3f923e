/*
 * Pins the market catalogue and everything computed from it: the parallel tables of names, rules,
 * details, dates and coordinates, the per-language JSON views, and the age and disclaimer of the
 * rules. A reference copy of the short columns is compared with the tables index by index, so row
 * order is part of the contract. Longer guidance is checked by exact text for a few markets and by
 * length, uniqueness, spelling and required fragments for the rest. Age tests pass a fixed clock,
 * which keeps the results independent of the day they run.
 */
#include "compliance/markets.h"

#include <gtest/gtest.h>

#include <iterator>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "compliance/supervision.h"
#include "core/text.h"

namespace pellora {
namespace {

// The published catalogue, row by row: the short columns every consumer relies on.
struct RefRow {
  const char* code;
  const char* name_pl;
  const char* name_en;
  const char* lang;
  const char* status;
  // True means that only role addresses may be written to; false lets named addresses through as
  // well.
  bool role_only;
  const char* law;
  // Text rather than a number, because a row may give a year alone ("2003") or a year and month
  // ("2024-11").
  const char* effective;
  // Longitude comes before latitude, matching the first and second of the MARKET_GEO pair and the
  // order of the "geo" array in the JSON view.
  double lon;
  double lat;
};
// clang-format off
const RefRow kReference[] = {
    {"GB", "Wielka Brytania", "United Kingdom", "en", "go", false, "PECR 2003, reg. 22", "2003", -1.8, 52.6},
    {"FR", "Francja", "France", "fr", "go", false, "CPCE, art. L34-5", "2004", 2.4, 46.6},
    {"IE", "Irlandia", "Ireland", "en", "caution", false, "SI 336/2011, reg. 13", "2011", -8.1, 53.3},
    {"EE", "Estonia", "Estonia", "en", "caution", true, "Electronic Communications Act, § 103¹", "2005", 25.6, 58.7},
    {"FI", "Finlandia", "Finland", "en", "caution", true, "Act on El. Communications Services 917/2014, §§ 200, 202", "2015", 27.0, 64.5},
    {"NO", "Norwegia", "Norway", "en", "caution", true, "Marketing Control Act (2009), § 15", "2009", 9.5, 61.5},
    {"PT", "Portugalia", "Portugal", "pt", "caution", true, "Lei 41/2004, art. 13", "2004", -8.2, 39.7},
    {"SK", "Slowacja", "Slovakia", "en", "stop", true, "Act 452/2021 Coll., § 116", "2022", 19.5, 48.7},
    {"BE", "Belgia", "Belgium", "nl", "caution", true, "Code de droit economique, art. XII.13", "2014", 4.6, 50.6},
    {"NL", "Holandia", "Netherlands", "nl", "stop", true, "Telecommunicatiewet, art. 11.7", "2004", 5.4, 52.2},
    {"PL", "Polska", "Poland", "pl", "stop", true, "Prawo komunikacji elektronicznej, art. 398", "2024-11", 19.4, 52.1},
    {"DE", "Niemcy", "Germany", "de", "stop", true, "UWG, § 7(2)", "2009", 10.4, 51.2},
    {"AT", "Austria", "Austria", "de", "stop", true, "TKG 2021, § 174", "2021", 14.5, 47.6},
    {"CH", "Szwajcaria", "Switzerland", "de", "stop", true, "UWG, art. 3 ust. 1 lit. o", "2007", 8.2, 46.8},
    {"ES", "Hiszpania", "Spain", "es", "stop", true, "LSSI 34/2002, art. 21", "2002", -3.7, 40.3},
    {"IT", "Wlochy", "Italy", "it", "stop", true, "Codice Privacy, art. 130", "2004", 12.5, 42.8},
    {"DK", "Dania", "Denmark", "en", "stop", true, "Markedsforingsloven, § 10", "2017", 10.2, 56.1},
    {"CZ", "Czechy", "Czechia", "en", "stop", true, "zakon 480/2004 Sb., § 7", "2004", 15.5, 49.8},
    {"LU", "Luksemburg", "Luxembourg", "fr", "stop", true, "Loi du 30 mai 2005", "2005", 6.1, 49.8},
    {"SE", "Szwecja", "Sweden", "sv", "stop", true, "Marknadsforingslagen 2008:486, § 19", "2008", 15.6, 62.0},
    {"HU", "Wegry", "Hungary", "en", "stop", true, "2008. evi XLVIII. tv., § 6", "2008", 19.4, 47.2},
    {"SI", "Slowenia", "Slovenia", "en", "stop", true, "ZEKom-2 (Ur. l. 130/22), art. 226", "2022", 14.8, 46.1},
    {"HR", "Chorwacja", "Croatia", "en", "stop", true, "Zakon o el. komunikacijama (NN 76/2022), art. 50", "2022", 15.9, 45.2},
    {"LV", "Lotwa", "Latvia", "en", "stop", true, "Informacijas sabiedribas pakalpojumu likums, § 9", "2004", 24.7, 56.9},
    {"RO", "Rumunia", "Romania", "en", "stop", true, "Legea 506/2004 + RODO", "2004", 25.0, 45.9},
    {"US", "USA", "United States", "en", "go", false, "CAN-SPAM Act 2003", "2003", -98.0, 39.5},
    {"CN", "Chiny", "China", "en", "stop", true, "PIPL 2021 + przepisy MIIT o e-mailu", "2021", 104.0, 35.0},
    {"JP", "Japonia", "Japan", "en", "stop", true, "Ustawa antyspamowa (2008) + ASCT", "2008", 138.3, 37.0},
    {"IN", "Indie", "India", "en", "caution", true, "DPDP Act 2023 (wdrazany etapami)", "2023", 79.0, 22.0},
    {"CA", "Kanada", "Canada", "en", "stop", true, "CASL 2014", "2014", -106.0, 56.0},
    {"BR", "Brazylia", "Brazil", "en", "caution", false, "LGPD 2020", "2020", -51.0, -10.0},
    {"KR", "Korea Poludniowa", "South Korea", "en", "stop", true, "Network Act", "2014", 127.8, 36.5},
    {"AU", "Australia", "Australia", "en", "caution", true, "Spam Act 2003", "2003", 134.0, -25.0},
    {"MX", "Meksyk", "Mexico", "en", "stop", true, "Federalna ustawa o ochronie danych (2025)", "2025", -102.0, 23.5},
    {"TR", "Turcja", "Turkey", "en", "caution", true, "Ustawa 6563/2015 + IYS", "2015", 35.0, 39.0},
    {"ID", "Indonezja", "Indonesia", "en", "stop", true, "PDP Law 2022", "2022", 118.0, -2.0},
    {"SA", "Arabia Saudyjska", "Saudi Arabia", "en", "stop", true, "PDPL 2023", "2023", 45.0, 24.0},
    {"TW", "Tajwan", "Taiwan", "en", "caution", false, "Personal Data Protection Act", "2012", 121.0, 23.7},
    {"AR", "Argentyna", "Argentina", "en", "caution", false, "Ley 25.326 (art. 27)", "2000", -64.0, -34.0},
    {"IL", "Izrael", "Israel", "en", "stop", true, "Communications Law, popr. 40 (2008)", "2008", 34.9, 31.4},
    {"SG", "Singapur", "Singapore", "en", "stop", true, "Spam Control Act 2007 + PDPA", "2007", 103.8, 1.35},
    {"TH", "Tajlandia", "Thailand", "en", "stop", true, "PDPA (obowiazuje od 2022)", "2022", 101.0, 15.0},
    {"AE", "ZEA", "United Arab Emirates", "en", "stop", true, "Federal Decree-Law 45/2021 (PDPL)", "2021", 54.0, 24.0},
    {"VN", "Wietnam", "Vietnam", "en", "stop", true, "Dekret 91/2020 + PDPD 2023", "2020", 106.0, 16.2},
    {"PH", "Filipiny", "Philippines", "en", "stop", true, "Data Privacy Act 2012", "2012", 122.0, 12.0},
    {"MY", "Malezja", "Malaysia", "en", "caution", false, "PDPA 2010", "2010", 102.0, 4.2},
    {"CO", "Kolumbia", "Colombia", "en", "stop", true, "Ley 1581/2012 + Ley 2300/2023", "2012", -73.0, 4.5},
    {"ZA", "RPA", "South Africa", "en", "stop", true, "POPIA § 69 (od 2021)", "2021", 25.0, -29.0},
    {"EG", "Egipt", "Egypt", "en", "stop", true, "Data Protection Law 151/2020", "2020", 30.0, 26.5},
    {"PK", "Pakistan", "Pakistan", "en", "caution", false, "PECA 2016 + przepisy PTA", "2016", 69.5, 30.0},
    {"KZ", "Kazachstan", "Kazakhstan", "en", "stop", true, "Ustawa o danych osobowych + Ustawa o reklamie", "2013", 67.0, 48.0},
    {"HK", "Hongkong", "Hong Kong", "en", "stop", true, "PDPO (poprawki o marketingu, 2013)", "2013", 114.1, 22.3},
    {"CL", "Chile", "Chile", "en", "caution", false, "Ley 19.496 art. 28B + Ley 19.628", "2004", -71.0, -30.0},
};
// clang-format on

// Markets whose guidance texts are fixed word for word.
struct FixedTexts {
  const char* code;
  const char* rule_pl;
  const char* rule_en;
  const char* detail_pl;
  const char* detail_en;
};
// These strings are compared in full, so any edit to the catalogue wording, even of punctuation,
// has to be repeated here. The adjacent literals join without a separator, which is why each piece
// that continues carries its own trailing space.
const FixedTexts kFixed[] = {
    {"GB",
     "Opt-out. Firmy (sp. z o.o., LLP) poza wymogiem zgody wg PECR; jednoosobowa dzialalnosc "
     "traktowana jak osoba fizyczna.",
     "Opt-out. Corporate bodies (Ltd, LLP) are outside PECR's consent rule; sole traders are "
     "treated as individuals.",
     "PECR 2003 (reg. 22) wdraza dyrektywe e-privacy. Ograniczenia zgody dotycza wylacznie "
     "'individual subscribers' - osoby prawne (sp. z o.o., LLP) sa poza nimi, wiec do firmy wolno "
     "pisac bez zgody, byle podac nadawce i dzialajacy wypis. Adres imienny to nadal dane osobowe "
     "wg UK GDPR - potrzebna podstawa (uzasadniony interes) i respektowanie sprzeciwu. "
     "Jednoosobowa dzialalnosc / spolki osobowe: jak osoba fizyczna (opt-in). Egzekwuje ICO; od "
     "2025 kary do 17,5 mln GBP.",
     "PECR 2003 (reg. 22) implements the e-Privacy Directive. The consent restriction applies only "
     "to 'individual subscribers' - corporate bodies (Ltd, LLP) are outside it, so you may email a "
     "company without consent as long as you identify the sender and offer a working unsubscribe. "
     "A named address is still personal data under UK GDPR - you need a lawful basis (legitimate "
     "interest) and must honour objections. Sole traders / partnerships: treated as individuals "
     "(opt-in). Enforced by the ICO; since 2025 fines up to GBP 17.5m."},
    {"IE",
     "Opt-out do adresow firmowych (takze imiennych na domenie firmy), o ile tresc dotyczy "
     "dzialalnosci odbiorcy. Osoba fizyczna / dzialalnosc jednoosobowa: opt-in.",
     "Opt-out to business addresses (including named ones on the company domain) as long as the "
     "content relates to the recipient's business. Individuals / sole traders: opt-in.",
     "Reg. 13 SI 336/2011 (dyrektywa e-privacy). Do adresow, ktore w rozsadnej ocenie sluza celom "
     "handlowym - w tym imiennych na domenie firmy - wolno pisac w modelu opt-out, o ile tresc "
     "dotyczy wylacznie dzialalnosci odbiorcy i jest dzialajacy wypis. Osoby fizyczne i "
     "dzialalnosc jednoosobowa: opt-in. Egzekwuje DPC; kary do 250 tys. EUR z wyroku plus RODO.",
     "Reg. 13 of SI 336/2011 (the e-Privacy Directive). Addresses that reasonably appear to serve "
     "commercial purposes - including named ones on the company domain - may be emailed on an "
     "opt-out basis, provided the content relates solely to the recipient's business and there is "
     "a working unsubscribe. Individuals and sole traders: opt-in. Enforced by the DPC; fines up "
     "to EUR 250k on conviction, plus GDPR."},
    {"PL", "Opt-in. Brak wyjatku B2B i brak soft opt-in.",
     "Opt-in. No B2B carve-out and no soft opt-in.",
     "Art. 398 Prawa komunikacji elektronicznej (obowiazuje od 10.11.2024, zastapil art. 172 Prawa "
     "telekomunikacyjnego i art. 10 uśude). Zakazane jest uzywanie telekomunikacyjnych urzadzen "
     "koncowych i automatycznych systemow wywolujacych do przesylania niezamowionej informacji "
     "handlowej, w tym marketingu bezposredniego, bez uprzedniej zgody. Zgoda per kanal, "
     "dobrowolna, odwolywalna. Brak wyjatku B2B i brak soft opt-in - dotyczy tez firm i osob "
     "prawnych. Egzekwuje UKE/UODO.",
     "Art. 398 of the Electronic Communications Law (in force since 10 Nov 2024; it replaced art. "
     "172 of the Telecommunications Law and art. 10 of the e-services act). It is prohibited to "
     "use telecommunications terminal equipment and automated calling systems to send unsolicited "
     "commercial information, including direct marketing, without prior consent. Consent is per "
     "channel, freely given and revocable. There is no B2B carve-out and no soft opt-in - it "
     "covers companies and legal persons too. Enforced by UKE/UODO."},
};

// Used to leave these markets out of the diacritics check: the Polish detail text for PL contains
// "ś" and would fail it.
bool is_fixed(std::string_view code) {
  for (const FixedTexts& f : kFixed)
    if (code == f.code) return true;
  return false;
}

// A moment at noon UTC of a calendar day, seen with the given UTC offset.
FixedClock clock_at(int y, int m, int d, int hour = 12, int minute = 0, long offset = 0) {
  return FixedClock(static_cast<double>(unix_from_utc(y, m, d, hour, minute, 0)), offset);
}

TEST(MarketCatalogue, HoldsTheReferenceRowsInCatalogueOrder) {
  // Stops the test when the sizes differ, since the loop below indexes MARKETS() by positions of
  // the reference table and would otherwise run past the end of a shorter catalogue.
  ASSERT_EQ(MARKETS().size(), std::size(kReference));
  for (size_t i = 0; i < std::size(kReference); ++i) {
    const RefRow& r = kReference[i];
    const CodeEntry<Market>& e = MARKETS()[i];
    SCOPED_TRACE(r.code);
    EXPECT_EQ(e.code, r.code);
    EXPECT_EQ(e.value.name, r.name_pl);
    EXPECT_EQ(e.value.lang, r.lang);
    EXPECT_EQ(e.value.status, r.status);
    EXPECT_EQ(e.value.role_only, r.role_only);
    EXPECT_EQ(e.value.law, r.law);
  }
}

// The tables are separate but share one order, so entry i must describe the same market in each.
// Comparing codes by index catches a row inserted in one table and forgotten or misplaced in
// another, which a lookup by code would not notice.
TEST(MarketCatalogue, CompanionTablesFollowTheCatalogueOrder) {
  const size_t n = std::size(kReference);
  // All four sizes are asserted before the loop, because a single index walks every table.
  ASSERT_EQ(MARKETS_EN().size(), n);
  ASSERT_EQ(MARKET_META().size(), n);
  ASSERT_EQ(MARKET_GEO().size(), n);
  ASSERT_EQ(MARKET_DETAIL().size(), n);
  for (size_t i = 0; i < n; ++i) {
    const RefRow& r = kReference[i];
    SCOPED_TRACE(r.code);
    EXPECT_EQ(MARKETS_EN()[i].code, r.code);
    EXPECT_EQ(MARKETS_EN()[i].value.name, r.name_en);
    EXPECT_EQ(MARKET_META()[i].code, r.code);
    EXPECT_EQ(MARKET_META()[i].value.effective, r.effective);
    // The source is not a reference column: it has to equal the link built from the code, so a row
    // cannot carry the page of another country.
    EXPECT_EQ(MARKET_META()[i].value.source, market_source_link(r.code));
    EXPECT_EQ(MARKET_GEO()[i].code, r.code);
    EXPECT_DOUBLE_EQ(MARKET_GEO()[i].value.first, r.lon);
    EXPECT_DOUBLE_EQ(MARKET_GEO()[i].value.second, r.lat);
    EXPECT_EQ(MARKET_DETAIL()[i].code, r.code);
  }
}

TEST(MarketCatalogue, SourceLinkIsTheCountryPageOfThePublication) {
  EXPECT_EQ(RULES_SOURCE,
            "DLA Piper, \"Data Protection Laws of the World\" (Electronic marketing)");
  const std::string host(RULES_SOURCE_HOST);
  // Searching backwards from position 0 can only match at the very start, which makes this a
  // prefix test.
  EXPECT_EQ(host.rfind("https://", 0), 0u) << host;
  EXPECT_NE(host.back(), '/') << "the path would start with a double slash";
  // The link is the host followed by a path that begins with its own slash, and the market code
  // goes in unchanged as the last query value. The VN check then confirms that the stored links
  // have the same form.
  EXPECT_EQ(market_source_link("PL"), host + "/index.html?t=electronic-marketing&c=PL");
  EXPECT_EQ(find_code(MARKET_META(), "VN")->source,
            host + "/index.html?t=electronic-marketing&c=VN");
}

// Sorts the catalogue into totals and sets in one pass and compares them whole. A market that
// changes regime therefore fails here by name or by count, even if its reference row was edited to
// match.
TEST(MarketCatalogue, StatusTotalsAndRoleOnlyMatchTheRegimes) {
  std::map<std::string, int> by_status;
  std::set<std::string> go, open_to_named;
  for (const CodeEntry<Market>& e : MARKETS()) {
    const std::string code(e.code), status(e.value.status);
    ++by_status[status];
    if (status == "go") go.insert(code);
    if (!e.value.role_only) open_to_named.insert(code);
    // An opt-in market must never let named addresses through, override or not.
    if (status == "stop") {
      EXPECT_TRUE(e.value.role_only) << code;
    }
  }
  // The three counts add up to the 53 markets: 3 + 15 + 35.
  EXPECT_EQ(by_status, (std::map<std::string, int>{{"go", 3}, {"caution", 15}, {"stop", 35}}));
  EXPECT_EQ(go, (std::set<std::string>{"GB", "FR", "US"}));
  // The three "go" markets plus seven of the fifteen "caution" ones. The other eight "caution"
  // markets are limited to role addresses, so the status alone does not decide this flag.
  EXPECT_EQ(open_to_named,
            (std::set<std::string>{"GB", "FR", "IE", "US", "BR", "TW", "AR", "MY", "PK", "CL"}));
}

TEST(MarketCatalogue, RecipientLanguagesAreThoseWithAnUnsubscribeBlock) {
  std::map<std::string, int> by_lang;
  // operator[] starts a new language at zero, so the first market that uses it counts as one.
  for (const CodeEntry<Market>& e : MARKETS()) ++by_lang[std::string(e.value.lang)];
  // Comparing the whole map also rejects a language that is not listed. The counts add up to 53,
  // and one language can serve several markets: the three for "de" are DE, AT and CH.
  EXPECT_EQ(by_lang, (std::map<std::string, int>{{"en", 41},
                                                 {"de", 3},
                                                 {"fr", 2},
                                                 {"nl", 2},
                                                 {"pl", 1},
                                                 {"es", 1},
                                                 {"it", 1},
                                                 {"sv", 1},
                                                 {"pt", 1}}));
}

TEST(MarketCatalogue, FixedMarketsCarryTheirTextsWordForWord) {
  for (const FixedTexts& f : kFixed) {
    SCOPED_TRACE(f.code);
    // The main catalogue holds the Polish rule, while the English rule and both detail texts live
    // in the companion tables, so each text is fetched from its own table.
    EXPECT_EQ(market_of(f.code).rule, f.rule_pl);
    EXPECT_EQ(find_code(MARKETS_EN(), f.code)->rule, f.rule_en);
    EXPECT_EQ(find_code(MARKET_DETAIL(), f.code)->pl, f.detail_pl);
    EXPECT_EQ(find_code(MARKET_DETAIL(), f.code)->en, f.detail_en);
  }
}

TEST(MarketCatalogue, EveryMarketHasGuidanceOfUsableLengthInBothLanguages) {
  for (const CodeEntry<Market>& e : MARKETS()) {
    SCOPED_TRACE(std::string(e.code));
    const MarketEn* en = find_code(MARKETS_EN(), e.code);
    const MarketDetail* detail = find_code(MARKET_DETAIL(), e.code);
    // Both lookups return null for an unknown code, so the test stops here rather than dereference
    // a null pointer below.
    ASSERT_NE(en, nullptr);
    ASSERT_NE(detail, nullptr);
    // One to three sentences for the rule, one paragraph for the detail (in characters).
    for (std::string_view rule : {e.value.rule, en->rule}) {
      // Length is counted in characters because the texts contain signs such as "§", which take
      // two bytes in UTF-8. A byte count would make the limits depend on how many of these a text
      // has.
      EXPECT_GE(utf8_length(rule), 44u) << rule;
      EXPECT_LE(utf8_length(rule), 185u) << rule;
    }
    for (std::string_view text : {detail->pl, detail->en}) {
      EXPECT_GE(utf8_length(text), 250u) << text;
      EXPECT_LE(utf8_length(text), 525u) << text;
    }
    // Guards against one language having been pasted into the field of the other, which the length
    // limits would let through.
    EXPECT_NE(e.value.rule, en->rule);
    EXPECT_NE(detail->pl, detail->en);
  }
}

TEST(MarketCatalogue, NoGuidanceTextIsSharedBetweenMarkets) {
  std::map<std::string, std::string> seen;  // text -> first code that used it
  for (const CodeEntry<Market>& e : MARKETS()) {
    const MarketDetail* detail = find_code(MARKET_DETAIL(), e.code);
    for (std::string_view text :
         {e.value.rule, find_code(MARKETS_EN(), e.code)->rule, detail->pl, detail->en}) {
      // emplace leaves an existing entry alone and reports false, so the map keeps the first
      // market that used a text and the message can name both. With four texts for each of 53
      // markets, 212 different strings are expected. A text repeated within one market fails too.
      auto [it, fresh] = seen.emplace(std::string(text), std::string(e.code));
      EXPECT_TRUE(fresh) << e.code << " repeats a text of " << it->second << ": " << text;
    }
  }
}

TEST(MarketCatalogue, PolishTextsCarryNoPolishDiacritics) {
  // Each letter is a multi-byte UTF-8 sequence, so it is held as a string and searched for as a
  // substring. UTF-8 sequences cannot match in the middle of another character, so signs such as
  // "§" raise no false alarm.
  const std::string_view diacritics[] = {"ą", "ć", "ę", "ł", "ń", "ó", "ś", "ź", "ż",
                                         "Ą", "Ć", "Ę", "Ł", "Ń", "Ó", "Ś", "Ź", "Ż"};
  for (const CodeEntry<Market>& e : MARKETS()) {
    if (is_fixed(e.code)) continue;  // checked word for word elsewhere
    for (std::string_view text :
         {e.value.name, e.value.rule, find_code(MARKET_DETAIL(), e.code)->pl})
      for (std::string_view d : diacritics)
        EXPECT_EQ(text.find(d), std::string_view::npos) << e.code << ": " << text;
  }
}

TEST(MarketCatalogue, HeadlineRegimeAgreesWithTheStatus) {
  for (const CodeEntry<Market>& e : MARKETS()) {
    const std::string_view status = e.value.status;
    for (std::string_view rule : {e.value.rule, find_code(MARKETS_EN(), e.code)->rule}) {
      // Only the opening words count: a rule may mention opt-out further on, as an exception for
      // example, without being an opt-out regime. "caution" markets are left out on purpose,
      // because their rules may open either way.
      const bool opt_out_first = rule.rfind("Opt-out", 0) == 0;
      if (status == "go") {
        EXPECT_TRUE(opt_out_first) << e.code << ": " << rule;
      } else if (status == "stop") {
        EXPECT_FALSE(opt_out_first) << e.code << ": " << rule;
      }
    }
  }
}

// Markets the program treats as opt-in although their law lets some business mail through without
// consent. Their guidance has to say why, or it reads as contradicting the status; and no market
// that is not opt-in may claim to be treated as one.
TEST(MarketCatalogue, OptInTreatmentStricterThanTheLawIsExplained) {
  // Both phrases end in the word for "because" and a space, so a text that claims the stricter
  // treatment without going on to a reason does not match.
  constexpr std::string_view kWhyPl = "traktuje rynek jak opt-in, bo ";
  constexpr std::string_view kWhyEn = "treats the market as opt-in because ";
  const std::set<std::string> stricter = {"SE", "HU", "SG", "HK", "HR"};
  std::set<std::string> explained;
  for (const CodeEntry<Market>& e : MARKETS()) {
    const std::string code(e.code);
    const MarketDetail* detail = find_code(MARKET_DETAIL(), e.code);
    const bool pl = detail->pl.find(kWhyPl) != std::string_view::npos;
    const bool en = detail->en.find(kWhyEn) != std::string_view::npos;
    // Two missing phrases agree as well, so the markets that need no explanation pass this line.
    // Only a phrase present in one language and absent from the other fails.
    EXPECT_EQ(pl, en) << code << ": the Polish and English guidance disagree";
    if (pl || en) {
      explained.insert(code);
      // A text may not claim opt-in treatment while the status says something weaker.
      EXPECT_EQ(e.value.status, "stop") << code;
    }
  }
  // Set equality works both ways: a listed market that loses its explanation fails, and so does an
  // unlisted one that gains it.
  EXPECT_EQ(explained, stricter);
}

// Slovak law asks for demonstrable consent from legal persons too, so a campaign there has to go
// through the consent confirmation of an opt-in market and may write to role addresses only.
TEST(MarketCatalogue, SlovakiaIsAnOptInMarket) {
  const Market& sk = market_of("SK");
  EXPECT_EQ(sk.status, "stop");
  EXPECT_TRUE(sk.role_only);
  for (const char* lang : {"pl", "en"}) {
    // The views are checked as well as the catalogue row, since both the Polish and the English
    // view have to pass on the same status and flag.
    const json view = markets_for_lang(lang);
    EXPECT_EQ(view["SK"]["status"], "stop") << lang;
    EXPECT_TRUE(view["SK"]["role_only"].get<bool>()) << lang;
  }
}

// The legal facts that guidance texts must state (or must no longer state), by market, text and
// language. Fragments, not whole texts: the wording around them may change.
TEST(MarketCatalogue, GuidanceStatesTheCurrentLegalFacts) {
  // Names which of a market's five texts a fact applies to; the switch below turns it into the
  // text itself.
  enum class Text { RulePl, RuleEn, DetailPl, DetailEn, Law };
  struct Fact {
    const char* code;
    Text text;
    const char* fragment;
    // True requires the fragment and false forbids it. Pairs of both kinds pin a replacement: for
    // MY the Polish rule must contain "zgody (s. 6(1))" and must not contain "zwykle zgody".
    bool present;
  };
  // Matching is by exact bytes, case included, which is why HR lists "art. 50" for the law and
  // "Art. 50" for the details, where it opens a sentence. When guidance is reworded, these
  // fragments have to survive or be changed here as well.
  const Fact facts[] = {
      // Slovakia: amendment of 12 Nov 2025 (one-year customer exception, new fines).
      {"SK", Text::DetailPl, "12.11.2025", true},
      {"SK", Text::DetailPl, "rok od sprzedazy", true},
      {"SK", Text::DetailPl, "od 200 EUR do 5% obrotu", true},
      {"SK", Text::DetailEn, "12 Nov 2025", true},
      {"SK", Text::DetailEn, "one year after the sale", true},
      {"SK", Text::DetailEn, "from EUR 200 up to 5% of turnover", true},
      {"SK", Text::RulePl, "rok od sprzedazy", true},
      {"SK", Text::RuleEn, "a year after the sale", true},
      // Malaysia: consent is the basis, not merely the usual one.
      {"MY", Text::RulePl, "zwykle zgody", false},
      {"MY", Text::RuleEn, "usually consent", false},
      {"MY", Text::RulePl, "zgody (s. 6(1))", true},
      {"MY", Text::RuleEn, "consent (s. 6(1))", true},
      {"MY", Text::DetailPl, "zgode (s. 6(1))", true},
      {"MY", Text::DetailPl, "nie pasuja do marketingu", true},
      {"MY", Text::DetailEn, "consent (s. 6(1))", true},
      {"MY", Text::DetailEn, "do not fit marketing", true},
      // France: informed and able to object at collection, or the GDPR art. 14 notice.
      {"FR", Text::DetailPl, "przy zbieraniu adresu zostal poinformowany i mogl sie sprzeciwic",
       true},
      {"FR", Text::DetailPl, "art. 14 RODO", true},
      {"FR", Text::DetailEn, "informed and able to object when the address was collected", true},
      {"FR", Text::DetailEn, "GDPR art. 14 notice", true},
      // Croatia: art. 50 does not reach legal persons.
      {"HR", Text::Law, "art. 50", true},
      {"HR", Text::DetailPl, "Art. 50", true},
      {"HR", Text::DetailPl, "nie dotyczy osob prawnych", true},
      {"HR", Text::DetailPl, "nie przewiduje wyjatku dla firm", false},
      {"HR", Text::DetailEn, "Art. 50", true},
      {"HR", Text::DetailEn, "does not apply to legal persons", true},
      {"HR", Text::DetailEn, "no carve-out for companies", false},
      {"HR", Text::RulePl, "brak wyjatku B2B", false},
      {"HR", Text::RuleEn, "no B2B carve-out", false},
      // Hong Kong: Part 6A does not reach an officer in an official capacity; the UEMO governs.
      {"HK", Text::DetailPl, "nie obejmuje poczty B2B do pracownika w jego roli sluzbowej", true},
      {"HK", Text::DetailEn, "does not reach B2B mail to an officer in an official capacity", true},
      {"HK", Text::DetailPl, "UEMO", true},
      {"HK", Text::DetailEn, "UEMO", true},
      // Brazil: the self-regulatory code's name.
      {"BR", Text::DetailPl, "(CAPEM)", true},
      {"BR", Text::DetailEn, "(CAPEM)", true},
      {"BR", Text::DetailPl, "CAPI", false},
      {"BR", Text::DetailEn, "CAPI", false},
      // Finland: legal persons under section 202, individuals under section 200.
      {"FI", Text::Law, "202", true},
      {"FI", Text::RulePl, "nie odmowia (§ 202)", true},
      {"FI", Text::RuleEn, "until they refuse (§ 202)", true},
      {"FI", Text::DetailPl, "nie odmowila (§ 202)", true},
      {"FI", Text::DetailEn, "expressly refused (section 202)", true},
      // Egypt: the Executive Regulations.
      {"EG", Text::DetailPl, "rozporzadzeniem wykonawczym nr 816 z 2025 r.", true},
      {"EG", Text::DetailEn, "Executive Regulations No. 816 of 2025", true},
      // Slovenia: the article of ZEKom-2.
      {"SI", Text::Law, "art. 226", true},
      {"SI", Text::DetailPl, "Art. 226 ZEKom-2", true},
      {"SI", Text::DetailEn, "Art. 226 of ZEKom-2", true},
      // Norway: the customer exception covers similar products only.
      {"NO", Text::DetailEn, "customers offered similar products", true},
  };
  for (const Fact& f : facts) {
    const MarketDetail* detail = find_code(MARKET_DETAIL(), f.code);
    const MarketEn* en = find_code(MARKETS_EN(), f.code);
    // Checked even for facts that use neither pointer. market_of() answers an unknown code with
    // GB, so a mistyped code in the table would otherwise be tested against the British text
    // without any sign of it.
    ASSERT_NE(detail, nullptr) << f.code;
    ASSERT_NE(en, nullptr) << f.code;
    std::string_view text;
    switch (f.text) {
      case Text::RulePl:
        text = market_of(f.code).rule;
        break;
      case Text::RuleEn:
        text = en->rule;
        break;
      case Text::DetailPl:
        text = detail->pl;
        break;
      case Text::DetailEn:
        text = detail->en;
        break;
      case Text::Law:
        text = market_of(f.code).law;
        break;
    }
    // One comparison covers both kinds of fact: found must equal expected. The message then says
    // "lacks" or "still has" to match.
    EXPECT_EQ(text.find(f.fragment) != std::string_view::npos, f.present)
        << f.code << (f.present ? " lacks " : " still has ") << "\"" << f.fragment
        << "\" in: " << text;
  }
}

// The words of a text, split at spaces.
std::vector<std::string_view> split_words(std::string_view text) {
  std::vector<std::string_view> words;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find(' ', start);
    if (end == std::string_view::npos) end = text.size();
    // Skips the empty piece between two neighbouring spaces. In "a  b" the first step takes "a"
    // and moves to 2, the second finds a space at 2 and adds nothing, and the third takes "b" up
    // to the end.
    if (end > start) words.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return words;
}

// Polish spells the prepositions "z" and "w" as "ze" and "we" before a word that starts with a
// like-sounding consonant cluster ("ze zrodel", "ze sprzedazy", "we wtorek").
bool needs_long_preposition(std::string_view prep, std::string_view word) {
  auto vowel = [](char c) {
    return std::string_view("aeiouyAEIOUY").find(c) != std::string_view::npos;
  };
  auto letter = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
  // The size test comes first so that word[1] exists. The letter test rejects abbreviations such
  // as "s.", where the second character is a full stop and no consonant cluster follows.
  if (word.size() < 2 || !letter(word[1]) || vowel(word[1])) return false;
  // Setting this bit turns an ASCII capital into its small letter and leaves small letters as they
  // are, so "Zrodel" and "zrodel" are treated alike.
  const char first = static_cast<char>(word[0] | 0x20);
  if (prep == "z" || prep == "Z") return first == 'z' || first == 's';
  if (prep == "w" || prep == "W") return first == 'w' || first == 'f';
  return false;
}

TEST(MarketCatalogue, PolishTextsCarryNoKnownMisspellings) {
  // The helper is checked on known words before it is used, because a helper that always returned
  // false would let every catalogue text pass the loop below.
  EXPECT_TRUE(needs_long_preposition("z", "zrodel"));
  EXPECT_TRUE(needs_long_preposition("w", "wlasnej"));
  EXPECT_FALSE(needs_long_preposition("z", "s. 7"));
  EXPECT_FALSE(needs_long_preposition("z", "zakazu"));
  // Searched for as plain substrings, so they are found inside longer words and next to
  // punctuation too.
  const std::string_view misspelt[] = {"nakalada", "z zrodel"};
  for (const CodeEntry<Market>& e : MARKETS()) {
    for (std::string_view text : {e.value.rule, find_code(MARKET_DETAIL(), e.code)->pl}) {
      SCOPED_TRACE(std::string(e.code) + ": " + std::string(text));
      for (std::string_view m : misspelt) EXPECT_EQ(text.find(m), std::string_view::npos) << m;
      std::vector<std::string_view> words = split_words(text);
      // Written as i + 1 < size rather than i < size - 1, because the size is unsigned and
      // subtracting from an empty list would wrap around to a huge bound.
      for (size_t i = 0; i + 1 < words.size(); ++i)
        EXPECT_FALSE(needs_long_preposition(words[i], words[i + 1]))
            << "\"" << words[i] << " " << words[i + 1] << "\"";
    }
  }
}

TEST(MarketOf, CodesOutsideTheCatalogueFallBackToGreatBritain) {
  const Market& gb = *find_code(MARKETS(), "GB");
  // Lookup is exact: no change of case, no trimming and no prefix match, so "pl", "PL " and "POL"
  // are all unknown.
  for (std::string_view code : {"XX", "", "gb", "pl", " PL", "PL ", "POL", "G"}) {
    SCOPED_TRACE(std::string(code));
    const Market& m = market_of(code);
    // Compares addresses: the fallback is the catalogue's own GB entry, not a copy with equal
    // values.
    EXPECT_EQ(&m, &gb);
    // is_market() is what tells a real GB from the fallback. Code that must reject an unknown
    // market has to ask it, because market_of() returns a usable entry in either case.
    EXPECT_FALSE(is_market(code));
  }
  // An unknown code therefore takes on the British regime as a whole, including status "go" and
  // permission to write to named addresses.
  EXPECT_EQ(market_of("XX").status, "go");
  EXPECT_FALSE(market_of("XX").role_only);
  EXPECT_EQ(market_of("XX").lang, "en");
  EXPECT_EQ(market_of("PL").name, "Polska");
  EXPECT_EQ(market_of("PL").status, "stop");
  EXPECT_TRUE(is_market("PL"));
}

TEST(MarketsForLang, PolishForPlAndEnglishForEveryOtherLanguage) {
  struct Case {
    const char* lang;
    bool polish;
  };
  // Only the exact string "pl" selects Polish. An empty language, another language and the
  // capitals "PL" all give English.
  for (const Case& c : {Case{"pl", true}, Case{"en", false}, Case{"de", false}, Case{"", false},
                        Case{"PL", false}}) {
    SCOPED_TRACE(c.lang);
    const json view = markets_for_lang(c.lang);
    ASSERT_EQ(view.size(), std::size(kReference));
    for (const RefRow& r : kReference) {
      SCOPED_TRACE(r.code);
      // Asserted before the access below, because operator[] on a const JSON object must not be
      // given a missing key.
      ASSERT_TRUE(view.contains(r.code));
      const json& v = view[r.code];
      const MarketDetail* detail = find_code(MARKET_DETAIL(), r.code);
      EXPECT_EQ(v["name"], c.polish ? r.name_pl : r.name_en);
      EXPECT_EQ(v["rule"], std::string(c.polish ? market_of(r.code).rule
                                                : find_code(MARKETS_EN(), r.code)->rule));
      EXPECT_EQ(v["detail"], std::string(c.polish ? detail->pl : detail->en));
      // The citation exists in one language only and is never translated.
      EXPECT_EQ(v["law"], r.law);
      // This is the language for recipients in that market and does not follow the interface
      // language of the view: PL keeps "pl" even in the English view.
      EXPECT_EQ(v["lang"], r.lang);
      EXPECT_EQ(v["status"], r.status);
      EXPECT_EQ(v["role_only"], r.role_only);
      EXPECT_EQ(v["effective"], r.effective);
      EXPECT_EQ(v["source"], market_source_link(r.code));
      EXPECT_EQ(v["checked"], "2026-08");
      EXPECT_EQ(v["geo"], json::array({r.lon, r.lat}));
    }
  }
  EXPECT_EQ(markets_for_lang("de")["JP"]["law"], "Ustawa antyspamowa (2008) + ASCT");
  // Building a view leaves the catalogue itself in Polish.
  EXPECT_EQ(market_of("GB").name, "Wielka Brytania");
}

TEST(MarketsForLang, OnlyVietnamCarriesASupervisionFlag) {
  for (const char* lang : {"pl", "en"}) {
    const json view = markets_for_lang(lang);
    for (const auto& [code, v] : view.items()) {
      if (code == "VN") continue;
      EXPECT_FALSE(v.contains("nadzor")) << code;
    }
    ASSERT_TRUE(view["VN"].contains("nadzor"));
    // Comparing the whole object fixes the set of keys too, so an extra or missing one fails. The
    // supervision entry has its own check date, 2026-09, separate from the 2026-08 of the market
    // rules, and it is the same in both languages.
    EXPECT_EQ(view["VN"]["nadzor"], (json{{"lista", "szara"},
                                          {"zrodlo", std::string(nadzor_zrodlo("fatf"))},
                                          {"sprawdzono", "2026-09"}}));
  }
}

TEST(RulesAge, CountsWholeMonthsOfTheLocalDate) {
  struct Case {
    int y, m, d;
    int want;
  };
  // The day of the month plays no part: 31 August 2026 is still 0 and 1 September is already 1.
  // The rest is the difference in calendar months, so July 2027 gives 11 and August 2028 gives 24.
  const Case cases[] = {
      {2025, 1, 1, 0},  // before the check: never negative
      {2026, 7, 31, 0},  {2026, 8, 1, 0},  {2026, 8, 31, 0},  {2026, 9, 1, 1},
      {2027, 7, 31, 11}, {2027, 8, 1, 12}, {2028, 8, 15, 24},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(rules_age_months(clock_at(c.y, c.m, c.d)), c.want) << c.y << "-" << c.m << "-" << c.d;
  }
  // The local calendar decides, not UTC: late on 31 July UTC is already August an hour east.
  EXPECT_EQ(rules_age_months(clock_at(2027, 7, 31, 23, 30, 3600)), 12);
  // The reverse case: 00:30 UTC on 1 August less one hour is 23:30 on 31 July, so the count stays
  // at 11.
  EXPECT_EQ(rules_age_months(clock_at(2027, 8, 1, 0, 30, -3600)), 11);
}

TEST(RulesAge, UnreadableCheckDateCountsAsFresh) {
  const LocalTime today = clock_at(2030, 5, 1).local_now();
  // The readable date comes first to show that this clock gives a non-zero age: four years less
  // three months is 48 - 3 = 45. The zeros below are then due to the bad input and not to the
  // date.
  EXPECT_EQ(_months_since("2026-08", today), 45);
  // Only a four-digit year, a hyphen and a month from 01 to 12 are accepted. A day part, a slash,
  // a leading space, a sign, or month 00 or 13 makes the whole date unreadable, and the result is
  // 0 rather than an error.
  for (std::string_view bad : {"", "2026", "2026-", "-08", "2026-xx", "x-08", "2026-13", "2026-00",
                               "2026-08-01", "2026/08", " 2026-08", "2026-+8"})
    EXPECT_EQ(_months_since(bad, today), 0) << bad;
}

TEST(RulesInfo, WarnsFromTwelveMonthsInTheInterfaceLanguage) {
  // The two clocks stand on either side of the threshold: 11 months in July 2027 and 12 in August.
  const FixedClock july = clock_at(2027, 7, 15);
  const FixedClock august = clock_at(2027, 8, 15);

  json fresh = rules_info("en", july);
  EXPECT_EQ(fresh["age_months"], 11);
  EXPECT_EQ(fresh["stale"], false);
  // Fresh rules give an empty string, so the field exists in both states and the reader need not
  // test for it.
  EXPECT_EQ(fresh["age_warning"], "");

  EXPECT_EQ(rules_info("en", august)["age_warning"],
            "Market rules were checked 2026-08, that is 12 months ago. This area of law changes "
            "yearly - confirm the current position with a lawyer before running a campaign on a "
            "new market.");
  // Languages other than Polish share the English warning, the same rule as for the market views.
  EXPECT_EQ(rules_info("de", august)["age_warning"], rules_info("en", august)["age_warning"]);
  json stale_pl = rules_info("pl", august);
  EXPECT_EQ(stale_pl["stale"], true);
  EXPECT_EQ(stale_pl["age_months"], 12);
  EXPECT_EQ(stale_pl["age_warning"],
            "Reguly rynkowe sprawdzono 2026-08, czyli 12 mies. temu. Prawo w tym obszarze zmienia "
            "sie co roku - przed kampania na nowym rynku potwierdz stan u prawnika.");
}

TEST(RulesInfo, CarriesProvenanceAndTheFilledDisclaimer) {
  const FixedClock now = clock_at(2026, 10, 1);
  const json en = rules_info("en", now);
  EXPECT_EQ(en["source"], std::string(RULES_SOURCE));
  EXPECT_EQ(en["date"], "2026-08");
  EXPECT_EQ(en["checked"], "2026-08");
  EXPECT_EQ(en["version"], "3.0");
  // October less August 2026 is two months.
  EXPECT_EQ(en["age_months"], 2);
  // The expected text shows the disclaimer with its market count, source name and check date
  // already filled in, so adding a market or renewing the check date changes this sentence as well
  // as the fields above.
  EXPECT_EQ(
      en["disclaimer"],
      "Positions for the 53 markets are derived from DLA Piper, \"Data Protection Laws of the "
      "World\" (Electronic marketing), checked 2026-08; each market shows an effective date "
      "and a source link. This is GUIDANCE, not legal advice or a confirmation of "
      "compliance. The law changes and differs in detail - confirm your situation with a "
      "lawyer before running a campaign on a new market. The sender bears responsibility.");
  EXPECT_EQ(rules_info("fr", now)["disclaimer"], en["disclaimer"]);
  EXPECT_EQ(rules_info("pl", now)["disclaimer"],
            "Pozycje dla 53 rynkow wyprowadzone z DLA Piper, \"Data Protection Laws of the World\" "
            "(Electronic marketing), sprawdzone 2026-08; przy kazdym rynku data obowiazywania i "
            "link do zrodla. To WSKAZOWKA, nie porada prawna ani potwierdzenie zgodnosci. Prawo "
            "sie zmienia i rozni sie w szczegolach - przed kampania na nowym rynku potwierdz "
            "sytuacje u prawnika. Odpowiedzialnosc za wysylke ponosi nadawca.");
}

TEST(RulesAboutFields, ReportCatalogueProvenanceAgeAndSize) {
  // The whole object is compared, so a new field has to be added here too. The first of July 2027
  // is the last month before the rules count as stale, and the later clock, one month on, turns
  // the flag.
  EXPECT_EQ(rules_about_fields(clock_at(2027, 7, 1)),
            (json{{"rules_source", std::string(RULES_SOURCE)},
                  {"rules_checked", "2026-08"},
                  {"rules_version", "3.0"},
                  {"rules_age_months", 11},
                  {"rules_stale", false},
                  {"markets", 53}}));
  const json later = rules_about_fields(clock_at(2027, 8, 1));
  EXPECT_EQ(later["rules_age_months"], 12);
  EXPECT_EQ(later["rules_stale"], true);
}

}  // namespace
}  // namespace pellora
