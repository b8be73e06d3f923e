// Checking the addresses of a list from the Lists view, in a real browser against the real
// program: a long check followed live and stopped, a second start refused, a short check run to
// its end with its counters and the meaning of each verdict, the re-check option, and removing
// the invalid addresses. The steps share one program and one browser and run in order.
//
// Most addresses here are judged without any network (form, placeholder and technical
// addresses, disposable mailboxes), so their verdicts are fixed. One address needs its domain
// looked up; this machine has no Internet, so the system resolver either cannot be asked
// ("could not be checked") or answers that the name does not exist ("invalid"). The test reads
// which of the two happened from the database and expects the counts that follow from it; it
// never accepts a "valid" verdict, which nothing here could honestly produce.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { after, before, describe, test } from 'node:test';
import { chromium } from 'playwright-core';
import { CHROMIUM_ARGS, ORIGIN, api, chromiumPath, fillText, startPellora, stopPellora, waitFor } from './harness.mjs';

const en = JSON.parse(readFileSync(new URL('../../web/i18n/en.json', import.meta.url), 'utf8'));
const pl = JSON.parse(readFileSync(new URL('../../web/i18n/pl.json', import.meta.url), 'utf8'));
const number = new Intl.NumberFormat('en').format;
/** An interface text with its {placeholders} filled, numbers written as the page writes them. */
const text = (key, vars = {}) => fillText('en', en[key], vars);

// Each address stands for one rule that needs no network; the last one needs a DNS answer.
const SMALL = [
  ['jan..nowak@gamma-okna.pl', 'bad'], // two dots in a row
  ['noreply@gamma-okna.pl', 'bad'], // technical mailbox
  ['biuro@example.com', 'bad'], // placeholder domain of templates
  ['kontakt@sklep.local', 'bad'], // reserved name inside the domain
  ['oferta@mailinator.com', 'risky'], // disposable mailbox
  ['zamowienia@yopmail.com', 'risky'],
  ['biuro@alfa-meble.pl', null], // needs the resolver
];
const DNS_ADDRESS = 'biuro@alfa-meble.pl';
const SMALL_CSV = 'email;firma\n' + SMALL.map(([email], i) => `${email};Firma ${i + 1}\n`).join('');

// Long enough that a check is still going while the page follows it and the user stops it:
// every address is judged offline, half of them risky (disposable) and half invalid.
const BIG_COUNT = 400000;
const bigCsv = () => {
  const rows = ['email'];
  for (let i = 0; i < BIG_COUNT; i += 1) {
    rows.push(i % 2 === 0 ? `klient${i}@mailinator.com` : `klient${i}@example.com`);
  }
  return `${rows.join('\n')}\n`;
};

describe('checking the addresses of a list', () => {
  let run;
  let browser;
  let page;
  let small;
  let big;
  let dnsBad; // 1 when the resolver said the looked-up domain does not exist, else 0
  const requests = [];
  const pageErrors = [];

  const state = async () => (await api(run, 'GET', '/api/state')).json;
  const progressOf = async () => (await api(run, 'GET', '/api/verify/state')).json;
  const tab = (name) => page.getByRole('tab', { name, exact: true });
  const card = (id) => page.locator(`article[data-list-id="${id}"]`);
  const stat = (id, key) => card(id).locator(`.counters [data-stat="${key}"] dd`);
  const sel = (id, key) => `#list-${id}-${key}`;
  const bar = (id) =>
    page.$eval(sel(id, 'verify-bar'), (el) => ({ value: el.value, max: el.max, position: el.position }));
  const shownCounts = async (id) => {
    const shown = {};
    for (const verdict of ['ok', 'risky', 'bad', 'unchecked']) {
      shown[verdict] = await page
        .locator(`${sel(id, 'verify-progress')} [data-verdict="${verdict}"] dd`)
        .textContent();
    }
    return shown;
  };
  const asShown = (counts) =>
    Object.fromEntries(['ok', 'risky', 'bad', 'unchecked'].map((k) => [k, number(counts[k] ?? 0)]));
  const sql = (statement) =>
    execFileSync('sqlite3', ['-bail', '-cmd', '.timeout 5000', join(run.dir, 'pellora.db'), statement], {
      encoding: 'utf8',
    }).trim();
  /** The start the page posts, once the program has answered it (so the check is claimed). */
  const startAnswered = async (response) => {
    const r = await response;
    return { body: JSON.parse(r.request().postData()), status: r.status() };
  };
  const nextStart = () =>
    page.waitForResponse((r) => r.url() === `${ORIGIN}/api/verify/start` && r.request().method() === 'POST');
  const idle = () => waitFor(async () => !(await progressOf()).running, { timeoutMs: 60000, what: 'the check to end' });

  before(async () => {
    run = await startPellora();
    const made = await api(run, 'POST', '/api/lists', {
      name: 'Hurtownie', market: 'PL', source: 'Katalog targów 2026', csv: SMALL_CSV,
    });
    assert.equal(made.json?.added, SMALL.length, made.text);
    small = made.json.id;
    const many = await api(run, 'POST', '/api/lists', {
      name: 'Duża lista', market: 'PL', source: 'Katalog targów 2026', csv: bigCsv(),
    });
    assert.equal(many.json?.added, BIG_COUNT, many.text);
    big = many.json.id;

    browser = await chromium.launch({ executablePath: chromiumPath(), args: CHROMIUM_ARGS });
    const context = await browser.newContext();
    context.setDefaultTimeout(15000);
    page = await context.newPage();
    page.on('request', (r) => requests.push({ method: r.method(), url: r.url(), at: Date.now() }));
    page.on('pageerror', (e) => pageErrors.push(e.message));
    await page.goto(run.address);
    await tab(en.tab_lists).click();
    await card(big).waitFor();
    await card(small).waitFor();
  });

  after(async () => {
    await browser?.close();
    await stopPellora(run);
  });

  test('a long check is followed live, a second start is refused plainly, and stop is sent', async () => {
    const started = nextStart();
    await page.click(sel(big, 'verify'));
    assert.deepEqual(await startAnswered(started), { body: { list_id: big, all: false }, status: 200 });

    // The bar moves while the check goes: two different readings, both short of the end.
    const first = await waitFor(async () => {
      const b = await bar(big);
      return b.max === BIG_COUNT && b.value > 0 && b.value < BIG_COUNT && b;
    }, { timeoutMs: 15000, intervalMs: 50, what: 'the bar part-way' });
    // The line is read before the bar in the same poll, so that a bar still short of the end
    // proves the line was read while the check ran.
    const line = await waitFor(async () => {
      const text = await page.locator(sel(big, 'verify-line')).textContent();
      const b = await bar(big);
      return b.value > first.value && b.value < BIG_COUNT && text;
    }, { timeoutMs: 15000, intervalMs: 50, what: 'the bar to move on' });
    assert.match(line, new RegExp(`^Checking: [\\d,]+ of ${number(BIG_COUNT)} addresses done\\.$`));

    // The other list says which list is being checked, and a start there is refused in the
    // program's own words, without disturbing the running check.
    await card(small).getByText(text('verify_running_other', { name: 'Duża lista' }), { exact: true }).waitFor();
    await page.click(sel(small, 'verify'));
    await page.locator(`${sel(small, 'verify-result')}[role="alert"]`)
      .getByText('Verification is already running. Wait or stop the current one.', { exact: true })
      .waitFor();
    assert.equal((await progressOf()).list_id, big);

    // Stopping lets the addresses already judged be written, so the check may still take a
    // moment; the page says so and then shows where the program ended.
    const stopped = page.waitForResponse((r) => r.url() === `${ORIGIN}/api/verify/stop`);
    await page.click(sel(big, 'verify-stop'));
    assert.equal((await stopped).status(), 200);
    await page.locator(`${sel(big, 'verify-progress')}[data-running="false"]`).waitFor({ timeout: 60000 });
    const end = await progressOf();
    assert.equal(end.running, false);
    assert.equal(end.total, BIG_COUNT);
    const expectedLine = end.done < end.total
      ? text('verify_stopped', { done: end.done, total: end.total })
      : text('verify_finished', { total: end.total });
    await page.locator(sel(big, 'verify-line')).getByText(expectedLine, { exact: true }).waitFor();
    assert.deepEqual(await bar(big), { value: end.done, max: end.total, position: end.done / end.total });
    assert.deepEqual(await shownCounts(big), asShown(end.counts));
    assert.equal(end.counts.risky + end.counts.bad, end.done, 'every verdict here is offline');
    assert.equal(await page.locator(sel(big, 'verify-stop')).count(), 0, 'the stop button goes with the check');

    // The list's counters take the verdicts written; whatever was not reached stays unchecked.
    await waitFor(async () => (await stat(big, 'v_none').textContent()) === number(BIG_COUNT - end.done),
      { what: 'the counters after the check' });
    const stats = (await state()).lists.find((l) => l.id === big).stats;
    assert.deepEqual(
      { risky: stats.v_risky, bad: stats.v_bad, none: stats.v_none },
      { risky: end.counts.risky, bad: end.counts.bad, none: BIG_COUNT - end.done },
    );
    assert.equal(await stat(big, 'v_risky').textContent(), number(stats.v_risky));
    assert.equal(await stat(big, 'v_bad').textContent(), number(stats.v_bad));
  });

  test('a short check reaches the end and the counters show its verdicts', async () => {
    await page.click(sel(small, 'verify'));
    await page.locator(sel(small, 'verify-line'))
      .getByText(text('verify_finished', { total: SMALL.length }), { exact: true })
      .waitFor({ timeout: 60000 });
    assert.deepEqual(await bar(small), { value: SMALL.length, max: SMALL.length, position: 1 });

    const [verdict, reason] = sql(`SELECT verify_state || '|' || verify_reason FROM contacts WHERE email = '${DNS_ADDRESS}'`).split('|');
    assert.ok(
      (verdict === 'unchecked' && reason === 'dns_unreachable') || (verdict === 'bad' && reason === 'dead_domain'),
      `an address whose domain needs DNS ends unchecked or, when the resolver denies the name, invalid: ${verdict} ${reason}`,
    );
    dnsBad = verdict === 'bad' ? 1 : 0;
    const fixed = (v) => SMALL.filter(([, s]) => s === v).length;
    const expected = { ok: 0, risky: fixed('risky'), bad: fixed('bad') + dnsBad, unchecked: 1 - dnsBad };
    assert.deepEqual(await shownCounts(small), asShown(expected));

    await waitFor(async () => (await stat(small, 'v_none').textContent()) === '0', { what: 'the counters' });
    const shown = {};
    for (const key of ['total', 'v_ok', 'v_risky', 'v_bad', 'v_unchecked', 'v_none']) {
      shown[key] = await stat(small, key).textContent();
    }
    assert.deepEqual(shown, {
      total: String(SMALL.length),
      v_ok: '0',
      v_risky: String(expected.risky),
      v_bad: String(expected.bad),
      v_unchecked: String(expected.unchecked),
      v_none: '0',
    });
  });

  test('the meaning of every verdict is explained by the program\'s own reasons, in its language', async () => {
    const reasons = (await api(run, 'GET', '/api/verify/reasons')).json.reasons;
    await card(small).locator('details.verify-explained summary').click();
    const box = page.locator(sel(small, 'verify-reasons'));
    const cases = [
      ['bad', 'junk_placeholder', 'placeholder domain from a website template'],
      ['bad', 'syn_dots', 'double dot, or a dot at the edge'],
      ['bad', 'dead_domain', 'domain does not exist'],
      ['risky', 'disposable', 'disposable mailbox'],
      ['ok', 'ok_domain', 'domain exists'],
      ['unchecked', 'dns_unreachable', 'could not check the domain'],
    ];
    for (const [verdict, key, words] of cases) {
      await box.locator(`[data-verdict="${verdict}"] li[data-reason="${key}"]`).getByText(words, { exact: true }).waitFor();
    }
    // Every reason the program knows is shown under its verdict; none is left ungrouped.
    assert.equal(await box.locator('li[data-reason]').count(), Object.keys(reasons).length);
    assert.equal(await box.locator('[data-verdict="other"]').count(), 0);

    await page.selectOption('#quick-lang', 'pl');
    await box.locator('li[data-reason="disposable"]').getByText('poczta jednorazowa', { exact: true }).waitFor();
    await card(small).locator('.list-verify h3').getByText(pl.verify_title, { exact: true }).waitFor();
    await page.selectOption('#quick-lang', 'en');
    await box.locator('li[data-reason="disposable"]').getByText('disposable mailbox', { exact: true }).waitFor();
  });

  test('without the re-check option only what is still unchecked is taken; with it, every address', async () => {
    let started = nextStart();
    await page.click(sel(small, 'verify'));
    assert.deepEqual(await startAnswered(started), { body: { list_id: small, all: false }, status: 200 });
    await idle();
    const again = await progressOf();
    assert.equal(again.total, 1 - dnsBad, 'only the address that could not be checked');
    await page.locator(sel(small, 'verify-line'))
      .getByText(again.total === 0 ? en.verify_nothing_to_do : text('verify_finished', { total: 1 }), { exact: true })
      .waitFor();

    await page.check(sel(small, 'verify-all'));
    started = nextStart();
    await page.click(sel(small, 'verify'));
    assert.deepEqual(await startAnswered(started), { body: { list_id: small, all: true }, status: 200 });
    await idle();
    assert.equal((await progressOf()).total, SMALL.length);
    await page.locator(sel(small, 'verify-line'))
      .getByText(text('verify_finished', { total: SMALL.length }), { exact: true })
      .waitFor();
  });

  test('removing the invalid addresses asks first, reports the count, and keeps risky and unchecked ones', async () => {
    const bad = SMALL.filter(([, s]) => s === 'bad').length + dnsBad;
    await page.click(sel(small, 'drop-bad'));
    await card(small).getByText(text('verify_drop_question', { count: bad, name: 'Hurtownie' }), { exact: true }).waitFor();
    assert.equal((await state()).lists.find((l) => l.id === small).stats.total, SMALL.length,
      'nothing is removed before the confirmation');

    const posted = page.waitForRequest((r) => r.url() === `${ORIGIN}/api/verify/drop-bad`);
    await page.click(sel(small, 'drop-bad-confirm'));
    assert.deepEqual(JSON.parse((await posted).postData()), { list_id: small });
    await page.locator(sel(small, 'drop-bad-result'))
      .getByText(text('verify_drop_result', { count: bad }), { exact: true })
      .waitFor();
    await waitFor(async () => (await stat(small, 'total').textContent()) === String(SMALL.length - bad),
      { what: 'the counters after the removal' });
    assert.equal(await stat(small, 'v_bad').textContent(), '0');
    assert.equal(await page.isDisabled(sel(small, 'drop-bad')), true, 'nothing invalid is left to remove');

    const left = sql(`SELECT email FROM contacts WHERE list_id = ${small} ORDER BY id`).split('\n');
    const kept = SMALL.filter(([email, s]) => s === 'risky' || (email === DNS_ADDRESS && !dnsBad)).map(([e]) => e);
    assert.deepEqual(left, kept);
    assert.equal((await state()).lists.find((l) => l.id === big).stats.total, BIG_COUNT, 'the other list is untouched');
  });

  test('the page asks for the progress only while a check runs, and only of the program', async () => {
    const since = Date.now();
    await new Promise((r) => setTimeout(r, 3000));
    const polls = requests.filter((r) => r.at >= since && r.url === `${ORIGIN}/api/verify/state`);
    assert.deepEqual(polls, [], 'no progress requests while no check runs');

    const foreign = requests.filter((r) => !r.url.startsWith(`${ORIGIN}/`) && !r.url.startsWith('data:'));
    assert.deepEqual(foreign, []);
    assert.deepEqual(pageErrors, []);
  });
});
