// SENT_FOLDER_NAMES: the names (lower case, last level of the path) that servers and mail
// clients give the sent-mail folder, by language: English first, then the other interface
// languages, then further languages of the markets.
#include "mail/sent_copies.h"

namespace pellora {

const std::vector<std::string>& SENT_FOLDER_NAMES() {
  static const std::vector<std::string> kNames = {
      // English (also Gmail's "[Gmail]/Sent Mail", Apple's "Sent Messages", Pine's "sent-mail")
      "sent",
      "sent items",
      "sent messages",
      "sent mail",
      "sent-mail",
      "sent email",
      // Polish
      "wysłane",
      "elementy wysłane",
      "wysłane elementy",
      "wiadomości wysłane",
      // German
      "gesendet",
      "gesendete elemente",
      "gesendete objekte",
      "gesendete nachrichten",
      // French
      "envoyés",
      "éléments envoyés",
      "messages envoyés",
      "envoyé",
      // Spanish
      "enviados",
      "elementos enviados",
      "correo enviado",
      "mensajes enviados",
      // Italian
      "inviati",
      "posta inviata",
      "elementi inviati",
      "messaggi inviati",
      // Dutch
      "verzonden",
      "verzonden items",
      "verzonden berichten",
      // Portuguese
      "itens enviados",
      "e-mails enviados",
      "mensagens enviadas",
      "enviadas",
      // Russian
      "отправленные",
      "отправленные элементы",
      "отправленные письма",
      // Turkish
      "gönderilenler",
      "gönderilmiş öğeler",
      "gönderilen öğeler",
      "gönderilmiş postalar",
      // Arabic
      "المرسلة",
      "العناصر المرسلة",
      "البريد المرسل",
      // Hindi
      "भेजा गया",
      "भेजे गए",
      "भेजे गए आइटम",
      // Indonesian
      "terkirim",
      "item terkirim",
      "pesan terkirim",
      // Japanese
      "送信済み",
      "送信済みアイテム",
      "送信済みメール",
      "送信済みトレイ",
      // Korean
      "보낸편지함",
      "보낸 편지함",
      "보낸 메일함",
      "보낸 항목",
      // Chinese (simplified and traditional)
      "已发送",
      "已发送邮件",
      "已发送项目",
      "已发邮件",
      "已傳送",
      "寄件備份",
      "寄件备份",
      // Swedish, Danish, Norwegian, Finnish
      "skickat",
      "skickade",
      "skickade objekt",
      "skickade meddelanden",
      "sendt",
      "sendte elementer",
      "sendte",
      "sendt post",
      "lähetetyt",
      "lähetetyt kohteet",
      // Czech, Slovak, Hungarian, Romanian, Greek
      "odeslané",
      "odeslaná pošta",
      "odeslané položky",
      "odoslané",
      "odoslaná pošta",
      "elküldött",
      "elküldött elemek",
      "elküldött levelek",
      "trimise",
      "elemente trimise",
      "mesaje trimise",
      "απεσταλμένα",
      "σταλμένα",
  };
  return kNames;
}

}  // namespace pellora
