#include "mail/sent_copies.h"

#include <algorithm>
#include <cctype>
#include <cstdint>

#include "core/text.h"
#include "mail/connection_reasons.h"
#include "mail/sent_copies_internal.h"

namespace pellora {

namespace {

// More folders than this are not looked in: servers mark one or two, and every folder costs a
// search per id.
constexpr size_t kMaxFolders = 4;
// A search that matches more messages than this (the same id many times over) is checked on its
// latest ones only.
constexpr size_t kMaxCheckedMatches = 10;

bool same_ci(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) !=
        std::tolower(static_cast<unsigned char>(b[i])))
      return false;
  return true;
}

bool has_attribute(const ImapSession::Mailbox& box, std::string_view attribute) {
  for (const std::string& a : box.attributes)
    if (same_ci(a, attribute)) return true;
  return false;
}

bool selectable(const ImapSession::Mailbox& box) {
  return !has_attribute(box, "\\Noselect") && !has_attribute(box, "\\NonExistent");
}

int base64_value(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == ',') return 63;
  return -1;
}

void append_utf8(std::string& out, uint32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

}  // namespace

std::optional<std::string> _decode_modified_utf7(std::string_view name) {
  std::string out;
  size_t i = 0;
  while (i < name.size()) {
    char c = name[i];
    unsigned char u = static_cast<unsigned char>(c);
    if (u < 0x20 || u > 0x7E) return std::nullopt;
    if (c != '&') {
      out += c;
      ++i;
      continue;
    }
    size_t end = name.find('-', i + 1);
    if (end == std::string_view::npos) return std::nullopt;
    if (end == i + 1) {
      out += '&';
      i = end + 1;
      continue;
    }
    // Base64 of UTF-16BE: 16-bit units out of 6-bit groups; what is left over must be padding.
    uint32_t bits = 0;
    int nbits = 0;
    uint32_t high = 0;  // a pending high surrogate
    for (size_t k = i + 1; k < end; ++k) {
      int v = base64_value(name[k]);
      if (v < 0) return std::nullopt;
      bits = (bits << 6) | static_cast<uint32_t>(v);
      nbits += 6;
      if (nbits < 16) continue;
      nbits -= 16;
      uint32_t unit = (bits >> nbits) & 0xFFFF;
      bits &= (1u << nbits) - 1;
      if (unit >= 0xD800 && unit <= 0xDBFF) {
        if (high) return std::nullopt;
        high = unit;
      } else if (unit >= 0xDC00 && unit <= 0xDFFF) {
        if (!high) return std::nullopt;
        append_utf8(out, 0x10000 + ((high - 0xD800) << 10) + (unit - 0xDC00));
        high = 0;
      } else {
        // Printable ASCII must not be encoded (the form would not be unique).
        if (high || (unit >= 0x20 && unit <= 0x7E)) return std::nullopt;
        append_utf8(out, unit);
      }
    }
    if (high || nbits >= 6 || bits != 0) return std::nullopt;
    i = end + 1;
  }
  return out;
}

std::vector<std::string> _choose_sent_folders(const std::vector<ImapSession::Mailbox>& listed) {
  std::vector<std::string> out;
  for (const ImapSession::Mailbox& box : listed) {
    if (out.size() == kMaxFolders) break;
    if (selectable(box) && has_attribute(box, "\\Sent") &&
        std::find(out.begin(), out.end(), box.name) == out.end())
      out.push_back(box.name);
  }
  if (!out.empty()) return out;

  struct Match {
    size_t depth;
    size_t order;
    std::string name;
  };
  std::vector<Match> matches;
  const std::vector<std::string>& known = SENT_FOLDER_NAMES();
  for (size_t order = 0; order < listed.size(); ++order) {
    const ImapSession::Mailbox& box = listed[order];
    if (!selectable(box)) continue;
    std::optional<std::string> decoded = _decode_modified_utf7(box.name);
    if (!decoded) continue;
    std::string path = *decoded;
    size_t depth = 0;
    if (!box.delimiter.empty()) {
      // INBOX's children count as top-level: many servers keep every folder under INBOX.
      std::string inbox_prefix = "INBOX" + box.delimiter;
      if (path.size() > inbox_prefix.size() &&
          same_ci(path.substr(0, inbox_prefix.size()), inbox_prefix))
        path = path.substr(inbox_prefix.size());
      for (size_t p = path.find(box.delimiter); p != std::string::npos;
           p = path.find(box.delimiter, p + box.delimiter.size()))
        ++depth;
      size_t last = path.rfind(box.delimiter);
      if (last != std::string::npos) path = path.substr(last + box.delimiter.size());
    }
    std::string leaf = utf8_lower(trim(path));
    for (const std::string& name : known) {
      if (leaf == utf8_lower(name)) {
        matches.push_back(Match{depth, order, box.name});
        break;
      }
    }
  }
  std::stable_sort(matches.begin(), matches.end(), [](const Match& a, const Match& b) {
    return a.depth != b.depth ? a.depth < b.depth : a.order < b.order;
  });
  for (const Match& m : matches) {
    if (out.size() == kMaxFolders) break;
    if (std::find(out.begin(), out.end(), m.name) == out.end()) out.push_back(m.name);
  }
  return out;
}

std::vector<std::string> _header_values(std::string_view header_block, std::string_view field) {
  std::vector<std::string> out;
  std::string current;  // the field being unfolded, name included
  auto finish = [&] {
    size_t colon = current.find(':');
    if (colon != std::string::npos && same_ci(trim(current.substr(0, colon)), field))
      out.push_back(trim(current.substr(colon + 1)));
    current.clear();
  };
  size_t pos = 0;
  while (pos < header_block.size()) {
    size_t eol = header_block.find('\n', pos);
    if (eol == std::string_view::npos) eol = header_block.size();
    std::string_view line = header_block.substr(pos, eol - pos);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    pos = eol + 1;
    if (line.empty()) break;  // the end of the header
    if (line.front() == ' ' || line.front() == '\t') {
      current += line;
    } else {
      finish();
      current = std::string(line);
    }
  }
  finish();
  return out;
}

bool message_id_searchable(std::string_view id) {
  if (id.size() < 5 || id.size() > 250 || id.front() != '<' || id.back() != '>') return false;
  size_t at = std::string_view::npos;
  for (size_t i = 1; i + 1 < id.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(id[i]);
    if (c <= 0x20 || c >= 0x7F || c == '"' || c == '\\' || c == '<' || c == '>') return false;
    if (c == '@') at = i;
  }
  return at != std::string_view::npos && at > 1 && at + 2 < id.size();
}

SentCopies find_sent_copies(ImapSession& session, const std::vector<std::string>& message_ids) {
  SentCopies result;
  result.states.assign(message_ids.size(), SentCopy::kUnknown);
  std::vector<size_t> wanted;
  for (size_t i = 0; i < message_ids.size(); ++i) {
    if (message_id_searchable(message_ids[i]))
      wanted.push_back(i);
    else
      result.states[i] = SentCopy::kRefused;
  }
  // Nothing that may be asked for: the server hears nothing at all.
  if (wanted.empty()) return result;

  auto fail = [&](const std::string& error) {
    result.error = error;
    result.error_kod = text_code(CONNECTION_REASONS(), error);
    return result;
  };
  try {
    std::vector<std::string> caps;
    if (!session.capabilities(caps)) return fail(session.error());
    bool special_use = std::find(caps.begin(), caps.end(), "SPECIAL-USE") != caps.end();
    std::vector<ImapSession::Mailbox> boxes;
    if (!session.list(special_use, boxes)) {
      // A server may announce the marks and still not take the RETURN option: plain LIST then,
      // which servers that have the marks include as well.
      if (!special_use || !session.alive() || !session.list(false, boxes))
        return fail(session.error());
    }
    result.folders = _choose_sent_folders(boxes);
    if (result.folders.empty()) return fail(kImapNoSentFolder);

    // How many folders answered for each id, so that absent means absent from all of them.
    std::vector<size_t> answered(message_ids.size(), 0);
    std::string last_error;
    for (const std::string& folder : result.folders) {
      if (!session.examine(folder)) {
        last_error = session.error();
        if (!session.alive()) break;
        continue;
      }
      for (size_t i : wanted) {
        if (result.states[i] == SentCopy::kFound) continue;
        const std::string& id = message_ids[i];
        std::vector<long long> uids;
        if (!session.uid_search_header("Message-ID", id, uids)) {
          last_error = session.error();
          if (!session.alive()) break;
          continue;
        }
        if (uids.empty()) {
          ++answered[i];
          continue;
        }
        // The search matches parts of the header too: only an exact Message-ID counts.
        if (uids.size() > kMaxCheckedMatches)
          uids.erase(uids.begin(), uids.end() - static_cast<long>(kMaxCheckedMatches));
        std::vector<ImapSession::Fetched> heads;
        if (!session.uid_fetch_peek(uids, "HEADER.FIELDS (MESSAGE-ID)", heads)) {
          last_error = session.error();
          if (!session.alive()) break;
          continue;
        }
        bool exact = false;
        for (const ImapSession::Fetched& head : heads)
          for (const std::string& value : _header_values(head.data, "Message-ID"))
            if (value == id) exact = true;
        if (exact)
          result.states[i] = SentCopy::kFound;
        else
          ++answered[i];
      }
      if (!session.alive()) break;
    }
    bool any_unknown = false;
    for (size_t i : wanted) {
      if (result.states[i] == SentCopy::kFound) continue;
      if (answered[i] == result.folders.size())
        result.states[i] = SentCopy::kAbsent;
      else
        any_unknown = true;
    }
    if (any_unknown) {
      result.error = last_error.empty() ? std::string(kImapSearchFailed) : last_error;
      result.error_kod = text_code(CONNECTION_REASONS(), result.error);
    }
  } catch (const std::exception& e) {
    for (size_t i : wanted)
      if (result.states[i] != SentCopy::kFound) result.states[i] = SentCopy::kUnknown;
    result.error = e.what();
    result.error_kod.clear();
  }
  return result;
}

}  // namespace pellora
