/*
 * Turns message keys into text in the interface language and delivers them either to the campaign
 * log or as the body of an error reply. Both routes get their wording from catalog_text with the
 * language from ui_lang. A log line then goes through log_entry, which puts it in STATE.log under
 * _state_lock and copies it to the disk log; an error goes through coded_failure into a JSON
 * object. Beside the finished text travel the key and the named parts, so that the page can word
 * the message again in its own language. _state_lock is not recursive, so logging while holding it
 * would block the thread on itself.
 */
#include "common/messages.h"

#include <cmath>
#include <cstdio>

#include "common/state.h"
#include "core/clock.h"
#include "core/disk_log.h"
#include "storage/settings.h"

namespace pellora {

// The setting is read again on each call, so a language change takes effect with the next message.
// The stored value is compared exactly, letter case included.
std::string ui_lang() {
  // Fetching the settings or turning the value into a string may throw, and this function is
  // needed to word error messages too, so a failure here must not replace the error being
  // reported.
  try {
    std::string lang = get_settings()["lang"];
    for (const char* code : UI_LANGS)
      if (lang == code) return lang;
  } catch (...) {
  }
  // Reached both after an exception and when the stored value matches no known code.
  return "en";
}

// The key is looked up as a string_view without building a string, which the map's transparent
// comparison allows. The result is never empty unless the key is empty or formatting gives
// nothing, so a mistyped key shows up as itself in the log or reply instead of as a blank line.
std::string catalog_text(const Catalog& cat, std::string_view key, const std::string& lang,
                         const std::vector<FmtArg>* args) {
  std::string text;
  auto it = cat.find(key);
  if (it != cat.end()) {
    const CatalogText& e = it->second;
    // A language other than "pl" or "en" gives a null pointer here and so falls through to the
    // English text below.
    const char* chosen = lang == "pl" ? e.pl : (lang == "en" ? e.en : nullptr);
    // A null pointer and an empty string both count as a missing text; the pointer is tested first
    // because reading through a null one is undefined.
    if (chosen && *chosen)
      text = chosen;
    else if (e.en && *e.en)
      text = e.en;
    else if (e.pl && *e.pl)
      text = e.pl;
  }
  // Covers an unknown key as well as a row whose two texts are both missing.
  if (text.empty()) text = std::string(key);
  // A null `args` and an empty list mean the same: the text skips the formatter, and a bare
  // percent sign in it survives. As soon as there is one argument, the text is read as a template.
  if (args && !args->empty()) return format_printf(text, *args);
  return text;
}

namespace {

// Puts one entry at the front of the campaign log; `code` is empty for a free-text line.
void log_entry(const std::string& text, std::string_view code, json params) {
  // Logging is a side job of its callers, so a failure of the clock, an allocation or the disk log
  // is swallowed here and does not stop a campaign step.
  try {
    // The time is read before the lock is taken, which keeps the locked part short.
    LocalTime t = system_clock().local_now();
    char hms[16];
    // Pads to two digits, so 9:05:07 becomes "09:05:07". That is eight characters and the
    // terminator, and snprintf cuts off whatever would not fit in the buffer.
    std::snprintf(hms, sizeof hms, "%02d:%02d:%02d", t.hour, t.minute, t.second);
    {
      // The inner braces end the lock before the disk write below; otherwise a slow disk would
      // hold up every thread that needs STATE.
      std::lock_guard<std::mutex> lock(_state_lock);
      // New entries go in at the front and the surplus leaves at the back, so the 61st entry
      // pushes out the oldest. `text` is copied because the disk log still needs it, while
      // `params` is moved and is not used again.
      STATE.log.push_front(LogEntry{hms, text, std::string(code), std::move(params)});
      while (STATE.log.size() > LOG_KEEP) STATE.log.pop_back();
    }
    // Runs after the entry is in memory, so a failing disk log still leaves the line visible on
    // the page.
    log_to_disk(text);
  } catch (...) {
  }
}

// The digits after the point of each %-place of a template, in order (-1: not a fraction).
std::vector<int> place_precisions(std::string_view tpl) {
  // Holds one element for each place, fractions or not, so that its index equals the index of the
  // argument.
  std::vector<int> out;
  // Testing i + 1 against the size keeps the look-ahead inside the text, ends at once for an empty
  // one, and leaves a lone percent sign at the very end uncounted.
  for (size_t i = 0; i + 1 < tpl.size(); ++i) {
    if (tpl[i] != '%') continue;
    // A doubled percent sign prints one percent and takes no argument. Both characters are
    // skipped, or the second would be taken for the start of a place and shift all later indexes.
    if (tpl[i + 1] == '%') {
      ++i;
      continue;
    }
    size_t j = i + 1;
    // Stays -1 for places such as %s and %d, which tells log_params that the text gives no
    // precision.
    int precision = -1;
    // A precision is recognised only directly after the percent sign. A place with a width, like
    // %5.2f, is still counted but reported as -1.
    if (tpl[j] == '.') {
      // A point with no digits after it means no decimals, as in printf, so %.f gives 0 and %.1f
      // gives 1.
      precision = 0;
      for (++j; j < tpl.size() && tpl[j] >= '0' && tpl[j] <= '9'; ++j)
        precision = precision * 10 + (tpl[j] - '0');
    }
    // A plain %f prints six decimals in printf, so the value sent to the page gets the same six.
    if (j < tpl.size() && tpl[j] == 'f' && precision < 0) precision = 6;
    out.push_back(precision);
    // Moves to the conversion letter, and the loop's own step then passes it. In "%.1fs%s" the
    // scan goes on at the "s" after the "f" and finds the next place.
    i = j;
  }
  return out;
}

}  // namespace

// The empty code marks the line as free text, which run_snapshot sends without a key or parts. The
// text is not run through the formatter, so percent signs in it are harmless.
void log(const std::string& text) { log_entry(text, "", json::object()); }

// Pairs arguments with the names from LOG_MSG_PARAMS by position and keeps their types. For
// "auto_pause" with 50 and 10 the result is {"n": 50, "minutes": 10}.
json log_params(std::string_view key, const std::vector<FmtArg>& args) {
  json out = json::object();
  const auto& names = LOG_MSG_PARAMS();
  auto named = names.find(key);
  // Taken for texts without places and for keys that are not in the table; the log line then has
  // no named parts.
  if (named == names.end()) return out;
  auto text = LOG_MSG().find(key);
  // A key that has names but no text leaves this list empty, and fractions then fall back to six
  // decimals below.
  const std::vector<int> precisions =
      text == LOG_MSG().end() ? std::vector<int>{} : place_precisions(text->second.en);
  // Stops at the shorter of the two lists: surplus arguments have no name to be stored under, and
  // a name without an argument is left out instead of being stored as null.
  for (size_t i = 0; i < args.size() && i < named->second.size(); ++i) {
    const std::string& name = named->second[i];
    if (const auto* n = std::get_if<long long>(&args[i])) {
      out[name] = *n;
    } else if (const auto* d = std::get_if<double>(&args[i])) {
      // The index is checked first because the text may have fewer places than there are
      // arguments.
      const int digits = i < precisions.size() && precisions[i] >= 0 ? precisions[i] : 6;
      // Rounding is done by scaling: with one digit the scale is 10, so 2.34 becomes 23.4, then
      // 23, then 2.3.
      const double scale = std::pow(10.0, digits);
      // JSON has no way to write infinity or NaN, so such a value is replaced by 0.0 and the page
      // still receives a number.
      out[name] = std::isfinite(*d) ? std::round(*d * scale) / scale : 0.0;
    } else {
      // With whole numbers and fractions handled above, what remains is a text; std::get would
      // throw for any other kind.
      out[name] = std::get<std::string>(args[i]);
    }
  }
  return out;
}

// The text is fixed in the language in force at the moment of logging, and a later change of
// language does not rewrite it. The key and parts stored beside it are what let the page show an
// old line in another language.
void log_t_args(std::string_view key, const std::vector<FmtArg>& args) {
  log_entry(catalog_text(LOG_MSG(), key, ui_lang(), &args), key, log_params(key, args));
}

void log_t_coded(std::string_view key, const std::vector<FmtArg>& args, const json& part_codes) {
  json params = log_params(key, args);
  // The added codes win when a name occurs on both sides. The check is needed because update
  // throws when its argument is not an object, and a null value here simply means that there are
  // no codes.
  if (part_codes.is_object()) params.update(part_codes);
  log_entry(catalog_text(LOG_MSG(), key, ui_lang(), &args), key, std::move(params));
}

// For the name "reason" and a code X without params this gives {"reason_kod": X}, which
// log_t_coded merges beside the plain "reason" that log_params wrote.
json coded_part(const std::string& name, const std::string& code, const json& params) {
  json out = json::object();
  if (code.empty()) return out;
  out[name + "_kod"] = code;
  // A null or empty `params` adds no member, so the page can take the presence of "_param" as a
  // sign that there are parts to fill in.
  if (params.is_object() && !params.empty()) out[name + "_param"] = params;
  return out;
}

// For a call with just a key this plain function is preferred over the template of the same name,
// so the text skips the formatter and is logged word for word.
void log_t(std::string_view key) {
  log_entry(catalog_text(LOG_MSG(), key, ui_lang(), nullptr), key, json::object());
}

// The error counterpart of log_t_args: it returns the text and stores nothing, so showing or
// logging it is up to the caller.
std::string err_args(std::string_view key, const std::vector<FmtArg>& args) {
  return catalog_text(ERR_MSG(), key, ui_lang(), &args);
}

// Passes no argument list, so a text that has places would come back with them still in it; such
// keys need the form with arguments.
std::string err(std::string_view key) { return catalog_text(ERR_MSG(), key, ui_lang(), nullptr); }

// Takes a text that is already worded, so a refusal whose text is not in ERR_MSG can carry a code
// as well. err_body builds on it for catalogued texts and uses the key as the code.
json coded_failure(const std::string& text, std::string_view code, const json& params) {
  json out = {{"ok", false}, {"error", text}, {"error_kod", std::string(code)}};
  if (params.is_object() && !params.empty()) out["error_param"] = params;
  return out;
}

// Compares the whole text byte for byte, from the first row to the last, and the first match wins.
// Rewording a text in one place but not in the table makes its code vanish without an error, and
// the page then shows the inner text as it stands.
std::string text_code(const std::vector<CodedText>& table, std::string_view text) {
  for (const CodedText& entry : table)
    if (text == entry.text) return entry.code;
  return std::string();
}

// Works on its own copy of `params` and returns it, so the caller's object is unchanged unless it
// was moved in. When the part's text is not in the table, the result equals the input.
json with_inner_code(json params, const std::string& name, const std::vector<CodedText>& table) {
  // The order of the tests matters: contains must come before the [] access, which would insert a
  // null member under a missing name. The type test keeps the string conversion below from
  // throwing.
  if (!params.is_object() || !params.contains(name) || !params[name].is_string()) return params;
  std::string code = text_code(table, params[name].get<std::string>());
  if (!code.empty()) params[name + "_kod"] = code;
  return params;
}

// `args` and `params` are independent inputs that carry the same values: the first fills the text
// made here, the second goes to the page by name. Nothing checks that they agree, so a caller has
// to keep the two in step.
json err_body(std::string_view key, const std::vector<FmtArg>& args, const json& params) {
  return coded_failure(catalog_text(ERR_MSG(), key, ui_lang(), &args), key, params);
}

// Suits texts without places, since neither arguments nor params are passed on; a refusal with
// variable parts needs err_body and a reply built from it.
Reply err_reply(std::string_view key, int status) {
  return Reply::json_reply(err_body(key), status);
}

}  // namespace pellora
