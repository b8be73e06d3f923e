// Body generation: the prompt for one contact, the call of the chosen service, removal of a
// sign-off, the fallback to the filled model; the preview and sample routes. Stateless, safe on
// any thread; takes no lock and holds no database connection during a service call.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "core/http.h"
#include "core/result.h"
#include "writing/page_reader.h"
#include "writing/prompts.h"
#include "writing/providers.h"

namespace pellora {

// What one generation did, for the campaign log and the interface.
struct GenerationDiag {
  bool ai_called = false;
  std::string provider;
  double seconds = 0.0;  // the service call, rounded to two decimals
  long long chars = 0;   // characters (code points) of the final body
  std::string outcome;   // "brak klucza API", "OK", "blad: ...", "wyjatek: ..."
  bool page_requested = false;
  bool page_read = false;
  long long page_chars = 0;
  std::string page_note;                  // why the page was not read; empty otherwise
  std::string page_note_code{};           // page_note's stable code, "" when none
  json page_note_param = json::object();  // and its variable parts by name
};

// The record as a JSON object with the field names above.
json diag_json(const GenerationDiag& diag);

struct Generation {
  std::string body;                 // always usable: generated, or the filled model
  std::optional<std::string> note;  // null, an error text, "BRAK_KLUCZA" or "INFO_STRONA: ..."
  // The note's stable code and its parts by name when the note is in our own fixed words; ""
  // for a provider's or server's own words.
  std::string note_code{};
  json note_param = json::object();
  GenerationDiag diag;
};

// The outside parties of a generation; production defaults call the service and read the page.
struct GenerationDeps {
  std::function<Result<AiReply>(const std::string& code, const std::string& api_key,
                                const std::string& user_prompt)>
      call_ai;
  std::function<PageText(const std::string& url)> fetch_page;
  std::function<double()> seconds_now;  // a monotonic clock in seconds
};
// call_ai over the real transport, fetch_page_text with its defaults, the steady clock.
GenerationDeps default_generation_deps();

// `contact` is a row of contacts as JSON (company, contact_name, city, sector, website).
// An absent or zero `ai_style` means 80, an absent or zero `ai_length` 120. Never fails: a
// missing key, a service error or a failed call gives the model with its tokens filled and a
// note saying why. Without a key no page is read.
Generation generate_body(const std::string& api_key, const std::string& body_tpl,
                         const json& contact, const std::string& market_code,
                         const std::string& provider = "anthropic", bool read_website = false,
                         std::optional<long long> ai_style = 80,
                         std::optional<long long> ai_length = 120,
                         const GenerationDeps& deps = default_generation_deps());

// The STYLE_INSTRUCTIONS text for a style value: value/10 rounded half to even, times ten,
// clamped to 40..100.
std::string style_instruction(long long ai_style);

// Lower-case text with the folded letters of Western European languages replaced by their base
// letters (ß becomes ss); every other character is kept.
std::string _deaccent(const std::string& lower_text);

// The user prompt: the model as stored, the recipient's data, the website text when non-empty,
// the market's Polish name, the style and length instructions. A zero style means 80, a zero
// length 120.
std::string _build_user_prompt(const std::string& body_tpl, const json& contact,
                               const std::string& market_code, const std::string& page_text,
                               long long ai_style, long long ai_length);

// The text without a closing formula among its last six lines (and everything below it),
// trailing white space removed. A text that would become empty is returned whole.
std::string strip_signoff(const std::string& text);

// The preview's example data where the request gives none: the website of the example contact,
// the reply address of the unsubscribe block when the settings name none, and its token.
inline constexpr const char* PREVIEW_WEBSITE = "www.przyklad.pl";
inline constexpr const char* PREVIEW_REPLY_TO = "twoj.adres@przyklad.pl";
inline constexpr const char* PREVIEW_TOKEN = "PRZYKLAD";

// POST /api/preview: the templates filled with an example contact and the unsubscribe block,
// without any service call.
Reply api_preview(const Request& req);

// POST /api/lists/{lid}/sample: what the service would write for one contact of the list
// ({"contact_id": n}, else the first pending contact). Writes nothing, sends nothing.
Reply api_list_sample(const Request& req);

}  // namespace pellora
