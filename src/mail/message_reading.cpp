#include "mail/message_reading.h"

#define PCRE2_CODE_UNIT_WIDTH 8
#include <gmime/gmime.h>
#include <pcre2.h>

#include <set>

#include "core/text.h"
#include "mail/compose.h"

namespace pellora {

namespace {

struct Regex {
  pcre2_code* code = nullptr;
  explicit Regex(const std::string& pattern) {
    int err = 0;
    PCRE2_SIZE off = 0;
    code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern.c_str()), pattern.size(),
                         PCRE2_UTF | PCRE2_UCP | PCRE2_MATCH_INVALID_UTF, &err, &off, nullptr);
  }
  ~Regex() { pcre2_code_free(code); }

  // Calls `each(start, end, group1_start, group1_end)` for every match until it returns false.
  template <typename F>
  void scan(const std::string& text, F each) const {
    if (!code) return;
    pcre2_match_data* md = pcre2_match_data_create_from_pattern(code, nullptr);
    PCRE2_SIZE start = 0;
    while (start <= text.size()) {
      int rc = pcre2_match(code, reinterpret_cast<PCRE2_SPTR>(text.data()), text.size(), start, 0,
                           md, nullptr);
      if (rc < 0) break;
      PCRE2_SIZE* ov = pcre2_get_ovector_pointer(md);
      size_t g1s = rc > 1 ? ov[2] : std::string::npos, g1e = rc > 1 ? ov[3] : std::string::npos;
      if (!each(ov[0], ov[1], g1s, g1e)) break;
      start = ov[1] > ov[0] ? ov[1] : ov[0] + 1;
      // Step over a whole UTF-8 character after an empty match.
      while (start < text.size() && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80)
        ++start;
    }
    pcre2_match_data_free(md);
  }
};

const Regex& hard_bounce_re() {
  static const Regex re(_HARD_BOUNCE);
  return re;
}
const Regex& soft_bounce_re() {
  static const Regex re(_SOFT_BOUNCE);
  return re;
}
const Regex& permanent_code_re() {
  static const Regex re(_PERMANENT_CODE);
  return re;
}
const Regex& addr_re() {
  static const Regex re(_ADDR_RE);
  return re;
}
const Regex& unsub_re() {
  static const Regex re(UNSUB_PATTERN());
  return re;
}

std::string make_valid_utf8(const std::string& bytes) {
  gchar* valid = g_utf8_make_valid(bytes.data(), static_cast<gssize>(bytes.size()));
  std::string out = valid ? valid : "";
  g_free(valid);
  return out;
}

GMimeParserOptions* parser_options() {
  static GMimeParserOptions* opts = [] {
    _ensure_gmime();
    GMimeParserOptions* o = g_mime_parser_options_new();
    static const char* fallback[] = {"utf-8", "windows-1250", "iso-8859-2", nullptr};
    g_mime_parser_options_set_fallback_charsets(o, fallback);
    return o;
  }();
  return opts;
}

GMimeMessage* parse_message(const std::string& raw) {
  _ensure_gmime();
  GMimeStream* stream = g_mime_stream_mem_new_with_buffer(raw.data(), raw.size());
  GMimeParser* parser = g_mime_parser_new_with_stream(stream);
  GMimeMessage* msg = g_mime_parser_construct_message(parser, parser_options());
  g_object_unref(parser);
  g_object_unref(stream);
  return msg;
}

// The raw (still encoded) value of a header, "" when absent.
std::string raw_header(GMimeMessage* msg, const char* name) {
  GMimeHeaderList* list = g_mime_object_get_header_list(GMIME_OBJECT(msg));
  GMimeHeader* h = list ? g_mime_header_list_get_header(list, name) : nullptr;
  const char* v = h ? g_mime_header_get_raw_value(h) : nullptr;
  return v ? std::string(v) : std::string();
}

std::string part_payload(GMimePart* part) {
  GMimeDataWrapper* content = g_mime_part_get_content(part);
  if (!content) return std::string();
  GMimeStream* mem = g_mime_stream_mem_new();
  g_mime_data_wrapper_write_to_stream(content, mem);
  GByteArray* bytes = g_mime_stream_mem_get_byte_array(GMIME_STREAM_MEM(mem));
  std::string out(reinterpret_cast<const char*>(bytes->data), bytes->len);
  g_object_unref(mem);
  return out;
}

// A raw header value on one line.
std::string unfolded(const std::string& raw) {
  if (raw.empty()) return std::string();
  gchar* u = g_mime_utils_header_unfold(raw.c_str());
  std::string out = make_valid_utf8(u ? u : "");
  g_free(u);
  return out;
}

std::string cut_to_chars(const std::string& s, size_t limit) {
  size_t chars = 0;
  for (size_t i = 0; i < s.size(); ++i) {
    if ((static_cast<unsigned char>(s[i]) & 0xC0) != 0x80) {
      if (chars == limit) return s.substr(0, i);
      ++chars;
    }
  }
  return s;
}

}  // namespace

MessageHeaders _read_headers(const std::string& raw) {
  MessageHeaders h;
  GMimeMessage* msg = parse_message(raw);
  if (!msg) return h;
  h.subject = _decode(raw_header(msg, "Subject"));
  h.from = _mail_addr(_decode(raw_header(msg, "From")));
  h.threaded =
      !trim(raw_header(msg, "In-Reply-To")).empty() || !trim(raw_header(msg, "References")).empty();
  auto plain = [&](const char* name) { return trim(unfolded(raw_header(msg, name))); };
  h.message_id = plain("Message-ID");
  h.auto_submitted = plain("Auto-Submitted");
  h.x_autoreply = plain("X-Autoreply");
  h.x_autorespond = plain("X-Autorespond");
  h.precedence = plain("Precedence");
  h.x_auto_response_suppress = plain("X-Auto-Response-Suppress");
  h.return_path = plain("Return-Path");
  g_object_unref(msg);
  return h;
}

std::string _decode(const std::string& raw) {
  if (raw.empty()) return std::string();
  _ensure_gmime();
  gchar* unfolded = g_mime_utils_header_unfold(raw.c_str());
  gchar* decoded = g_mime_utils_header_decode_text(parser_options(), unfolded ? unfolded : "");
  std::string out = make_valid_utf8(decoded ? decoded : "");
  g_free(decoded);
  g_free(unfolded);
  return out;
}

std::string _mail_addr(const std::string& header) {
  std::string found;
  addr_re().scan(header, [&](size_t s, size_t e, size_t, size_t) {
    found = header.substr(s, e - s);
    return false;
  });
  return utf8_lower(found);
}

std::vector<std::string> _all_addresses(const std::string& text) {
  std::vector<std::string> out;
  std::set<std::string> seen;
  addr_re().scan(text, [&](size_t s, size_t e, size_t, size_t) {
    std::string a = utf8_lower(text.substr(s, e - s));
    if (seen.insert(a).second) out.push_back(a);
    return true;
  });
  return out;
}

bool _is_hard_bounce(const std::string& text) {
  bool hit = false;
  hard_bounce_re().scan(text, [&](size_t, size_t, size_t, size_t) {
    hit = true;
    return false;
  });
  return hit;
}

bool _is_soft_bounce(const std::string& text) {
  bool temporary = false, permanent = false;
  soft_bounce_re().scan(text, [&](size_t, size_t, size_t, size_t) {
    temporary = true;
    return false;
  });
  if (!temporary) return false;
  permanent_code_re().scan(text, [&](size_t, size_t, size_t, size_t) {
    permanent = true;
    return false;
  });
  return !permanent;
}

std::string _unsub_token(const std::string& subject) {
  std::string token;
  unsub_re().scan(subject, [&](size_t, size_t, size_t gs, size_t ge) {
    if (gs != std::string::npos) token = subject.substr(gs, ge - gs);
    return false;
  });
  return token;
}

std::string _msg_text(const std::string& raw_message, size_t limit) {
  std::vector<std::string> pieces;
  GMimeMessage* msg = parse_message(raw_message);
  if (!msg) return std::string();
  size_t total = 0;
  GMimeObject* top = g_mime_message_get_mime_part(msg);
  auto take = [&](GMimeObject* obj) {
    if (!GMIME_IS_PART(obj)) return true;  // containers carry no payload of their own
    GMimeContentType* ct = g_mime_object_get_content_type(obj);
    const char* type = ct ? g_mime_content_type_get_media_type(ct) : nullptr;
    if (type && g_ascii_strcasecmp(type, "image") == 0) return true;
    std::string text = make_valid_utf8(part_payload(GMIME_PART(obj)));
    total += utf8_length(text);
    pieces.push_back(std::move(text));
    return total <= limit;
  };
  if (top) {
    if (GMIME_IS_PART(top)) {
      take(top);
    } else {
      GMimePartIter* iter = g_mime_part_iter_new(top);
      if (g_mime_part_iter_is_valid(iter)) {
        do {
          if (!take(g_mime_part_iter_get_current(iter))) break;
        } while (g_mime_part_iter_next(iter));
      }
      g_mime_part_iter_free(iter);
    }
  }
  g_object_unref(msg);
  std::string joined;
  for (size_t i = 0; i < pieces.size(); ++i) {
    if (i) joined += '\n';
    joined += pieces[i];
  }
  return cut_to_chars(joined, limit);
}

}  // namespace pellora
