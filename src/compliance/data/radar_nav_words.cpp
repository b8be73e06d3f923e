// _HTML_NAV_WORDS: lower-case fragments of a link text that mark it as navigation of the site
// (cookies, log-in, search, social networks, ...) rather than an article.
#include "compliance/radar.h"

namespace pellora {

const std::vector<std::string_view>& _HTML_NAV_WORDS() {
  static const std::vector<std::string_view> kTable = {
      "cookie",        "privacy policy", "polityka prywatno",
      "sitemap",       "mapa strony",    "zaloguj",
      "log in",        "login",          "search",
      "szukaj",        "wyszukaj",       "menu",
      "kontakt",       "contact",        "newsletter",
      "accessibility", "dostepno",       "dostępno",
      "skip to",       "przejdz do",     "przejdź do",
      "back to top",   "share",          "udostepnij",
      "facebook",      "twitter",        "linkedin",
      "youtube",       "instagram",      "rss",
  };
  return kTable;
}

}  // namespace pellora
