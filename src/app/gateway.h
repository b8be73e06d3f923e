// The local API gateway: the per-run access key, the access and origin guards run before every
// request, the index and welcome pages, and the quit and about routes.
// The key is made once at start and read-only afterwards; the guards keep no state.
#pragma once

#include <optional>
#include <string>

#include "core/http.h"

namespace pellora {

inline constexpr const char* TOKEN_COOKIE = "pellora_key";
inline constexpr const char* KEY_HEADER = "X-Pellora-Key";

// 24 secure random bytes in URL-safe Base64 without padding (32 characters); new every run.
const std::string& ACCESS_TOKEN();
// APP_BASE_URL + "/?t=" + ACCESS_TOKEN.
std::string APP_URL();

// The short name of the HTTP server in use ("?" until it starts); read by the about reply.
struct ServerKind {
  std::string name = "?";
};
extern ServerKind SERVER_KIND;

bool _has_access(const Request& req);
// Refuses (403) a request whose Host is not 127.0.0.1:<port> or localhost:<port>, or whose
// target is not a plain path: a page that rebinds its own name to 127.0.0.1 then cannot read
// anything from the program, not even the welcome page with the user's data folder.
std::optional<Reply> _host_guard(const Request& req, int port);
// Each returns the refusal, or nothing when the request may go on.
std::optional<Reply> _access_guard(const Request& req);
std::optional<Reply> _csrf_guard(const Request& req);
// The origin of a URL: lower-case scheme, "://", lower-case host and port; "" when unparsable.
std::string origin_of(const std::string& url);

// The welcome page for a browser without the key, showing the data folder, in an interface
// language (Polish for an unknown one, as the page has always been worded).
std::string welcome_html(const std::string& data_dir, const std::string& lang);

Reply index(const Request& req);
Reply api_quit(const Request& req);
Reply api_about(const Request& req);

// Opens and fills the readers that the page's first requests use (the about figures, the lists'
// counters) and builds the market table, so that the first replies after a start do not wait for
// them. Called beside serving, once, at start; never throws.
void warm_page_readers();

}  // namespace pellora
