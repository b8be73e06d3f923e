// The market catalogue: per-country guidance on the law of unsolicited business e-mail (regime,
// role-address restriction, legal citation, unsubscribe language), its companion tables and its
// provenance. Fixed for the life of the program; read by any thread without locking.
#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/clock.h"

namespace pellora {

using json = nlohmann::json;

// One row of a table keyed by market code (two upper-case ASCII letters, compared exactly).
template <typename T>
struct CodeEntry {
  std::string_view code;
  T value;
};
template <typename T>
using CodeTable = std::vector<CodeEntry<T>>;

// The entry of `code`, or nullptr when the table has none.
template <typename T>
const T* find_code(const CodeTable<T>& table, std::string_view code) {
  for (const CodeEntry<T>& e : table)
    if (e.code == code) return &e.value;
  return nullptr;
}

struct Market {
  std::string_view name;    // Polish name of the country
  std::string_view lang;    // language of the recipients (the unsubscribe block's language)
  std::string_view status;  // "go", "caution" or "stop" (opt-in: needs the user's override)
  bool role_only;           // campaigns write to role addresses only
  std::string_view rule;    // the regime in one to three sentences, Polish
  std::string_view law;     // citation of the governing law; one language only, never translated
};

struct MarketEn {
  std::string_view name;
  std::string_view rule;
};

struct MarketMeta {
  std::string effective;  // "YYYY" or "YYYY-MM"
  std::string source;     // the country page of RULES_SOURCE
};

struct MarketDetail {
  std::string_view pl;
  std::string_view en;
};

// The 53 markets in catalogue order; every companion table follows the same order.
const CodeTable<Market>& MARKETS();
const CodeTable<MarketEn>& MARKETS_EN();
const CodeTable<MarketMeta>& MARKET_META();
const CodeTable<std::pair<double, double>>& MARKET_GEO();  // (longitude, latitude)
const CodeTable<MarketDetail>& MARKET_DETAIL();

inline constexpr std::string_view RULES_CHECKED = "2026-08";
inline constexpr std::string_view RULES_DATE = RULES_CHECKED;
inline constexpr std::string_view RULES_VERSION = "3.0";
inline constexpr std::string_view RULES_SOURCE =
    "DLA Piper, \"Data Protection Laws of the World\" (Electronic marketing)";
inline constexpr int RULES_STALE_MONTHS = 12;
// Host of the publication named in RULES_SOURCE; every market's source link is built on it.
inline constexpr std::string_view RULES_SOURCE_HOST = "https://www.dlapiperdataprotection.com";

struct LangPair {
  std::string_view pl;
  std::string_view en;
};
// Filled with RULES_CHECKED and the age in months.
inline constexpr LangPair RULES_AGE_WARN = {
    "Reguly rynkowe sprawdzono %s, czyli %d mies. temu. Prawo w tym obszarze zmienia sie co roku "
    "- przed kampania na nowym rynku potwierdz stan u prawnika.",
    "Market rules were checked %s, that is %d months ago. This area of law changes yearly - "
    "confirm the current position with a lawyer before running a campaign on a new market."};

struct LangTexts {
  std::string pl;
  std::string en;
};
// The disclaimer, filled once with the number of markets, RULES_SOURCE and RULES_DATE.
const LangTexts& RULES_DISCLAIMER();

// The source link of a market: RULES_SOURCE_HOST + "/index.html?t=electronic-marketing&c=" + code.
std::string market_source_link(std::string_view code);

// The record of `code`, or nullptr when the code is not in the catalogue (exact match: "gb" is
// not a market). For refusing codes from outside; acting on a list's market goes through
// market_of.
const Market* find_market(std::string_view code);
// True when `code` is one of the catalogue's codes.
bool is_market(std::string_view code);

// The record of `code`; a code outside the catalogue, the empty one included, gives GB's.
const Market& market_of(std::string_view code);

// The market's name for an interface language: Polish for "pl", English for every other value
// (the Polish name where no English one exists). A code outside the catalogue gives GB's.
std::string market_name(std::string_view code, std::string_view lang);

// Code -> per-language view record (name, lang, status, role_only, rule, law, effective, source,
// detail, checked, geo, and nadzor only for a country on a supervision list). The view is Polish
// for "pl" and English for every other value.
json markets_for_lang(std::string_view lang);

// Whole months from `year_month` ("YYYY-MM") to the month of `today`; 0 when negative or when
// the text is not two whole numbers joined by "-" with a month of 1 to 12.
int _months_since(std::string_view year_month, const LocalTime& today);

// Whole months since RULES_CHECKED by the local date of `c`; the day of the month plays no part.
int rules_age_months(const Clock& c = system_clock());

// The /api/rules-info object: source, date, version, checked, age_months, stale, age_warning
// (empty unless stale) and disclaimer, its texts Polish for "pl" and English otherwise.
json rules_info(std::string_view lang, const Clock& c = system_clock());

// The about-reply members that describe the catalogue: rules_source, rules_checked,
// rules_version, rules_age_months, rules_stale and markets (the number of markets).
json rules_about_fields(const Clock& c = system_clock());

}  // namespace pellora
