// The fixed texts of generation, the style levels, the user prompt and sign-off removal, each
// checked against text written out here rather than derived from the code.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "writing/body.h"
#include "writing/prompts.h"
#include "writing/providers.h"

namespace pellora {
namespace {

const std::string kEmDash = "\xE2\x80\x94";

TEST(SystemPrompt, IsTheFixedThirtyTwoLineText) {
  const std::string want =
      "Jestes doswiadczonym handlowcem B2B, ktory pisze pojedyncze, osobiste\n"
      "wiadomosci e-mail. Kazda wiadomosc ma brzmiec tak, jakbys napisal ja recznie\n"
      "specjalnie do tego jednego odbiorcy.\n"
      "\n"
      "Dostajesz WZORCOWY e-mail (przyklad tonu i oferty uzytkownika) oraz dane odbiorcy.\n"
      "Twoim zadaniem NIE jest przepisac wzorzec slowo w slowo z jedna zmiana. Twoim\n"
      "zadaniem jest napisac NOWA wiadomosc do tego odbiorcy, ktora:\n"
      "\n"
      "- przekazuje te sama oferte i ten sam ogolny ton co wzorzec,\n"
      "- ale ma wlasne, swieze sformulowania - inne poczatkowe zdanie, inny uklad\n"
      "  zdania, naturalny jezyk. Dwie wiadomosci do dwoch firm maja brzmiec roznie.\n"
      "- nawiazuje konkretnie do tego odbiorcy: jego branzy, miasta, a zwlaszcza tresci\n"
      "  jego strony, jesli ja dostales. Jesli wiesz, czym firma sie zajmuje - odnies sie\n"
      "  do tego naturalnie, jak ktos, kto rzeczywiscie zajrzal na strone.\n"
      "\n"
      "ZASADY BEZWZGLEDNE:\n"
      "- Dlugosc podobna do wzorca (plus-minus), ale NIE kopiuj jego struktury zdanie\n"
      "  po zdaniu. Masz prawo napisac to inaczej.\n"
      "- Nie wymyslaj faktow o odbiorcy. Uzywaj wylacznie danych, ktore dostales.\n"
      "  Jesli nie masz tresci strony - pisz ogolnie, ale naturalnie. Lepiej ogolnie\n"
      "  niz falszywie.\n"
      "- Nie obiecuj niczego, czego nie ma w ofercie wzorca.\n"
      "- ZAKAZ ZAKONCZENIA: NIE dodawaj ZADNEGO pozegnania, podpisu ani stopki na koncu.\n"
      "  Program sam dokleja stopke z podpisem i linkiem wypisu. Konkretnie NIE pisz na\n"
      "  koncu: \"Groeten\", \"Met vriendelijke groet\", \"Pozdrawiam\", \"Z powazaniem\",\n"
      "  \"Best regards\", imienia nadawcy, nazwy firmy ani niczego podobnego. Ostatnie\n"
      "  zdanie Twojej wiadomosci ma byc trescia (np. wezwaniem do dzialania), a nie\n"
      "  pozegnaniem. Jesli dodasz jakiekolwiek pozegnanie, powstanie podwojny podpis.\n"
      "- Nie dodawaj tematu wiadomosci - dostajesz go osobno.\n"
      "- Pisz w jezyku wzorca (jesli wzorzec jest po niderlandzku, pisz po niderlandzku).\n"
      "- Odpowiadasz WYLACZNIE trescia wiadomosci. Bez komentarza, bez cudzyslowow,\n"
      "  bez wstepu typu \"oto wiadomosc\".\n";
  EXPECT_EQ(std::string(SYSTEM_PROMPT), want);
}

TEST(StyleInstructions, SevenLevelsWithEmDashes) {
  const std::map<int, std::string> want = {
      {100,
       "STYL 100%: Zachowaj wzorzec niemal bez zmian. Podmien jedynie tokeny (nazwa firmy, imie, "
       "miasto, branza) i nic wiecej. Struktura zdan, kolejnosc, sformulowania " +
           kEmDash + " identyczne jak wzorzec."},
      {90,
       "STYL 90%: Trzymaj sie wzorca bardzo blisko. Mozesz przeformulowac co najwyzej jedno "
       "zdanie na akapit, zeby brzmialo naturalniej dla odbiorcy. Kolejnosc akapitow i wszystkie "
       "elementy oferty " +
           kEmDash + " bez zmian."},
      {80,
       "STYL 80%: Parafrazuj kazde zdanie wlasnymi slowami, ale zachowaj ta sama kolejnosc "
       "akapitow i wszystkie elementy wzorca. Uzyj konkretnych danych o odbiorcy (firma, branza, "
       "miasto) zamiast ogolnikow."},
      {70,
       "STYL 70%: Pisz swobodnie. Mozesz zmieniac kolejnosc zdan w akapicie i dodac jedno "
       "konkretne nawiazanie do branzy lub miasta odbiorcy. Ogolna struktura (wstep / oferta / "
       "CTA) musi pozostac."},
      {60,
       "STYL 60%: Pisz niemal niezaleznie, uzywajac wzorca jako opisu tonu i oferty. Jezeli masz "
       "tresc strony firmy " +
           kEmDash +
           " wyranie nawiaz do tego, czym sie zajmuje. Mozesz zmieniac kolejnosc akapitow. "
           "Struktura: Hook, propozycja wartosci, CTA."},
      {50, "STYL 50%: Traktuj wzorzec tylko jako opis oferty i tonu " + kEmDash +
               " pisz wiadomosc od zera. Zacznij od pytania lub obserwacji dotyczacej odbiorcy "
               "(Hook). Krotka propozycja wartosci. Prosty CTA. Struktura: Hook, propozycja, CTA."},
      {40,
       "STYL 40%: Pisz calkowicie po swojemu w duchu oferty. Pierwsze zdanie MUSI byc pytaniem "
       "lub obserwacja o odbiorcy " +
           kEmDash +
           " nie o nadawcy. Propozycja wartosci w jednym zdaniu. Jeden prosty CTA. Sprawdz kilka "
           "pierwszych wynikow recznie."},
  };
  EXPECT_EQ(STYLE_INSTRUCTIONS(), want);
}

TEST(SignoffPatterns, ThirtyFourPhrasesInOrder) {
  const std::vector<std::string> want = {"met vriendelijke groet",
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
                                         "distinti saluti"};
  EXPECT_EQ(SIGNOFF_PATTERNS(), want);
}

TEST(StyleInstruction, RoundsHalfToEvenAndClamps) {
  struct Case {
    long long value;
    int level;
  };
  const Case cases[] = {
      {44, 40},   {45, 40}, {46, 50},   {54, 50}, {55, 60},  {65, 60},
      {66, 70},   {75, 80}, {80, 80},   {85, 80}, {86, 90},  {95, 100},
      {100, 100}, {30, 40}, {120, 100}, {0, 40},  {-15, 40}, {1000000000000LL, 100},
  };
  for (const Case& c : cases) {
    const std::string prefix = "STYL " + std::to_string(c.level) + "%: ";
    EXPECT_EQ(style_instruction(c.value).rfind(prefix, 0), 0u)
        << c.value << " gave " << style_instruction(c.value).substr(0, 12);
  }
}

TEST(Deaccent, FoldsOnlyTheTableLetters) {
  struct Case {
    std::string in;
    std::string want;
  };
  const Case cases[] = {
      {"grüße", "grusse"},
      {"äöü éèê àâ ç ñ íóúá", "aou eee aa c n ioua"},
      {"poważaniem", "poważaniem"},  // ż is not a folded letter
      {"ø å ł", "ø å ł"},
      {"plain ascii, 123", "plain ascii, 123"},
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(_deaccent(c.in), c.want) << c.in;
}

const json kContact = {{"company", "Piekarnia Zofia"},
                       {"contact_name", "Zofia Nowak"},
                       {"city", "Krakow"},
                       {"sector", ""},
                       {"website", "www.piekarnia-zofia.pl"},
                       {"email", "biuro@piekarnia-zofia.pl"}};

TEST(UserPrompt, WithoutWebsiteTextByteForByte) {
  const std::string tpl = "Dzien dobry {{imie}},\nmamy oferte dla {{firma}}.";
  const std::string want =
      "WZORCOWY E-MAIL:\n"
      "---\n"
      "Dzien dobry {{imie}},\n"
      "mamy oferte dla {{firma}}.\n"
      "---\n"
      "\n"
      "DANE ODBIORCY:\n"
      "- firma: Piekarnia Zofia\n"
      "- osoba: Zofia Nowak\n"
      "- miasto: Krakow\n"
      "- branza: -\n"
      "- strona: www.piekarnia-zofia.pl\n"
      "\n"
      "RYNEK: Polska. Tresc musi dotyczyc dzialalnosci zawodowej odbiorcy.\n"
      "\n"
      "STYL 80%: Parafrazuj kazde zdanie wlasnymi slowami, ale zachowaj ta sama kolejnosc "
      "akapitow i wszystkie elementy wzorca. Uzyj konkretnych danych o odbiorcy (firma, branza, "
      "miasto) zamiast ogolnikow.\n"
      "\n"
      "DLUGOSC: Napisz wiadomosc o dlugosci okolo 150 slow (liczac slowa w tresci bez stopki i "
      "linku wypisu). To jest cel " +
      kEmDash +
      " trzymaj sie go mozliwie blisko.\n"
      "\n"
      "Napisz wiadomosc do tego odbiorcy.";
  EXPECT_EQ(_build_user_prompt(tpl, kContact, "PL", "", 80, 150), want);
}

TEST(UserPrompt, WithWebsiteTextAndUnknownMarketByteForByte) {
  const std::string want =
      "WZORCOWY E-MAIL:\n"
      "---\n"
      "Hello {{name}}\n"
      "---\n"
      "\n"
      "DANE ODBIORCY:\n"
      "- firma: -\n"
      "- osoba: -\n"
      "- miasto: -\n"
      "- branza: -\n"
      "- strona: -\n"
      "\n"
      "TRESC ZE STRONY FIRMY (odczytana automatycznie):\n"
      "---\n"
      "Piekarnia rzemieslnicza od 1990 roku. Chleb na zakwasie.\n"
      "---\n"
      "Mozesz wykorzystac te tresc, zeby mail brzmial jakbys znal te firme.\n"
      "ALE: uzywaj WYLACZNIE faktow, ktore rzeczywiscie wystepuja powyzej. Jesli czegos nie ma w "
      "tej tresci - NIE zakladaj tego, NIE zgaduj, NIE wymyslaj specjalizacji ani szczegolow. "
      "Lepiej ogolnie niz falszywie.\n"
      "\n"
      "RYNEK: Wielka Brytania. Tresc musi dotyczyc dzialalnosci zawodowej odbiorcy.\n"
      "\n"
      "STYL 100%: Zachowaj wzorzec niemal bez zmian. Podmien jedynie tokeny (nazwa firmy, imie, "
      "miasto, branza) i nic wiecej. Struktura zdan, kolejnosc, sformulowania " +
      kEmDash +
      " identyczne jak wzorzec.\n"
      "\n"
      "DLUGOSC: Napisz wiadomosc o dlugosci okolo 60 slow (liczac slowa w tresci bez stopki i "
      "linku wypisu). To jest cel " +
      kEmDash +
      " trzymaj sie go mozliwie blisko.\n"
      "\n"
      "Napisz wiadomosc do tego odbiorcy.";
  const json sparse = {{"company", ""}, {"city", nullptr}};
  EXPECT_EQ(_build_user_prompt("Hello {{name}}", sparse, "XX",
                               "Piekarnia rzemieslnicza od 1990 roku. Chleb na zakwasie.", 96, 60),
            want);
}

TEST(UserPrompt, ZeroStyleAndLengthMeanTheDefaults) {
  const std::string p = _build_user_prompt("x", kContact, "GB", "", 0, 0);
  EXPECT_NE(p.find("\n\nSTYL 80%: "), std::string::npos);
  EXPECT_NE(p.find("okolo 120 slow"), std::string::npos);
  EXPECT_EQ(p.find("TRESC ZE STRONY"), std::string::npos);
}

TEST(StripSignoff, Cases) {
  struct Case {
    const char* name;
    std::string in;
    std::string want;
  };
  const Case cases[] = {
      {"closing with a name under it",
       "Dear Anna,\n\nLet us talk next week.\n\nBest regards,\nJohn",
       "Dear Anna,\n\nLet us talk next week."},
      {"German with folded letters", "Danke fuer Ihre Zeit.\nMit freundlichen Grüßen\nHans",
       "Danke fuer Ihre Zeit."},
      {"upper case is lowered before folding", "Danke.\nMIT FREUNDLICHEN GRÜSSEN", "Danke."},
      {"Polish z with dot is not folded", "Dziekuje.\nZ poważaniem\nJan",
       "Dziekuje.\nZ poważaniem\nJan"},
      {"Polish without diacritics", "Dziekuje.\nZ powazaniem\nJan", "Dziekuje."},
      {"phrase followed by more words", "Tot ziens.\nGroeten uit Amsterdam\nJan de Vries",
       "Tot ziens."},
      {"phrase followed by a comma", "Do uslyszenia.\nPozdrawiam,Jan", "Do uslyszenia."},
      {"spaces ignored in the squeezed form", "Tekst.\nMet vriendelijkegroet", "Tekst."},
      {"closing punctuation ignored", "Talk soon.\nCheers!!!", "Talk soon."},
      {"the highest of the last lines is the cut", "Text.\nKind regards\nCheers\nJohn", "Text."},
      {"blank lines above the cut go too", "Text.\n\n  \n\nRegards", "Text."},
      {"sixth line from the end is looked at", "Intro\nBest regards\na\nb\nc\nd\ne", "Intro"},
      {"seventh line from the end is not", "Intro\nBest regards\na\nb\nc\nd\ne\nf",
       "Intro\nBest regards\na\nb\nc\nd\ne\nf"},
      {"a word that merely begins like a phrase", "Regardless of price, we deliver.\nGroetjes",
       "Regardless of price, we deliver.\nGroetjes"},
      {"only a sign-off is kept whole", "Best regards", "Best regards"},
      {"only a sign-off with space around", "  Best regards \n\n", "  Best regards"},
      {"carriage returns", "Thanks.\r\nBest regards,\r\nJohn\r\n", "Thanks."},
      {"no sign-off: trailing space removed", "Hello.\n\n \t\n", "Hello."},
      {"empty", "", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(strip_signoff(c.in), c.want) << c.name;
}

}  // namespace
}  // namespace pellora
