/* The character set of the current Windows locale, for conversions that name the empty
 * encoding "" (meaning "the locale's"). The answer names the ANSI code page, which the
 * converter then handles with its own tables. */
#include <windows.h>

#include <stdio.h>

const char *locale_charset(void);

const char *locale_charset(void) {
  static char name[16];
  UINT cp = GetACP();
  if (cp == CP_UTF8) return "UTF-8";
  snprintf(name, sizeof name, "CP%u", cp);
  return name;
}
