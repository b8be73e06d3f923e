// JUNK_DOMAINS: whole domains that website markup and templates carry but that are never a
// company's mail domain: reserved example domains, generic placeholders, publishers of web
// standards, a site builder's and an error reporter's service domains, and the loopback name.
#include "verify/checks.h"

namespace pellora {

const WordSet& JUNK_DOMAINS() {
  static const WordSet kDomains = {
      // reserved for documentation
      "example.com",
      "example.org",
      "example.net",
      // generic placeholders of templates
      "company.com",
      "site.com",
      "test.com",
      "email.com",
      "domain.com",
      "yourcompany.com",
      "mysite.com",
      "yourdomain.com",
      // named in page markup (schemas, namespaces)
      "w3.org",
      "schema.org",
      // services of a site builder and of an error-reporting tool
      "wixpress.com",
      "sentry.io",
      // loopback
      "localhost",
  };
  return kDomains;
}

}  // namespace pellora
