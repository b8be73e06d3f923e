// Texts of the unsubscribe block and of the unsubscribe confirmation, per recipient language.
// Plain ASCII on purpose: they must read the same in every mail client.
#include "mail/compose.h"

namespace pellora {

const std::map<std::string, UnsubTexts, std::less<>>& UNSUB_I18N() {
  static const std::map<std::string, UnsubTexts, std::less<>> kTexts = {
      {"pl",
       {"Nie chcesz wiecej wiadomosci? Wypisz sie:", "Prosze o usuniecie mojego adresu z listy.",
        "Potwierdzenie wypisania",
        "Twoj adres zostal usuniety z naszej listy. Nie otrzymasz od nas wiecej wiadomosci."}},
      {"en",
       {"Don't want more messages? Unsubscribe:", "Please remove my address from your list.",
        "Unsubscribe confirmation",
        "Your address has been removed from our list. You will not receive any further messages "
        "from us."}},
      {"nl",
       {"Geen berichten meer ontvangen? Afmelden:",
        "Verwijder mijn adres alstublieft van uw lijst.", "Bevestiging van afmelding",
        "Uw adres is van onze lijst verwijderd. U ontvangt geen berichten meer van ons."}},
      {"fr",
       {"Vous ne voulez plus de messages ? Se desabonner :",
        "Veuillez supprimer mon adresse de votre liste.", "Confirmation de desabonnement",
        "Votre adresse a ete retiree de notre liste. Vous ne recevrez plus de messages de notre "
        "part."}},
      {"de",
       {"Keine weiteren Nachrichten? Abmelden:",
        "Bitte entfernen Sie meine Adresse von Ihrer Liste.", "Abmeldebestaetigung",
        "Ihre Adresse wurde aus unserer Liste entfernt. Sie erhalten keine weiteren Nachrichten "
        "von uns."}},
      {"es",
       {"No quieres mas mensajes? Darse de baja:", "Por favor, elimine mi direccion de su lista.",
        "Confirmacion de baja",
        "Su direccion ha sido eliminada de nuestra lista. No recibira mas mensajes nuestros."}},
      {"it",
       {"Non vuoi piu messaggi? Annulla iscrizione:",
        "Si prega di rimuovere il mio indirizzo dalla vostra lista.", "Conferma di cancellazione",
        "Il tuo indirizzo e stato rimosso dalla nostra lista. Non riceverai piu messaggi da noi."}},
      {"pt",
       {"Nao quer mais mensagens? Cancelar inscricao:",
        "Por favor, remova o meu endereco da sua lista.", "Confirmacao de cancelamento",
        "O seu endereco foi removido da nossa lista. Nao recebera mais mensagens nossas."}},
      {"sv",
       {"Vill du inte ha fler meddelanden? Avregistrera:",
        "Ta bort min adress fran er lista, tack.", "Bekraftelse av avregistrering",
        "Din adress har tagits bort fran var lista. Du kommer inte att fa fler meddelanden fran "
        "oss."}},
  };
  return kTexts;
}

}  // namespace pellora
