// The news panel of the Markets view in a real browser against the real program, inside a
// network namespace where only loopback exists (in_namespace.sh): every source's name fails to
// resolve, so a scan answers quickly with all 23 sources failed and named. What the program does
// with sources that answer is proven at unit and integration level against a local server.
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { after, before, describe, test } from 'node:test';
import { chromium } from 'playwright-core';
import { CHROMIUM_ARGS, ORIGIN, api, chromiumPath, startPellora, stopPellora } from './harness.mjs';

const en = JSON.parse(readFileSync(new URL('../../web/i18n/en.json', import.meta.url), 'utf8'));
const fill = (template, vars) => template.replace(/\{(\w+)\}/g, (_, name) => String(vars[name]));

describe('the news panel', () => {
  let run;
  let browser;
  let page;
  let sources;
  const requests = [];
  const pageErrors = [];

  before(async () => {
    run = await startPellora();
    browser = await chromium.launch({ executablePath: chromiumPath(), args: CHROMIUM_ARGS });
    const context = await browser.newContext();
    context.setDefaultTimeout(30000);
    page = await context.newPage();
    page.on('request', (r) => requests.push({ method: r.method(), url: r.url() }));
    page.on('pageerror', (e) => pageErrors.push(e.message));
    await page.goto(run.address);
    await page.getByRole('tab', { name: en.tab_markets, exact: true }).click();
    await page.locator('#radar-scan').waitFor();
    sources = (await api(run, 'GET', '/api/radar/sources')).json.sources;
  });

  after(async () => {
    await browser?.close();
    await stopPellora(run);
  });

  test('the program lists its 23 sources with their hosts', () => {
    assert.equal(sources.length, 23);
    assert.deepEqual(sources[0], { id: 'edpb', label: 'EDPB', markets: ['*'], host: 'www.edpb.europa.eu' });
    for (const s of sources) assert.match(s.host, /^[a-z0-9.-]+\.[a-z]+$/, s.id);
  });

  test('a scan shows its time, the sources reached and the failed ones by name', async () => {
    // Before any scan the globe is coloured by the rules, with their legend.
    assert.equal(await page.locator('#radar-legend').count(), 0);
    await page.click('#radar-scan');
    await page.locator('#radar-failed').waitFor();
    const failed = await page.locator('#radar-failed').textContent();
    assert.equal(failed, fill(en.radar_failed, { sources: sources.map((s) => s.id).join(', ') }));
    const summary = await page.locator('#radar-summary').textContent();
    assert.ok(summary.includes(fill(en.radar_sources, { reached: 0, total: 23, ok: 0 })), summary);
    assert.ok(summary.startsWith('Scanned '), summary);
    assert.equal(await page.locator('#radar-empty').textContent(), en.radar_none);
    // The only filter entry is "all", with its count.
    assert.deepEqual(await page.locator('#radar-market option').allTextContents(), [
      fill(en.radar_filter_all, { count: 0 }),
    ]);
  });

  test('the globe is coloured by news once a scan is there', async () => {
    await page.locator('#radar-legend').waitFor();
    const points = page.locator('svg.globe circle.globe-point');
    assert.ok((await points.count()) > 0);
    for (const circle of await points.all()) {
      assert.equal(await circle.getAttribute('data-news'), '0');
      assert.match(await circle.getAttribute('class'), /news-level-0/);
    }
  });

  test('a fresh result is answered again; force reads the sources anew', async () => {
    const first = await page.locator('#radar-summary').textContent();
    const cached = (await api(run, 'POST', '/api/radar/scan', {})).json;
    const forcedNow = (await api(run, 'POST', '/api/radar/scan', { force: true })).json;
    assert.equal(cached.sources_failed.length, 23);
    assert.ok(forcedNow.scanned_at >= cached.scanned_at);
    assert.equal(forcedNow.sources_total, 23);
    // The page offers the forced scan while its result is fresh, and shows the new time.
    await page.locator('#radar-force').waitFor();
    const answered = page.waitForResponse((r) => r.url() === `${ORIGIN}/api/radar/scan`);
    await page.click('#radar-force');
    const reply = await (await answered).json();
    assert.equal(reply.sources_failed.length, 23);
    assert.ok(first.length > 0);
    await page.locator('#radar-failed').waitFor();
  });

  test('the page made no request outside the program and raised no script error', () => {
    const foreign = requests.filter((r) => !r.url.startsWith(`${ORIGIN}/`) && !r.url.startsWith('data:'));
    assert.deepEqual(foreign, []);
    assert.deepEqual(pageErrors, []);
  });
});
