// The writing parts of the page in a real browser against the real program: the service choice
// with its key hint, the key checks that need no outside service, the stored key never shown,
// the live preview of a list's message in the market's language, and the sample for one
// contact. No step here lets the program reach a text-generation service: no key is stored
// while a check or a sample runs, so each answer comes from the program itself.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { after, before, describe, test } from 'node:test';
import { chromium } from 'playwright-core';
import { CHROMIUM_ARGS, ORIGIN, api, chromiumPath, fillText, startPellora, stopPellora, waitFor } from './harness.mjs';

const en = JSON.parse(readFileSync(new URL('../../web/i18n/en.json', import.meta.url), 'utf8'));
/** An interface text with its {placeholders} filled, as the page shows it. */
const text = (key, vars = {}) => fillText('en', en[key], vars);

// The program's refusal without a key, as the English page words it.
const NO_KEY = en.srv_ai_no_key;
const UNSUB_DE = 'Keine weiteren Nachrichten? Abmelden:';
const UNSUB_EN = "Don't want more messages? Unsubscribe:";

const CSV_DE =
  'email;firma;imie;miasto;strona\n' +
  'info@mueller-holz.de;Müller Holz GmbH;Jonas;Köln;https://mueller-holz.de\n' +
  'kontakt@schmidt-bau.de;Schmidt Bau;Lena;München;\n';
const CSV_GB = 'email;firma;miasto\nhello@oak.co.uk;Oak Ltd;Leeds\n';

describe('the writing parts of the page', () => {
  let run;
  let browser;
  let page;
  let deList;
  let gbList;
  const requests = [];
  const pageErrors = [];

  const state = async () => (await api(run, 'GET', '/api/state')).json;
  const tab = (name) => page.getByRole('tab', { name, exact: true });
  const card = (id) => page.locator(`article[data-list-id="${id}"]`);
  const sql = (statements) =>
    execFileSync('sqlite3', ['-bail', '-cmd', '.timeout 5000', join(run.dir, 'pellora.db'), statements], {
      encoding: 'utf8',
    });
  /** The JSON bodies the page posted to a route, in order. */
  const posted = (path) =>
    requests.filter((r) => r.method === 'POST' && new URL(r.url).pathname === path).map((r) => JSON.parse(r.body));
  const hint = () => page.locator('#set-ai_provider-hint');

  const importList = async (name, market, csv) => {
    const reply = await api(run, 'POST', '/api/lists', { name, market, source: 'targi', csv });
    assert.equal(reply.json?.ok, true, reply.text);
    return reply.json.id;
  };

  const openOptions = async (id) => {
    const details = card(id).locator('details.list-options');
    if ((await details.getAttribute('open')) === null) await details.locator('summary').click();
  };

  before(async () => {
    run = await startPellora();
    deList = await importList('Köln', 'DE', CSV_DE);
    gbList = await importList('Leeds', 'GB', CSV_GB);
    browser = await chromium.launch({ executablePath: chromiumPath(), args: CHROMIUM_ARGS });
    const context = await browser.newContext();
    context.setDefaultTimeout(10000);
    page = await context.newPage();
    page.on('request', (r) => requests.push({ method: r.method(), url: r.url(), body: r.postData() }));
    page.on('pageerror', (e) => pageErrors.push(e.message));
    await page.goto(run.address);
    await tab(en.tab_settings).click();
  });

  after(async () => {
    await browser?.close();
    await stopPellora(run);
  });

  test('the service choice comes from the program, with the key hint of the chosen service', async () => {
    const snapshot = await state();
    const providers = snapshot.ai_providers;
    assert.deepEqual(Object.keys(providers).sort(), ['anthropic', 'google', 'openai']);
    const options = await page.locator('#set-ai_provider option').evaluateAll((els) =>
      els.map((e) => ({ value: e.value, text: e.textContent })),
    );
    assert.deepEqual(
      options,
      Object.entries(providers).map(([value, p]) => ({ value, text: p.label })),
    );
    assert.equal(await page.inputValue('#set-ai_provider'), snapshot.ai_provider);
    await waitFor(async () => (await hint().textContent()) === providers.anthropic.key_hint, {
      what: "Anthropic's key hint",
    });

    await page.selectOption('#set-ai_provider', 'openai');
    await waitFor(async () => (await hint().textContent()) === providers.openai.key_hint, {
      what: "OpenAI's key hint",
    });
    await page.getByRole('button', { name: en.save, exact: true }).click();
    await waitFor(async () => (await state()).settings.ai_provider === 'openai', { what: 'the saved provider' });
    assert.equal((await state()).ai_provider, 'openai');
    assert.equal((await state()).settings.ai_model, '');
  });

  test('without a key both checks answer the no-key message and name the chosen service', async () => {
    await page.click('#ai-test-key');
    await page.locator('#ai-test-result').getByText(NO_KEY).waitFor();
    await page.click('#ai-list-models');
    await page.locator('#ai-models-result').getByText(NO_KEY).waitFor();
    // Nothing typed: only the service goes, and the program uses what it has stored.
    assert.deepEqual(posted('/api/test-key'), [{ provider: 'openai' }]);
    assert.deepEqual(posted('/api/ai-models'), [{ provider: 'openai' }]);
  });

  test('a typed model goes with the check; another service drops it and going back restores it', async () => {
    await api(run, 'POST', '/api/settings', { ai_model: 'gpt-4.1-mini' });
    await page.reload();
    await tab(en.tab_settings).click();
    await waitFor(async () => (await page.inputValue('#set-ai_model')) === 'gpt-4.1-mini', { what: 'the stored model' });
    await page.selectOption('#set-ai_provider', 'google');
    assert.equal(await page.inputValue('#set-ai_model'), '');
    await page.selectOption('#set-ai_provider', 'openai');
    assert.equal(await page.inputValue('#set-ai_model'), 'gpt-4.1-mini');
    await page.click('#ai-test-key');
    await waitFor(() => posted('/api/test-key').length === 2, { what: 'the second key test' });
    assert.deepEqual(posted('/api/test-key')[1], { provider: 'openai', model: 'gpt-4.1-mini' });
  });

  test('a stored service the program does not know stays visible and says where calls go', async () => {
    await api(run, 'POST', '/api/settings', { ai_provider: 'mistral' });
    await page.reload();
    await tab(en.tab_settings).click();
    await waitFor(async () => (await page.inputValue('#set-ai_provider')) === 'mistral', { what: 'the unknown code' });
    assert.equal(await hint().textContent(), en.ai_provider_unknown);
    await page.click('#ai-test-key');
    await page.locator('#ai-test-result').getByText(NO_KEY).waitFor();
    assert.deepEqual(posted('/api/test-key').at(-1), { provider: 'mistral' });
  });

  test('the preview shows the typed message at once, as a German recipient will read it', async () => {
    await api(run, 'POST', '/api/settings', { footer: 'Pellora Test GmbH, Hauptstr. 1, 50667 Köln' });
    await tab(en.tab_lists).click();
    await openOptions(deList);
    const id = (key) => `#list-${deList}-${key}`;
    await page.fill(id('subject_tpl'), 'Angebot für {{company}}');
    await page.fill(id('body_tpl'), 'Guten Tag {{name}},\nwir schreiben an {{firma}} in {{miasto}}.');
    const preview = page.locator(id('preview-text'));
    // Body, the footer from Settings (the list has none), then the unsubscribe line in German.
    const body = 'Guten Tag Anna,\nwir schreiben an Nazwa firmy in Miasto.';
    const settingsFooter = 'Pellora Test GmbH, Hauptstr. 1, 50667 Köln';
    await waitFor(async () => (await preview.textContent()).startsWith(`${body}\n\n${settingsFooter}\n\n`), {
      what: 'the typed body and the footer from Settings in the preview',
    });
    assert.equal(await page.locator(id('preview-subject')).textContent(), 'Angebot für Nazwa firmy');
    const unsub = (await preview.textContent()).split('\n\n')[2];
    assert.ok(unsub.startsWith(`${UNSUB_DE} mailto:`), unsub);
    await card(deList).getByText(en.preview_footer_from_settings, { exact: true }).waitFor();

    // The list's own footer replaces the one from Settings as soon as it is typed.
    await page.fill(id('footer'), 'Holzbau Schulz, Ring 2, 10115 Berlin');
    await waitFor(async () => (await preview.textContent()).split('\n\n')[1] === 'Holzbau Schulz, Ring 2, 10115 Berlin', {
      what: "the list's own footer in the preview",
    });
    assert.equal(await card(deList).getByText(en.preview_footer_from_settings).count(), 0);
    // Nothing of it is saved yet.
    const list = (await state()).lists.find((l) => l.id === deList);
    assert.deepEqual([list.subject_tpl, list.body_tpl, list.footer], ['', '', '']);
    assert.ok(posted('/api/preview').every((b) => b.market === 'DE'));
  });

  test("another list's preview speaks its own market's language", async () => {
    await openOptions(gbList);
    const id = (key) => `#list-${gbList}-${key}`;
    await page.fill(id('body_tpl'), 'Hello {{company}} in {{city}}');
    const preview = page.locator(id('preview-text'));
    await waitFor(async () => (await preview.textContent()).startsWith('Hello Nazwa firmy in Miasto\n\n'), {
      what: 'the typed body in the preview',
    });
    const parts = (await preview.textContent()).split('\n\n');
    assert.ok(parts.at(-1).startsWith(`${UNSUB_EN} mailto:`), parts.at(-1));
  });

  test('the sample for a picked contact shows the body it would send and why no service wrote it', async () => {
    const id = (key) => `#list-${deList}-${key}`;
    // The sample works from the saved message: unsaved edits are pointed out.
    await card(deList).getByText(en.sample_unsaved, { exact: true }).waitFor();
    await card(deList).locator('form.list-template button[type="submit"]').click();
    await waitFor(async () => (await state()).lists.find((l) => l.id === deList).body_tpl !== '', {
      what: 'the saved message',
    });
    await waitFor(async () => (await card(deList).getByText(en.sample_unsaved).count()) === 0, {
      what: 'the unsaved hint to go',
    });
    await page.check(id('read_website'));
    await waitFor(async () => (await state()).lists.find((l) => l.id === deList).read_website === 1, {
      what: 'website reading on',
    });

    // Both contacts are offered; a search narrows them to one, case and accents aside.
    const options = page.locator(`${id('sample-contact')} option`);
    await waitFor(async () => (await options.count()) === 2, { what: 'both contacts offered' });
    await page.fill(id('sample-search'), 'MÜNCHEN');
    await waitFor(async () => (await options.count()) === 1, { what: 'the search to narrow the contacts' });
    assert.match(await options.first().textContent(), /^kontakt@schmidt-bau\.de · Schmidt Bau · Lena · München$/);

    await page.click(id('sample-run'));
    const result = page.locator(id('sample-result'));
    await result.waitFor();
    assert.equal(
      await page.locator(id('sample-body')).textContent(),
      'Guten Tag Lena,\nwir schreiben an Schmidt Bau in München.',
    );
    await result.getByText(en.sample_no_key, { exact: true }).waitFor();
    const diag = async (key) => (await result.locator(`[data-diag="${key}"] dd`).textContent()).trim();
    assert.equal(await diag('provider'), en.sample_not_called);
    assert.equal(await diag('outcome'), 'brak klucza API');
    assert.equal(await diag('seconds'), '0.00');
    assert.equal(await diag('page'), en.sample_page_skipped);
    const [contactId] = sql("SELECT id FROM contacts WHERE email = 'kontakt@schmidt-bau.de'").trim().split('\n');
    assert.deepEqual(posted(`/api/lists/${deList}/sample`), [{ contact_id: Number(contactId) }]);
    // Nothing changed: both contacts still wait, nothing was sent.
    assert.equal(sql(`SELECT group_concat(status) FROM contacts WHERE list_id = ${deList}`).trim(), 'pending,pending');
    assert.equal(sql('SELECT count(*) FROM sent').trim(), '0');
  });

  test('a stored key is never shown back; one that cannot be read is said plainly', async () => {
    const key = 'sk-test-never-shown-0123456789';
    await tab(en.tab_settings).click();
    await page.fill('#set-api_key', key);
    await page.getByRole('button', { name: en.save, exact: true }).click();
    await waitFor(async () => (await state()).has_key === true, { what: 'the stored key' });
    await page.locator('#set-api_key-state').getByText(en.secret_stored).waitFor();
    assert.equal(await page.inputValue('#set-api_key'), '');
    assert.ok(!(await page.content()).includes(key), 'the key is in the page');

    // The stored value damaged on disk, as after a copy to another computer or user.
    const stored = sql("SELECT v FROM settings WHERE k = 'api_key'").trim();
    assert.ok(stored.startsWith('aesgcm:v1:'), stored);
    const at = 'aesgcm:v1:'.length + 8;
    const damaged = stored.slice(0, at) + (stored[at] === 'A' ? 'B' : 'A') + stored.slice(at + 1);
    sql(`UPDATE settings SET v = '${damaged}' WHERE k = 'api_key'`);
    // Any save makes the program read its settings afresh.
    await api(run, 'POST', '/api/settings', { theme: 'light' });
    await waitFor(async () => (await state()).key_unreadable === true, { what: 'the unreadable key' });
    await page.reload();
    await tab(en.tab_settings).click();
    await page.locator('#set-api_key-state').getByText(en.secret_unreadable).waitFor();
  });

  test('the page made no request outside the program and raised no error', () => {
    const foreign = requests.filter((r) => !r.url.startsWith(`${ORIGIN}/`) && !r.url.startsWith('data:'));
    assert.deepEqual(foreign, []);
    assert.deepEqual(pageErrors, []);
  });
});
