#include "app/gateway.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

#ifndef _WIN32
#include <sys/utsname.h>
#endif

#include "app/shortcut.h"
#include "app/welcome_texts.h"
#include "campaign/list_stats.h"
#include "campaign/pipeline.h"
#include "common/messages.h"
#include "compliance/markets.h"
#include "core/constant_time.h"
#include "core/disk_log.h"
#include "core/paths.h"
#include "core/random.h"
#include "core/text.h"
#include "storage/backups.h"
#include "storage/db.h"
#include "storage/schema.h"
#include "storage/secret_store.h"
#include "storage/settings.h"
#include "storage/shared_reader.h"
#include "verify/checks.h"

namespace pellora {

ServerKind SERVER_KIND;

const std::string& ACCESS_TOKEN() {
  static const std::string token = base64url_nopad(secure_random_bytes(24));
  return token;
}

std::string APP_URL() { return std::string(APP_BASE_URL) + "/?t=" + ACCESS_TOKEN(); }

namespace {

std::string cookie_value(const std::string& header, const std::string& name) {
  size_t pos = 0;
  while (pos < header.size()) {
    size_t end = header.find(';', pos);
    if (end == std::string::npos) end = header.size();
    std::string part = trim(std::string_view(header).substr(pos, end - pos));
    size_t eq = part.find('=');
    if (eq != std::string::npos && trim(part.substr(0, eq)) == name) {
      std::string v = trim(part.substr(eq + 1));
      if (v.size() >= 2 && v.front() == '"' && v.back() == '"') v = v.substr(1, v.size() - 2);
      return v;
    }
    pos = end + 1;
  }
  return std::string();
}

bool starts_with(const std::string& s, const char* p) { return s.rfind(p, 0) == 0; }

std::string html_escape(const std::string& s) {
  std::string out;
  for (char c : s) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\'':
        out += "&#39;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

}  // namespace

bool _has_access(const Request& req) {
  const std::string& key = ACCESS_TOKEN();
  if (equal_constant_time(cookie_value(req.header("Cookie"), TOKEN_COOKIE), key)) return true;
  if (equal_constant_time(req.header(KEY_HEADER), key)) return true;
  return equal_constant_time(req.param("t"), key);
}

std::optional<Reply> _host_guard(const Request& req, int port) {
  std::string host = to_lower_ascii(req.header("Host"));
  std::string p = ":" + std::to_string(port);
  bool ok = (host == "127.0.0.1" + p || host == "localhost" + p) && !req.path.empty() &&
            req.path[0] == '/';
  if (ok) return std::nullopt;
  return Reply::text("Nieznany adres serwera (Host).", 403);
}

std::optional<Reply> _access_guard(const Request& req) {
  if (req.path == "/" || req.path == "/favicon.ico") return std::nullopt;
  if (_has_access(req)) return std::nullopt;
  if (starts_with(req.path, "/api/")) return err_reply("no_access_key", 403);
  return Reply::text("Brak klucza dostepu.", 403);
}

std::string origin_of(const std::string& url) {
  size_t sep = url.find("://");
  if (sep == std::string::npos || sep == 0) return std::string();
  std::string scheme = to_lower_ascii(url.substr(0, sep));
  for (char c : scheme)
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.'))
      return std::string();
  size_t start = sep + 3;
  size_t end = url.find_first_of("/?#", start);
  std::string netloc =
      url.substr(start, end == std::string::npos ? std::string::npos : end - start);
  if (netloc.empty()) return std::string();
  return scheme + "://" + to_lower_ascii(netloc);
}

std::optional<Reply> _csrf_guard(const Request& req) {
  if (req.method == "GET" || req.method == "HEAD" || req.method == "OPTIONS") return std::nullopt;
  if (!starts_with(req.path, "/api/")) return std::nullopt;
  std::string source = req.header("Origin");
  if (source.empty()) source = req.header("Referer");
  if (source.empty()) return std::nullopt;  // tools outside a browser send neither
  std::string origin = origin_of(source);
  static const char* kAllowed[] = {"http://127.0.0.1:5000", "http://[::1]:5000",
                                   "http://localhost:5000"};
  if (!origin.empty()) {
    for (const char* a : kAllowed)
      if (origin == a) return std::nullopt;
    std::string own = "://" + to_lower_ascii(req.header("Host"));
    if (own.size() > 3 && origin.size() >= own.size() &&
        origin.compare(origin.size() - own.size(), own.size(), own) == 0)
      return std::nullopt;
  }
  return Reply::json_reply(
      coded_failure("Odrzucono zadanie z obcego zrodla (ochrona CSRF).", "csrf_refused"), 403);
}

namespace {

// The page's text in one language: heading, the two ways in and the note.
std::string welcome_block(const WelcomeText& w, const std::string& data_dir) {
  // Right to left, a file name and a folder path still read left to right.
  const std::string code_tag = std::string(w.lang) == "ar" ? "<code dir=\"ltr\">" : "<code>";
  return std::string("<h1>") + w.heading + "</h1>\n<p>" + w.intro + "</p>\n<ul>\n<li>" +
         w.open_file + " " + code_tag + "Otworz_Pellora.url</code> " + w.in_folder + "<br>" +
         code_tag + html_escape(data_dir) + "</code></li>\n<li>" + w.window +
         "</li>\n</ul>\n<p class=\"small\">" + w.note + "</p>\n";
}

}  // namespace

std::string welcome_html(const std::string& data_dir, const std::string& lang) {
  const WelcomeText& polish = WELCOME_TEXTS().front();
  const WelcomeText* w = &polish;
  for (const WelcomeText& text : WELCOME_TEXTS())
    if (lang == text.lang) w = &text;
  const std::string code = w->lang;
  std::string body = welcome_block(*w, data_dir);
  // The program's own Polish words stay on every page, below the interface language's.
  if (w != &polish)
    body +=
        "<hr style=\"border: 0; border-top: 1px solid #2c383d; margin: 1.5rem 0\">\n<section "
        "lang=\"pl\" dir=\"ltr\">\n" +
        welcome_block(polish, data_dir) + "</section>\n";
  return "<!DOCTYPE html>\n<html lang=\"" + code + "\"" + (code == "ar" ? " dir=\"rtl\"" : "") +
         R"HTML(>
<head>
<meta charset="utf-8">
<meta name="referrer" content="no-referrer">
<meta name="viewport" content="width=device-width, initial-scale=1">
<title>Pellora - )HTML" +
         w->title + R"HTML(</title>
<style>
  html, body { margin: 0; height: 100%; }
  body { background: #12181b; color: #e7ecee; font: 16px/1.55 system-ui, sans-serif;
         display: flex; align-items: center; justify-content: center; }
  main { max-width: 40rem; padding: 2rem; }
  h1 { font-family: Georgia, "Times New Roman", serif; font-weight: 600; font-size: 1.8rem;
       margin: 0 0 1rem; }
  p, li { color: #bac6cb; }
  ul { padding-left: 1.2rem; }
  li { margin: .6rem 0; }
  code { font-family: ui-monospace, Consolas, monospace; background: #1f292d; color: #e7ecee;
         padding: .1rem .4rem; border-radius: .3rem; word-break: break-all; }
  .small { font-size: .85rem; opacity: .75; margin-top: 1.5rem; }
</style>
</head>
<body>
<main>
)HTML" + body +
         "</main>\n</body>\n</html>\n";
}

Reply index(const Request& req) {
  if (!_has_access(req)) return Reply::html(welcome_html(locations().DATA_DIR, ui_lang()), 403);
  if (!req.param("t").empty()) {
    Reply r;
    r.status = 302;
    r.content_type = "text/plain; charset=utf-8";
    r.headers.push_back({"Location", "/"});
    r.headers.push_back({"Set-Cookie", std::string(TOKEN_COOKIE) + "=" + ACCESS_TOKEN() +
                                           "; HttpOnly; SameSite=Strict; Path=/"});
    return r;
  }
  Reply r;
  r.content_type = "text/html; charset=utf-8";
  r.file_path = path_join(locations().BUNDLE_DIR, locations().INDEX_FILE);
  return r;
}

namespace {
// How long the power button waits for a message in flight; Ctrl+C and a closing console give it
// less, since the system may end the process anyway.
constexpr double kQuitSendWaitS = 20.0;
}  // namespace

Reply api_quit(const Request&) {
  std::thread([] {
    // Give the reply time to reach the browser before the process disappears.
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    // A message being handed over gets time to be confirmed, so that its record is whole; if
    // the server is slower than that, the record says it is not confirmed, and so does the log.
    if (!close_sending(kQuitSendWaitS))
      std::fputs("Zamkniecie w trakcie wysylki - wiadomosc zostaje jako niepotwierdzona.\n",
                 stdout);
    // The day's copy, if start-up's is still being made, is finished rather than cut off.
    finish_daily_backup();
    close_db_file();
    log_to_disk("--- zamkniecie z interfejsu ---");
    drop_shortcut();
    std::fflush(stdout);
    std::_Exit(0);
  }).detach();
  return Reply::ok();
}

namespace {
std::string system_name() {
#ifdef _WIN32
  return "Windows";
#else
  struct utsname u;
  if (uname(&u) != 0) return "?";
  return std::string(u.sysname) + " " + u.release;
#endif
}

struct DbFacts {
  int schema = 0;
  long long lists = 0, contacts = 0, sent = 0;
};

DbFacts read_db_facts(Db& conn) {
  DbFacts f;
  f.schema = conn.user_version();
  f.lists = conn.scalar("SELECT COUNT(*) FROM lists");
  f.contacts = conn.scalar("SELECT COUNT(*) FROM contacts");
  f.sent = conn.scalar("SELECT COUNT(*) FROM sent");
  return f;
}

// The page asks for these often; counting a large contacts table each time would cost more
// than the rest of the reply, so the figures are kept until the file changes.
DbFacts db_facts() {
  static SharedReader<DbFacts> reader;
  try {
    return *reader.get(locations().DB_PATH, read_db_facts);
  } catch (...) {
    return DbFacts{};  // unreadable: schema 0 and no counts
  }
}
}  // namespace

Reply api_about(const Request&) {
  static const std::string system = system_name();
  const Locations& loc = locations();
  json about = {
      {"version", APP_VERSION},
      {"languages", static_cast<int>(UI_LANGS.size())},
      {"schema_expected", SCHEMA_VERSION},
      {"db_path", loc.DB_PATH},
      {"log_path", loc.LOG_PATH},
      {"backup_dir", loc.BACKUP_DIR},
      {"shortcut", loc.SHORTCUT_PATH},
      {"runtime", std::string("C++ ") + std::to_string(__cplusplus) + ", compiler " + __VERSION__},
      {"system", system},
      {"server", SERVER_KIND.name},
      {"encryption", encryption_name()},
      {"backups", static_cast<long long>(count_backups())},
  };
  about.update(rules_about_fields());
  long long size = file_size(loc.DB_PATH);
  about["db_size"] = size < 0 ? 0 : size;
  const DbFacts facts = db_facts();
  about["schema"] = facts.schema;
  json counts = {{"lists", facts.lists}, {"contacts", facts.contacts}, {"sent", facts.sent}};
  about["counts"] = counts;
  return Reply::json_reply(about);
}

void warm_page_readers() {
  try {
    db_facts();
    rules_about_fields();
    list_stats(granica_swiezosci(get_settings()));
  } catch (...) {
    // A first request that meets the same failure reports it.
  }
}

}  // namespace pellora
