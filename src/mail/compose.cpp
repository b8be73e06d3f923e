#include "mail/compose.h"

#include <gmime/gmime.h>

#include <algorithm>
#include <cstdio>
#include <mutex>
#include <vector>

#include "compliance/markets.h"
#include "core/random.h"
#include "core/text.h"

namespace pellora {

namespace {

constexpr size_t kMaxLineBytes = 78;

bool has_line_break(const std::string& s) { return s.find_first_of("\r\n") != std::string::npos; }

std::string to_lf(const std::string& s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '\r') {
      out += '\n';
      if (i + 1 < s.size() && s[i + 1] == '\n') ++i;
    } else {
      out += s[i];
    }
  }
  return out;
}

std::string to_crlf(const std::string& lf_text) {
  std::string out;
  out.reserve(lf_text.size() + lf_text.size() / 40);
  for (char c : lf_text) {
    if (c == '\n') out += '\r';
    out += c;
  }
  return out;
}

std::string gmime_encode(GMimeContentEncoding encoding, const std::string& in) {
  GMimeEncoding state;
  g_mime_encoding_init_encode(&state, encoding);
  std::string out(g_mime_encoding_outlen(&state, in.size()) + 16, '\0');
  size_t n = g_mime_encoding_flush(&state, in.data(), in.size(), out.data());
  out.resize(n);
  return out;
}

std::string take_gchar(char* s) {
  std::string out = s ? s : "";
  g_free(s);
  return out;
}

// "Field: value" folded as an unstructured header, with non-ASCII words as encoded words.
std::string unstructured_header(const char* field, const std::string& value) {
  GMimeFormatOptions* fmt = g_mime_format_options_get_default();
  std::string encoded = take_gchar(g_mime_utils_header_encode_text(fmt, value.c_str(), "utf-8"));
  std::string line = std::string(field) + ": " + encoded;
  std::string folded =
      take_gchar(g_mime_utils_unstructured_header_fold(nullptr, fmt, line.c_str()));
  folded = to_lf(folded);
  while (!folded.empty() && folded.back() == '\n') folded.pop_back();
  return folded;
}

// The From value: the display name (quoted or encoded as needed) with the address.
std::string mailbox_text(const std::string& name, const std::string& addr) {
  if (name.empty()) return addr;
  InternetAddress* ia = internet_address_mailbox_new(name.c_str(), addr.c_str());
  internet_address_set_charset(ia, "utf-8");
  std::string s =
      take_gchar(internet_address_to_string(ia, g_mime_format_options_get_default(), TRUE));
  g_object_unref(ia);
  return s;
}

std::string rfc5322_date(const Clock& clock) {
  static const char* const kDays[] = {"Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "Sun"};
  static const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                        "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  LocalTime lt = clock.local(static_cast<int64_t>(clock.now()));
  long off = lt.utc_offset;
  char sign = off < 0 ? '-' : '+';
  if (off < 0) off = -off;
  char buf[64];
  std::snprintf(buf, sizeof buf, "%s, %02d %s %04d %02d:%02d:%02d %c%02ld%02ld",
                kDays[(lt.weekday + 6) % 7], lt.day, kMonths[(lt.month + 11) % 12], lt.year,
                lt.hour, lt.minute, lt.second, sign, off / 3600, (off % 3600) / 60);
  return buf;
}

std::string message_id(const std::string& sender, const MailOptions& options) {
  std::string domain = domena_adresu(sender);
  if (!_dns_name(domain)) domain = _local_fqdn();
  std::string left = options.unique_id ? options.unique_id() : uuid4_hex();
  return "<" + left + "@" + domain + ">";
}

struct BodyEncoding {
  std::string name;
  std::string data;  // LF line ends
};

// 7bit for short ASCII lines, 8bit for short lines with other characters; otherwise the
// shorter of quoted-printable and base64 (quoted-printable on a tie).
BodyEncoding encode_body(const std::string& lf_text) {
  bool ascii = true;
  size_t longest = 0, run = 0;
  for (unsigned char c : lf_text) {
    if (c >= 0x80) ascii = false;
    if (c == '\n') {
      longest = std::max(longest, run);
      run = 0;
    } else {
      ++run;
    }
  }
  longest = std::max(longest, run);
  if (longest <= kMaxLineBytes) return {ascii ? "7bit" : "8bit", lf_text};
  std::string qp = to_lf(gmime_encode(GMIME_CONTENT_ENCODING_QUOTEDPRINTABLE, lf_text));
  std::string b64 = to_lf(gmime_encode(GMIME_CONTENT_ENCODING_BASE64, lf_text));
  if (qp.size() <= b64.size()) return {"quoted-printable", qp};
  return {"base64", b64};
}

struct HeaderSet {
  std::string subject, from_name, from_addr, to, reply_to, list_unsubscribe;
};

ComposedMail assemble(const HeaderSet& h, const std::string& text_lf, const MailOptions& options) {
  ComposedMail out;
  for (const std::string* v :
       {&h.subject, &h.from_name, &h.from_addr, &h.to, &h.reply_to, &h.list_unsubscribe}) {
    if (has_line_break(*v)) {
      out.error = "Wartosc naglowka zawiera znak konca linii; wiadomosc nie zostala wyslana.";
      out.error_kod = "smtp_line_break";
      return out;
    }
  }
  _ensure_gmime();
  const Clock& clock = options.clock ? *options.clock : system_clock();
  std::string text = text_lf;
  if (text.empty() || text.back() != '\n') text += '\n';
  BodyEncoding body = encode_body(text);

  std::vector<std::string> lines;
  lines.push_back(unstructured_header("Subject", h.subject));
  // Not folded: a folding point inside the address would break it.
  lines.push_back("From: " + mailbox_text(h.from_name, h.from_addr));
  lines.push_back("To: " + h.to);
  if (!h.reply_to.empty()) lines.push_back("Reply-To: " + h.reply_to);
  if (!h.list_unsubscribe.empty()) lines.push_back("List-Unsubscribe: " + h.list_unsubscribe);
  lines.push_back("Date: " + rfc5322_date(clock));
  out.message_id = message_id(h.from_addr, options);
  lines.push_back("Message-ID: " + out.message_id);
  lines.push_back("Content-Type: text/plain; charset=\"utf-8\"");
  lines.push_back("Content-Transfer-Encoding: " + body.name);
  lines.push_back("MIME-Version: 1.0");

  std::string msg;
  for (const std::string& l : lines) msg += l + "\n";
  msg += "\n";
  msg += body.data;
  if (msg.back() != '\n') msg += '\n';
  out.data = to_crlf(msg);
  out.envelope_from = h.from_addr;
  out.ok = true;
  return out;
}

}  // namespace

std::string _cfg_value(const Cfg& cfg, const char* key) {
  auto it = cfg.find(key);
  return it == cfg.end() ? std::string() : it->second;
}

std::string unsub_lang(const std::string& market_code) {
  std::string lang(market_of(market_code).lang);
  return lang.empty() ? "en" : lang;
}

std::string percent_encode(std::string_view text) {
  static const char* const kHex = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : text) {
    bool keep = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                c == '-' || c == '.' || c == '_' || c == '~' || c == '/';
    if (keep) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

namespace {
const UnsubTexts& texts_for(const std::string& market_code) {
  const auto& all = UNSUB_I18N();
  auto it = all.find(unsub_lang(market_code));
  return it != all.end() ? it->second : all.at("en");
}
}  // namespace

UnsubBlock unsub_block(const std::string& token, const std::string& reply_addr,
                       const std::string& market_code) {
  const UnsubTexts& t = texts_for(market_code);
  UnsubBlock b;
  b.subject = std::string(UNSUB_TAG) + " " + token;
  b.link = "mailto:" + reply_addr + "?subject=" + percent_encode(b.subject) +
           "&body=" + percent_encode(t.body);
  b.line = std::string(t.line) + " " + b.link;
  return b;
}

ComposedMail compose_mail(const Cfg& cfg, const std::string& to, const std::string& subject,
                          const std::string& body, const std::string& footer,
                          const std::string& token, const std::string& market_code,
                          const MailOptions& options) {
  std::string user = _cfg_value(cfg, "smtp_user");
  std::string reply = _cfg_value(cfg, "reply_to");
  if (reply.empty()) reply = user;
  UnsubBlock block = unsub_block(token, reply, market_code);
  std::string text = to_lf(trim(body)) + "\n\n" + to_lf(trim(footer)) + "\n\n" + block.line;
  HeaderSet h;
  h.subject = subject;
  h.from_name = _cfg_value(cfg, "from_name");
  h.from_addr = user;
  h.to = to;
  h.reply_to = reply;
  h.list_unsubscribe = "<mailto:" + reply + "?subject=" + percent_encode(block.subject) + ">";
  return assemble(h, text, options);
}

ComposedMail compose_unsub_confirmation(const Cfg& cfg, const std::string& to,
                                        const std::string& market_code,
                                        const MailOptions& options) {
  const UnsubTexts& t = texts_for(market_code);
  std::string signature = _cfg_value(cfg, "footer");
  if (signature.empty()) signature = _cfg_value(cfg, "from_name");
  HeaderSet h;
  h.subject = t.conf_subject;
  h.from_addr = _cfg_value(cfg, "smtp_user");
  h.to = to;
  return assemble(h, std::string(t.conf_body) + "\n\n" + to_lf(signature), options);
}

std::string _transfer_encoding(const std::string& lf_text) {
  _ensure_gmime();
  return encode_body(lf_text).name;
}

void _ensure_gmime() {
  static std::once_flag once;
  std::call_once(once, [] { g_mime_init(); });
}

}  // namespace pellora
