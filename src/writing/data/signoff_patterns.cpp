// SIGNOFF_PATTERNS: closing formulas (Dutch, Polish, English, German, French, Spanish, Italian) in
// lower case without diacritics, tried in this order against the last lines of a generated body.
#include "writing/prompts.h"

namespace pellora {

const std::vector<std::string>& SIGNOFF_PATTERNS() {
  static const std::vector<std::string> kPhrases = {
      "met vriendelijke groet",
      "vriendelijke groeten",
      "vriendelijke groet",
      "hartelijke groet",
      "hartelijke groeten",
      "groeten",
      "groet",
      "mvg",
      "met vr. groet",
      "met vr gr",
      "pozdrawiam",
      "z powazaniem",
      "z pozdrowieniami",
      "serdecznie pozdrawiam",
      "best regards",
      "kind regards",
      "regards",
      "best wishes",
      "sincerely",
      "yours sincerely",
      "yours faithfully",
      "cheers",
      "warm regards",
      "mit freundlichen grussen",
      "freundliche grusse",
      "viele grusse",
      "cordialement",
      "bien cordialement",
      "salutations",
      "un saludo",
      "saludos",
      "atentamente",
      "cordiali saluti",
      "distinti saluti",
  };
  return kPhrases;
}

}  // namespace pellora
