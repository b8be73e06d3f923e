/* A message catalogue interface that translates nothing.
 *
 * GLib insists on a gettext implementation at build time. Pellora's texts are its own and GLib's
 * messages only reach logs, so on Windows every lookup returns the text it was given: the
 * singular or plural form chosen by the count, as untranslated gettext does. */
#ifndef PELLORA_WIN_LIBINTL_H
#define PELLORA_WIN_LIBINTL_H

#include <locale.h>

/* The C runtime of Windows has no LC_MESSAGES category; give it a value of its own. */
#ifndef LC_MESSAGES
#define LC_MESSAGES 1729
#endif

#if defined(__GNUC__)
#define PELLORA_INTL_FORMAT(n) __attribute__((__format_arg__(n)))
#else
#define PELLORA_INTL_FORMAT(n)
#endif

#ifdef __cplusplus
extern "C" {
#endif

char *gettext(const char *msgid) PELLORA_INTL_FORMAT(1);
char *dgettext(const char *domain, const char *msgid) PELLORA_INTL_FORMAT(2);
char *dcgettext(const char *domain, const char *msgid, int category) PELLORA_INTL_FORMAT(2);
char *ngettext(const char *msgid, const char *msgid_plural, unsigned long n)
    PELLORA_INTL_FORMAT(1) PELLORA_INTL_FORMAT(2);
char *dngettext(const char *domain, const char *msgid, const char *msgid_plural, unsigned long n)
    PELLORA_INTL_FORMAT(2) PELLORA_INTL_FORMAT(3);
char *dcngettext(const char *domain, const char *msgid, const char *msgid_plural, unsigned long n,
                 int category) PELLORA_INTL_FORMAT(2) PELLORA_INTL_FORMAT(3);
char *textdomain(const char *domain);
char *bindtextdomain(const char *domain, const char *dirname);
char *bind_textdomain_codeset(const char *domain, const char *codeset);

#ifdef __cplusplus
}
#endif

#endif
