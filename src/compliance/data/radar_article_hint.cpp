// _HTML_ART_HINT: words and shapes of a link path (news, press releases, blog posts, dated
// paths, in the languages of the sources) that mark the link as an article.
#include "compliance/radar.h"

namespace pellora {

std::string_view _HTML_ART_HINT() {
  return "(news|nyhed|nyhet|uuti|ajankoht|aktual|aktualit|actualit|actualid|noticia|nieuws|novice|"
         "novost|hirek|hír|tiskov|zprav|prensa|/nota|/nb\\b|blog|artik|pressemeddel|medienmitteil|"
         "docweb|/20\\d\\d[/-])";
}

}  // namespace pellora
