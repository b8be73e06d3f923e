#include "mail/auto_reply.h"

#include "core/text.h"

namespace pellora {

namespace {

// The first token of a structured header value: up to a ";" or a comment, lower case.
std::string first_token(std::string_view value) {
  std::string_view v = value.substr(0, value.find_first_of(";("));
  return to_lower_ascii(trim(v));
}

// Lower case, every run of white space (a no-break space, a narrow one, a tab) as one space,
// and the Turkish dotted and dotless i as a plain "i": lower-casing outside a Turkish locale
// turns "YANIT" into "yanit" and "İ" into "i" with a combining dot, where the prefix is written
// "yanıt".
std::string normalized(std::string_view text) {
  std::string lower = utf8_lower(trim(text));
  std::string out;
  out.reserve(lower.size());
  bool space = false;
  for (size_t i = 0; i < lower.size();) {
    size_t width = 0;
    const auto c = static_cast<unsigned char>(lower[i]);
    if (c == ' ' || c == '\t')
      width = 1;
    else if (lower.compare(i, 2, "\xC2\xA0") == 0)
      width = 2;  // U+00A0
    else if (lower.compare(i, 3, "\xE2\x80\xAF") == 0)
      width = 3;  // U+202F
    else if (lower.compare(i, 3, "\xE3\x80\x80") == 0)
      width = 3;  // U+3000
    if (width) {
      if (!space) out += ' ';
      space = true;
      i += width;
      continue;
    }
    if (lower.compare(i, 2, "\xC4\xB1") == 0) {  // U+0131 dotless i
      out += 'i';
      space = false;
      i += 2;
      continue;
    }
    if (lower.compare(i, 2, "\xCC\x87") == 0) {  // U+0307 combining dot above
      i += 2;
      continue;
    }
    space = false;
    out += lower[i++];
  }
  return out;
}

}  // namespace

bool automatic_reply_subject(std::string_view subject) {
  static const std::vector<std::string> kPrefixes = [] {
    std::vector<std::string> out;
    for (const std::string& p : AUTO_REPLY_SUBJECTS()) out.push_back(normalized(p));
    return out;
  }();
  const std::string s = normalized(subject);
  for (const std::string& prefix : kPrefixes) {
    if (s.compare(0, prefix.size(), prefix) != 0) continue;
    size_t i = prefix.size();
    if (i < s.size() && s[i] == ' ') ++i;
    if (s.compare(i, 1, ":") == 0 || s.compare(i, 3, "\xEF\xBC\x9A") == 0) return true;  // ":" "："
  }
  return false;
}

std::string_view automatic_reply_sign(const MessageHeaders& h) {
  const std::string submitted = first_token(h.auto_submitted);
  if (!submitted.empty() && submitted != "no") return "auto-submitted";
  const std::string autoreply = first_token(h.x_autoreply);
  if (!autoreply.empty() && autoreply != "no" && autoreply != "false" && autoreply != "0")
    return "x-autoreply";
  if (!trim(h.x_autorespond).empty()) return "x-autorespond";
  const std::string precedence = first_token(h.precedence);
  if (precedence == "auto_reply" || precedence == "bulk" || precedence == "junk")
    return "precedence";
  if (automatic_reply_subject(h.subject)) return "subject";
  std::string sender = trim(h.return_path);
  if (!trim(h.x_auto_response_suppress).empty() && (sender == "<>" || sender == "< >"))
    return "suppress+null-sender";
  return "";
}

}  // namespace pellora
