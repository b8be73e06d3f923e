// The interface texts: one file per interface language, all with the same keys as English,
// none empty, none left in English, and the page offering exactly these languages.
import assert from 'node:assert/strict';
import { existsSync, readFileSync } from 'node:fs';
import { test } from 'node:test';

const LANGS = ['en', 'pl', 'de', 'fr', 'es', 'it', 'pt', 'nl', 'ru', 'tr', 'id', 'zh', 'ja', 'ko', 'hi', 'ar'];
const file = (lang) => new URL(`../../web/i18n/${lang}.json`, import.meta.url);
const load = (lang) => JSON.parse(readFileSync(file(lang), 'utf8'));

// Names that stay the same in every language.
const NAMES = new Set(['app_name', 'provider_anthropic', 'provider_openai', 'provider_google']);
// Words that really are spelt as in English in that language.
const SAME_AS_ENGLISH = {
  pl: new Set(['discover_subtype_region', 'branza_hotel', 'branza_barber']),
  de: new Set(['branza_restaurant', 'branza_hotel']),
  fr: new Set(['about_counts_contacts', 'stats_contacts', 'contacts_title', 'branza_restaurant']),
  es: new Set(['no', 'branza_hotel']),
  it: new Set(['no', 'branza_hotel']),
  pt: new Set(['branza_hotel']),
  nl: new Set(['branza_restaurant', 'branza_hotel', 'branza_school']),
  id: new Set(['branza_hotel']),
};

// The names a text fills in: plain places `{name}` and plural places `{name, plural, ...}`, once each.
const placeholders = (text) =>
  [...new Set([...text.matchAll(/\{(\w+)(?:\}|\s*,\s*plural\s*,)/g)].map((m) => m[1]))].sort();

// The plural places of a text: the variable and the categories it gives a form for.
function pluralPlaces(text) {
  const places = [];
  for (const m of text.matchAll(/\{(\w+)\s*,\s*plural\s*,/g)) {
    let depth = 0;
    let end = m.index;
    for (; end < text.length; end++) {
      if (text[end] === '{') depth++;
      else if (text[end] === '}' && --depth === 0) break;
    }
    const body = text.slice(m.index + m[0].length, end);
    const categories = [];
    let level = 0;
    let word = '';
    for (const ch of body) {
      if (ch === '{') {
        if (level === 0) categories.push(word.trim());
        level++;
        word = '';
      } else if (ch === '}') {
        level--;
      } else if (level === 0) {
        word += ch;
      }
    }
    places.push({ name: m[1], categories, closed: end < text.length && level === 0 });
  }
  return places;
}

test('the page offers the sixteen interface languages in their fixed order', () => {
  const source = readFileSync(new URL('../../web/src/i18n.ts', import.meta.url), 'utf8');
  const block = /export const LANGS = \[([^\]]*)\]/.exec(source);
  assert.ok(block, 'LANGS not found in web/src/i18n.ts');
  assert.deepEqual([...block[1].matchAll(/'([a-z]{2})'/g)].map((m) => m[1]), LANGS);
});

test('every language file has exactly the keys of English, each a non-empty text', async (t) => {
  const en = load('en');
  for (const lang of LANGS) {
    await t.test(lang, () => {
      assert.ok(existsSync(file(lang)), `web/i18n/${lang}.json is missing`);
      const texts = load(lang);
      const missing = Object.keys(en).filter((k) => !(k in texts));
      const extra = Object.keys(texts).filter((k) => !(k in en));
      assert.deepEqual({ missing, extra }, { missing: [], extra: [] });
      const empty = Object.entries(texts)
        .filter(([, v]) => typeof v !== 'string' || v.trim() === '')
        .map(([k]) => k);
      assert.deepEqual(empty, [], 'keys without a text');
    });
  }
});

// JSON.parse keeps the last of two equal keys without a word, so a merge that adds a key twice
// would hide one text behind the other: every key is written once.
test('every language file names each key once', () => {
  for (const lang of LANGS) {
    const source = readFileSync(file(lang), 'utf8');
    const keys = [...source.matchAll(/^ {2}"((?:[^"\\]|\\.)*)":/gm)].map((m) => m[1]);
    assert.equal(keys.length, Object.keys(load(lang)).length, `${lang}: a key is written more than once`);
  }
});

test('translations keep the placeholders and are not English copies', async (t) => {
  const en = load('en');
  for (const lang of LANGS.filter((l) => l !== 'en')) {
    await t.test(lang, () => {
      const texts = load(lang);
      const allowed = SAME_AS_ENGLISH[lang] ?? new Set();
      const copies = Object.keys(en).filter(
        (k) => texts[k] === en[k] && !NAMES.has(k) && !allowed.has(k),
      );
      assert.deepEqual(copies, [], 'texts identical to English');
      const broken = Object.keys(en).filter(
        (k) => k in texts && placeholders(texts[k]).join() !== placeholders(en[k]).join(),
      );
      assert.deepEqual(broken, [], 'texts whose {placeholders} differ from English');
    });
  }
});

test('each language is listed under a name of its own', () => {
  const names = LANGS.map((lang) => load(lang).language_name);
  assert.equal(new Set(names).size, LANGS.length, `duplicate names: ${names.join(', ')}`);
});

// A plural place must name only the categories the language has, and give a form for each one
// that a whole number can fall into, so 1, 2, 5 and 22 never read like "1 addresses".
test('plural places give a form for every category of their language', async (t) => {
  const wholeNumbers = [...Array(1001).keys()];
  for (const lang of LANGS) {
    await t.test(lang, () => {
      const rules = new Intl.PluralRules(lang);
      const known = new Set(rules.resolvedOptions().pluralCategories);
      const needed = new Set(wholeNumbers.map((n) => rules.select(n)));
      const faults = [];
      for (const [key, text] of Object.entries(load(lang))) {
        for (const place of pluralPlaces(text)) {
          if (!place.closed) faults.push(`${key}: {${place.name}} is not closed`);
          const unknown = place.categories.filter((c) => !known.has(c) && !/^=\d+$/.test(c));
          const missing = [...needed, 'other'].filter((c) => !place.categories.includes(c));
          if (unknown.length) faults.push(`${key}: {${place.name}} names ${unknown.join(', ')}`);
          if (missing.length) faults.push(`${key}: {${place.name}} lacks ${[...new Set(missing)].join(', ')}`);
        }
      }
      assert.deepEqual(faults, []);
    });
  }
});

// The program's refusals travel with their catalogue key as a code; the page words each in its
// own language, with the same variable parts the program fills in.
test('every refusal in the error catalogue has its page text', () => {
  const source = readFileSync(
    new URL('../../src/common/data/err_msg.cpp', import.meta.url),
    'utf8',
  );
  const keys = [...source.matchAll(/^\s*\{"(\w+)",\s*(?:\{|$)/gm)].map((m) => m[1]);
  assert.ok(keys.includes('no_such_list'), 'the error catalogue was not read');
  const en = load('en');
  const missing = keys.filter((key) => typeof en[`srv_${key}`] !== 'string');
  assert.deepEqual(missing, []);
  const places = (text) => [...text.matchAll(/%s/g)].length;
  const templated = keys.filter((key) => {
    const start = source.indexOf(`{"${key}",`);
    const end = source.indexOf('}},', start);
    return places(source.slice(start, end)) > 0;
  });
  for (const key of templated) {
    assert.ok(placeholders(en[`srv_${key}`]).length > 0, `srv_${key} fills no parts`);
  }
});

// Campaign-log lines travel with their catalogue key; the page words each by `srv_log_<key>`,
// filling exactly the parts the program names for that line.
test('every line of the log catalogue has its page text with the parts the program sends', () => {
  const read = (name) =>
    readFileSync(new URL(`../../src/common/data/${name}`, import.meta.url), 'utf8');
  const keys = [...read('log_msg.cpp').matchAll(/^\s*\{"(\w+)",\s*(?:\{|$)/gm)].map((m) => m[1]);
  assert.ok(keys.includes('list_imported'), 'the log catalogue was not read');
  const names = Object.fromEntries(
    [...read('log_msg_params.cpp').matchAll(/^\s*\{"(\w+)",\s*\{([^}]*)\}\}/gm)].map((m) => [
      m[1],
      [...m[2].matchAll(/"(\w+)"/g)].map((n) => n[1]).sort(),
    ]),
  );
  assert.deepEqual(names.list_imported, ['n', 'name'], 'the names of the parts were not read');
  const en = load('en');
  const missing = keys.filter((key) => typeof en[`srv_log_${key}`] !== 'string');
  assert.deepEqual(missing, []);
  const wrong = keys.filter(
    (key) => placeholders(en[`srv_log_${key}`]).join() !== (names[key] ?? []).join(),
  );
  assert.deepEqual(wrong, [], 'page texts whose places differ from the parts sent');
});

// Our own fixed texts that travel inside another refusal (a connection's reason, a failed step's
// name) come with a code of their own, and the page words each of them too.
test('every inner text with a code has its page text', () => {
  const tables = ['src/mail/data/connection_reasons.cpp', 'src/discovery/data/failure_names.cpp'];
  for (const table of tables) {
    const source = readFileSync(new URL(`../../${table}`, import.meta.url), 'utf8');
    const codes = [...source.matchAll(/\{"(\w+)",\s*k\w+\}/g)].map((m) => m[1]);
    assert.ok(codes.length > 0, `${table} was not read`);
    const missing = codes.filter((code) => typeof load('en')[`srv_${code}`] !== 'string');
    assert.deepEqual(missing, [], table);
  }
});

// Every code the program writes beside a text of its own (through coded_failure, as a
// "..._kod" member, as a refused restore's or a campaign gate's code) has a page text.
test('every code the program sends beside its own text has a page text', async () => {
  const { readdirSync } = await import('node:fs');
  const root = new URL('../../src/', import.meta.url);
  const sources = readdirSync(root, { recursive: true })
    .filter((f) => f.endsWith('.cpp'))
    .map((f) => readFileSync(new URL(f, root), 'utf8'));
  const codes = new Set();
  const patterns = [
    /coded_failure\(\s*(?:"(?:[^"\\]|\\.)*"\s*)+,\s*"(\w+)"/g,
    /"\w+_kod",\s*"(\w+)"/g,
    // A campaign gate's reason: its code, then its parts.
    /"((?:hold|stop)_[a-z_]+)",\s*(?:\{|json)/g,
    // A page-read failure's reason and the guard's and a generation's coded texts.
    /\breason\(\s*"(\w+)",/g,
    /\{"((?:page|ai_note)_\w+)",\s*(?:"|k[A-Z])/g,
    /_code = "(\w+)"/g,
    /RestoreResult\{false,\s*(?:"(?:[^"\\]|\\.)*"\s*|[\w().]+\s*),\s*"(\w+)"/g,
  ];
  for (const source of sources) {
    for (const pattern of patterns) for (const m of source.matchAll(pattern)) codes.add(m[1]);
  }
  for (const code of ['csrf_refused', 'stale_regeneration', 'backup_too_new', 'log_part_rewrite', 'hold_hours', 'stop_bounces', 'page_skipped', 'page_guard_local', 'page_kind_timeout', 'page_kind_charset', 'page_not_read', 'ai_note_connection', 'ai_note_not_json']) {
    assert.ok(codes.has(code), `${code} was not found in the sources`);
  }
  const en = load('en');
  const missing = [...codes].filter((code) => typeof en[`srv_${code}`] !== 'string').sort();
  assert.deepEqual(missing, []);
});
