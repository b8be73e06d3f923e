// The Discovery view in a real browser against the real program, reading a test release of
// place data (written with DuckDB by pellora_place_fixture) through the local-copy setting:
// building the country's place list with the view's own button, picking a town from the
// suggestions as it is typed, the globe turning to the country, the count before import, the
// import and the address check of the new list to its end. A second program started without
// DuckDB beside it shows why the search cannot work.
//
// The test release (tests/harness/place_data.h) has four divisions in "PL": the country
// (x 19..35, y 49..53), the region "Mazowsze", the county "Dziurawo" and the town "Kwadratowo".
// In Kwadratowo: bakeries with an e-mail 2, bakeries in all 4, one restaurant with an e-mail.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { copyFileSync, existsSync, mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { after, before, describe, test } from 'node:test';
import { chromium } from 'playwright-core';
import { CHROMIUM_ARGS, api, apiOk, chromiumPath, fillText, startPellora, stopPellora, waitFor } from './harness.mjs';

const texts = (lang) =>
  JSON.parse(readFileSync(new URL(`../../web/i18n/${lang}.json`, import.meta.url), 'utf8'));
const en = texts('en');
/** An interface text with its {placeholders} filled, numbers written as the page writes them. */
const text = (key, vars = {}) => fillText('en', en[key], vars);

const DUCKDB_FILE = 'libduckdb.so';
const duckdbBesideBuild = () => join(dirname(process.env.PELLORA_BIN ?? ''), DUCKDB_FILE);

// The program's Polish and English labels of two categories, and the page's German ones.
const LABELS = [
  { lang: 'en', bakery: 'Bakery', restaurant: 'Restaurant' },
  { lang: 'pl', bakery: 'Piekarnia / cukiernia', restaurant: 'Restauracja' },
  { lang: 'de', bakery: texts('de').branza_bakery, restaurant: texts('de').branza_restaurant },
];

/** A browser page on the program's address, with the Discovery tab open. */
async function openDiscovery(browser, run, viewport) {
  const context = await browser.newContext(viewport ? { viewport } : {});
  context.setDefaultTimeout(15000);
  const page = await context.newPage();
  const errors = [];
  page.on('pageerror', (e) => errors.push(e.message));
  // Records each JSON body the page has read, so that a test can wait until a reply was seen.
  await page.addInitScript(() => {
    window.__read = [];
    const json = Response.prototype.json;
    Response.prototype.json = function readJson() {
      const url = this.url;
      return json.call(this).then((value) => {
        window.__read.push(url);
        return value;
      });
    };
  });
  await page.goto(run.address);
  await page.getByRole('tab', { name: en.tab_discovery, exact: true }).click();
  await page.locator('section.discovery').waitFor();
  return { page, errors, context };
}

describe('finding businesses from a local copy of the place data', () => {
  let run;
  let browser;
  let page;
  let errors;
  let fixtureDir;
  let releaseDir;
  let status;
  let listId;

  const globe = () => page.locator('svg.globe');
  const suggestions = () => page.locator('#discover-suggestions [role="option"]');
  const suggestionNames = () => suggestions().locator('.place-name').allTextContents();
  const preview = () => page.locator('#discover-preview');

  before(async () => {
    fixtureDir = mkdtempSync(join(tmpdir(), 'pellora-places-'));
    releaseDir = execFileSync(process.env.PELLORA_PLACE_FIXTURE, [fixtureDir], { encoding: 'utf8' }).trim();
    assert.ok(existsSync(join(releaseDir, 'theme=divisions')), `no release written in ${releaseDir}`);
    assert.ok(existsSync(duckdbBesideBuild()), `${duckdbBesideBuild()} is missing`);
    run = await startPellora({ prepare: (dir) => copyFileSync(duckdbBesideBuild(), join(dir, DUCKDB_FILE)) });
    await apiOk(run, 'POST', '/api/settings', { overture_local_release: releaseDir });
    status = await apiOk(run, 'GET', '/api/discover/status');
    browser = await chromium.launch({ executablePath: chromiumPath(), args: CHROMIUM_ARGS });
    ({ page, errors } = await openDiscovery(browser, run));
  });

  after(async () => {
    await browser?.close();
    await stopPellora(run);
    if (fixtureDir) rmSync(fixtureDir, { recursive: true, force: true });
  });

  test('the status names the release read and the state of the place list', async () => {
    assert.equal(status.ok, true, `status: ${JSON.stringify(status)}`);
    await page.locator('#discover-release').getByText(status.release, { exact: true }).waitFor();
    assert.equal(await page.locator('#discover-unavailable').count(), 0);
    assert.equal(await page.locator('#discover-manifest').textContent(), en.discover_manifest_builtin);
    // The categories of the program, each once, in the program's order.
    const codes = await page.locator('.category-grid input[type="checkbox"]')
      .evaluateAll((els) => els.map((e) => e.dataset.code));
    assert.deepEqual(codes, status.branze.map((b) => b.kod));
    assert.equal(await page.locator('#discover-only-email').isChecked(), true);
    // The source is the program's data-source text until the user writes one.
    assert.equal(await page.inputValue('#discover-source'), status.zrodlo);
    assert.match(status.zrodlo, new RegExp(status.release.replace(/\./g, '\\.')));
  });

  test('a country without a place list offers to build it, shows it working, then suggests places', async () => {
    await page.selectOption('#discover-country', 'PL');
    await page.locator('#discover-no-index').waitFor();
    assert.equal(await page.inputValue('#discover-market'), 'PL', 'the market follows the country');
    // Building waits for the program; the button is held down and the wait is explained.
    let release;
    const held = new Promise((resolve) => (release = resolve));
    await page.route('**/api/discover/index', async (route) => {
      await held;
      await route.continue();
    });
    await page.click('#discover-build');
    await page.locator('#discover-build-state').getByText(/…/).waitFor();
    const working = (await page.locator('#discover-build-state').textContent()).trim();
    assert.ok(working.startsWith(en.discover_building.split('{seconds}')[0].trim()), working);
    assert.equal(await page.locator('#discover-build').isDisabled(), true);
    release();
    await page.locator('#discover-build-result').getByText(text('discover_built', { count: 4 }), { exact: true }).waitFor();
    await page.unroute('**/api/discover/index');
    await page.locator('#discover-places-count').getByText(text('discover_places_count', { count: 4 })).waitFor();
    assert.equal(await page.locator('#discover-stale').count(), 0, 'a list just built is fresh');
    assert.equal(await page.locator('#discover-no-index').count(), 0);
  });

  test('the globe turns to the middle of the country\'s extent and outlines it', async () => {
    const places = await apiOk(run, 'GET', '/api/discover/places?country=PL&q=');
    assert.deepEqual(places.bbox, [19, 49, 35, 53]);
    await waitFor(async () => {
      if ((await globe().getAttribute('data-turning')) !== 'false') return false;
      return (await globe().getAttribute('data-center')) === '27.00,51.00';
    }, { timeoutMs: 5000, what: 'the globe to face the middle of the country' });
    assert.equal(await globe().locator('path.globe-outline').count(), 1);
    assert.match(await globe().getAttribute('aria-label'), /Poland/);
  });

  test('suggestions follow the typing, and an older reply that comes late is dropped', async () => {
    // Empty phrase: the country's regions.
    await page.click('#discover-place');
    await waitFor(async () => (await suggestionNames()).includes('Mazowsze'), { what: 'the regions' });

    // The reply to "K" is held back until the reply to "Kw" is shown, then given with other places.
    let releaseK;
    const heldK = new Promise((resolve) => (releaseK = resolve));
    let sawK;
    const askedK = new Promise((resolve) => (sawK = resolve));
    const pattern = /\/api\/discover\/places\?country=PL&q=K$/;
    await page.route(pattern, async (route) => {
      sawK(route.request().url());
      await heldK;
      await route.fulfill({
        contentType: 'application/json',
        body: JSON.stringify({
          ok: true, brak_skorowidza: false, swiezy: true, w_skorowidzu: 4, bbox: [19, 49, 35, 53],
          kraj_id: 'div-country', miejsca: [{ id: 'late', name: 'Late answer', subtype: 'locality', region: null, waga: 1 }],
        }),
      });
    });
    await page.fill('#discover-place', 'K');
    const urlK = await askedK;
    await page.fill('#discover-place', 'Kwadr');
    await waitFor(async () => JSON.stringify(await suggestionNames()) === '["Kwadratowo"]', { what: 'the suggestion for Kwadr' });
    releaseK();
    await waitFor(() => page.evaluate((url) => window.__read.includes(url), urlK), { what: 'the late reply to be read' });
    // One frame later anything the late reply changed would be drawn.
    await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
    assert.deepEqual(await suggestionNames(), ['Kwadratowo']);
    await page.unroute(pattern);

    // A phrase that names nothing says so.
    await page.fill('#discover-place', 'Zzz');
    await page.locator('#discover-place-hint').getByText(en.discover_place_none, { exact: true }).waitFor();

    await page.fill('#discover-place', 'Kwadr');
    await suggestions().filter({ hasText: 'Kwadratowo' }).click();
    await page.locator('#discover-place-hint').getByText(text('discover_place_chosen', { place: 'Kwadratowo' })).waitFor();
    assert.equal(await page.inputValue('#discover-place'), 'Kwadratowo');
    assert.equal(await suggestions().count(), 0);
  });

  test('the count before import follows the choice of categories and of e-mail', async () => {
    await page.locator('#discover-preview').getByText(en.discover_preview_need, { exact: true }).waitFor();
    assert.equal(await page.locator('#discover-import').isDisabled(), true);
    const cases = [
      { check: ['bakery'], email: true, count: 2 },
      { check: ['bakery', 'restaurant'], email: true, count: 3 },
      { check: ['bakery', 'restaurant'], email: false, count: 5 },
      { check: ['restaurant'], email: false, count: 1 },
      { check: ['bakery', 'restaurant'], email: true, count: 3 },
    ];
    for (const c of cases) {
      for (const code of ['bakery', 'restaurant']) {
        await page.locator(`#discover-branza-${code}`).setChecked(c.check.includes(code));
      }
      await page.locator('#discover-only-email').setChecked(c.email);
      await waitFor(async () => (await preview().getAttribute('data-state')) === 'ok' &&
        (await preview().getAttribute('data-count')) === String(c.count), { what: `the count ${JSON.stringify(c)}` });
      assert.equal(await preview().textContent(), text('discover_preview_count', { count: c.count, limit: 20000 }));
      // The page asks what the program itself would answer.
      const direct = await apiOk(run, 'POST', '/api/discover/preview', {
        place: 'div-square', branze: c.check, tylko_email: c.email,
      });
      assert.equal(direct.ile, c.count);
    }
  });

  test('the import creates the list and its address check runs to its end', async () => {
    const name = await page.inputValue('#discover-name');
    assert.equal(name, 'Kwadratowo · Bakery · Restaurant');
    await page.fill('#discover-name', 'Kwadratowo e2e');
    await page.click('#discover-import');
    await page.locator('#discover-import-result')
      .getByText(text('import_result', { name: 'Kwadratowo e2e', added: 3, skipped: 0, dupes: 0 }), { exact: true })
      .waitFor({ timeout: 30000 });
    const state = await apiOk(run, 'GET', '/api/state');
    const list = state.lists.find((l) => l.name === 'Kwadratowo e2e');
    assert.ok(list, 'the new list is in the state');
    listId = list.id;
    assert.equal(list.market, 'PL');
    assert.equal(list.source, status.zrodlo);
    assert.equal(list.stats.total, 3);
    // The new list's check, shown with the Lists view's own progress, runs until it is over.
    const progressBox = page.locator(`#list-${listId}-verify-progress`);
    await progressBox.waitFor();
    await waitFor(async () => (await progressBox.getAttribute('data-running')) === 'false',
      { timeoutMs: 60000, what: 'the check of the new list to end' });
    await page.locator(`#list-${listId}-verify-line`).getByText(text('verify_finished', { total: 3 }), { exact: true }).waitFor();
    const verify = await apiOk(run, 'GET', '/api/verify/state');
    assert.equal(verify.list_id, listId);
    assert.equal(verify.done, 3);
  });

  test('a refusal of the program is shown beside the import, as the program words it', async () => {
    await page.fill('#discover-name', '   ');
    await page.click('#discover-import');
    const refusal = await api(run, 'POST', '/api/discover/import', {
      market: 'PL', name: '   ', place: 'div-square', branze: ['bakery'],
    });
    assert.equal(refusal.status, 400);
    await page.locator('#discover-import-result').getByText(refusal.json.error, { exact: true }).waitFor();
    assert.equal(await page.locator('#discover-import-result').getAttribute('role'), 'alert');
  });

  test('categories are labelled in the interface language', async () => {
    for (const c of LABELS) {
      await page.selectOption('#quick-lang', c.lang);
      await page.getByRole('tab', { name: texts(c.lang).tab_discovery, exact: true }).waitFor();
      await page.locator('label[for="discover-branza-bakery"]').getByText(c.bakery, { exact: true }).waitFor();
      assert.equal(await page.locator('label[for="discover-branza-restaurant"]').textContent(), c.restaurant, c.lang);
    }
    await page.selectOption('#quick-lang', 'en');
    await page.getByRole('tab', { name: en.tab_discovery, exact: true }).waitFor();
  });

  test('a place list the program calls stale is said to be so, with a button to rebuild it', async () => {
    // The program's own reply, with its freshness turned off: a list built 61 days ago reads so.
    const pattern = /\/api\/discover\/places\?country=PL&q=/;
    await page.route(pattern, async (route) => {
      const real = await route.fetch();
      const body = await real.json();
      await route.fulfill({ response: real, json: { ...body, swiezy: false } });
    });
    await page.selectOption('#discover-country', '');
    await page.selectOption('#discover-country', 'PL');
    await page.locator('#discover-stale').getByText(en.discover_stale, { exact: true }).waitFor();
    assert.equal(await page.locator('#discover-build').textContent(), en.discover_rebuild);
    await page.unroute(pattern);
  });

  test('a count the program cannot make shows its reason beside the count', async () => {
    // A suggestion for a place the program does not know: the program refuses to count there.
    const pattern = /\/api\/discover\/places\?country=PL&q=Nowhere$/;
    await page.route(pattern, async (route) => {
      const real = await route.fetch();
      const body = await real.json();
      const miejsca = [{ id: 'no-such-place', name: 'Nowhere', subtype: 'locality', region: null, waga: 1 }];
      await route.fulfill({ response: real, json: { ...body, miejsca } });
    });
    await page.fill('#discover-place', 'Nowhere');
    await suggestions().filter({ hasText: 'Nowhere' }).click();
    await page.locator('#discover-branza-bakery').setChecked(true);
    const refusal = await apiOk(run, 'POST', '/api/discover/preview', {
      place: 'no-such-place', branze: ['bakery'], tylko_email: true,
    });
    assert.equal(refusal.ok, false);
    assert.match(refusal.error, /^Zapytanie do zrodla danych nie powiodlo sie \(/);
    // The page words the program's refusal itself, and the reason inside too when the reason is
    // one of the program's own fixed names.
    assert.equal(refusal.error_kod, 'places_query_failed');
    assert.deepEqual(refusal.error_param, { type: 'nieznane miejsce', type_kod: 'place_type_unknown_place' });
    const shown = text('srv_places_query_failed', { type: en.srv_place_type_unknown_place });
    await page.locator('#discover-preview-error').getByText(shown, { exact: true }).waitFor();
    await page.unroute(pattern);
  });

  test('stays within the window at 800x600 and 1280x800, light and dark', async () => {
    for (const theme of ['light', 'dark']) {
      await apiOk(run, 'POST', '/api/settings', { theme });
      for (const viewport of [{ width: 800, height: 600 }, { width: 1280, height: 800 }]) {
        const view = await openDiscovery(browser, run, viewport);
        await view.page.waitForSelector(`html[data-theme="${theme}"]`);
        await view.page.locator('#discover-release').getByText(status.release).waitFor();
        const overflow = await view.page.evaluate(() => document.documentElement.scrollWidth - window.innerWidth);
        assert.ok(overflow <= 0, `${theme} ${viewport.width}x${viewport.height}: ${overflow}px wider than the window`);
        // The labels are drawn in the theme's text colour, not the other theme's.
        const [fg, bg] = await view.page.evaluate(() => {
          const label = document.querySelector('label[for="discover-country"]');
          const fieldset = label.closest('fieldset');
          return [getComputedStyle(label).color, getComputedStyle(fieldset).backgroundColor];
        });
        assert.notEqual(fg, bg);
        assert.deepEqual(view.errors, []);
        await view.context.close();
      }
    }
    await apiOk(run, 'POST', '/api/settings', { theme: 'light' });
    assert.deepEqual(errors, []);
  });
});

describe('the Discovery view without DuckDB', () => {
  let run;
  let browser;
  let page;
  let errors;

  before(async () => {
    // A copy of the program without the library beside it, and no other place to find it.
    run = await startPellora({ env: { LD_LIBRARY_PATH: '' } });
    browser = await chromium.launch({ executablePath: chromiumPath(), args: CHROMIUM_ARGS });
    ({ page, errors } = await openDiscovery(browser, run));
  });

  after(async () => {
    await browser?.close();
    await stopPellora(run);
  });

  test('says why the search cannot work, in the program\'s words, and still lists what it can', async () => {
    const status = await apiOk(run, 'GET', '/api/discover/status');
    assert.equal(status.ok, false);
    assert.match(status.reason, /^Brak skladnika DuckDB, ktory czyta baze firm\./);
    await page.locator('#discover-unavailable').waitFor();
    assert.equal(await page.locator('#discover-reason').textContent(), status.reason);
    assert.equal(await page.locator('#discover-release').textContent(), en.discover_release_none);
    // Categories and countries are there all the same.
    assert.equal(await page.locator('.category-grid input[type="checkbox"]').count(), status.branze.length);
    assert.equal(await page.locator('#discover-country option[value]:not([value=""])').count(), status.kraje.length);
    await page.selectOption('#discover-country', 'PL');
    await page.locator('#discover-no-index').waitFor();
    assert.equal(await page.locator('#discover-build').isDisabled(), true);
    await page.locator('#discover-branza-bakery').check();
    assert.equal(await page.locator('#discover-preview').textContent(), en.discover_needs_source);
    assert.equal(await page.locator('#discover-import').isDisabled(), true);
    assert.deepEqual(errors, []);
  });
});
