// Fuzz target: incoming mail as the inbox scan reads it: the whole message's text for delivery
// reports (hard-bounce recognition and the addresses in it), and header values decoded for the
// unsubscribe token and the sender's address. Input: one raw message.
#pragma once

#include <string>

#include "fuzz/targets/common.h"
#include "mail/inbox.h"

namespace pellora::fuzz {

inline std::string mime_one(const uint8_t* data, size_t size) {
  const std::string raw(reinterpret_cast<const char*>(data), size);
  const std::string text = _msg_text(raw);
  if (!valid_utf8(text)) return "message text is not valid UTF-8";
  if (g_utf8_strlen(text.data(), static_cast<gssize>(text.size())) >
      static_cast<glong>(MSG_TEXT_LIMIT))
    return "message text is longer than the limit";
  _is_hard_bounce(text);
  for (const std::string& a : _all_addresses(text)) {
    if (a.find('@') == std::string::npos) return "an address without @: " + a;
    if (!valid_utf8(a)) return "an address that is not UTF-8";
  }
  // A header value: the first line of the input with its folded continuation lines.
  size_t end = raw.find("\n\n");
  const std::string header = raw.substr(0, std::min(end, static_cast<size_t>(4096)));
  const std::string decoded = _decode(header);
  if (!valid_utf8(decoded)) return "decoded header is not valid UTF-8";
  const std::string sender = _mail_addr(decoded);
  if (!sender.empty() && sender.find('@') == std::string::npos) return "sender without @";
  // A token is only ever looked up, as a bound value; it must still be a plain word.
  const std::string token = _unsub_token(decoded);
  if (token.find_first_not_of("0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ-") !=
      std::string::npos)
    return "unsubscribe token with other characters than letters, digits and '-': " + token;
  return "";
}

}  // namespace pellora::fuzz
