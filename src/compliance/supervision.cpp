#include "compliance/supervision.h"

#include <algorithm>

namespace pellora {

std::string_view nadzor_zrodlo(std::string_view key) {
  for (const NadzorZrodlo& z : NADZOR_ZRODLA)
    if (z.key == key) return z.url;
  return {};
}

std::optional<NadzorFlag> nadzor_rynku(std::string_view kod) {
  std::string code(kod.substr(0, 2));
  if (code.empty()) return std::nullopt;
  // Only ASCII letters can match a list entry, so ASCII upper-casing is all that is needed.
  for (char& ch : code)
    if (ch >= 'a' && ch <= 'z') ch = static_cast<char>(ch - 'a' + 'A');
  for (const NadzorKolejnosc& k : _NADZOR_KOLEJNOSC) {
    if (std::find(k.zbior.begin(), k.zbior.end(), code) == k.zbior.end()) continue;
    return NadzorFlag{std::string(k.lista), std::string(nadzor_zrodlo(k.zrodlo)),
                      std::string(NADZOR_SPRAWDZONO)};
  }
  return std::nullopt;
}

json nadzor_json(const NadzorFlag& flag) {
  return json{{"lista", flag.lista}, {"zrodlo", flag.zrodlo}, {"sprawdzono", flag.sprawdzono}};
}

}  // namespace pellora
