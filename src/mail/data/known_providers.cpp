// The built-in provider table: published SMTP and IMAP servers of large consumer mailbox
// providers, keyed by their mail domain.
#include "mail/autoconfig.h"

namespace pellora {

const std::map<std::string, KnownProvider>& KNOWN_PROVIDERS() {
  static const std::map<std::string, KnownProvider> kProviders = {
      {"gmail.com",
       {"smtp.gmail.com", 465, "imap.gmail.com", 993,
        "Gmail wymaga hasla aplikacji zamiast zwyklego hasla (Konto Google -> Bezpieczenstwo -> "
        "Hasla aplikacji).",
        "app_password_gmail"}},
      {"outlook.com", {"smtp.office365.com", 587, "outlook.office365.com", 993, "", ""}},
      {"hotmail.com", {"smtp.office365.com", 587, "outlook.office365.com", 993, "", ""}},
      {"live.com", {"smtp.office365.com", 587, "outlook.office365.com", 993, "", ""}},
      {"yahoo.com",
       {"smtp.mail.yahoo.com", 465, "imap.mail.yahoo.com", 993,
        "Yahoo rowniez wymaga hasla aplikacji.", "app_password_yahoo"}},
      {"icloud.com",
       {"smtp.mail.me.com", 587, "imap.mail.me.com", 993,
        "iCloud wymaga hasla aplikacji specyficznego dla programu.", "app_password_icloud"}},
      {"wp.pl", {"smtp.wp.pl", 465, "imap.wp.pl", 993, "", ""}},
      {"o2.pl", {"poczta.o2.pl", 465, "poczta.o2.pl", 993, "", ""}},
      {"interia.pl", {"poczta.interia.pl", 465, "poczta.interia.pl", 993, "", ""}},
      {"onet.pl", {"smtp.poczta.onet.pl", 465, "imap.poczta.onet.pl", 993, "", ""}},
      {"gmx.de", {"mail.gmx.net", 465, "imap.gmx.net", 993, "", ""}},
      {"web.de", {"smtp.web.de", 587, "imap.web.de", 993, "", ""}},
      {"zoho.com", {"smtp.zoho.com", 465, "imap.zoho.com", 993, "", ""}},
  };
  return kProviders;
}

}  // namespace pellora
