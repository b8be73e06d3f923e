// Interface texts for the sixteen interface languages. Every file in web/i18n carries the same
// keys (a unit test holds them to that); English is the reference and the fallback for a key
// that a file might lack at run time.
import en from '../i18n/en.json';

export type TextKey = keyof typeof en;
/**
 * Looks a text up and fills its `{name}` places. A place written `{name, plural, one {…} other
 * {…}}` is chosen by the browser's plural rules for the language from the number given for
 * `name`; `#` inside it is that number, formatted for the language.
 */
export type Translate = ((key: TextKey, vars?: Record<string, string | number>) => string) & {
  readonly lang: Lang;
};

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

/** Index just past the brace that closes the one opening at `open`, or -1. */
function closing(text: string, open: number): number {
  let depth = 0;
  for (let i = open; i < text.length; i++) {
    if (text[i] === '{') depth++;
    else if (text[i] === '}' && --depth === 0) return i + 1;
  }
  return -1;
}

/** The forms of a plural place (`one {…} few {…} other {…}`) by category. */
function pluralForms(body: string): Map<string, string> {
  const forms = new Map<string, string>();
  const name = /\s*(=\d+|\w+)\s*\{/y;
  let at = 0;
  while (at < body.length) {
    name.lastIndex = at;
    const m = name.exec(body);
    if (!m) break;
    const open = name.lastIndex - 1;
    const end = closing(body, open);
    if (end < 0) break;
    forms.set(m[1], body.slice(open + 1, end - 1));
    at = end;
  }
  return forms;
}

/** Fills a text for the language: plain places and plural places, nested ones included. */
export function formatText(
  lang: Lang,
  text: string,
  vars: Record<string, string | number> | undefined,
): string {
  if (!vars) return text;
  let out = '';
  let at = 0;
  while (at < text.length) {
    const open = text.indexOf('{', at);
    if (open < 0) break;
    const end = closing(text, open);
    if (end < 0) break;
    out += text.slice(at, open);
    const inner = text.slice(open + 1, end - 1);
    const plural = /^(\w+)\s*,\s*plural\s*,([\s\S]*)$/.exec(inner);
    const plain = /^\w+$/.exec(inner);
    if (plural && plural[1] in vars) {
      const raw = vars[plural[1]];
      const count = typeof raw === 'number' ? raw : Number(raw);
      const forms = pluralForms(plural[2]);
      const shown = Number.isFinite(count)
        ? new Intl.NumberFormat([lang]).format(count)
        : String(raw);
      const form =
        (Number.isFinite(count) &&
          (forms.get(`=${count}`) ?? forms.get(new Intl.PluralRules([lang]).select(count)))) ||
        forms.get('other') ||
        '';
      out += formatText(lang, form.replace(/#/g, shown), vars);
    } else if (plain && inner in vars) {
      out += String(vars[inner]);
    } else {
      out += text.slice(open, end);
    }
    at = end;
  }
  return out + text.slice(at);
}

export function translator(lang: Lang): Translate {
  const texts = TEXTS[lang] ?? en;
  const t = (key: TextKey, vars?: Record<string, string | number>) =>
    formatText(lang, texts[key] ?? en[key] ?? key, vars);
  return Object.assign(t, { lang });
}

/**
 * A text the program sends in its own (mostly Polish) words, shown in the page's language: the
 * page's own wording of the text's code, filled with the variable parts the program sent beside
 * it, else the program's text as it is. A Polish page shows the program's text; nothing the
 * program said is ever replaced by a blank.
 */
export function serverText(
  t: Translate,
  text: string | null | undefined,
  code: unknown,
  params?: unknown,
): string {
  const own = text ?? '';
  if (typeof code !== 'string' || code === '') return own;
  const key = `srv_${code}`;
  if ((t.lang === 'pl' && own !== '') || !hasText(key)) return own || code;
  const vars: Record<string, string | number> = {};
  if (params && typeof params === 'object' && !Array.isArray(params)) {
    const given = params as Record<string, unknown>;
    for (const [name, value] of Object.entries(given)) {
      if (typeof value === 'string' || typeof value === 'number') vars[name] = value;
    }
    // A part that is one of the program's own fixed texts comes with its code as `<part>_kod`
    // (and its own variable parts as `<part>_param`): worded here too, else left in the
    // program's words.
    for (const [name, value] of Object.entries(given)) {
      const part = name.replace(/_kod$/, '');
      if (part === name || typeof value !== 'string' || typeof given[part] !== 'string') continue;
      vars[part] = serverText(t, given[part] as string, value, given[`${part}_param`]);
    }
  }
  const mine = t(key, vars);
  // A place the program did not fill would show as braces: its own text says more then. Double
  // braces are no place but a template token, shown as it is written.
  return /(?<!\{)\{\w+\}(?!\})/.test(mine) && own !== '' ? own : mine;
}

/** True when the key names a text, so that labels for server fields can be looked up. */
export const hasText = (key: string): key is TextKey => key in en;

/**
 * True when the language's own file carries the key, for texts that should fall back to
 * something other than the English file (the program's own English words, say).
 */
export const hasOwnText = (lang: Lang, key: string): boolean =>
  typeof TEXTS[lang]?.[key] === 'string';
