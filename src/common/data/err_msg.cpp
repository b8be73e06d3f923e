// ERR_MSG: the error-reply catalogue, Polish and English texts by key.
#include "common/messages.h"

namespace pellora {

const Catalog& ERR_MSG() {
  static const Catalog kCatalog = {
      {"verify_running",
       {"Weryfikacja juz trwa. Poczekaj albo zatrzymaj biezaca.",
        "Verification is already running. Wait or stop the current one."}},
      {"no_access_key",
       {"Brak klucza dostepu. Otworz Pellora przez skrot Otworz_Pellora.url albo adres wypisany w "
        "oknie startera.",
        "No access key. Open Pellora through the Otworz_Pellora.url shortcut or the address shown "
        "in the starter window."}},
      {"db_busy",
       {"Baza danych jest zajeta: inny program trzyma plik pellora.db. Zamknij go i sprobuj "
        "ponownie.",
        "The database is busy: another program is holding pellora.db. Close it and try again."}},
      {"backup_failed",
       {"Nie udalo sie zapisac kopii. Sprawdz miejsce na dysku i uprawnienia do folderu.",
        "Could not write the backup. Check free disk space and folder permissions."}},
      {"stop_campaign_first",
       {"Najpierw zatrzymaj kampanie - przywracanie kopii podmienia dane, na ktorych pracuje "
        "wysylka.",
        "Stop the campaign first - restoring a backup replaces the data the sending run is "
        "using."}},
      {"tpl_empty",
       {"Wzorcowy e-mail tej listy jest pusty. Uzupelnij tresc w kroku 2.",
        "The template e-mail for this list is empty. Fill it in at step 2."}},
      {"list_footer_empty",
       {"Stopka tej listy jest pusta. Prawo wymaga identyfikacji nadawcy. Uzupelnij ja w kroku 2.",
        "The signature for this list is empty. The law requires sender identification. Fill it in "
        "at step 2."}},
      {"no_account",
       {"Brak skonfigurowanego konta e-mail. Dodaj konto w Ustawieniach.",
        "No e-mail account configured. Add one in Settings."}},
      {"already_running",
       {"Kampania juz dziala. Zatrzymaj ja, zanim uruchomisz nastepna.",
        "A campaign is already running. Stop it before starting another."}},
      {"bad_email", {"Podaj poprawny adres e-mail.", "Enter a valid e-mail address."}},
      {"no_such_list", {"Nie ma takiej listy.", "No such list."}},
      {"list_active",
       {"Kampania z tej listy jest aktywna.", "A campaign from this list is running."}},
      {"unknown_market", {"Nieznany rynek.", "Unknown market."}},
      {"no_such_contact", {"Nie ma takiego kontaktu.", "No such contact."}},
      {"contact_sending",
       {"Do tego kontaktu wlasnie wychodzi wiadomosc. Sprobuj za chwile.",
        "A message to this contact is going out right now. Try again in a moment."}},
      {"list_name_needed", {"Podaj nazwe listy.", "Enter a list name."}},
      {"source_needed",
       {"Podaj zrodlo danych. Wymaga tego art. 14 RODO.",
        "Enter the data source. GDPR art. 14 requires it."}},
      {"csv_empty", {"Pusty lub nieczytelny plik CSV.", "Empty or unreadable CSV file."}},
      {"no_valid_addr",
       {"Nie znaleziono poprawnych adresow. Plik musi miec kolumne 'email'.",
        "No valid addresses found. The file must have an 'email' column."}},
      {"no_queue", {"Brak wiadomosci w kolejce.", "No message in the queue."}},
      {"unknown_token",
       {"Nieznane pole w szablonie: %s. Dozwolone: {{firma}}, {{imie}}, {{miasto}}, {{branza}}, "
        "{{strona}} (lub {{company}}, {{name}}, {{city}}, {{industry}}, {{website}}), takze z "
        "zastepstwem, np. {{imie|Panstwo}}.",
        "Unknown field in the template: %s. Allowed: {{company}}, {{name}}, {{city}}, "
        "{{industry}}, {{website}} (or {{firma}}, {{imie}}, {{miasto}}, {{branza}}, {{strona}}), "
        "also with a fallback, e.g. {{name|there}}."}},
      {"not_running", {"Kampania nie jest aktywna.", "The campaign is not running."}},
      {"send_now_over_limit",
       {"Wyslanie teraz przekroczy dzienny limit (%s). Potwierdz, jesli chcesz wyslac mimo to.",
        "Sending now passes the daily limit (%s). Confirm to send anyway."}},
      {"optin_needs_consent",
       {"%s: rynek opt-in (%s). Wysylka bez zgody odbiorcy narusza tam prawo. Zaznacz "
        "potwierdzenie, zeby wyslac mimo to - tylko na adresy rolowe.",
        "%s: opt-in market (%s). Sending without recipient consent breaks the law there. Tick the "
        "confirmation to send anyway - role addresses only."}},
  };
  return kCatalog;
}

}  // namespace pellora
