// DISPOSABLE_DOMAINS: domains of well-known disposable (temporary) mailbox services, in lower
// case. Matched against the whole domain of an address.
#include "verify/checks.h"

namespace pellora {

const WordSet& DISPOSABLE_DOMAINS() {
  static const WordSet kDomains = {
      "mailinator.com",
      "guerrillamail.com",
      "guerrillamail.net",
      "sharklasers.com",
      "grr.la",
      "10minutemail.com",
      "temp-mail.org",
      "yopmail.com",
      "trashmail.com",
      "dispostable.com",
      "maildrop.cc",
      "getnada.com",
      "throwawaymail.com",
      "mintemail.com",
      "fakeinbox.com",
      "emailondeck.com",
      "mailnesia.com",
      "discard.email",
      "mytemp.email",
      "spamgourmet.com",
  };
  return kDomains;
}

}  // namespace pellora
