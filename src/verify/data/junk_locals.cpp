// JUNK_LOCALS: local parts of technical mailboxes and template placeholders, in lower case.
// An address whose local part, or its first piece, is one of these never reaches a person.
#include "verify/checks.h"

namespace pellora {

const WordSet& JUNK_LOCALS() {
  static const WordSet kLocals = {
      "abuse",     "bounce",        "bounces",  "do-not-reply", "donotreply", "example",
      "firstname", "mailer-daemon", "no-reply", "noreply",      "postmaster", "root",
      "sentry",    "test",          "testing",  "wordpress",    "youremail",
  };
  return kLocals;
}

}  // namespace pellora
