// The news panel of the Markets view in a real browser against the real program, its sources
// played by a local HTTPS stand-in. Runs only through in_namespace.sh: inside the namespace the
// sources' real host names resolve to an address of loopback that the address guard counts as
// public, and the stand-in's test CA is trusted, so the shipped program reads its own source table
// unchanged. Four sources answer (a feed of each kind, a news page, a redirect within the list);
// one redirects out of the list, one fails with 500, the rest are not found.
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import https from 'node:https';
import { after, before, describe, test } from 'node:test';
import { chromium } from 'playwright-core';
import { CHROMIUM_ARGS, ORIGIN, api, chromiumPath, fillText, startPellora, stopPellora } from './harness.mjs';

const en = JSON.parse(readFileSync(new URL('../../web/i18n/en.json', import.meta.url), 'utf8'));
const fill = (template, vars) => fillText('en', template, vars);

const DAY = 86400000;
const ago = (days) => new Date(Date.now() - days * DAY);
const ymd = (d) => d.toISOString().slice(0, 10).replaceAll('-', '/');

const EDPB_FEED = () => `<?xml version="1.0" encoding="utf-8"?>
<rss version="2.0"><channel><title>EDPB</title>
<item><title>Mexico fines a retailer</title><link>https://www.edpb.europa.eu/news/mexico</link>
  <pubDate>${ago(2).toUTCString()}</pubDate></item>
<item><title>UK regulator fines firm</title><link>https://www.edpb.europa.eu/news/uk</link>
  <pubDate>${ago(3).toUTCString()}</pubDate></item>
<item><title>Statement from long ago</title><link>https://www.edpb.europa.eu/news/old</link>
  <pubDate>${ago(301).toUTCString()}</pubDate></item>
<item><title>Undated note</title><link>https://www.edpb.europa.eu/news/undated</link></item>
</channel></rss>`;

const NOYB_FEED = () => `<?xml version="1.0" encoding="utf-8"?>
<feed xmlns="http://www.w3.org/2005/Atom"><title>noyb</title>
<entry><title>Complaint against a company in Spain</title>
  <link rel="alternate" href="https://noyb.eu/en/first-link"/>
  <link rel="self" href="https://noyb.eu/en/complaint-spain"/>
  <updated>${ago(1).toISOString()}</updated></entry>
<entry><title>Mexico fines a retailer, as reported</title>
  <link href="https://www.edpb.europa.eu/news/mexico"/><updated>${ago(1.5).toISOString()}</updated></entry>
<entry><title>A note with a script address</title><link href="javascript:alert(1)"/>
  <updated>${ago(6).toISOString()}</updated></entry>
</feed>`;

const ICO_PAGE = () => `<!doctype html><html><body>
<nav><a href="/newsletter">Sign up to our newsletter today please</a></nav>
<a href="/about-the-ico/media-centre/news-and-blogs/${ymd(ago(4))}/fine">Firm fined for nuisance calls</a>
<a href="/about-the-ico/media-centre/news-and-blogs/short">Too short a text</a>
<a href="https://elsewhere.example/news/2026/01/01/x">An article on a site outside the list</a>
</body></html>`;

const CNIL_FEED = () => `<?xml version="1.0"?>
<rdf:RDF xmlns:rdf="http://www.w3.org/1999/02/22-rdf-syntax-ns#" xmlns="http://purl.org/rss/1.0/"
 xmlns:dc="http://purl.org/dc/elements/1.1/">
<item rdf:about="https://cnil.fr/fr/sanction"><title>Sanction against a French firm</title>
  <link>https://cnil.fr/fr/sanction</link><dc:date>${ago(5).toISOString()}</dc:date></item>
</rdf:RDF>`;

function reply(host, path) {
  const key = `${host}${path}`;
  const page = (type, body) => ({ status: 200, headers: { 'Content-Type': type }, body });
  const moved = (code, to) => ({ status: code, headers: { Location: to }, body: 'moved' });
  switch (key) {
    case 'www.edpb.europa.eu/feed/news_en': return page('application/rss+xml; charset=utf-8', EDPB_FEED());
    case 'noyb.eu/en/rss.xml': return page('application/atom+xml', NOYB_FEED());
    case 'ico.org.uk/about-the-ico/media-centre/news-and-blogs/': return page('text/html; charset=utf-8', ICO_PAGE());
    case 'www.cnil.fr/fr/rss.xml': return moved(301, 'https://cnil.fr/fr/rss.xml');
    case 'cnil.fr/fr/rss.xml': return page('application/rdf+xml', CNIL_FEED());
    case 'autoriteitpersoonsgegevens.nl/rss': return moved(302, 'https://elsewhere.example/rss');
    case 'elsewhere.example/rss': return page('application/rss+xml', EDPB_FEED());
    case 'www.dsb.gv.at/aktuelles/aktuelles': return { status: 500, headers: {}, body: 'broken' };
    default: return { status: 404, headers: { 'Content-Type': 'text/plain' }, body: 'not here' };
  }
}

describe('the news panel', () => {
  let run;
  let browser;
  let page;
  let server;
  let sources;
  const served = [];
  const requests = [];
  const pageErrors = [];

  before(async () => {
    for (const name of ['PELLORA_STANDIN_CERT', 'PELLORA_STANDIN_KEY', 'PELLORA_NS_ADDRESS'])
      assert.ok(process.env[name], `${name} is not set: run this test through in_namespace.sh`);
    server = https.createServer(
      { cert: readFileSync(process.env.PELLORA_STANDIN_CERT), key: readFileSync(process.env.PELLORA_STANDIN_KEY) },
      (req, res) => {
        const host = (req.headers.host ?? '').replace(/:443$/, '');
        served.push({ host, path: req.url, headers: req.headers });
        const r = reply(host, req.url);
        res.writeHead(r.status, r.headers);
        res.end(r.body);
      },
    );
    await new Promise((resolve, reject) => {
      server.once('error', reject);
      server.listen(443, process.env.PELLORA_NS_ADDRESS, resolve);
    });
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
    await new Promise((resolve) => (server ? server.close(resolve) : resolve()));
  });

  test('every source host is one the namespace serves', () => {
    assert.equal(sources.length, 23);
    const names = new Set((process.env.PELLORA_NS_HOSTS ?? '').split(/\s+/));
    assert.deepEqual(sources.filter((s) => !names.has(s.host)).map((s) => s.host), []);
  });

  test('a scan shows its time, the sources reached and the failed ones by name', async () => {
    assert.equal(await page.locator('#radar-legend').count(), 0);
    await page.click('#radar-scan');
    await page.locator('#radar-items').waitFor();
    const answered = ['edpb', 'noyb', 'ico_gb', 'cnil_fr'];
    const failed = sources.map((s) => s.id).filter((id) => !answered.includes(id));
    assert.equal(await page.locator('#radar-failed').textContent(),
      fill(en.radar_failed, { sources: failed.join(', ') }));
    const summary = await page.locator('#radar-summary').textContent();
    assert.ok(summary.includes(fill(en.radar_sources, { reached: 4, total: 23, ok: 4 })), summary);
    // The redirect out of the list was never followed.
    assert.deepEqual(served.filter((r) => r.host === 'elsewhere.example'), []);
    const edpb = served.find((r) => r.host === 'www.edpb.europa.eu');
    assert.equal(edpb.headers['user-agent'], 'Mozilla/5.0 (compatible; Pellora-Radar/1.0)');
  });

  test('entries come newest first with source, date and markets; only web links are links', async () => {
    const items = page.locator('#radar-items li');
    const titles = await items.evaluateAll((lis) => lis.map((li) => li.firstElementChild.textContent));
    assert.deepEqual(titles, [
      'Complaint against a company in Spain',
      'Mexico fines a retailer',
      'UK regulator fines firm',
      'Firm fined for nuisance calls',
      'Sanction against a French firm',
      'A note with a script address',
      'Undated note',
    ]);
    const mexico = items.nth(1);
    assert.equal(await mexico.getAttribute('data-markets'), 'GB MX');
    assert.equal(await mexico.getAttribute('data-source'), 'edpb');
    const link = mexico.locator('a');
    assert.equal(await link.getAttribute('href'), 'https://www.edpb.europa.eu/news/mexico');
    assert.equal(await link.getAttribute('target'), '_blank');
    assert.equal(await link.getAttribute('rel'), 'noopener noreferrer');
    assert.ok((await mexico.textContent()).includes('EDPB · '));
    assert.equal(await items.nth(0).locator('a').getAttribute('href'), 'https://noyb.eu/en/complaint-spain');
    assert.equal(await items.nth(5).locator('a').count(), 0);
    assert.ok((await items.nth(6).textContent()).includes(en.radar_undated));
    assert.equal(await items.nth(6).locator('time').count(), 0);
    assert.equal(await items.nth(1).locator('time').count(), 1);
  });

  test('the filter by market shows only that market\'s entries', async () => {
    const values = await page.locator('#radar-market option').evaluateAll((os) => os.map((o) => o.value));
    assert.deepEqual([...values].sort(), ['', 'ES', 'FR', 'GB', 'MX']);
    await page.selectOption('#radar-market', 'GB');
    const items = page.locator('#radar-items li');
    const titles = await items.evaluateAll((lis) => lis.map((li) => li.firstElementChild.textContent));
    assert.deepEqual(titles, ['Mexico fines a retailer', 'UK regulator fines firm', 'Firm fined for nuisance calls']);
    await page.selectOption('#radar-market', '');
    assert.equal(await items.count(), 7);
  });

  test('the globe colours the markets by how much news concerns them', async () => {
    await page.locator('#radar-legend').waitFor();
    const point = (code) => page.locator(`svg.globe circle[data-code="${code}"]`);
    // Europe faces the viewer: the United Kingdom, France and Spain are drawn, Mexico is not.
    assert.equal(await point('GB').getAttribute('data-news'), '3');
    assert.match(await point('GB').getAttribute('class'), /news-level-4/);
    assert.match(await point('FR').getAttribute('class'), /news-level-2/);
    assert.match(await point('DE').getAttribute('class'), /news-level-0/);
    assert.equal(await point('DE').getAttribute('data-news'), '0');
  });

  test('a fresh result is answered again; force reads the sources anew', async () => {
    const before = served.length;
    const cached = (await api(run, 'POST', '/api/radar/scan', {})).json;
    assert.equal(served.length, before);
    await page.locator('#radar-force').waitFor();
    const answered = page.waitForResponse((r) => r.url() === `${ORIGIN}/api/radar/scan`);
    await page.click('#radar-force');
    const reply = await (await answered).json();
    assert.ok(served.length > before);
    assert.ok(reply.scanned_at >= cached.scanned_at);
    assert.equal(reply.items.length, 7);
  });

  test('the page made no request outside the program and raised no script error', () => {
    const foreign = requests.filter((r) => !r.url.startsWith(`${ORIGIN}/`) && !r.url.startsWith('data:'));
    assert.deepEqual(foreign, []);
    assert.deepEqual(pageErrors, []);
  });
});
