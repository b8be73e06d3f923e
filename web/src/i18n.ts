// Interface texts for the sixteen interface languages. Every file in web/i18n carries the same
// keys (a unit test holds them to that); English is the reference and the fallback for a key
// that a file might lack at run time.
import en from '../i18n/en.json';

export type TextKey = keyof typeof en;
export type Translate = (key: TextKey, vars?: Record<string, string | number>) => string;

/** The interface languages in the order the language menu shows them. */
export const LANGS = [
  'en', 'pl', 'de', 'fr', 'es', 'it', 'pt', 'nl', 'ru', 'tr', 'id', 'zh', 'ja', 'ko', 'hi', 'ar',
] as const;
export type Lang = (typeof LANGS)[number];

const RTL_LANGS: ReadonlySet<Lang> = new Set<Lang>(['ar']);

const files = import.meta.glob<Record<string, string>>('../i18n/*.json', {
  eager: true,
  import: 'default',
});

const TEXTS: Partial<Record<Lang, Record<string, string>>> = {};
for (const [path, texts] of Object.entries(files)) {
  const code = path.replace(/^.*\//, '').replace(/\.json$/, '');
  if ((LANGS as readonly string[]).includes(code)) TEXTS[code as Lang] = texts;
}

/** Any stored value that is not an interface language reads as English, as the server does. */
export function toLang(value: unknown): Lang {
  return (LANGS as readonly unknown[]).includes(value) ? (value as Lang) : 'en';
}

export const isRtl = (lang: Lang): boolean => RTL_LANGS.has(lang);

/** The language's name in that language itself, for the language menu. */
export const languageName = (lang: Lang): string =>
  TEXTS[lang]?.language_name ?? en.language_name;

export function translator(lang: Lang): Translate {
  const texts = TEXTS[lang] ?? en;
  return (key, vars) => {
    const text = texts[key] ?? en[key] ?? key;
    if (!vars) return text;
    return text.replace(/\{(\w+)\}/g, (whole, name: string) =>
      name in vars ? String(vars[name]) : whole,
    );
  };
}

/** True when the key names a text, so that labels for server fields can be looked up. */
export const hasText = (key: string): key is TextKey => key in en;

/**
 * True when the language's own file carries the key, for texts that should fall back to
 * something other than the English file (the program's own English words, say).
 */
export const hasOwnText = (lang: Lang, key: string): boolean =>
  typeof TEXTS[lang]?.[key] === 'string';
