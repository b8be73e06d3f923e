#include "core/case_fold.h"

#include <utf8proc.h>

#include <algorithm>
#include <vector>

namespace pellora {

namespace {

// The folded form of one code point, as UTF-8 (a folding gives at most three code points).
struct Folded {
  unsigned char len = 0;
  char bytes[12];
};

Folded fold_code_point(utf8proc_int32_t cp) {
  // Full case folding of this code point alone (no decomposition, no neighbours).
  utf8proc_int32_t folded[4];
  int boundclass = 0;
  utf8proc_ssize_t count = utf8proc_decompose_char(cp, folded, 4, UTF8PROC_CASEFOLD, &boundclass);
  if (count < 1 || count > 3) {
    folded[0] = utf8proc_tolower(cp);
    count = 1;
  }
  Folded f;
  for (utf8proc_ssize_t k = 0; k < count; ++k)
    f.len += static_cast<unsigned char>(
        utf8proc_encode_char(folded[k], reinterpret_cast<utf8proc_uint8_t*>(f.bytes + f.len)));
  return f;
}

// Two-byte characters (U+0080 to U+07FF: the Latin, Greek and Cyrillic letters of most
// European text) come from a table made once, so the common case does no look-up at all.
const Folded* two_byte_table() {
  static const std::vector<Folded> table = [] {
    std::vector<Folded> t(0x800);
    for (utf8proc_int32_t cp = 0x80; cp < 0x800; ++cp) t[cp] = fold_code_point(cp);
    return t;
  }();
  return table.data();
}

}  // namespace

void fold_case_into(std::string_view text, std::string& out) {
  const auto* p = reinterpret_cast<const utf8proc_uint8_t*>(text.data());
  const size_t n = text.size();
  const Folded* two = two_byte_table();
  out.reserve(out.size() + n);
  for (size_t i = 0; i < n;) {
    // A run of ASCII at once.
    size_t j = i;
    while (j < n && p[j] < 0x80) ++j;
    if (j > i) {
      const size_t at = out.size();
      out.resize(at + (j - i));
      char* o = out.data() + at;
      for (size_t k = i; k < j; ++k) {
        const unsigned char c = p[k];
        *o++ = static_cast<char>(c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c);
      }
      i = j;
      if (i == n) break;
    }
    const unsigned char c = p[i];
    if (c >= 0xC2 && c < 0xE0 && i + 1 < n && (p[i + 1] & 0xC0) == 0x80) {
      const Folded& f = two[((c & 0x1F) << 6) | (p[i + 1] & 0x3F)];
      out.append(f.bytes, f.len);
      i += 2;
      continue;
    }
    utf8proc_int32_t cp = 0;
    const utf8proc_ssize_t len = utf8proc_iterate(p + i, static_cast<utf8proc_ssize_t>(n - i), &cp);
    if (len <= 0) {
      out.push_back(static_cast<char>(c));
      ++i;
      continue;
    }
    const Folded f = fold_code_point(cp);
    out.append(f.bytes, f.len);
    i += static_cast<size_t>(len);
  }
}

std::string fold_case(std::string_view text) {
  std::string out;
  fold_case_into(text, out);
  return out;
}

namespace {

// Bytes of the UTF-8 character that begins with this byte (1 for a byte that begins none, so a
// broken sequence still moves on by one).
size_t char_length(unsigned char lead) {
  return lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
}

// Where `piece` (literal bytes and "_" for one character) matches at the start of `text`: the
// number of bytes it covers, or npos. Each "_" covers a whole character, so the match at a
// given start is unique.
size_t match_at(std::string_view text, std::string_view piece) {
  size_t t = 0;
  for (char pc : piece) {
    if (t >= text.size()) return std::string_view::npos;
    if (pc == '_') {
      t += std::min(char_length(static_cast<unsigned char>(text[t])), text.size() - t);
    } else {
      if (text[t] != pc) return std::string_view::npos;
      ++t;
    }
  }
  return t;
}

}  // namespace

bool like_contains(std::string_view text, std::string_view pattern) {
  // The pattern is "%" + pieces separated by "%" + "%": each piece in turn at its first place
  // after the previous one. The first place is also the best, since every match of a piece
  // covers the same number of characters, so an earlier start never ends later.
  size_t at = 0;
  size_t from = 0;
  while (from <= pattern.size()) {
    size_t end = pattern.find('%', from);
    if (end == std::string_view::npos) end = pattern.size();
    const std::string_view piece = pattern.substr(from, end - from);
    from = end + 1;
    if (piece.empty()) continue;
    if (piece.find('_') == std::string_view::npos) {
      const size_t found = text.find(piece, at);
      if (found == std::string_view::npos) return false;
      at = found + piece.size();
      continue;
    }
    // A match starts on a character, never inside one.
    size_t start = at;
    for (;;) {
      if (start >= text.size()) return false;
      const size_t covered = match_at(text.substr(start), piece);
      if (covered != std::string_view::npos) {
        at = start + covered;
        break;
      }
      start += char_length(static_cast<unsigned char>(text[start]));
    }
  }
  return true;
}

}  // namespace pellora
