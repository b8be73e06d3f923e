// Supervision flags of countries: EU national sanctions, US state sponsors of terrorism and the
// FATF black and grey lists. Information for the user only; sending never depends on a flag.
// Fixed tables and pure functions; safe on any thread.
#pragma once

#include <array>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace pellora {

using json = nlohmann::json;

// Two-letter ISO 3166-1 codes of each list.
inline constexpr std::array<std::string_view, 8> UE_SANKCJE_KRAJOWE = {"RU", "VE", "BY", "IR",
                                                                       "MM", "SY", "KP", "CU"};
inline constexpr std::array<std::string_view, 3> USA_SPONSORZY = {"IR", "KP", "CU"};
inline constexpr std::array<std::string_view, 3> FATF_CZARNA = {"IR", "KP", "MM"};
inline constexpr std::array<std::string_view, 22> FATF_SZARA = {
    "YE", "CI", "LB", "MC", "VN", "CM", "SY", "NP", "VG", "KW", "AO",
    "VE", "BO", "CD", "SS", "HT", "IQ", "BA", "KE", "LA", "BG", "PG"};

struct NadzorZrodlo {
  std::string_view key;  // "ue", "usa", "fatf"
  std::string_view url;  // the public page that publishes the list
};
inline constexpr std::array<NadzorZrodlo, 3> NADZOR_ZRODLA = {{
    {"fatf", "https://www.fatf-gafi.org/en/countries/black-and-grey-lists.html"},
    {"usa", "https://www.state.gov/terrorist-designations-and-state-sponsors-of-terrorism/"},
    {"ue", "https://www.sanctionsmap.eu/"},
}};

// The page of a source key, or "" for a key that is not one of the three.
std::string_view nadzor_zrodlo(std::string_view key);

struct NadzorKolejnosc {
  std::string_view lista;  // the flag's list key
  std::span<const std::string_view> zbior;
  std::string_view zrodlo;  // key into NADZOR_ZRODLA
};
// Checked in this order; the first list holding a country decides its flag, so a sanctioned
// country is reported as sanctioned even when it is also on a FATF list.
inline constexpr std::array<NadzorKolejnosc, 4> _NADZOR_KOLEJNOSC = {{
    {"sankcje", UE_SANKCJE_KRAJOWE, "ue"},
    {"sponsor", USA_SPONSORZY, "usa"},
    {"czarna", FATF_CZARNA, "fatf"},
    {"szara", FATF_SZARA, "fatf"},
}};

// Year and month in which the lists were last compared with their sources.
inline constexpr std::string_view NADZOR_SPRAWDZONO = "2026-09";

struct NadzorFlag {
  std::string lista;       // "sankcje", "sponsor", "czarna" or "szara"
  std::string zrodlo;      // address of the list's source page
  std::string sprawdzono;  // NADZOR_SPRAWDZONO
};

// The flag of a country, or nullopt when it is on no list. Any text is accepted: it is
// upper-cased and cut to its first two characters, so "ir" and "IRN" both mean IR; an empty
// text gives nullopt.
std::optional<NadzorFlag> nadzor_rynku(std::string_view kod);

// {"lista", "zrodlo", "sprawdzono"}: the form in which the flag reaches the interface.
json nadzor_json(const NadzorFlag& flag);

}  // namespace pellora
