// LOG_MSG: the campaign-log catalogue, Polish and English texts by key.
#include "common/messages.h"

namespace pellora {

const Catalog& LOG_MSG() {
  static const Catalog kCatalog = {
      {"backup_made", {"Zapisano kopie zapasowa bazy: %s", "Database backup written: %s"}},
      {"backup_restored", {"Przywrocono baze z kopii: %s", "Database restored from backup: %s"}},
      {"test_sent",
       {"Wiadomosc probna wyslana na wlasny adres %s (konto: %s)",
        "Test message sent to your own address %s (account: %s)"}},
      {"bounced_n",
       {"Odbicia: %d adresow oznaczonych jako niedzialajace.",
        "Bounces: %d addresses marked as undeliverable."}},
      {"replies_n", {"Odpowiedzi: %d nowych.", "Replies: %d new."}},
      {"soft_bounced_n",
       {"Odbicia tymczasowe: %d (pelna skrzynka lub chwilowy blad serwera) - niczego nie "
        "oznaczono.",
        "Soft bounces: %d (a full mailbox or a passing server fault) - nothing marked."}},
      {"ai_ok", {"AI (%s): %d znakow w %.1fs%s", "AI (%s): %d chars in %.1fs%s"}},
      {"no_key",
       {"Brak klucza API - wyslano sam wzorzec bez personalizacji AI. Wpisz klucz w ustawieniach.",
        "No API key - the plain template was sent without AI personalization. Enter a key in "
        "settings."}},
      {"ai_fallback", {"AI: %s (uzyto wzorca)", "AI: %s (template used)"}},
      {"no_account",
       {"BLAD: brak konta e-mail do wysylki.", "ERROR: no e-mail account to send from."}},
      {"sent", {"Wyslano: %s (%s) [%s]", "Sent: %s (%s) [%s]"}},
      {"send_error", {"BLAD wysylki do %s: %s", "Send error to %s: %s"}},
      {"delivery_journaled",
       {"Zapis wysylki do %s nie udal sie (%s) - zapisano ja w dzienniku obok bazy, trafi do "
        "historii przy nastepnym starcie.",
        "Could not record the message to %s (%s) - it was saved in the journal beside the "
        "database and goes into the history at the next start."}},
      {"delivery_unrecorded",
       {"Zapis wysylki do %s nie udal sie (%s), a dziennika obok bazy tez nie dalo sie zapisac "
        "(%s). Kontakt zostaje zarezerwowany, zeby nie wyslac go drugi raz.",
        "Could not record the message to %s (%s), and the journal beside the database could not "
        "be written either (%s). The contact stays reserved so that it is not sent twice."}},
      {"held",
       {"Wstrzymano: %s. Wznowi sie automatycznie.", "Held: %s. It will resume automatically."}},
      {"resumed_window",
       {"Wznowiono - wrocilismy w okno wysylki.", "Resumed - back inside the sending window."}},
      {"unsubbed_n",
       {"Wypisano %d adres(ow) na zyczenie odbiorcy.",
        "Unsubscribed %d address(es) at the recipient's request."}},
      {"sched_error", {"Blad harmonogramu: %s", "Scheduler error: %s"}},
      {"auto_pause",
       {"Automatyczna przerwa po %d mailach: %d min.", "Automatic pause after %d mails: %d min."}},
      {"not_resumed_optin",
       {"Kampania '%s' na rynku opt-in (%s) NIE zostala wznowiona automatycznie. Wymaga "
        "ponownego potwierdzenia zgody - uruchom ja recznie, zaznaczajac oswiadczenie.",
        "Campaign '%s' on an opt-in market (%s) was NOT resumed automatically. It needs consent "
        "confirmation again - start it manually and tick the declaration."}},
      {"auto_resumed",
       {"Automatyczne wznowienie kampanii '%s' (%d rekordow do wyslania).",
        "Campaign '%s' resumed automatically (%d records to send)."}},
      {"list_imported", {"Wczytano liste '%s': %d rekordow.", "Imported list '%s': %d records."}},
      {"bounce_guard_stop",
       {"ZATRZYMANO: %s. Sprawdz liste i jakosc adresow, zanim ruszysz dalej.",
        "STOPPED: %s. Check the list and address quality before continuing."}},
      {"budget_resumed",
       {"Dzienny limit odnowiony - kampania rusza dalej.",
        "Daily budget renewed - the campaign continues."}},
      {"verify_started", {"Weryfikacja adresow uruchomiona.", "Address verification started."}},
      {"verify_done",
       {"Weryfikacja zakonczona: %d dobrych, %d watpliwych, %d zlych.",
        "Verification finished: %d good, %d risky, %d bad."}},
      {"verify_dropped",
       {"Usunieto %d zlych adresow z listy.", "Removed %d bad addresses from the list."}},
      {"start_optin_override",
       {"UWAGA: kampania '%s' wystartowana na rynku opt-in (%s) z ominieciem ostrzezenia. Tylko "
        "adresy rolowe.",
        "WARNING: campaign '%s' started on an opt-in market (%s) overriding the warning. Role "
        "addresses only."}},
      {"start_campaign", {"Start kampanii: %s (%s)", "Campaign start: %s (%s)"}},
      {"paused", {"Pauza.", "Paused."}},
      {"resumed", {"Wznowiono.", "Resumed."}},
      {"skipped", {"Pominieto: %s", "Skipped: %s"}},
      {"page_read",
       {"Strona %s odczytana (%d znakow) - mail oparty na jej tresci.",
        "Website %s read (%d chars) - mail based on its content."}},
      {"page_failed",
       {"Strona %s NIE odczytana (%s) - uzyto samego wzorca bez personalizacji ze strony.",
        "Website %s NOT read (%s) - plain template used, no personalization from the page."}},
      {"dup_skipped",
       {"Pominieto ponowna wysylke do %s - ta wiadomosc zostala juz wyslana.",
        "Skipped duplicate send to %s - that message was already sent."}},
      {"attempt_confirmed",
       {"Potwierdzono wyslanie do %s (znalezione w folderze wyslanych).",
        "Confirmed the message to %s (found in the sent-mail folder)."}},
      {"attempt_not_sent",
       {"Wiadomosc do %s nie zostala wyslana (brak jej w folderze wyslanych) - wraca do kolejki.",
        "The message to %s was not sent (not in the sent-mail folder) - it goes back to the "
        "queue."}},
      {"recovered_stuck",
       {"%d wiadomosc(i) przerwana(e) przy poprzednim zamknieciu oznaczono jako blad - mogly juz "
        "zostac wyslane. Sprawdz historie i wyslij ponownie recznie, jesli trzeba.",
        "%d message(s) interrupted at the previous shutdown were marked as errors - they may "
        "already have been sent. Check the history and resend manually if needed."}},
      {"forgot_contact",
       {"Usunieto dane adresu %s (w tym %d tresci wyslanych wiadomosci).",
        "Erased data for %s (including %d sent message bodies)."}},
      {"purged_bodies",
       {"Wyczyszczono tresc %d wiadomosci starszych niz %d dni.",
        "Cleared the body of %d messages older than %d days."}},
      {"campaign_stopped", {"Kampania zatrzymana.", "Campaign stopped."}},
      {"list_gone", {"Lista nie istnieje.", "List no longer exists."}},
      {"list_exhausted",
       {"Lista wyczerpana - brak rekordow do wyslania.",
        "List exhausted - no records left to send."}},
      {"send_bounced",
       {"Adres %s odrzucony na stale: %s - nie bedzie wiecej pisany.",
        "Address %s refused for good: %s - it will not be written to again."}},
      {"send_soft",
       {"Tymczasowo odrzucono %s: %s - ponowna proba za %d min (proba %d z %d).",
        "%s refused for now: %s - trying again in %d min (try %d of %d)."}},
      {"send_unconfirmed",
       {"Wiadomosc do %s przekazana, ale serwer nie potwierdzil jej przyjecia (%s) - mogla juz "
        "wyjsc; nie zostanie wyslana ponownie bez Twojej decyzji.",
        "The message to %s was handed over but the server did not confirm it (%s) - it may have "
        "gone out; it will not be sent again without your decision."}},
      {"account_held",
       {"Wstrzymano wysylke z konta %s: %s. Ponowna proba za %d min.",
        "Sending from account %s held: %s. Trying again in %d min."}},
      {"account_wait",
       {"Wstrzymano wysylke z konta %s: %s. Popraw ustawienia konta i kliknij Wznow.",
        "Sending from account %s held: %s. Fix the account's settings and press Resume."}},
      {"history_write_failed",
       {"Nie udalo sie zapisac proby wysylki w historii (%s) - nic nie wyslano, ponowna proba za "
        "minute.",
        "Could not record the attempt in the history (%s) - nothing was sent; trying again in a "
        "minute."}},
      {"retry_wait",
       {"Pozostale kontakty czekaja na ponowna probe - najblizsza o %s.",
        "The remaining contacts wait for another try - the next at %s."}},
      {"recovered_unconfirmed",
       {"%d wiadomosc(i) przerwana(e) przy poprzednim zamknieciu w trakcie przekazywania "
        "serwerowi - oznaczone jako niepotwierdzone. Program sprawdzi je w folderze wyslanych; "
        "bez Twojej decyzji nie zostana wyslane ponownie.",
        "%d message(s) interrupted at the previous shutdown while being handed over are marked "
        "not confirmed. The program looks for them in the sent-mail folder; they are not sent "
        "again without your decision."}},
      {"recovered_requeued",
       {"%d kontakt(y) przerwany(e) przy poprzednim zamknieciu przed przekazaniem serwerowi "
        "wraca(ja) do kolejki.",
        "%d contact(s) interrupted at the previous shutdown before the hand-over go back to the "
        "queue."}},
      {"send_now_override",
       {"Wyslij teraz mimo limitu (%s) - decyzja uzytkownika.",
        "Send now past the limit (%s) - the user's decision."}},
      {"send_now_outside_hours",
       {"Wyslij teraz poza godzinami wysylki (%s) - uzytkownik jest przy komputerze.",
        "Send now outside the sending hours (%s) - the user is at the computer."}},
      {"closing_with_send",
       {"Zamkniecie w trakcie wysylki do %s - wiadomosc zostaje jako niepotwierdzona.",
        "Closed while sending to %s - the message stays not confirmed."}},
      {"retried_failed",
       {"Ponowiono %d nieudanych kontaktow listy '%s'.",
        "%d failed contacts of list '%s' put back to be sent."}},
  };
  return kCatalog;
}

}  // namespace pellora
