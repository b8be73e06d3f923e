// JUNK_DOMAIN_PARTS: fragments that mark a tool's domain or a reserved name wherever they occur
// in a domain (not only at its end), in lower case.
#include "verify/checks.h"

namespace pellora {

const std::vector<std::string>& JUNK_DOMAIN_PARTS() {
  static const std::vector<std::string> kParts = {
      "sentry", "wixpress", "gravatar", "godaddysites", ".invalid", ".local", ".test",
  };
  return kParts;
}

}  // namespace pellora
