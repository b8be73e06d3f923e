// The campaign log and the two message catalogues (LOG_MSG for log lines, ERR_MSG for error
// replies), Polish and English, chosen by the interface language.
// Thread-safe; never call log, log_t or err while holding _state_lock.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "core/http.h"
#include "core/text.h"

namespace pellora {

struct CatalogText {
  const char* pl;
  const char* en;
};
using Catalog = std::map<std::string, CatalogText, std::less<>>;

// Campaign-log texts, 40 keys.
const Catalog& LOG_MSG();
// For each campaign-log text with places, the names of its variable parts in the order of its
// places: the page fills its own wording of the line by these names.
const std::map<std::string, std::vector<std::string>, std::less<>>& LOG_MSG_PARAMS();
// Error-reply texts by key. A key is also the code sent beside its text ("error_kod"), by which
// the page words the refusal in its own language, so keys stay stable once shipped.
const Catalog& ERR_MSG();

// The interface language: the setting `lang` when it is one of UI_LANGS, else "en"
// (also when the settings cannot be read).
std::string ui_lang();

// Looks a key up for a language: that language's text, else English, else Polish, else the key.
// With arguments the text is a printf-style template; without, it is used verbatim.
std::string catalog_text(const Catalog& cat, std::string_view key, const std::string& lang,
                         const std::vector<FmtArg>* args);

// Puts an entry (local time, text) at the front of the campaign log, keeps 60, and copies the
// text to the disk log. Never throws.
void log(const std::string& text);

// The variable parts of a catalogued log line by name (LOG_MSG_PARAMS): whole numbers as
// numbers (so the page can choose plural forms), fractions rounded to the text's precision,
// texts as they are. Arguments beyond the known names are left out.
json log_params(std::string_view key, const std::vector<FmtArg>& args);

// Logs a catalogued message in the interface language; the entry also carries the key ("kod")
// and log_params ("param"), by which the page words the line in its own language.
void log_t_args(std::string_view key, const std::vector<FmtArg>& args);
void log_t(std::string_view key);
// As log_t_args, with `part_codes` ({"<part>_kod": code}) added to the entry's parts for the
// parts that are our own fixed texts, so that the page words those too.
void log_t_coded(std::string_view key, const std::vector<FmtArg>& args, const json& part_codes);
// The part codes for log_t_coded of one part: {"<name>_kod": code} and, when there are any,
// {"<name>_param": params}; none when `code` is empty (the part is in someone else's words).
json coded_part(const std::string& name, const std::string& code, const json& params);
template <typename... A>
void log_t(std::string_view key, const A&... a) {
  log_t_args(key, std::vector<FmtArg>{to_fmt_arg(a)...});
}

// A catalogued error text in the interface language.
std::string err_args(std::string_view key, const std::vector<FmtArg>& args);
std::string err(std::string_view key);
template <typename... A>
std::string err(std::string_view key, const A&... a) {
  return err_args(key, std::vector<FmtArg>{to_fmt_arg(a)...});
}

// A refusal whose text stays as callers know it, with the stable code the page words it by
// ("error_kod") and, when there are any, its variable parts by name ("error_param").
json coded_failure(const std::string& text, std::string_view code,
                   const json& params = json::object());

// One of our own fixed texts that can travel inside another text (a reason inside a refusal),
// with the stable code the page words it by.
struct CodedText {
  const char* code;
  const char* text;
};
// The code of `text` in `table`, or "" when it is none of ours (a peer's own words, say).
std::string text_code(const std::vector<CodedText>& table, std::string_view text);
// `params` with "<name>_kod" added beside the part `name` when that part is one of the texts
// of `table`, so that the page can word the inner text in its own language too.
json with_inner_code(json params, const std::string& name, const std::vector<CodedText>& table);

// The members of a catalogued refusal: {"ok": false, "error": text in the interface language,
// "error_kod": key}, and "error_param" with the text's variable parts by name when `params` has
// any. `args` fill the text's places in order; `params` carries the same parts for the page.
json err_body(std::string_view key, const std::vector<FmtArg>& args = {},
              const json& params = json::object());
// err_body(key) as a reply with the given status.
Reply err_reply(std::string_view key, int status = 400);

}  // namespace pellora
