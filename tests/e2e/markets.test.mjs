// The Markets view in a real browser against the real program: the whole catalogue, the
// names in the interface language, the supervision flag, the rules' provenance, the globe
// turning to the chosen market, and giving a market to a list. One program, one browser, the
// steps in order.
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { after, before, describe, test } from 'node:test';
import { chromium } from 'playwright-core';
import { CHROMIUM_ARGS, ORIGIN, api, chromiumPath, fillText, startPellora, stopPellora, waitFor } from './harness.mjs';

const texts = (lang) =>
  JSON.parse(readFileSync(new URL(`../../web/i18n/${lang}.json`, import.meta.url), 'utf8'));
const en = texts('en');
const fill = (template, vars) => fillText('en', template, vars);

// The globe is drawn in a 400 by 400 box; the market facing the viewer is at its centre.
const GLOBE_CENTRE = 200;

describe('the Markets view', () => {
  let run;
  let browser;
  let page;
  const requests = [];
  const pageErrors = [];

  const rows = () => page.locator('.market-table tbody tr[data-market]');
  const row = (code) => page.locator(`.market-table tr[data-market="${code}"]`);
  const globe = () => page.locator('svg.globe');
  const centre = async () => (await globe().getAttribute('data-center')).split(',').map(Number);

  /** Waits until the globe has stopped turning and faces [lon, lat]; returns the centres it passed. */
  const turnedTo = async ([lon, lat]) => {
    await waitFor(async () => {
      if ((await globe().getAttribute('data-turning')) !== 'false') return false;
      const [x, y] = await centre();
      return Math.abs(x - lon) < 0.05 && Math.abs(y - lat) < 0.05;
    }, { timeoutMs: 5000, what: `the globe to face ${lon},${lat}` });
    return page.evaluate(() => window.__centres.splice(0));
  };

  before(async () => {
    run = await startPellora();
    browser = await chromium.launch({ executablePath: chromiumPath(), args: CHROMIUM_ARGS });
    const context = await browser.newContext();
    context.setDefaultTimeout(10000);
    page = await context.newPage();
    page.on('request', (r) => requests.push({ method: r.method(), url: r.url() }));
    page.on('pageerror', (e) => pageErrors.push(e.message));
    await page.goto(run.address);
    await page.getByRole('tab', { name: en.tab_markets, exact: true }).click();
    await rows().first().waitFor();
    // Every centre the globe shows, to tell a turn from a jump.
    await page.evaluate(() => {
      window.__centres = [];
      const svg = document.querySelector('svg.globe');
      new MutationObserver(() => window.__centres.push(svg.getAttribute('data-center')))
        .observe(svg, { attributes: true, attributeFilter: ['data-center'] });
    });
  });

  after(async () => {
    await browser?.close();
    await stopPellora(run);
  });

  test('shows all 53 markets with their status, and the rules\' disclaimer from the program', async () => {
    assert.equal(await rows().count(), 53);
    const statuses = await rows().locator('[data-status]').evaluateAll((els) => els.map((e) => e.dataset.status));
    const count = (s) => statuses.filter((x) => x === s).length;
    assert.deepEqual({ go: count('go'), caution: count('caution'), stop: count('stop') }, { go: 3, caution: 15, stop: 35 });
    await page.locator('#markets-summary')
      .getByText(fill(en.markets_summary, { count: 53, go: 3, caution: 15, stop: 35 }), { exact: true }).waitFor();
    assert.equal(await row('DE').locator('[data-status]').textContent(), en.market_status_stop);

    const info = (await api(run, 'GET', '/api/rules-info')).json;
    assert.equal(await page.locator('#rules-disclaimer').textContent(), info.disclaimer);
    assert.equal(await page.locator('#rules-age-warning').count(), info.stale ? 1 : 0);

    // Showing one status leaves only those markets.
    await page.selectOption('#markets-filter', 'go');
    assert.deepEqual((await rows().evaluateAll((els) => els.map((e) => e.dataset.market))).sort(), ['FR', 'GB', 'US']);
    await page.selectOption('#markets-filter', 'all');
    await waitFor(async () => (await rows().count()) === 53, { what: 'all markets again' });
  });

  test('names the countries in the interface language', async () => {
    const names = async () => ({
      DE: await row('DE').locator('th button').textContent(),
      JP: await row('JP').locator('th button').textContent(),
    });
    assert.deepEqual(await names(), { DE: 'Germany', JP: 'Japan' });
    const cases = [
      { lang: 'de', DE: 'Deutschland', JP: 'Japan' },
      { lang: 'ja', DE: 'ドイツ', JP: '日本' },
      { lang: 'pl', DE: 'Niemcy', JP: 'Japonia' },
    ];
    for (const c of cases) {
      await page.selectOption('#quick-lang', c.lang);
      await page.getByRole('tab', { name: texts(c.lang).tab_markets, exact: true }).waitFor();
      await waitFor(async () => (await names()).DE === c.DE, { what: `the ${c.lang} names` });
      assert.deepEqual(await names(), { DE: c.DE, JP: c.JP }, c.lang);
      assert.equal(await rows().count(), 53);
      // The rules exist in Polish and English only: other languages are told so, once.
      const note = page.locator('#markets-rules-language');
      if (c.lang === 'pl') assert.equal(await note.count(), 0, 'no note in Polish');
      else await note.getByText(texts(c.lang).markets_rules_english, { exact: true }).waitFor();
    }
    assert.equal(await page.locator('#markets-rules-language').count(), 0, 'no note after Polish');
    // In Polish the program's own texts follow: its disclaimer is the Polish one.
    const polish = (await api(run, 'GET', '/api/rules-info')).json.disclaimer;
    assert.match(polish, /^Pozycje dla 53 rynkow/);
    await page.locator('#rules-disclaimer').getByText(polish, { exact: true }).waitFor();
    await page.selectOption('#quick-lang', 'en');
    await page.getByRole('tab', { name: en.tab_markets, exact: true }).waitFor();
    await waitFor(async () => (await names()).DE === 'Germany', { what: 'the English names' });
  });

  test('VN alone carries the supervision flag, worded by the page with its date and source', async () => {
    const flagged = await rows().evaluateAll((els) =>
      els.filter((e) => e.querySelector('.flag')).map((e) => e.dataset.market));
    assert.deepEqual(flagged, ['VN']);
    await row('VN').locator('th button').click();
    const detail = page.locator('[data-market-detail="VN"]');
    const flag = detail.locator('[data-supervision="szara"]');
    await flag.getByText(en.supervision_szara, { exact: true }).waitFor();
    assert.ok((await flag.textContent()).includes(fill(en.supervision_checked, { when: '2026-09' })));
    const vn = (await api(run, 'GET', '/api/markets')).json.VN;
    assert.equal(await flag.getByRole('link').getAttribute('href'), vn.nadzor.zrodlo);
    assert.equal(await detail.locator('.market-facts').getByText(vn.law, { exact: true }).count(), 1);

    // A market without a flag shows none.
    await row('PL').locator('th button').click();
    await page.locator('[data-market-detail="PL"]').waitFor();
    assert.equal(await page.locator('[data-market-detail="PL"] [data-supervision]').count(), 0);
  });

  test('the globe turns to the chosen market, which ends up in its centre', async () => {
    const markets = (await api(run, 'GET', '/api/markets')).json;
    await turnedTo(markets.PL.geo);
    for (const code of ['VN', 'US', 'AU']) {
      await row(code).locator('th button').click();
      const passed = await turnedTo(markets[code].geo);
      // A turn shows the globe on its way, not only where it ends.
      assert.ok(new Set(passed).size >= 3, `${code}: the globe jumped (${passed.join(' ')})`);
      const point = globe().locator(`circle[data-code="${code}"]`);
      const [cx, cy] = [Number(await point.getAttribute('cx')), Number(await point.getAttribute('cy'))];
      assert.ok(Math.hypot(cx - GLOBE_CENTRE, cy - GLOBE_CENTRE) < 1, `${code} is drawn at ${cx},${cy}`);
      assert.equal(await point.getAttribute('class').then((c) => c.includes('chosen')), true);
    }
    // Markets on the far side are not drawn through the globe: from Australia, Europe is hidden.
    assert.equal(await globe().locator('circle[data-code="DE"]').count(), 0);

    // A market chosen on the globe itself turns it too.
    const nz = globe().locator('circle[data-code="ID"]');
    await nz.click();
    await page.locator('[data-market-detail="ID"]').waitFor();
    await turnedTo(markets.ID.geo);

    // And by keyboard: a point takes the focus and Enter chooses it.
    const au = globe().locator('circle[data-code="AU"]');
    assert.equal(await au.getAttribute('role'), 'button');
    assert.ok((await au.getAttribute('aria-label')).length > 0, 'the point is named');
    await au.focus();
    assert.equal(await page.evaluate(() => document.activeElement?.getAttribute('data-code')), 'AU');
    await page.keyboard.press('Enter');
    await page.locator('[data-market-detail="AU"]').waitFor();
    await turnedTo(markets.AU.geo);
  });

  test('a market chosen here is given to a list', async () => {
    const made = await api(run, 'POST', '/api/lists', {
      name: 'Azja', market: 'GB', source: 'targi', csv: 'email\ninfo@saigon-trade.vn\n',
    });
    assert.equal(made.status, 200, made.text);
    await row('VN').locator('th button').click();
    await page.locator('#market-assign-list').getByRole('option', { name: 'Azja' }).waitFor({ state: 'attached' });
    await page.click('#market-assign');
    await page.locator('#market-assign-result')
      .getByText(fill(en.market_assigned, { list: 'Azja', market: 'Vietnam' }), { exact: true }).waitFor();
    assert.equal((await api(run, 'GET', '/api/state')).json.lists[0].market, 'VN');
  });

  test('the page made no request outside the program and raised no script error', () => {
    const foreign = requests.filter((r) => !r.url.startsWith(`${ORIGIN}/`) && !r.url.startsWith('data:'));
    assert.deepEqual(foreign, []);
    assert.deepEqual(pageErrors, []);
  });
});
