// JUNK_DOMAIN_PARTS: labels that mark a tool's domain or a reserved name wherever they stand in
// a domain (not only at its end), in lower case; one with a leading dot is never the first label.
#include "verify/checks.h"

namespace pellora {

const std::vector<std::string>& JUNK_DOMAIN_PARTS() {
  static const std::vector<std::string> kParts = {
      "sentry", "wixpress", "gravatar", "godaddysites", ".invalid", ".local", ".test",
  };
  return kParts;
}

}  // namespace pellora
