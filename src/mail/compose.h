// Composition of outgoing mail: the unsubscribe block in the recipient's language and the
// text/plain message with its fixed header set, ready for submission byte for byte.
// No shared state (the MIME library is initialised once, thread-safely); safe on any thread.
#pragma once

#include <map>
#include <string>
#include <string_view>

#include "mail/accounts.h"
#include "mail/connection.h"

namespace pellora {

// The fixed tag in the subject of every unsubscribe request, followed by the contact's token.
inline constexpr const char* UNSUB_TAG = "PELLORA-WYPISZ";

struct UnsubTexts {
  const char* line;          // the sentence in front of the unsubscribe link
  const char* body;          // pre-filled body of the unsubscribe mail
  const char* conf_subject;  // the confirmation mail
  const char* conf_body;
};

// Nine recipient languages: pl, en, nl, fr, de, es, it, pt, sv.
const std::map<std::string, UnsubTexts, std::less<>>& UNSUB_I18N();

// The `lang` of the market record (a code outside the catalogue gets GB's), "en" when empty.
std::string unsub_lang(const std::string& market_code);

struct UnsubBlock {
  std::string line;     // the language's sentence, one space, the link
  std::string link;     // mailto:<reply>?subject=<tag token>&body=<text>, percent-encoded
  std::string subject;  // UNSUB_TAG, one space, the token
};

// The unsubscribe block for a contact token and reply address in the market's language (English
// when that language has no texts). The reply address goes into the link unencoded.
UnsubBlock unsub_block(const std::string& token, const std::string& reply_addr,
                       const std::string& market_code = "GB");

// UTF-8 percent-encoding that keeps ASCII letters, digits and "-._~/" (a space becomes %20).
std::string percent_encode(std::string_view text);

struct ComposedMail {
  bool ok = false;
  std::string data;           // the whole message, CRLF line ends
  std::string envelope_from;  // smtp_user
  // The value of its Message-ID header, angle brackets included ("<hex@domain>"), so that an
  // attempt can be recorded, and later looked for, before the message is handed over.
  std::string message_id;
  std::string error;      // why it could not be built
  std::string error_kod;  // its catalogue code: "smtp_line_break" for a header value with a
                          // line break
};

// The campaign message: body, footer and unsubscribe block separated by one empty line each;
// headers Subject, From, To, Reply-To (when non-empty), List-Unsubscribe, Date, Message-ID,
// Content-Type, Content-Transfer-Encoding, MIME-Version, and nothing else.
ComposedMail compose_mail(const Cfg& cfg, const std::string& to, const std::string& subject,
                          const std::string& body, const std::string& footer,
                          const std::string& token, const std::string& market_code = "GB",
                          const MailOptions& options = {});

// The confirmation of an unsubscribe: the language's texts, From the bare sender address, no
// Reply-To and no List-Unsubscribe; signed with the cfg's footer, else its from_name.
ComposedMail compose_unsub_confirmation(const Cfg& cfg, const std::string& to,
                                        const std::string& market_code = "GB",
                                        const MailOptions& options = {});

// The transfer encoding a text body (LF line ends) goes out with: "7bit" for ASCII lines of at
// most 78 bytes, "8bit" for such lines with other characters, otherwise the shorter of
// "quoted-printable" and "base64" (quoted-printable on a tie).
std::string _transfer_encoding(const std::string& lf_text);

// The value of a cfg key, "" when absent.
std::string _cfg_value(const Cfg& cfg, const char* key);

// Initialises the MIME library once per process.
void _ensure_gmime();

}  // namespace pellora
