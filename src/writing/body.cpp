/*
 * Writes the message for one contact: generate_body fills the stored model, reads the contact's
 * website if asked, builds the prompt and calls the chosen service through the functions in
 * GenerationDeps. The filled model is made first, because a missing key, a failed call and an
 * error answer each return it as the body. A successful answer goes through strip_signoff instead.
 * The diag record is filled along the way, so its fields tell how far the run came.
 */
#include "writing/body.h"

#include <cmath>
#include <exception>
#include <string_view>
#include <vector>

#include "common/messages.h"
#include "common/tokens.h"
#include "compliance/markets.h"
#include "core/text.h"

namespace pellora {

namespace {

constexpr long long kDefaultStyle = 80;
constexpr long long kDefaultLength = 120;
// A sign-off is looked for only this far from the end: higher up it is part of the message.
constexpr size_t kSignoffWindow = 6;

// Cuts white space at the end alone. trim_view must return a view into s: for "  ab " it gives
// "ab" at offset 2, so 2 + 2 = 4 characters are kept. An all-blank text is handled first, as its
// empty view need not point into s.
std::string_view rstrip_view(std::string_view s) {
  std::string_view t = trim_view(s);
  if (t.empty()) return {};
  return s.substr(0, static_cast<size_t>(t.data() + t.size() - s.data()));
}

// A text with n line breaks gives n + 1 lines, so an empty text is one empty line. The views point
// into the caller's text, which must outlive them.
std::vector<std::string_view> split_lines(std::string_view s) {
  std::vector<std::string_view> lines;
  size_t start = 0;
  while (true) {
    size_t nl = s.find('\n', start);
    if (nl == std::string_view::npos) {
      lines.push_back(s.substr(start));
      return lines;
    }
    lines.push_back(s.substr(start, nl - start));
    start = nl + 1;
  }
}

std::string without_spaces(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (char c : s)
    if (c != ' ') out.push_back(c);
  return out;
}

// A line as the sign-off phrases are written: trimmed, lower case, folded, without closing
// punctuation.
std::string signoff_form(std::string_view line) {
  // Lower case comes first because _deaccent knows just lower-case letters: "Viele Grüße," ends as
  // "viele grusse". A line of nothing but closing punctuation becomes empty, and strip_signoff
  // passes over it.
  std::string t = _deaccent(utf8_lower(trim_view(line)));
  size_t end = t.find_last_not_of(",.!:; ");
  t.resize(end == std::string::npos ? 0 : end + 1);
  return t;
}

// Expects a line from signoff_form and phrases stored in that same form. A phrase "abc" matches
// "abc", "abc jan" and "abc,jan" but not "abcd"; the squeezed comparison adds the letter-spaced "a
// b c", for a whole line alone.
bool is_signoff(const std::string& line) {
  const std::string squeezed = without_spaces(line);
  for (const std::string& phrase : SIGNOFF_PATTERNS()) {
    if (line == phrase) return true;
    if (line.size() > phrase.size() && line.compare(0, phrase.size(), phrase) == 0 &&
        (line[phrase.size()] == ' ' || line[phrase.size()] == ','))
      return true;
    if (squeezed == without_spaces(phrase)) return true;
  }
  return false;
}

std::string or_dash(const json& contact, const char* field) {
  std::string v = json_text(contact, field);
  return v.empty() ? "-" : v;
}

// Our own fixed texts among a failed call's reasons; the rest are a server's own words.
const std::vector<CodedText>& provider_failures() {
  static const std::vector<CodedText> kTable = {
      {"ai_note_no_reply", "brak odpowiedzi serwera"},
      {"ai_note_not_json", "odpowiedz serwera nie jest w formacie JSON"},
  };
  return kTable;
}

// An empty answer is reported in our own words around the service's stop reason.
void coded_empty_reply(const std::string& error, Generation& g) {
  static constexpr std::string_view kHead = "AI zwrocilo pusta odpowiedz (";
  // Both ends must fit before the middle is cut out. The head is 29 bytes, so an error ending in
  // "(stop)" has 34 and leaves 34 - 29 - 1 = 4 bytes, "stop".
  if (error.size() <= kHead.size() || error.compare(0, kHead.size(), kHead) != 0 ||
      error.back() != ')')
    return;
  g.note_code = "ai_note_empty_reply";
  g.note_param = {{"detail", error.substr(kHead.size(), error.size() - kHead.size() - 1)}};
}

}  // namespace

json diag_json(const GenerationDiag& d) {
  return {{"ai_called", d.ai_called}, {"provider", d.provider},
          {"seconds", d.seconds},     {"chars", d.chars},
          {"outcome", d.outcome},     {"page_requested", d.page_requested},
          {"page_read", d.page_read}, {"page_chars", d.page_chars},
          {"page_note", d.page_note}};
}

std::string style_instruction(long long ai_style) {
  // Floor division, so that negative values round the same way as positive ones.
  long long tens = ai_style / 10;
  long long rest = ai_style % 10;
  if (rest < 0) {
    rest += 10;
    tens -= 1;
  }
  // Half goes to the even ten: 75 has tens 7 and becomes 80, 85 has tens 8 and stays at 80, 86
  // becomes 90.
  if (rest > 5 || (rest == 5 && tens % 2 != 0)) tens += 1;
  // The clamp keeps the key within 40 to 100, so the table needs an entry for each ten in that
  // range; at() throws on a missing one.
  if (tens < 4) tens = 4;
  if (tens > 10) tens = 10;
  return STYLE_INSTRUCTIONS().at(static_cast<int>(tens * 10));
}

std::string _deaccent(const std::string& lower_text) {
  struct Fold {
    std::string_view from;
    std::string_view to;
  };
  static constexpr Fold kFolds[] = {
      {"ü", "u"}, {"ö", "o"}, {"ä", "a"}, {"ß", "ss"}, {"é", "e"},
      {"è", "e"}, {"ê", "e"}, {"à", "a"}, {"â", "a"},  {"ç", "c"},
      {"ñ", "n"}, {"í", "i"}, {"ó", "o"}, {"ú", "u"},  {"á", "a"},
  };
  std::string out;
  out.reserve(lower_text.size());
  std::string_view rest = lower_text;
  while (!rest.empty()) {
    bool folded = false;
    if (static_cast<unsigned char>(rest[0]) >= 0x80) {
      for (const Fold& f : kFolds) {
        if (rest.substr(0, f.from.size()) == f.from) {
          out.append(f.to);
          rest.remove_prefix(f.from.size());
          folded = true;
          break;
        }
      }
    }
    // Bytes without a fold are copied one at a time, so an unlisted multi-byte character comes
    // through whole.
    if (!folded) {
      out.push_back(rest[0]);
      rest.remove_prefix(1);
    }
  }
  return out;
}

std::string _build_user_prompt(const std::string& body_tpl, const json& contact,
                               const std::string& market_code, const std::string& page_text,
                               long long ai_style, long long ai_length) {
  if (ai_style == 0) ai_style = kDefaultStyle;
  if (ai_length == 0) ai_length = kDefaultLength;
  std::string p;
  p += "WZORCOWY E-MAIL:\n---\n";
  p += body_tpl;
  p += "\n---\n\nDANE ODBIORCY:\n";
  p += "- firma: " + or_dash(contact, "company") + "\n";
  p += "- osoba: " + or_dash(contact, "contact_name") + "\n";
  p += "- miasto: " + or_dash(contact, "city") + "\n";
  p += "- branza: " + or_dash(contact, "sector") + "\n";
  p += "- strona: " + or_dash(contact, "website") + "\n";
  if (!page_text.empty()) {
    p += "\nTRESC ZE STRONY FIRMY (odczytana automatycznie):\n---\n";
    p += page_text;
    p += "\n---\n"
         "Mozesz wykorzystac te tresc, zeby mail brzmial jakbys znal te firme.\n"
         "ALE: uzywaj WYLACZNIE faktow, ktore rzeczywiscie wystepuja powyzej. Jesli czegos nie ma "
         "w tej tresci - NIE zakladaj tego, NIE zgaduj, NIE wymyslaj specjalizacji ani "
         "szczegolow. Lepiej ogolnie niz falszywie.\n";
  }
  p += "\n";
  p += format_printf("RYNEK: %s. Tresc musi dotyczyc dzialalnosci zawodowej odbiorcy.",
                     {std::string(market_of(market_code).name)});
  p += "\n\n";
  p += style_instruction(ai_style);
  p += "\n\n";
  p += format_printf(
      "DLUGOSC: Napisz wiadomosc o dlugosci okolo %d slow (liczac slowa w tresci bez stopki i "
      "linku wypisu). To jest cel — trzymaj sie go mozliwie blisko.",
      {ai_length});
  p += "\n\n";
  p += "Napisz wiadomosc do tego odbiorcy.";
  return p;
}

std::string strip_signoff(const std::string& text) {
  if (text.empty()) return text;
  // Trailing blank lines go first, so that they do not use up the window.
  const std::string_view whole = rstrip_view(text);
  const std::vector<std::string_view> lines = split_lines(whole);
  // With 10 lines the search starts at index 4 and covers 4 to 9; blank lines in between count.
  const size_t first = lines.size() > kSignoffWindow ? lines.size() - kSignoffWindow : 0;
  size_t cut = lines.size();
  // Searching downwards finds the highest closing formula in the window, so names and titles below
  // it go too.
  for (size_t i = first; i < lines.size(); ++i) {
    std::string form = signoff_form(lines[i]);
    if (form.empty()) continue;
    if (is_signoff(form)) {
      cut = i;
      break;
    }
  }
  if (cut == lines.size()) return std::string(whole);
  while (cut > 0 && trim_view(lines[cut - 1]).empty()) --cut;
  std::string kept;
  for (size_t i = 0; i < cut; ++i) {
    if (i > 0) kept += '\n';
    kept.append(lines[i]);
  }
  std::string_view shortened = rstrip_view(kept);
  if (shortened.empty()) return std::string(whole);
  return std::string(shortened);
}

Generation generate_body(const std::string& api_key, const std::string& body_tpl,
                         const json& contact, const std::string& market_code,
                         const std::string& provider, bool read_website,
                         std::optional<long long> ai_style, std::optional<long long> ai_length,
                         const GenerationDeps& deps) {
  Generation g;
  const std::string fallback = fill_tokens(body_tpl, contact);
  GenerationDiag& diag = g.diag;
  diag.provider = provider;
  diag.page_requested = read_website;

  if (api_key.empty()) {
    diag.outcome = "brak klucza API";
    g.body = fallback;
    g.note = "BRAK_KLUCZA";
    return g;
  }

  std::string page_text;
  if (read_website) {
    PageText page;
    try {
      page = deps.fetch_page(json_text(contact, "website"));
    } catch (const std::exception&) {
      page = PageText{};  // no reason to give: the generic note below says it was not read
    }
    // A missing text and an empty one count alike as not read; the prompt then has no website
    // section, and the generation goes on.
    if (page.text && !page.text->empty()) {
      page_text = *page.text;
      diag.page_read = true;
      diag.page_chars = static_cast<long long>(utf8_length(page_text));
    } else {
      if (page.reason && !page.reason->empty()) {
        diag.page_note = *page.reason;
        diag.page_note_code = page.reason_code;
        diag.page_note_param = page.reason_param;
      } else {
        diag.page_note = "nie odczytano";
        diag.page_note_code = "page_not_read";
      }
    }
  }

  // Zero stands for an absent value here; _build_user_prompt puts in the default.
  const std::string prompt = _build_user_prompt(body_tpl, contact, market_code, page_text,
                                                ai_style.value_or(0), ai_length.value_or(0));

  diag.ai_called = true;
  const double started = deps.seconds_now();
  // Empty after the call means that it threw; a Result that is not ok means a reported failure.
  // Both end in the same fallback below.
  std::optional<Result<AiReply>> reply;
  std::string failure;
  try {
    reply.emplace(deps.call_ai(provider, api_key, prompt));
  } catch (const std::exception& e) {
    failure = e.what();
  }
  diag.seconds = std::round((deps.seconds_now() - started) * 100.0) / 100.0;

  if (reply && !reply->ok()) failure = reply->message();
  if (!reply || !reply->ok()) {
    diag.outcome = "wyjatek: " + failure;
    g.body = fallback;
    g.note = format_printf("Blad polaczenia z API: %s", {failure});
    g.note_code = "ai_note_connection";
    g.note_param = with_inner_code({{"failure", failure}}, "failure", provider_failures());
    return g;
  }
  const AiReply& answer = reply->value();
  // Here the service did answer, but with an error or without text. The note carries its words
  // unchanged, and a code is added just for the empty-reply wording.
  if (answer.error || !answer.text) {
    const std::string error = answer.error.value_or("");
    diag.outcome = "blad: " + error;
    g.body = fallback;
    g.note = error;
    coded_empty_reply(error, g);
    return g;
  }
  g.body = strip_signoff(*answer.text);
  diag.chars = static_cast<long long>(utf8_length(g.body));
  diag.outcome = "OK";
  // The body is the generated one here, so a note alone does not mean failure; diag.outcome is
  // "OK". The page's code stays in diag.page_note_code while note_code is left empty.
  if (read_website && !diag.page_read) g.note = "INFO_STRONA: " + diag.page_note;
  return g;
}

}  // namespace pellora
