// International domain names in both directions, as the suppression store relies on them: the
// same name in any of its written forms must come out the same, and broken punycode as nothing.
#include "core/idn.h"

#include <gtest/gtest.h>

namespace pellora {
namespace {

TEST(DomainToAscii, MapsCaseAndLettersAndRefusesWhatIsNoName) {
  struct Case {
    const char* in;
    std::optional<std::string> want;
  };
  const Case cases[] = {
      {"łódź.pl", "xn--d-uga0v4h.pl"},
      {"ŁÓDŹ.PL", "xn--d-uga0v4h.pl"},
      {"müller.de", "xn--mller-kva.de"},
      {"mu\xCC\x88ller.de", "xn--mller-kva.de"},  // "u" with a combining diaeresis
      {"пример.рф", "xn--e1afmkfd.xn--p1ai"},
      {"公司.cn", "xn--55qx5d.cn"},
      {"Example.COM", "example.com"},
      {"xn--mller-kva.de", "xn--mller-kva.de"},
      {"xn--zz.pl", std::nullopt},   // not punycode at all
      {"bad\xFF.pl", std::nullopt},  // not UTF-8
      {"", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(domain_to_ascii(c.in), c.want) << c.in;
  // A NUL inside would cut the name short where the library reads C text.
  EXPECT_EQ(domain_to_ascii(std::string_view("a\0b.pl", 6)), std::nullopt);
#ifndef _WIN32
  // libidn2 maps without the transitional step, so the sharp s stays a letter of its own, as
  // the registries of .de and others register it. Windows has its own mapping tables.
  EXPECT_EQ(domain_to_ascii("straße.de"), "xn--strae-oqa.de");
#endif
}

TEST(DomainToUnicode, DecodesValidPunycodeOnly) {
  struct Case {
    const char* in;
    std::optional<std::string> want;
  };
  const Case cases[] = {
      {"xn--mller-kva.de", "müller.de"}, {"XN--MLLER-KVA.DE", "müller.de"},
      {"xn--d-uga0v4h.pl", "łódź.pl"},   {"xn--e1afmkfd.xn--p1ai", "пример.рф"},
      {"example.com", "example.com"},    {"xn--zz.pl", std::nullopt},  // invalid punycode
      {"xn--abc-.pl", std::nullopt},                                   // invalid punycode
      {"xn--a.pl", std::nullopt},                                      // decodes to an empty label
      {"xn--bücher.de", std::nullopt},                                 // punycode is ASCII
  };
  for (const Case& c : cases) EXPECT_EQ(domain_to_unicode(c.in), c.want) << c.in;
}

TEST(AddressDomainForms, AddsTheOtherFormsOfTheDomainOnly) {
  struct Case {
    const char* in;
    std::vector<std::string> want;
  };
  const Case cases[] = {
      {"jan@firma.pl", {"jan@firma.pl"}},
      {"biuro@łódź.pl", {"biuro@łódź.pl", "biuro@xn--d-uga0v4h.pl"}},
      {"biuro@xn--d-uga0v4h.pl", {"biuro@xn--d-uga0v4h.pl", "biuro@łódź.pl"}},
      // A decomposed form also gets the composed one the other side of a match may hold.
      {"info@mu\xCC\x88ller.de",
       {"info@mu\xCC\x88ller.de", "info@xn--mller-kva.de", "info@müller.de"}},
      {"x@xn--zz.pl", {"x@xn--zz.pl"}},    // broken punycode: no second form
      {"x@bad\xFF.pl", {"x@bad\xFF.pl"}},  // not a name: no second form
      {"no-domain@", {"no-domain@"}},
      {"plain", {"plain"}},
      // The local part is left as it is, "xn--" in it included.
      {"xn--abc@firma.pl", {"xn--abc@firma.pl"}},
  };
  for (const Case& c : cases) EXPECT_EQ(address_domain_forms(c.in), c.want) << c.in;
}

}  // namespace
}  // namespace pellora
