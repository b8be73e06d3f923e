/*
 * Turns the replies of a list of web sources into one list of entries, dated where possible and
 * tagged by market. radar_scan fills a setup with the fixed tables, the clock and a process-wide
 * cache; radar_scan_with then returns a cached result that is still fresh or starts workers. Each
 * worker takes the next source and runs _fetch_radar_source, which reads the reply as a feed, or
 * as a news page if that gives nothing, and then filters by age and tags. Once the workers are
 * joined, radar_merge combines the results. The threads share an index counter, one result slot
 * per source, and the cache under its lock.
 */
#include "compliance/radar.h"

#define PCRE2_CODE_UNIT_WIDTH 8
#include <curl/curl.h>
#include <pcre2.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <exception>
#include <memory>
#include <pugixml.hpp>
#include <system_error>
#include <thread>

#include "compliance/radar_internal.h"
#include "core/case_fold.h"
#include "core/text.h"

namespace pellora {

namespace {

// ---- small helpers ------------------------------------------------------------------------

char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }
// A plain range test, unlike isdigit, gives the same answer in every locale and takes negative
// char values, so bytes of multi-byte UTF-8 characters can be passed as they are.
bool digit(char c) { return c >= '0' && c <= '9'; }

// Owns one compiled pattern. Copying is deleted because two owners would free the same code. A
// pattern that does not compile leaves code_ null, and search then finds nothing instead of
// failing.
class Regex {
 public:
  explicit Regex(std::string_view pattern) {
    int err = 0;
    PCRE2_SIZE off = 0;
    // PCRE2_MATCH_INVALID_UTF lets search run over text with broken UTF-8, which would otherwise
    // end the match with an error. PCRE2_UCP makes classes such as \d follow Unicode properties.
    code_ = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern.data()), pattern.size(),
                          PCRE2_UTF | PCRE2_UCP | PCRE2_CASELESS | PCRE2_MATCH_INVALID_UTF, &err,
                          &off, nullptr);
  }
  ~Regex() { pcre2_code_free(code_); }
  Regex(const Regex&) = delete;
  Regex& operator=(const Regex&) = delete;

  bool search(const std::string& text) const {
    if (!code_) return false;
    // The match data is created per call, so several workers can search with the same shared Regex
    // at once; the compiled code is only read.
    pcre2_match_data* md = pcre2_match_data_create_from_pattern(code_, nullptr);
    int rc = pcre2_match(code_, reinterpret_cast<PCRE2_SPTR>(text.data()), text.size(), 0, 0, md,
                         nullptr);
    pcre2_match_data_free(md);
    // Negative codes cover both "no match" and matching errors, so an error counts as not found.
    return rc >= 0;
  }

 private:
  pcre2_code* code_ = nullptr;
};

const Regex& article_hint_re() {
  static const Regex re(_HTML_ART_HINT());
  return re;
}

// The name must start the query or follow "&": "id=12" and "x=1&id=12" match, while "pid=12" does
// not. A digit has to come right after the equals sign.
const Regex& numeric_id_re() {
  static const Regex re("(?:^|&)(id|a|news|nid|artikel|docweb)=\\d");
  return re;
}

// ---- addresses ----------------------------------------------------------------------------

struct UrlDeleter {
  void operator()(CURLU* u) const { curl_url_cleanup(u); }
};
using UrlHandle = std::unique_ptr<CURLU, UrlDeleter>;
// CURLU_URLENCODE lets addresses with raw spaces parse by encoding them; CURLU_NON_SUPPORT_SCHEME
// accepts schemes libcurl itself cannot transfer, so parsing succeeds whatever the local build
// supports.
constexpr unsigned kUrlFlags = CURLU_NON_SUPPORT_SCHEME | CURLU_URLENCODE;

// Copies the part into a std::string and releases curl's buffer with curl_free, as that memory
// belongs to libcurl. A missing part and a failed read both come back as "".
std::string url_part(CURLU* u, CURLUPart part) {
  char* out = nullptr;
  if (curl_url_get(u, part, &out, 0) != CURLUE_OK || !out) return "";
  std::string s(out);
  curl_free(out);
  return s;
}

// An empty handle means the address did not parse, so callers must test it before use.
UrlHandle parse_url(const std::string& url) {
  UrlHandle u(curl_url());
  if (!u || curl_url_set(u.get(), CURLUPART_URL, url.c_str(), kUrlFlags) != CURLUE_OK) return {};
  return u;
}

std::string strip_trailing_slashes(std::string path) {
  while (!path.empty() && path.back() == '/') path.pop_back();
  return path;
}

// ---- dates --------------------------------------------------------------------------------

bool leap(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }
// m must be 1 to 12, as it indexes the table; valid_day checks the month first and relies on &&
// stopping before this call.
int days_in_month(int y, int m) {
  static const int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return m == 2 && leap(y) ? 29 : kDays[m - 1];
}
bool valid_day(int y, int m, int d) {
  return y >= 1 && y <= 9999 && m >= 1 && m <= 12 && d >= 1 && d <= days_in_month(y, m);
}

std::string two(int v) {
  std::string s = std::to_string(v);
  return s.size() < 2 ? "0" + s : s;
}

// Single exit for every parser here: it checks the ranges and builds both forms of the date. Only
// upper bounds are tested for the time, since the callers pass values made of digits, which cannot
// be negative. Second 60 is refused.
std::optional<RadarDate> make_date(int y, int mo, int d, int h, int mi, int s, int micro,
                                   int offset_minutes) {
  if (!valid_day(y, mo, d) || h > 23 || mi > 59 || s > 59) return std::nullopt;
  if (offset_minutes <= -24 * 60 || offset_minutes >= 24 * 60) return std::nullopt;
  RadarDate out;
  // The given time is local to its zone, so the offset is subtracted to reach UTC: 10:00 at +02:00
  // (120 minutes) becomes 08:00 UTC. The iso text keeps the local time and its offset.
  out.unix_seconds = unix_from_utc(y, mo, d, h, mi, s) - int64_t{offset_minutes} * 60;
  std::string year = std::to_string(y);
  while (year.size() < 4) year = "0" + year;
  out.iso = year + "-" + two(mo) + "-" + two(d) + "T" + two(h) + ":" + two(mi) + ":" + two(s);
  // The fraction appears only in the text, padded to six digits: 5000 microseconds become
  // ".005000". unix_seconds ignores it.
  if (micro > 0) {
    std::string f = std::to_string(micro);
    while (f.size() < 6) f = "0" + f;
    out.iso += "." + f;
  }
  // The sign is split off first because / and % on a negative offset would give negative parts:
  // -330 becomes "-", "05" and "30".
  int off = offset_minutes < 0 ? -offset_minutes : offset_minutes;
  out.iso += (offset_minutes < 0 ? "-" : "+") + two(off / 60) + ":" + two(off % 60);
  return out;
}

std::vector<std::string> split_spaces(const std::string& s) {
  std::vector<std::string> out;
  std::string cur;
  for (char c : s) {
    if (c == ' ' || c == '\t' || c == '\r' || c == '\n') {
      if (!cur.empty()) out.push_back(std::move(cur));
      // clear() puts cur back into a known empty state after the move; a moved-from string has
      // unspecified contents.
      cur.clear();
    } else {
      cur += c;
    }
  }
  if (!cur.empty()) out.push_back(std::move(cur));
  return out;
}

// Accepts digits only, with no sign or spaces, and a length within the limits. The callers ask for
// at most six digits, so v cannot overflow an int.
std::optional<int> number(const std::string& s, size_t min_digits, size_t max_digits) {
  if (s.size() < min_digits || s.size() > max_digits) return std::nullopt;
  int v = 0;
  for (char c : s) {
    if (!digit(c)) return std::nullopt;
    v = v * 10 + (c - '0');
  }
  return v;
}

int month_of(std::string name) {
  static const char* kMonths[] = {"jan", "feb", "mar", "apr", "may", "jun",
                                  "jul", "aug", "sep", "oct", "nov", "dec"};
  name = to_lower_ascii(name);
  // A closing dot is dropped before the length test, so "Sept." becomes "sept" and matches on
  // "sep", while "Ma." is too short and gives 0, which means no month.
  if (!name.empty() && name.back() == '.') name.pop_back();
  if (name.size() < 3) return 0;
  for (int i = 0; i < 12; ++i)
    if (name.compare(0, 3, kMonths[i]) == 0) return i + 1;  // "Mar" and "March" alike
  return 0;
}

// The zone of an RFC 5322 date in minutes east of UTC; nullopt for a zone this rule does not
// know (the date then counts as UTC, like one without a zone).
std::optional<int> zone_minutes(const std::string& z) {
  // "+0530" gives 5 * 60 + 30 = 330 and "-0800" gives -480. Hours up to 99 pass here; make_date
  // refuses offsets of a whole day or more.
  if (z.size() == 5 && (z[0] == '+' || z[0] == '-')) {
    auto hh = number(z.substr(1, 2), 2, 2), mm = number(z.substr(3, 2), 2, 2);
    if (!hh || !mm || *mm > 59) return std::nullopt;
    int v = *hh * 60 + *mm;
    return z[0] == '-' ? -v : v;
  }
  static const std::pair<const char*, int> kNames[] = {
      {"gmt", 0},       {"ut", 0},        {"utc", 0},       {"z", 0},
      {"est", -5 * 60}, {"edt", -4 * 60}, {"cst", -6 * 60}, {"cdt", -5 * 60},
      {"mst", -7 * 60}, {"mdt", -6 * 60}, {"pst", -8 * 60}, {"pdt", -7 * 60}};
  std::string lz = to_lower_ascii(z);
  for (const auto& [name, minutes] : kNames)
    if (lz == name) return minutes;
  return std::nullopt;
}

// "[Day,] dd Mon yyyy [hh:mm[:ss]] [zone]"
std::optional<RadarDate> parse_rfc5322(const std::string& text) {
  // Works on words, so an ISO date such as "2026-03-10T08:00" is a single word, fails the count of
  // three below and is left to parse_iso.
  std::vector<std::string> t = split_spaces(text);
  size_t i = 0;
  if (i < t.size() && !t[i].empty() && !digit(t[i][0])) {
    // A day name, with or without its comma ("Tue," or "Tue"), or glued to the day ("Tue,10").
    std::string w = t[i];
    size_t comma = w.find(',');
    if (comma != std::string::npos && comma + 1 < w.size()) {
      // For "Tue,10" the day name is cut off and the word stays in place as the day; in the other
      // case i moves past the day name.
      t[i] = w.substr(comma + 1);
    } else {
      ++i;
    }
  }
  if (t.size() < i + 3) return std::nullopt;
  std::string dd = t[i], mon = t[i + 1], yy = t[i + 2];
  if (!dd.empty() && dd.back() == ',') dd.pop_back();
  auto day = number(dd, 1, 2);
  int month = month_of(mon);
  if (!day || month == 0) {
    // "Mon dd yyyy" is written too.
    day = number(mon, 1, 2);
    // The two words swap roles: in "Tue, Mar 10 2026" the word "Mar" is no day number, so 10
    // becomes the day and 3 the month.
    month = month_of(dd);
    if (!day || month == 0) return std::nullopt;
  }
  if (!yy.empty() && yy.back() == ',') yy.pop_back();
  auto year = number(yy, 2, 4);
  if (!year || yy.size() == 3) return std::nullopt;
  // Two-digit years turn at 68: 69 becomes 1969 and 68 becomes 2068. Three digits were refused
  // above.
  if (yy.size() == 2) *year += *year > 68 ? 1900 : 2000;
  i += 3;
  int h = 0, mi = 0, s = 0;
  if (i < t.size() && t[i].find(':') != std::string::npos) {
    std::string tm = t[i++];
    // For "10:05:30" c1 is 2 and c2 is 5, giving 10, 05 and 30. Without a second colon the minutes
    // run to the end of the word and the seconds stay 0.
    size_t c1 = tm.find(':'), c2 = tm.find(':', c1 + 1);
    auto hh = number(tm.substr(0, c1), 1, 2);
    auto mm =
        number(tm.substr(c1 + 1, c2 == std::string::npos ? std::string::npos : c2 - c1 - 1), 2, 2);
    std::optional<int> ss = 0;
    if (c2 != std::string::npos) ss = number(tm.substr(c2 + 1), 2, 2);
    if (!hh || !mm || !ss) return std::nullopt;
    h = *hh;
    mi = *mm;
    s = *ss;
  }
  int offset = 0;
  // Only the word right after the time is tried as a zone; words after it, such as a bracketed
  // comment, are not looked at.
  if (i < t.size())
    if (auto z = zone_minutes(t[i])) offset = *z;
  // "-0000" says the zone is unknown: the time is taken as UTC.
  return make_date(*year, month, *day, h, mi, s, 0, offset);
}

// yyyy-mm-dd, optionally one separator and hh:mm[:ss[.fff|.ffffff]][+hh:mm|-hh:mm]; the text
// has had every "Z" replaced by "+00:00".
std::optional<RadarDate> parse_iso(const std::string& t) {
  // Reading past the end gives '\0', which equals none of the expected characters, so the checks
  // below need no length tests of their own.
  auto at = [&](size_t i) { return i < t.size() ? t[i] : '\0'; };
  auto num = [&](size_t i, size_t n) -> std::optional<int> {
    if (i + n > t.size()) return std::nullopt;
    return number(t.substr(i, n), n, n);
  };
  auto y = num(0, 4), mo = num(5, 2), d = num(8, 2);
  if (!y || !mo || !d || at(4) != '-' || at(7) != '-') return std::nullopt;
  if (t.size() == 10) return make_date(*y, *mo, *d, 0, 0, 0, 0, 0);
  // One separator character (any, as ISO 8601 readers accept "T" or a space).
  size_t p = 10;
  // t is longer than 10 here: num(8, 2) needed ten characters and exactly ten returned above. A
  // byte with the high bit set would be only part of a UTF-8 character, not a one-character
  // separator.
  if ((static_cast<unsigned char>(t[p]) & 0x80) != 0) return std::nullopt;
  ++p;
  auto h = num(p, 2), mi = num(p + 3, 2);
  if (!h || !mi || at(p + 2) != ':') return std::nullopt;
  p += 5;
  int s = 0, micro = 0;
  if (at(p) == ':') {
    auto ss = num(p + 1, 2);
    if (!ss) return std::nullopt;
    s = *ss;
    p += 3;
    if (at(p) == '.') {
      size_t n = 0;
      while (digit(at(p + 1 + n))) ++n;
      // Three digits are milliseconds, six are microseconds: ".250" becomes 250 * 1000 = 250000.
      // Any other count is refused, and _parse_date_any then falls back to the bare day.
      if (n != 3 && n != 6) return std::nullopt;
      micro = *num(p + 1, n) * (n == 3 ? 1000 : 1);
      p += 1 + n;
    }
  }
  int offset = 0;
  if (at(p) == '+' || at(p) == '-') {
    auto oh = num(p + 1, 2), om = num(p + 4, 2);
    if (!oh || !om || at(p + 3) != ':' || *om > 59) return std::nullopt;
    offset = (*oh * 60 + *om) * (t[p] == '-' ? -1 : 1);
    p += 6;
  }
  // The whole text must be used up. For "2026-03-10T08:30:15.250+01:00" p goes 10, 11, 16, 19, 23,
  // 29, and 29 is the length.
  if (p != t.size()) return std::nullopt;
  return make_date(*y, *mo, *d, *h, *mi, s, micro, offset);
}

// The first "dddd-dd-dd" anywhere: that day at midnight UTC.
std::optional<RadarDate> parse_day_anywhere(const std::string& t) {
  for (size_t i = 0; i + 10 <= t.size(); ++i) {
    bool shape = true;
    for (size_t k = 0; k < 10 && shape; ++k)
      shape = (k == 4 || k == 7) ? t[i + k] == '-' : digit(t[i + k]);
    if (!shape) continue;
    // The first match of the shape decides: if it is no real day, such as "2026-13-40", make_date
    // gives nullopt and the search does not go on. The shape test guarantees that stoi sees digits
    // only.
    return make_date(std::stoi(t.substr(i, 4)), std::stoi(t.substr(i + 5, 2)),
                     std::stoi(t.substr(i + 8, 2)), 0, 0, 0, 0, 0);
  }
  return std::nullopt;
}

// The first "/20dd" + "/" or "-" + month + "/" or "-" + day in a link: that day, midnight UTC.
std::optional<RadarDate> date_in_path(const std::string& link) {
  for (size_t i = 0; i + 5 < link.size(); ++i) {
    if (link[i] != '/' || link[i + 1] != '2' || link[i + 2] != '0' || !digit(link[i + 3]) ||
        !digit(link[i + 4]))
      continue;
    size_t p = i + 5;
    if (p >= link.size() || (link[p] != '/' && link[p] != '-')) continue;
    ++p;
    // Month and day take one or two digits each, so "/2026/3/5/title" and "/2026-03-05-title" both
    // give 5 March 2026. As with the plain day search, the first full match decides even when
    // make_date refuses it.
    size_t m0 = p;
    while (p < link.size() && p - m0 < 2 && digit(link[p])) ++p;
    if (p == m0 || p >= link.size() || (link[p] != '/' && link[p] != '-')) continue;
    size_t m1 = p++;
    size_t d0 = p;
    while (p < link.size() && p - d0 < 2 && digit(link[p])) ++p;
    if (p == d0) continue;
    return make_date(std::stoi(link.substr(i + 1, 4)), std::stoi(link.substr(m0, m1 - m0)),
                     std::stoi(link.substr(d0, p - d0)), 0, 0, 0, 0, 0);
  }
  return std::nullopt;
}

// ---- feeds --------------------------------------------------------------------------------

std::string local_name(const char* name) {
  std::string n(name);
  // Dropping the namespace prefix lets feed_entry and _parse_feed compare bare names: "dc:date"
  // becomes "date" and "atom:entry" becomes "entry".
  size_t colon = n.rfind(':');
  if (colon != std::string::npos) n = n.substr(colon + 1);
  return to_lower_ascii(n);
}

// The element's own text: the character data before its first child element.
std::string own_text(const pugi::xml_node& node) {
  std::string out;
  for (pugi::xml_node c = node.first_child(); c; c = c.next_sibling()) {
    if (c.type() == pugi::node_pcdata || c.type() == pugi::node_cdata)
      out += c.value();
    else if (c.type() == pugi::node_element)
      break;
  }
  return trim(out);
}

// Title and date keep their first non-empty value, whereas each later link with a value replaces
// the one before. An href attribute, as in Atom, goes before the element's text, as in RSS. usable
// is false when neither title nor link was found; a missing title is filled with the link.
RadarEntry feed_entry(const pugi::xml_node& item, bool& usable) {
  std::string title, link, date;
  bool have_title = false, have_date = false;
  for (pugi::xml_node c = item.first_child(); c; c = c.next_sibling()) {
    if (c.type() != pugi::node_element) continue;
    std::string name = local_name(c.name());
    if (name == "title" && !have_title) {
      std::string t = own_text(c);
      if (!t.empty()) {
        title = t;
        have_title = true;
      }
    } else if (name == "link") {
      std::string href = trim(c.attribute("href").value());
      std::string text = own_text(c);
      if (!href.empty())
        link = href;
      else if (!text.empty())
        link = text;
    } else if (!have_date &&
               (name == "pubdate" || name == "published" || name == "updated" || name == "date")) {
      std::string t = own_text(c);
      if (!t.empty()) {
        date = t;
        have_date = true;
      }
    }
  }
  RadarEntry e;
  usable = !title.empty() || !link.empty();
  e.title = title.empty() ? link : title;
  e.link = link;
  // A date text that no parser understands leaves the entry undated; it does not drop the entry.
  if (have_date) e.published = _parse_date_any(date);
  return e;
}

// ---- news pages ---------------------------------------------------------------------------

bool word_char(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || digit(static_cast<char>(c)) ||
         c == '_' || c >= 0x80;
}

// Tags become spaces, runs of white space one space, trimmed.
std::string link_text(std::string_view inner) {
  std::string out;
  bool pending = false;
  for (size_t i = 0; i < inner.size(); ++i) {
    char c = inner[i];
    if (c == '<') {
      size_t gt = inner.find('>', i + 1);
      // A "<" with no ">" after it, or directly followed by one, is kept as ordinary text.
      if (gt != std::string_view::npos && gt > i + 1) {
        pending = true;
        i = gt;
        continue;
      }
    }
    if (c == ' ' || (c >= '\t' && c <= '\r')) {
      pending = true;
      continue;
    }
    // The space is written only when another character follows, which trims both ends: "
    // <b>New</b>  rules " becomes "New rules".
    if (pending && !out.empty()) out += ' ';
    pending = false;
    out += c;
  }
  return out;
}

// inner points into the page given to anchors(), so that string must outlive the Anchor; href is a
// copy.
struct Anchor {
  std::string href;
  std::string_view inner;
};

// Every <a ...href="..."...>inner</a> in page order (the href written as href= and a quote).
std::vector<Anchor> anchors(const std::string& html) {
  std::vector<Anchor> out;
  size_t from = 0;
  size_t no_close_after = std::string::npos;  // no "</a>" at or after this position
  for (;;) {
    size_t a = find_ascii_ci(html, "<a", from);
    if (a == std::string::npos) break;
    // Moving one past this "<a" first means that every continue below still makes progress.
    from = a + 1;
    // A word character after "<a" means another tag, such as "<abbr" or "<article".
    if (a + 2 < html.size() && word_char(static_cast<unsigned char>(html[a + 2]))) continue;
    // Inside the tag: "href=" followed by a quote, before any '>'.
    size_t p = a + 2, value = std::string::npos;
    char q = 0;
    // The bound p + 5 keeps the look-ahead to the quote inside the page.
    for (; p + 5 < html.size() && html[p] != '>'; ++p) {
      if (lower(html[p]) == 'h' && lower(html[p + 1]) == 'r' && lower(html[p + 2]) == 'e' &&
          lower(html[p + 3]) == 'f' && html[p + 4] == '=' &&
          (html[p + 5] == '"' || html[p + 5] == '\'')) {
        q = html[p + 5];
        value = p + 6;
        break;
      }
    }
    if (value == std::string::npos) continue;
    size_t close_q = html.find(q, value);
    if (close_q == std::string::npos) continue;
    // The search starts behind the closing quote, so a ">" inside the address does not end the
    // tag.
    size_t gt = html.find('>', close_q + 1);
    if (gt == std::string::npos) continue;
    // Once a search for "</a>" has run to the end without a hit, later anchors skip it; otherwise
    // a page full of unclosed links would be read to its end once per link.
    if (no_close_after != std::string::npos && gt + 1 >= no_close_after) continue;
    size_t end = find_ascii_ci(html, "</a>", gt + 1);
    if (end == std::string::npos) {
      no_close_after = gt + 1;
      continue;
    }
    out.push_back(
        {html.substr(value, close_q - value), std::string_view(html).substr(gt + 1, end - gt - 1)});
    from = end + 4;
  }
  return out;
}

// Only s is lowered, so prefix must be passed in lower case.
bool starts_with_ci(const std::string& s, std::string_view prefix) {
  if (s.size() < prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i)
    if (lower(s[i]) != prefix[i]) return false;
  return true;
}

// ---- the scan ------------------------------------------------------------------------------

RadarCache& _radar_cache() {
  static RadarCache cache;
  return cache;
}

}  // namespace

// Lower-casing here is what lets the result be looked up in the allowed set, whose hosts are made
// by this same function.
std::string radar_url_host(const std::string& url) {
  UrlHandle u = parse_url(trim(url));
  if (!u) return "";
  return to_lower_ascii(url_part(u.get(), CURLUPART_HOST));
}

bool radar_host_allowed(const std::string& url, const std::set<std::string>& allowed) {
  std::string host = radar_url_host(url);
  return !host.empty() && allowed.count(host) != 0;
}

const std::set<std::string>& RADAR_ALLOW_HOSTS() {
  // Built on the first call and then shared; the language makes that first call safe among
  // threads. A source whose address has no host adds nothing.
  static const std::set<std::string> kHosts = [] {
    std::set<std::string> hosts;
    for (const RadarSource& s : RADAR_SOURCES()) {
      std::string host = radar_url_host(std::string(s.url));
      if (host.empty()) continue;
      std::string bare = host.rfind("www.", 0) == 0 ? host.substr(4) : host;
      hosts.insert(bare);
      hosts.insert("www." + bare);
    }
    return hosts;
  }();
  return kHosts;
}

// Goes from the strictest form to the loosest. "Updated 2026-03-10, 9am" fails both full forms and
// ends as that day at midnight UTC. The last step reads the original text, not the copy with "Z"
// replaced.
std::optional<RadarDate> _parse_date_any(const std::string& raw) {
  std::string text = trim(raw);
  if (text.empty()) return std::nullopt;
  if (auto d = parse_rfc5322(text)) return d;
  std::string iso;
  for (char c : text) iso += c == 'Z' ? std::string("+00:00") : std::string(1, c);
  if (auto d = parse_iso(iso)) return d;
  return parse_day_anywhere(text);
}

std::vector<RadarEntry> _parse_feed(const std::string& text) {
  std::vector<RadarEntry> out;
  if (text.size() > RADAR_FEED_MAX_BYTES) return out;
  pugi::xml_document doc;
  // Character and the five predefined entities only: pugixml never reads a DTD, never expands
  // a declared entity and never opens an outside resource. A feed has no use for a document
  // type, so one that declares it is refused as a whole.
  const unsigned options = pugi::parse_default | pugi::parse_doctype;
  if (!doc.load_buffer(text.data(), text.size(), options, pugi::encoding_utf8)) return out;
  // This check needs parse_doctype in the options: by default pugixml skips the declaration and
  // leaves no node to find.
  for (pugi::xml_node c = doc.first_child(); c; c = c.next_sibling())
    if (c.type() == pugi::node_doctype) return out;

  // Depth-first in document order without recursion.
  std::vector<std::pair<pugi::xml_node, int>> stack;
  // Children are pushed last to first because the stack hands back the latest one first; entries
  // thus come out in document order.
  for (pugi::xml_node c = doc.last_child(); c; c = c.previous_sibling())
    if (c.type() == pugi::node_element) stack.push_back({c, 1});
  std::vector<RadarEntry> found;
  while (!stack.empty()) {
    auto [node, depth] = stack.back();
    stack.pop_back();
    // Returns the empty out, not found: a document nested too deeply gives no entries, even those
    // already read.
    if (depth > RADAR_FEED_MAX_DEPTH) return out;
    std::string name = local_name(node.name());
    if (name == "item" || name == "entry") {
      bool usable = false;
      RadarEntry e = feed_entry(node, usable);
      if (usable) found.push_back(std::move(e));
    }
    for (pugi::xml_node c = node.last_child(); c; c = c.previous_sibling())
      if (c.type() == pugi::node_element) stack.push_back({c, depth + 1});
  }
  return found;
}

std::vector<RadarEntry> _parse_html_links(const std::string& html, const std::string& base_url,
                                          const std::set<std::string>& allowed) {
  std::vector<RadarEntry> out;
  UrlHandle base = parse_url(base_url);
  if (!base) return out;
  const std::string base_path = strip_trailing_slashes(url_part(base.get(), CURLUPART_PATH));
  std::set<std::string> taken;
  for (const Anchor& a : anchors(html)) {
    if (a.href.rfind('#', 0) == 0 || starts_with_ci(a.href, "mailto:") ||
        starts_with_ci(a.href, "tel:") || starts_with_ci(a.href, "javascript:"))
      continue;
    std::string text = link_text(a.inner);
    size_t chars = utf8_length(text);
    // Very short texts are mostly menu items and very long ones whole blocks of content; 22 and
    // 200 themselves are still accepted.
    if (chars < 22 || chars > 200) continue;
    std::string folded = fold_case(text);
    bool nav = false;
    for (std::string_view w : _HTML_NAV_WORDS())
      if (folded.find(w) != std::string::npos) nav = true;
    if (nav) continue;

    std::string href = a.href.substr(0, a.href.find('#'));
    UrlHandle u(curl_url());
    // Setting a URL on a handle that already holds one resolves it against that one, so relative
    // links get the source's host. The handle is made anew per link because this call changes it.
    if (!u || curl_url_set(u.get(), CURLUPART_URL, base_url.c_str(), kUrlFlags) != CURLUE_OK ||
        curl_url_set(u.get(), CURLUPART_URL, href.c_str(), kUrlFlags) != CURLUE_OK)
      continue;
    curl_url_set(u.get(), CURLUPART_FRAGMENT, nullptr, 0);
    std::string host = to_lower_ascii(url_part(u.get(), CURLUPART_HOST));
    if (host.empty() || allowed.count(host) == 0) continue;

    std::string path = strip_trailing_slashes(url_part(u.get(), CURLUPART_PATH));
    std::string query = url_part(u.get(), CURLUPART_QUERY);
    bool under =
        !base_path.empty() && path.rfind(base_path, 0) == 0 && path.size() > base_path.size() + 1;
    bool numeric_id = !query.empty() && numeric_id_re().search(query);
    // A link counts as an article in one of three ways: its path goes on below the source page's
    // own, its path matches the article pattern, or it is the source page itself with a numeric id
    // in the query.
    if (!under && !article_hint_re().search(path) && !(path == base_path && numeric_id)) continue;

    // Without a numeric id the query is dropped before the key is made, so links that differ only
    // in their parameters count once. With one, the whole query stays, as it tells the articles
    // apart.
    if (!numeric_id) curl_url_set(u.get(), CURLUPART_QUERY, nullptr, 0);
    std::string key = url_part(u.get(), CURLUPART_URL);
    if (key.empty() || !taken.insert(key).second) continue;
    RadarEntry e;
    e.title = text;
    e.link = key;
    e.published = date_in_path(key);
    out.push_back(std::move(e));
    if (out.size() >= static_cast<size_t>(RADAR_LINKS_PER_PAGE)) break;
  }
  return out;
}

std::vector<std::string> _tag_markets(const std::string& title,
                                      const std::vector<std::string_view>& source_markets) {
  std::set<std::string> codes;
  // "*" is not a code and is left out, so entries of such a source get only the markets their
  // title points to.
  for (std::string_view m : source_markets)
    if (m != "*") codes.insert(std::string(m));
  // The added spaces let a hint that begins or ends with a space, to match whole words, also match
  // at either end of the title.
  const std::string padded = " " + fold_case(title) + " ";
  for (const auto& [code, hints] : _MARKET_TITLE_HINTS())
    for (std::string_view h : hints)
      if (padded.find(h) != std::string::npos) {
        codes.insert(std::string(code));
        break;
      }
  // Coming from a set, the codes are sorted and without duplicates, even when source and title
  // name the same market.
  return {codes.begin(), codes.end()};
}

RadarSourceResult _fetch_radar_source(const RadarSource& source, const RadarFetch& fetch,
                                      const std::set<std::string>& allowed, double now) {
  RadarSourceResult r;
  r.id = std::string(source.id);
  std::optional<RadarPage> page;
  try {
    page = fetch(std::string(source.url));
  } catch (const std::exception&) {
    page.reset();
  }
  // ok is set only at the end, so a source that gave no page returns here as failed.
  if (!page) return r;

  const std::string type = to_lower_ascii(page->content_type);
  std::string_view head = page->text;
  // The byte order mark and leading white space are skipped only for this look at the start; the
  // parsers get the full text.
  if (head.rfind("\xEF\xBB\xBF", 0) == 0) head.remove_prefix(3);
  size_t lead = 0;
  while (lead < head.size() && (head[lead] == ' ' || (head[lead] >= '\t' && head[lead] <= '\r')))
    ++lead;
  const std::string start = to_lower_ascii(head.substr(lead, 20));
  std::vector<RadarEntry> entries;
  if (type.find("xml") != std::string::npos || type.find("rss") != std::string::npos ||
      start.rfind("<?xml", 0) == 0 || start.rfind("<rss", 0) == 0 || start.rfind("<feed", 0) == 0)
    entries = _parse_feed(page->text);
  // Also the second chance for a page first taken for a feed: "application/xhtml+xml" contains
  // "xml", yields no feed entries and is then read as HTML.
  if (entries.empty() &&
      (type.find("html") != std::string::npos ||
       to_lower_ascii(std::string_view(page->text).substr(0, 400)).find("<html") !=
           std::string::npos))
    entries = _parse_html_links(page->text, std::string(source.url), allowed);

  const double cutoff = now - double(RADAR_WINDOW_DAYS) * 86400.0;
  int seen = 0;
  for (RadarEntry& e : entries) {
    // Counts the entries looked at, not those kept: with 20 considered and 10 kept at most,
    // entries that are too old use up places too. Undated entries pass the age test.
    if (seen++ >= RADAR_CONSIDERED_PER_SOURCE) break;
    if (e.published && double(e.published->unix_seconds) < cutoff) continue;
    e.markets = _tag_markets(e.title, source.markets);
    e.source = std::string(source.label);
    e.source_id = std::string(source.id);
    r.items.push_back(std::move(e));
    if (r.items.size() >= static_cast<size_t>(RADAR_MAX_PER_SOURCE)) break;
  }
  // A page that was read but gave no entries is still ok; radar_merge counts it as reached but not
  // in sources_ok.
  r.ok = true;
  return r;
}

json radar_entry_json(const RadarEntry& e) {
  return json{{"title", e.title},
              {"link", e.link},
              {"published", e.published ? json(e.published->iso) : json(nullptr)},
              {"markets", e.markets},
              {"source", e.source},
              {"source_id", e.source_id}};
}

json radar_merge(const std::vector<RadarSourceResult>& results, size_t sources_total) {
  // Holds pointers into results, which avoids copying entries while sorting; they are turned into
  // JSON before the function returns.
  std::vector<const RadarEntry*> merged;
  std::set<std::string> keys;
  json failed = json::array();
  int reached = 0, giving = 0;
  for (const RadarSourceResult& r : results) {
    if (!r.ok) {
      failed.push_back(r.id);
      continue;
    }
    ++reached;
    if (!r.items.empty()) ++giving;
    // The first entry with a given link wins, so a source earlier in the list keeps a shared
    // article. Entries without a link are compared by title.
    for (const RadarEntry& e : r.items)
      if (keys.insert(e.link.empty() ? e.title : e.link).second) merged.push_back(&e);
  }
  // By the date text, newest first; undated entries count as "" and so come last. Stable, so
  // equal dates keep the order of the sources.
  std::stable_sort(merged.begin(), merged.end(), [](const RadarEntry* a, const RadarEntry* b) {
    const std::string& x = a->published ? a->published->iso : std::string();
    const std::string& y = b->published ? b->published->iso : std::string();
    return x > y;
  });
  // Cut after sorting, so the oldest and undated entries go first; per_market below counts only
  // what is left, and an entry with two markets counts in both.
  if (merged.size() > static_cast<size_t>(RADAR_MAX_ITEMS)) merged.resize(RADAR_MAX_ITEMS);
  json items = json::array();
  json per_market = json::object();
  for (const RadarEntry* e : merged) {
    items.push_back(radar_entry_json(*e));
    for (const std::string& m : e->markets) per_market[m] = per_market.value(m, 0) + 1;
  }
  return json{{"items", items},
              {"per_market", per_market},
              {"sources_total", sources_total},
              {"sources_ok", giving},
              {"sources_reached", reached},
              {"sources_failed", failed},
              {"window_days", RADAR_WINDOW_DAYS}};
}

json radar_scan_with(const RadarScanSetup& setup, bool force) {
  // One time serves the whole scan: the age limit is the same for every source, and the cache's
  // age runs from the start of the scan, not its end.
  const double started = setup.clock->now();
  {
    std::lock_guard<std::mutex> lock(setup.cache->_radar_lock);
    if (!force && setup.cache->scanned &&
        started - *setup.cache->scanned < double(RADAR_CACHE_MIN) * 60.0)
      return setup.cache->result;
  }

  const std::vector<RadarSource>& sources = *setup.sources;
  // Sized before the threads start and not resized after, so each worker can write its own slot
  // without a lock.
  std::vector<RadarSourceResult> results(sources.size());
  std::atomic<size_t> next{0};
  auto work = [&] {
    // fetch_add hands each index to one worker only; a worker stops when its index is past the
    // end.
    for (size_t i; (i = next.fetch_add(1)) < sources.size();) {
      // Set before the attempt so that radar_merge can still name the source if it fails.
      results[i].id = std::string(sources[i].id);
      // A source whose reading fails in any way (memory included) is a failed source, never
      // the end of the worker or of the scan.
      try {
        results[i] = _fetch_radar_source(sources[i], setup.fetch, *setup.allowed, started);
      } catch (...) {
        results[i].ok = false;
        results[i].items.clear();
      }
    }
  };
  // At least one worker, but no more than there are sources; an empty list starts none and gives
  // an empty result.
  const size_t count = std::min<size_t>(std::max(setup.workers, 1), sources.size());
  std::vector<std::thread> pool;
  std::exception_ptr failure;
  try {
    for (size_t w = 0; w < count; ++w) pool.emplace_back(work);
  } catch (...) {
    failure = std::current_exception();
  }
  // The workers already started read every source that is left; they are always joined. Only
  // when not one could start has the scan failed.
  for (std::thread& t : pool) t.join();
  if (failure && pool.empty()) std::rethrow_exception(failure);

  json result = radar_merge(results, sources.size());
  result["scanned_at"] = iso_utc(static_cast<int64_t>(started));
  std::lock_guard<std::mutex> lock(setup.cache->_radar_lock);
  setup.cache->scanned = started;
  setup.cache->result = result;
  return result;
}

// Binds the scan to the fixed sources, the allowed hosts and the shared cache. These are static
// objects, so the pointers in setup stay valid for the whole scan.
json radar_scan(bool force, const RadarFetch& fetch) {
  RadarScanSetup setup;
  setup.sources = &RADAR_SOURCES();
  setup.allowed = &RADAR_ALLOW_HOSTS();
  setup.fetch = fetch;
  setup.clock = &system_clock();
  setup.cache = &_radar_cache();
  return radar_scan_with(setup, force);
}

}  // namespace pellora
