/*
 * Joins the market tables by code and turns them into names, records and JSON, in Polish for
 * exactly "pl" and in English for every other language value. Callers that must refuse an unknown
 * code use find_market or is_market, while market_of and market_name fall back to GB.
 * markets_for_lang walks MARKETS(), which alone decides what markets appear; a missing companion
 * row affects only its own fields. The age of the rules runs from the clock through _months_since
 * and rules_age_months into both rules_info and rules_about_fields. The tables are only read, and
 * the disclaimer is built on first use, so no call has to come before another.
 */
#include "compliance/markets.h"

#include <algorithm>

#include "compliance/supervision.h"
#include "core/text.h"

namespace pellora {

namespace {

// The values are passed by position: number of markets, source, date. A rewording must keep the
// placeholders in that order.
constexpr std::string_view kDisclaimerPl =
    "Pozycje dla %d rynkow wyprowadzone z %s, sprawdzone %s; przy kazdym rynku data obowiazywania "
    "i link do zrodla. To WSKAZOWKA, nie porada prawna ani potwierdzenie zgodnosci. Prawo sie "
    "zmienia i rozni sie w szczegolach - przed kampania na nowym rynku potwierdz sytuacje u "
    "prawnika. Odpowiedzialnosc za wysylke ponosi nadawca.";
// Filled from the same argument list as the Polish text, so its placeholders must follow the same
// sequence; with 53 markets it begins "Positions for the 53 markets".
constexpr std::string_view kDisclaimerEn =
    "Positions for the %d markets are derived from %s, checked %s; each market shows an effective "
    "date and a source link. This is GUIDANCE, not legal advice or a confirmation of compliance. "
    "The law changes and differs in detail - confirm your situation with a lawyer before running "
    "a campaign on a new market. The sender bears responsibility.";

// The number comes from the table itself, so adding a market updates both disclaimers without
// touching the texts.
std::string fill_disclaimer(std::string_view tpl) {
  return format_printf(tpl, {static_cast<long long>(MARKETS().size()), std::string(RULES_SOURCE),
                             std::string(RULES_DATE)});
}

}  // namespace

// The texts are filled on the first call, not at program start, so they do not depend on the order
// in which static objects of different files are built. The initializers follow the member order
// of LangTexts, pl before en.
const LangTexts& RULES_DISCLAIMER() {
  static const LangTexts kTexts{fill_disclaimer(kDisclaimerPl), fill_disclaimer(kDisclaimerEn)};
  return kTexts;
}

// The code is appended unchanged and unchecked; catalogue codes are two ASCII letters and need no
// URL encoding. "GB" gives a link ending in "c=GB".
std::string market_source_link(std::string_view code) {
  std::string url(RULES_SOURCE_HOST);
  url += "/index.html?t=electronic-marketing&c=";
  url += code;
  return url;
}

const Market* find_market(std::string_view code) { return find_code(MARKETS(), code); }

bool is_market(std::string_view code) { return find_market(code) != nullptr; }

// The fallback is dereferenced without a check, so the GB row must stay in MARKETS().
const Market& market_of(std::string_view code) {
  if (const Market* m = find_market(code)) return *m;
  return *find_market("GB");
}

namespace {

// The caller must pass a code and record that belong together, as they are not compared. The
// English row is read only when it exists: "DE" gives "Germany" for pl = false, and m.name when
// the row is missing.
std::string name_of(std::string_view code, const Market& m, bool pl) {
  const MarketEn* en = find_code(MARKETS_EN(), code);
  return std::string(pl || !en ? m.name : en->name);
}

}  // namespace

// The code is replaced by a known one before name_of runs, because name_of looks it up in
// MARKETS_EN(). With "XX" and "en" the result is "United Kingdom"; passing "XX" on would find no
// English row and return GB's Polish name.
std::string market_name(std::string_view code, std::string_view lang) {
  std::string_view known = find_market(code) ? code : std::string_view("GB");
  return name_of(known, market_of(known), lang == "pl");
}

json markets_for_lang(std::string_view lang) {
  const bool pl = lang == "pl";
  // nlohmann::json sorts object keys, so the result is in alphabetical order of codes, not in
  // catalogue order.
  json out = json::object();
  for (const CodeEntry<Market>& e : MARKETS()) {
    const Market& m = e.value;
    // Each of these lookups may return nullptr, and each pointer is tested separately below, so a
    // market with incomplete data still gets a record.
    const MarketEn* en = find_code(MARKETS_EN(), e.code);
    const MarketMeta* meta = find_code(MARKET_META(), e.code);
    const MarketDetail* detail = find_code(MARKET_DETAIL(), e.code);
    const std::pair<double, double>* geo = find_code(MARKET_GEO(), e.code);

    json v = json::object();
    v["name"] = name_of(e.code, m, pl);
    v["rule"] = std::string(pl || !en ? m.rule : en->rule);
    v["lang"] = std::string(m.lang);
    v["status"] = std::string(m.status);
    v["role_only"] = m.role_only;
    v["law"] = std::string(m.law);
    // Without a MarketMeta row both fields are empty strings, so the keys are present in every
    // record.
    v["effective"] = meta ? meta->effective : std::string();
    v["source"] = meta ? meta->source : std::string();
    v["detail"] = detail ? std::string(pl ? detail->pl : detail->en) : std::string();
    v["checked"] = std::string(RULES_CHECKED);
    // The array is longitude first, then latitude. A market without coordinates gets null, which
    // cannot be confused with a real point such as 0, 0.
    v["geo"] = geo ? json::array({geo->first, geo->second}) : json(nullptr);
    // The key is left out, not set to null, when there is no flag, so readers must test for its
    // presence.
    if (std::optional<NadzorFlag> flag = nadzor_rynku(e.code)) v["nadzor"] = nadzor_json(*flag);
    out[std::string(e.code)] = std::move(v);
  }
  return out;
}

// Malformed text gives 0, the same result as the current month, so callers cannot tell the two
// apart. A full date such as "2026-08-01" is refused too: the split is at the first dash, and the
// rest, "08-01", is not all digits.
int _months_since(std::string_view year_month, const LocalTime& today) {
  size_t dash = year_month.find('-');
  if (dash == std::string_view::npos) return 0;
  std::string_view ys = year_month.substr(0, dash);
  std::string_view ms = year_month.substr(dash + 1);
  // Admitting one to four digits shuts out signs, spaces and empty parts, and keeps the numbers
  // far too small to overflow the month arithmetic.
  auto digits = [](std::string_view s) {
    return !s.empty() && s.size() <= 4 &&
           std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
  };
  if (!digits(ys) || !digits(ms)) return 0;
  std::optional<long long> year = parse_int(ys);
  std::optional<long long> month = parse_int(ms);
  // "00" and "13" pass the digit test and are stopped here.
  if (!year || !month || *month < 1 || *month > 12) return 0;
  // The month difference may be negative and is made up for by the years: from "2026-08" to March
  // 2027 it is 1 * 12 + (3 - 8) = 7.
  long long months = (today.year - *year) * 12 + (today.month - *month);
  // A clock set earlier than the given month yields 0 instead of a negative age.
  return static_cast<int>(std::max(0LL, months));
}

int rules_age_months(const Clock& c) { return _months_since(RULES_CHECKED, c.local_now()); }

json rules_info(std::string_view lang, const Clock& c) {
  const bool pl = lang == "pl";
  // Read once, so that age_months, stale and the number in the warning agree even if the month
  // changes during the call.
  const int age = rules_age_months(c);
  // The limit itself counts as stale: rules checked in "2026-08" are current in July 2027 at 11
  // months and stale from August 2027 at 12.
  const bool stale = age >= RULES_STALE_MONTHS;
  std::string warning;
  if (stale)
    warning = format_printf(pl ? RULES_AGE_WARN.pl : RULES_AGE_WARN.en,
                            {std::string(RULES_CHECKED), static_cast<long long>(age)});
  return json{{"source", std::string(RULES_SOURCE)},
              {"date", std::string(RULES_DATE)},
              {"version", std::string(RULES_VERSION)},
              {"checked", std::string(RULES_CHECKED)},
              {"age_months", age},
              {"stale", stale},
              {"age_warning", warning},
              {"disclaimer", pl ? RULES_DISCLAIMER().pl : RULES_DISCLAIMER().en}};
}

json rules_about_fields(const Clock& c) {
  // Uses the same age and the same limit as rules_info, so the two replies agree for the same
  // clock reading; a change to the staleness test must be made in both.
  const int age = rules_age_months(c);
  return json{
      {"rules_source", std::string(RULES_SOURCE)},   {"rules_checked", std::string(RULES_CHECKED)},
      {"rules_version", std::string(RULES_VERSION)}, {"rules_age_months", age},
      {"rules_stale", age >= RULES_STALE_MONTHS},    {"markets", MARKETS().size()}};
}

}  // namespace pellora
