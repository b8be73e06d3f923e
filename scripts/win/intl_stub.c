/* The untranslating message catalogue declared in libintl.h. */
#include "libintl.h"

#include <stddef.h>

static char current_domain[] = "messages";

char *gettext(const char *msgid) { return (char *)msgid; }

char *dgettext(const char *domain, const char *msgid) {
  (void)domain;
  return (char *)msgid;
}

char *dcgettext(const char *domain, const char *msgid, int category) {
  (void)domain;
  (void)category;
  return (char *)msgid;
}

char *ngettext(const char *msgid, const char *msgid_plural, unsigned long n) {
  return (char *)(n == 1 ? msgid : msgid_plural);
}

char *dngettext(const char *domain, const char *msgid, const char *msgid_plural, unsigned long n) {
  (void)domain;
  return ngettext(msgid, msgid_plural, n);
}

char *dcngettext(const char *domain, const char *msgid, const char *msgid_plural, unsigned long n,
                 int category) {
  (void)domain;
  (void)category;
  return ngettext(msgid, msgid_plural, n);
}

/* Callers only learn the current domain's name; there is no catalogue to switch to. */
char *textdomain(const char *domain) {
  (void)domain;
  return current_domain;
}

/* There are no catalogue folders; answer as gettext does for a domain bound to its default. */
char *bindtextdomain(const char *domain, const char *dirname) {
  (void)domain;
  return (char *)dirname;
}

char *bind_textdomain_codeset(const char *domain, const char *codeset) {
  (void)domain;
  return (char *)codeset;
}
