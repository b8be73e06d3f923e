// Body generation: the prompt for one contact, the call of the chosen service, removal of a
// sign-off, the fallback to the filled model; and the preview route. Stateless, safe on any thread.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "core/http.h"
#include "core/result.h"
#include "writing/page_reader.h"
#include "writing/providers.h"

namespace pellora {

// What one generation did, for the campaign log and the interface.
struct GenerationDiag {
  bool ai_called = false;
  std::string provider;
  double seconds = 0.0;  // the service call, rounded to two decimals
  long long chars = 0;   // characters of the final body
  std::string outcome;   // "brak klucza API", "OK", "blad: ...", "wyjatek: ..."
  bool page_requested = false;
  bool page_read = false;
  long long page_chars = 0;
  std::string page_note;
};

struct Generation {
  std::string body;                 // always usable: generated, or the filled model
  std::optional<std::string> note;  // null, an error text, "BRAK_KLUCZA" or "INFO_STRONA: ..."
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
GenerationDeps default_generation_deps();

// `contact` is a row of contacts as JSON (company, contact_name, city, sector, website).
Generation generate_body(const std::string& api_key, const std::string& body_tpl,
                         const json& contact, const std::string& market_code,
                         const std::string& provider = "anthropic", bool read_website = false,
                         long long ai_style = 80, long long ai_length = 120,
                         const GenerationDeps& deps = default_generation_deps());

std::string style_instruction(long long ai_style);
std::string _build_user_prompt(const std::string& body_tpl, const json& contact,
                               const std::string& market_code, const std::string& page_text,
                               long long ai_style, long long ai_length);
std::string strip_signoff(const std::string& text);

// POST /api/preview.
Reply api_preview(const Request& req);

}  // namespace pellora
