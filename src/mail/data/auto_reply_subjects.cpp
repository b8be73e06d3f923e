// Subject prefixes of automatic answers (lower case, without the colon), as Outlook, Exchange
// and Gmail write them in the sixteen interface languages, older product versions included.
#include "mail/auto_reply.h"

namespace pellora {

const std::vector<std::string>& AUTO_REPLY_SUBJECTS() {
  static const std::vector<std::string> kPrefixes = {
      // en
      "automatic reply",
      "auto reply",
      "auto-reply",
      "autoreply",
      "auto response",
      "auto-response",
      "automatic response",
      "out of office",
      "out of office autoreply",
      "out of the office",
      // pl
      "automatyczna odpowiedź",
      "odpowiedź automatyczna",
      "autoodpowiedź",
      "poza biurem",
      // de
      "automatische antwort",
      "abwesenheitsnotiz",
      "automatische abwesenheitsnotiz",
      "abwesend",
      // fr
      "réponse automatique",
      "absent du bureau",
      "absence du bureau",
      "absent(e) du bureau",
      // es
      "respuesta automática",
      "fuera de la oficina",
      // it
      "risposta automatica",
      "fuori sede",
      "fuori ufficio",
      // pt
      "resposta automática",
      "fora do escritório",
      // nl
      "automatisch antwoord",
      "afwezig",
      "niet aanwezig",
      // ru
      "автоматический ответ",
      "автоответ",
      "нет на месте",
      // tr
      "otomatik yanıt",
      "otomatik cevap",
      "ofis dışında",
      // id
      "balasan otomatis",
      "di luar kantor",
      // zh (simplified and traditional)
      "自动回复",
      "自动答复",
      "自動回覆",
      // ja
      "自動応答",
      "自動返信",
      "不在",
      // ko
      "자동 회신",
      "자동 응답",
      "부재중",
      // hi
      "स्वचालित उत्तर",
      "स्वचालित जवाब",
      // ar
      "رد تلقائي",
      "الرد التلقائي",
      "خارج المكتب",
  };
  return kPrefixes;
}

}  // namespace pellora
