// The built-in manifest of the open place data: where a release's files lie, which column holds
// each contact field, and the business categories offered (code, Polish label, English label).
#include <nlohmann/json.hpp>

#include "discovery/releases.h"

namespace pellora {

// A constant pointer to a literal, so it is ready before any code runs and build() can read it
// whenever the manifest is first asked for.
const char* const OVERTURE_FALLBACK_RELEASE = "2026-08-19.0";

namespace {

// `kod` is the value the search compares with the category column of the data, so changing it
// changes which businesses are found. `pl` and `en` are labels that build() copies into the
// manifest beside it.
struct Category {
  const char* kod;
  const char* pl;
  const char* en;
};

// In the order they are offered to the user.
constexpr Category kBranze[] = {
    {"bakery", "Piekarnia / cukiernia", "Bakery"},
    {"restaurant", "Restauracja", "Restaurant"},
    {"coffee_shop", "Kawiarnia", "Coffee shop"},
    {"hotel", "Hotel", "Hotel"},
    {"accommodation", "Nocleg", "Accommodation"},
    {"hair_salon", "Fryzjer", "Hair salon"},
    {"barber", "Barber", "Barber"},
    {"beauty_salon", "Salon kosmetyczny", "Beauty salon"},
    {"spas", "Spa / wellness", "Spa and wellness"},
    {"skin_care", "Kosmetyka / pielegnacja", "Skin care"},
    {"gym", "Silownia / fitness", "Gym"},
    {"automotive_repair", "Warsztat samochodowy", "Car repair"},
    {"car_dealer", "Dealer samochodowy", "Car dealer"},
    {"contractor", "Wykonawca / ekipa budowlana", "Contractor"},
    {"construction_services", "Uslugi budowlane", "Construction services"},
    {"building_supply_store", "Sklad budowlany", "Building supply store"},
    {"furniture_store", "Sklep meblowy", "Furniture store"},
    {"clothing_store", "Sklep odziezowy", "Clothing store"},
    {"grocery_store", "Sklep spozywczy", "Grocery store"},
    {"wholesale_store", "Hurtownia", "Wholesale store"},
    {"flowers_and_gifts_shop", "Kwiaciarnia / upominki", "Flowers and gifts"},
    {"printing_services", "Drukarnia", "Printing services"},
    {"advertising_agency", "Agencja reklamowa", "Advertising agency"},
    {"professional_services", "Uslugi profesjonalne", "Professional services"},
    {"lawyer", "Kancelaria prawna", "Lawyer"},
    {"accountant", "Biuro rachunkowe", "Accountant"},
    {"financial_service", "Uslugi finansowe", "Financial service"},
    {"insurance_agency", "Agencja ubezpieczeniowa", "Insurance agency"},
    {"real_estate_agent", "Posrednik nieruchomosci", "Real estate agent"},
    {"real_estate_service", "Uslugi nieruchomosci", "Real estate service"},
    {"travel_services", "Biuro podrozy", "Travel services"},
    {"party_and_event_planning", "Organizacja imprez", "Event planning"},
    {"dentist", "Dentysta", "Dentist"},
    {"physical_therapy", "Fizjoterapia", "Physiotherapy"},
    {"diagnostic_services", "Diagnostyka medyczna", "Diagnostic services"},
    {"language_school", "Szkola jezykowa", "Language school"},
    {"school", "Szkola", "School"},
    {"preschool", "Przedszkole", "Preschool"},
    {"education", "Edukacja", "Education"},
    {"business_manufacturing_and_supply", "Produkcja i zaopatrzenie", "Manufacturing and supply"},
};

// Makes the whole manifest as a JSON value that owns its text. The key names are a contract:
// field() and places_path() in the search read `pola` and `places_path` from it without a check.
nlohmann::json build() {
  nlohmann::json branze = nlohmann::json::array();
  // Each inner list consists of pairs that start with a text, which nlohmann::json turns into an
  // object; a list of plain texts, like the one for `division_subtypes` below, becomes an array.
  for (const Category& c : kBranze) branze.push_back({{"kod", c.kod}, {"pl", c.pl}, {"en", c.en}});
  // In `pola`, DuckDB counts list elements from 1, so "emails[1]" is the first address and gives
  // NULL for an empty list. The paths are relative: the search puts its base and a "/" before
  // `places_path`.
  return {
      {"manifest_version", 1},
      {"disabled", false},
      {"notice", ""},
      {"release", "auto"},
      {"fallback_release", OVERTURE_FALLBACK_RELEASE},
      {"places_path", "theme=places/type=place/*.parquet"},
      {"divisions_path", "theme=divisions/type=division_area/*.parquet"},
      {"division_subtypes", {"country", "region", "county", "locality"}},
      {"pola",
       {{"nazwa", "names.primary"},
        {"email", "emails[1]"},
        {"www", "websites[1]"},
        {"telefon", "phones[1]"},
        {"miasto", "addresses[1].locality"},
        {"kategoria", "categories.primary"}}},
      {"branze", std::move(branze)},
  };
}

}  // namespace

// Built on the first call and kept until the program ends, so callers may hold the reference. C++
// runs the initialisation of a local static once even when several threads arrive together, and
// the value is const afterwards.
const nlohmann::json& OVERTURE_MANIFEST_WBUDOWANY() {
  static const nlohmann::json kManifest = build();
  return kManifest;
}

}  // namespace pellora
