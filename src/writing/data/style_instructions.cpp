// STYLE_INSTRUCTIONS: the instruction for each style level, from a near copy of the model (100)
// to a free message in the spirit of the offer (40). The dashes are em dashes (U+2014).
#include "writing/prompts.h"

namespace pellora {

const std::map<int, std::string>& STYLE_INSTRUCTIONS() {
  static const std::map<int, std::string> kTable = {
      {100,
       "STYL 100%: Zachowaj wzorzec niemal bez zmian. Podmien jedynie tokeny (nazwa firmy, imie, "
       "miasto, branza) i nic wiecej. Struktura zdan, kolejnosc, sformulowania — identyczne jak "
       "wzorzec."},
      {90,
       "STYL 90%: Trzymaj sie wzorca bardzo blisko. Mozesz przeformulowac co najwyzej jedno zdanie "
       "na akapit, zeby brzmialo naturalniej dla odbiorcy. Kolejnosc akapitow i wszystkie elementy "
       "oferty — bez zmian."},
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
       "tresc strony firmy — wyranie nawiaz do tego, czym sie zajmuje. Mozesz zmieniac kolejnosc "
       "akapitow. Struktura: Hook, propozycja wartosci, CTA."},
      {50,
       "STYL 50%: Traktuj wzorzec tylko jako opis oferty i tonu — pisz wiadomosc od zera. Zacznij "
       "od pytania lub obserwacji dotyczacej odbiorcy (Hook). Krotka propozycja wartosci. Prosty "
       "CTA. Struktura: Hook, propozycja, CTA."},
      {40,
       "STYL 40%: Pisz calkowicie po swojemu w duchu oferty. Pierwsze zdanie MUSI byc pytaniem lub "
       "obserwacja o odbiorcy — nie o nadawcy. Propozycja wartosci w jednym zdaniu. Jeden prosty "
       "CTA. Sprawdz kilka pierwszych wynikow recznie."},
  };
  return kTable;
}

}  // namespace pellora
