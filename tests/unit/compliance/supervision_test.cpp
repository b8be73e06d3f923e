/*
 * Checks how a country code becomes at most one flag, decided by the first list in precedence that
 * holds it. The tests run fixed codes and then the list constants themselves through the lookup,
 * compare the flag's JSON form, and check the page address each source key resolves to.
 */
#include "compliance/supervision.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

namespace pellora {
namespace {

TEST(NadzorRynku, FirstListInPrecedenceDecidesTheFlag) {
  struct Case {
    const char* kod;
    const char* lista;
    const char* zrodlo;
  };
  const Case cases[] = {
      // Iran is on all four lists; the EU sanctions come first.
      {"IR", "sankcje", "ue"},
      {"ir", "sankcje", "ue"},
      {"IRN", "sankcje", "ue"},
      // Sanctioned and grey-listed at once: sanctions win.
      {"SY", "sankcje", "ue"},
      {"VE", "sankcje", "ue"},
      {"KP", "sankcje", "ue"},
      {"CU", "sankcje", "ue"},
      {"MM", "sankcje", "ue"},
      {"RU", "sankcje", "ue"},
      {"by", "sankcje", "ue"},
      {"VN", "szara", "fatf"},
      {"vnm", "szara", "fatf"},
      {"BG", "szara", "fatf"},
      {"MC", "szara", "fatf"},
      {"VG", "szara", "fatf"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.kod);
    const std::optional<NadzorFlag> flag = nadzor_rynku(c.kod);
    ASSERT_TRUE(flag.has_value());
    EXPECT_EQ(flag->lista, c.lista);
    // The table holds a source key such as "ue", while the flag carries the resolved address, so
    // the key is resolved before comparing.
    EXPECT_EQ(flag->zrodlo, nadzor_zrodlo(c.zrodlo));
    EXPECT_EQ(flag->sprawdzono, "2026-09");
  }
}

TEST(NadzorRynku, EveryListedCountryGetsTheFlagOfItsStrictestList) {
  for (std::string_view code : UE_SANKCJE_KRAJOWE) EXPECT_EQ(nadzor_rynku(code)->lista, "sankcje");
  int grey_only = 0;
  for (std::string_view code : FATF_SZARA) {
    // A grey-listed code that is also under EU sanctions must report "sankcje", so the expected
    // list follows from membership in both. Editing either list can change the count checked
    // below.
    const bool sanctioned = std::find(UE_SANKCJE_KRAJOWE.begin(), UE_SANKCJE_KRAJOWE.end(), code) !=
                            UE_SANKCJE_KRAJOWE.end();
    EXPECT_EQ(nadzor_rynku(code)->lista, sanctioned ? "sankcje" : "szara") << code;
    if (!sanctioned) ++grey_only;
  }
  EXPECT_EQ(grey_only, 20);
}

TEST(NadzorRynku, CountriesOnNoListHaveNoFlag) {
  // Nothing is trimmed: " IR" finds no flag although "IR" is sanctioned.
  for (std::string_view kod : {"PL", "pl", "GB", "US", "", "I", " IR", "XX", "POL"})
    EXPECT_FALSE(nadzor_rynku(kod).has_value()) << "'" << kod << "'";
}

TEST(NadzorRynku, FlagReachesTheInterfaceAsKeyedFields) {
  EXPECT_EQ(nadzor_json(*nadzor_rynku("VN")),
            (json{{"lista", "szara"},
                  {"zrodlo", "https://www.fatf-gafi.org/en/countries/black-and-grey-lists.html"},
                  {"sprawdzono", "2026-09"}}));
}

TEST(NadzorZrodla, EveryListPointsAtThePublishingPage) {
  for (const NadzorKolejnosc& k : _NADZOR_KOLEJNOSC)
    EXPECT_EQ(nadzor_zrodlo(k.zrodlo).rfind("https://", 0), 0u) << k.lista;
  auto ends_with = [](std::string_view s, std::string_view tail) {
    // The size test comes first because the unsigned subtraction would wrap for a tail longer than
    // the text.
    return s.size() >= tail.size() && s.substr(s.size() - tail.size()) == tail;
  };
  EXPECT_TRUE(ends_with(nadzor_zrodlo("fatf"), "/en/countries/black-and-grey-lists.html"));
  EXPECT_TRUE(
      ends_with(nadzor_zrodlo("usa"), "/terrorist-designations-and-state-sponsors-of-terrorism/"));
  // The EU map is its site's front page: scheme, host and a single slash.
  const std::string_view ue = nadzor_zrodlo("ue");
  EXPECT_EQ(ue.find('/', std::string_view("https://").size()), ue.size() - 1) << ue;
  EXPECT_EQ(nadzor_zrodlo("un"), "");
}

}  // namespace
}  // namespace pellora
