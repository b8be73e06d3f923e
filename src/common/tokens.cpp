#include "common/tokens.h"

#include "core/http.h"
#include "core/text.h"

namespace pellora {

namespace {

struct Token {
  const char* name;
  const char* field;
};
// Each field under its Polish and its English name: a template written with either set works.
constexpr Token kTokens[] = {
    {"firma", "company"},     {"company", "company"}, {"imie", "contact_name"},
    {"name", "contact_name"}, {"miasto", "city"},     {"city", "city"},
    {"branza", "sector"},     {"industry", "sector"}, {"strona", "website"},
    {"website", "website"},
};

const char* field_of(std::string_view name) {
  for (const Token& t : kTokens)
    if (name == t.name) return t.field;
  return nullptr;
}

// A token-shaped text of a template: "{{" and the first "}}" after it on the same line.
struct Shaped {
  size_t end;              // just past the closing "}}"
  std::string_view inner;  // what stands between the braces
};

// Finds the token-shaped text that opens at a given "{{". Asked with ever later openings, it
// reads the template once, however many braces it holds.
class ShapeFinder {
 public:
  explicit ShapeFinder(std::string_view tpl) : tpl_(tpl) {}
  // The shape opening at `open`, where the template holds "{{"; nullopt when no "}}" closes it
  // on its line.
  std::optional<Shaped> at(size_t open) {
    const size_t from = open + 2;
    if (close_ != kNone && close_ < from) close_ = tpl_.find("}}", from);
    if (line_end_ != kNone && line_end_ < from) line_end_ = tpl_.find_first_of("\r\n", from);
    if (close_ == kNone || (line_end_ != kNone && line_end_ < close_)) return std::nullopt;
    return Shaped{close_ + 2, tpl_.substr(from, close_ - from)};
  }

 private:
  static constexpr size_t kNone = std::string_view::npos;
  std::string_view tpl_;
  size_t close_ = 0;     // the first "}}" at or after the last opening asked about
  size_t line_end_ = 0;  // likewise the first line break
};

// The parts of a token: its name and, after "|", its fallback. Nullopt when the fallback holds
// "|", "{" or "}": there is no escape, so such a text is not a token.
struct Parts {
  std::string_view name;
  std::optional<std::string_view> fallback;
};
std::optional<Parts> parts_of(std::string_view inner) {
  Parts p;
  const size_t bar = inner.find('|');
  p.name = inner.substr(0, bar);
  if (bar != std::string_view::npos) {
    std::string_view fallback = inner.substr(bar + 1);
    if (fallback.find_first_of("|{}") != std::string_view::npos) return std::nullopt;
    p.fallback = fallback;
  }
  return p;
}

}  // namespace

const TokenNames& builtin_token_names() {
  static const TokenNames kNames = [] {
    TokenNames names;
    for (const Token& t : kTokens) names.emplace(t.name);
    return names;
  }();
  return kNames;
}

std::string fill_tokens(const std::string& tpl, const nlohmann::json& contact) {
  // One pass, copying the data in as it is: a value is never read for tokens again, so data
  // from an imported file cannot pull other fields into the message.
  std::string out;
  out.reserve(tpl.size());
  ShapeFinder shapes(tpl);
  size_t copied = 0;
  for (size_t at = tpl.find("{{"); at != std::string::npos; at = tpl.find("{{", at)) {
    std::optional<Shaped> s = shapes.at(at);
    std::optional<Parts> p = s ? parts_of(s->inner) : std::nullopt;
    const char* field = p ? field_of(p->name) : nullptr;
    if (!field) {
      // Not a token: stays as it is, and a token may still open at the next brace
      // ("{{{firma}}" keeps its first brace and fills the rest).
      ++at;
      continue;
    }
    out.append(tpl, copied, at - copied);
    std::string value = json_text(contact, field);
    if (p->fallback && trim_view(value).empty())
      out.append(*p->fallback);
    else
      out += value;
    copied = at = s->end;
  }
  out.append(tpl, copied);
  return out;
}

std::optional<std::string> first_unknown_token(std::string_view tpl, const TokenNames& allowed) {
  ShapeFinder shapes(tpl);
  for (size_t at = tpl.find("{{"); at != std::string_view::npos; at = tpl.find("{{", at)) {
    std::optional<Shaped> s = shapes.at(at);
    if (!s) {
      ++at;
      continue;
    }
    std::optional<Parts> p = parts_of(s->inner);
    if (!p || allowed.find(p->name) == allowed.end())
      return std::string(tpl.substr(at, s->end - at));
    at = s->end;
  }
  return std::nullopt;
}

std::vector<FooterWarning> footer_warnings(const std::string& footer) {
  std::string t = trim(footer);
  // A footer of nothing but white space counts as empty, and this one warning stands alone: the
  // checks below would only repeat that something is missing.
  if (t.empty()) return {FOOTER_EMPTY};
  std::vector<FooterWarning> warnings;
  // The length is counted in characters and not bytes, so accented letters do not make a footer
  // look longer. Nineteen characters give the warning, twenty do not.
  if (utf8_length(t) < 20) warnings.push_back(FOOTER_SHORT);
  std::string low = to_lower_ascii(footer);
  bool letters = false;
  // Looks for two neighbouring letters from a to z as a rough sign of a name. "Sp 12" passes this
  // test and is merely short, while "12-345" gets both warnings. Writing i + 1 on the left avoids
  // subtracting from an unsigned size.
  for (size_t i = 0; i + 1 < low.size(); ++i) {
    if (low[i] >= 'a' && low[i] <= 'z' && low[i + 1] >= 'a' && low[i + 1] <= 'z') {
      letters = true;
      break;
    }
  }
  // Added after the length warning, which fixes the order in which the two are shown.
  if (!letters) warnings.push_back(FOOTER_NO_NAME);
  return warnings;
}

// For callers that know the warnings by their text alone; an empty result means that there is
// nothing to warn about.
std::vector<std::string> footer_check(const std::string& footer) {
  std::vector<std::string> texts;
  for (const FooterWarning& w : footer_warnings(footer)) texts.push_back(w.text);
  return texts;
}

nlohmann::json footer_warning_members(const std::string& footer) {
  nlohmann::json texts = nlohmann::json::array();
  nlohmann::json codes = nlohmann::json::array();
  // Both arrays grow in the same step, so the code at an index always belongs to the text at that
  // index.
  for (const FooterWarning& w : footer_warnings(footer)) {
    texts.push_back(w.text);
    codes.push_back(w.code);
  }
  // The two members are present even without warnings, as empty arrays, so the page need not test
  // for them.
  return {{"footer_warnings", texts}, {"footer_warnings_kod", codes}};
}

}  // namespace pellora
