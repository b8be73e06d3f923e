#include "core/case_fold.h"

#include <gtest/gtest.h>

#include <vector>

namespace pellora {
namespace {

TEST(FoldCase, FoldsEveryCodePointOnItsOwn) {
  const std::pair<std::string, std::string> cases[] = {
      {"ACME Sp. z o.o.", "acme sp. z o.o."},
      {"ŁÓDŹ Sp. z o.o.", "łódź sp. z o.o."},
      {"ZAŻÓŁĆ GĘŚLĄ JAŹŃ", "zażółć gęślą jaźń"},
      {"ÄÖÜ ÉÈ ÇÑ", "äöü éè çñ"},
      {"ΟΔΟΣ", "οδοσ"},  // final and other sigma fold alike
      {"οδος", "οδοσ"},
      {"STRASSE straße", "strasse strasse"},
      {"ﬁrma", "firma"},  // a ligature folds to its letters
      {"МОСКВА", "москва"},
      {"ＡＢＣ", "ａｂｃ"},
      {"already lower 123 !?", "already lower 123 !?"},
      {"", ""},
      {std::string("a\0B", 3), std::string("a\0b", 3)},
      {"X\xff\xc5Y", "x\xff\xc5y"},  // bytes that are not UTF-8 stay, letters around them fold
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(fold_case(in), want) << in;
  std::string out = "kept ";
  fold_case_into("ÓW", out);
  EXPECT_EQ(out, "kept ów");
}

TEST(FoldCase, FoldOfAPieceIsAPieceOfTheFold) {
  // What a search relies on: folding the query and the text alike keeps the query inside.
  const std::string text = "Oferta dla ŁÓDŹ-POLSKA Sp. z o.o. i ΟΔΟΣ";
  for (size_t from = 0; from < text.size(); ++from) {
    if ((static_cast<unsigned char>(text[from]) & 0xC0) == 0x80) continue;
    for (size_t len = 1; from + len <= text.size(); ++len) {
      const size_t end = from + len;
      if (end < text.size() && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) continue;
      EXPECT_NE(fold_case(text).find(fold_case(text.substr(from, len))), std::string::npos)
          << text.substr(from, len);
    }
  }
}

TEST(LikeContains, WildcardsAndOrdinaryCharacters) {
  struct Case {
    std::string text, pattern;
    bool want;
  };
  const std::vector<Case> cases = {
      {"biuro@acme.pl", "acme", true},
      {"biuro@acme.pl", "acne", false},
      {"biuro@acme.pl", "", true},
      {"", "", true},
      {"", "a", false},
      {"biuro@acme.pl", "biuro@acme.pl", true},
      {"biuro@acme.pl", "biuro@acme.pl.", false},
      // "%" is any run of characters, in order.
      {"oferta na lato", "oferta%lato", true},
      {"oferta na lato", "lato%oferta", false},
      {"oferta na lato", "%", true},
      {"", "%", true},
      {"abcabc", "b%b", true},
      {"abc", "b%b", false},
      // "_" is exactly one character, however many bytes it takes.
      {"łódź", "_ód_", true},
      {"łódź", "__d_", true},
      {"łódź", "___d_", false},
      {"łódź", "ł_dź", true},
      {"łódź", "_", true},
      {"", "_", false},
      {"ab", "a_", true},
      {"ab", "b_", false},
      {"xab", "a_%b", false},  // "a_" takes "ab": no "b" is left after it
      {"xabb", "a_%b", true},
      {"q3 2026", "q_ 2", true},
      // Every other byte stands for itself, NUL included.
      {"no nul here", std::string("\0", 1), false},
      {std::string("has\0nul", 7), std::string("s\0n", 3), true},
      {"50% off", "50%", true},
  };
  for (const Case& c : cases)
    EXPECT_EQ(like_contains(c.text, c.pattern), c.want) << c.text << " / " << c.pattern;
}

}  // namespace
}  // namespace pellora
