// VERIFY_REASONS: every reason a verdict can carry, with its state and its Polish and English text.
// Only the key is stored with a contact; the texts are looked up here when shown.
#include "verify/checks.h"

namespace pellora {

// verdict_of takes the state from here with at(), which throws on a missing key, so each key that
// the checks return needs an entry. For "no_mx" it yields {"risky", "no_mx"}. verify_reason_text
// uses find() instead and shows an unknown key as it stands, so a stored key whose entry was
// removed still displays. The state strings matter beyond display: the list run counts by them and
// selects "unchecked" contacts again.
const ReasonCatalog& VERIFY_REASONS() {
  // Built on the first call, and C++ makes that initialisation thread-safe, so pool threads may
  // arrive here together. The entries hold bare pointers, which is sound because string literals
  // live as long as the program.
  static const ReasonCatalog kReasons = {
      {"syn_empty", {"bad", "pusty adres", "empty address"}},
      {"syn_too_long",
       {"bad", "adres dluzszy niz 254 znaki", "address longer than 254 characters"}},
      {"syn_at_count",
       {"bad", "adres musi miec dokladnie jedna malpe", "address must contain exactly one @"}},
      {"syn_local_len",
       {"bad", "czlon przed malpa jest pusty albo dluzszy niz 64 znaki",
        "the part before @ is empty or longer than 64 characters"}},
      {"syn_no_dot", {"bad", "domena bez kropki", "domain has no dot"}},
      {"syn_dots",
       {"bad", "podwojna kropka albo kropka na brzegu", "double dot, or a dot at the edge"}},
      {"syn_hyphen",
       {"bad", "domena zaczyna sie albo konczy myslnikiem", "domain starts or ends with a hyphen"}},
      {"syn_domain_dot",
       {"bad", "domena zaczyna sie albo konczy kropka", "domain starts or ends with a dot"}},
      {"syn_local_char",
       {"bad", "niedozwolony znak przed malpa", "invalid character before the @"}},
      {"syn_domain_char",
       {"bad", "niedozwolony znak w domenie", "invalid character in the domain"}},
      {"syn_tld",
       {"bad", "koncowka domeny nie wyglada na poprawna", "the domain ending does not look valid"}},
      {"junk_placeholder",
       {"bad", "domena-atrapa z szablonu strony", "placeholder domain from a website template"}},
      {"junk_tool", {"bad", "domena narzedzia, nie firmy", "a tool's domain, not a company's"}},
      {"junk_technical",
       {"bad", "adres techniczny, nie kontaktowy", "technical address, not a contact one"}},
      {"disposable", {"risky", "poczta jednorazowa", "disposable mailbox"}},
      {"dead_domain", {"bad", "domena nie istnieje", "domain does not exist"}},
      {"no_mx",
       {"risky", "domena bez serwera poczty (moze byc zaparkowana)",
        "domain has no mail server (it may be parked)"}},
      {"ok_domain", {"ok", "domena istnieje", "domain exists"}},
      {"ok_domain_mx",
       {"ok", "domena istnieje i ma serwer poczty", "domain exists and has a mail server"}},
      {"dns_unreachable",
       {"unchecked", "nie udalo sie sprawdzic domeny", "could not check the domain"}},
      {"mx_unreachable",
       {"unchecked", "nie udalo sie sprawdzic serwera poczty", "could not check the mail server"}},
  };
  // The reference stays valid after the call, and the map is const, so concurrent readers need no
  // lock.
  return kReasons;
}

}  // namespace pellora
