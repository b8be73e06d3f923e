// The contacts table of a list in a real browser against the real program: paging forward and to
// the end, filtering by verdict and status, searching, and deleting or unsubscribing one contact.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { after, before, describe, test } from 'node:test';
import { chromium } from 'playwright-core';
import { CHROMIUM_ARGS, api, apiOk, chromiumPath, startPellora, stopPellora } from './harness.mjs';

const en = JSON.parse(readFileSync(new URL('../../web/i18n/en.json', import.meta.url), 'utf8'));

// 250 contacts: k000..k249; every tenth is judged invalid, and the company of k123 is unique.
const ROWS = 250;
const addr = (i) => `k${String(i).padStart(3, '0')}@firma${i % 7}.pl`;
const CSV =
  'email;firma\n' +
  Array.from({ length: ROWS }, (_, i) => `${addr(i)};${i === 123 ? 'Żółta Łódka' : `Firma ${i}`}`).join('\n');

describe('the contacts table of a list', () => {
  let run;
  let browser;
  let page;
  let listId;
  let otherId;
  const pageErrors = [];
  const sql = (statements) =>
    execFileSync('sqlite3', ['-bail', '-cmd', '.timeout 5000', join(run.dir, 'pellora.db'), statements]).toString();
  const table = () => page.locator(`#list-${listId}-contacts-table`);
  const shownEmails = async () => table().locator('tbody tr td:nth-child(3)').allTextContents();
  const control = (key) => page.locator(`#list-${listId}-contacts-${key}`);

  before(async () => {
    run = await startPellora();
    listId = (await apiOk(run, 'POST', '/api/lists', { name: 'Duża', market: 'PL', source: 'Targi', csv: CSV })).id;
    // The same address in another list: an unsubscribe must reach it too.
    otherId = (await apiOk(run, 'POST', '/api/lists', { name: 'Mała', market: 'PL', source: 'Targi', csv: `email\n${addr(5)}\n` })).id;
    sql(
      `UPDATE contacts SET verify_state = 'bad', verify_reason = 'no_domain' WHERE list_id = ${listId} AND CAST(substr(email, 2, 3) AS INTEGER) % 10 = 0;`,
    );
    browser = await chromium.launch({ executablePath: chromiumPath(), args: CHROMIUM_ARGS });
    const context = await browser.newContext();
    context.setDefaultTimeout(10000);
    page = await context.newPage();
    page.on('pageerror', (e) => pageErrors.push(e.message));
    await page.goto(run.address);
    await page.getByRole('tab', { name: en.tab_lists, exact: true }).click();
    await page.locator(`#list-${listId}-contacts summary`).click();
    await table().waitFor();
  });

  after(async () => {
    await browser?.close();
    await stopPellora(run);
  });

  test('pages forward and to the last page by key', async () => {
    await page.waitForFunction((sel) => document.querySelectorAll(`${sel} tbody tr`).length === 100, `#list-${listId}-contacts-table`);
    let emails = await shownEmails();
    assert.equal(emails[0], addr(0));
    assert.equal(emails[99], addr(99));
    assert.ok(await control('prev').isDisabled(), 'nothing before the first page');
    await control('next').click();
    await table().locator('tbody tr td:nth-child(3)').first().filter({ hasText: addr(100) }).waitFor();
    await control('last').click();
    await table().locator('tbody tr td:nth-child(3)').last().filter({ hasText: addr(249) }).waitFor();
    emails = await shownEmails();
    assert.equal(emails.length, 100);
    assert.equal(emails[0], addr(150));
    assert.ok(await control('next').isDisabled(), 'nothing after the last page');
    await control('prev').click();
    await table().locator('tbody tr td:nth-child(3)').first().filter({ hasText: addr(50) }).waitFor();
  });

  test('filters by verdict and searches by company regardless of case', async () => {
    await control('verdict').selectOption('bad');
    await page.waitForFunction((sel) => document.querySelectorAll(`${sel} tbody tr`).length === 25, `#list-${listId}-contacts-table`);
    const emails = await shownEmails();
    assert.deepEqual(emails, Array.from({ length: 25 }, (_, i) => addr(i * 10)));
    const verdicts = await table().locator('tbody tr td:nth-child(6)').allTextContents();
    assert.ok(verdicts.every((v) => v.startsWith(en.stat_v_bad)), verdicts[0]);
    await control('verdict').selectOption('');
    await control('search').fill('żółta ŁÓDKA');
    await page.waitForFunction((sel) => document.querySelectorAll(`${sel} tbody tr`).length === 1, `#list-${listId}-contacts-table`);
    assert.deepEqual(await shownEmails(), [addr(123)]);
    await control('search').fill('nowhere at all');
    await control('empty').waitFor();
    await control('search').fill('');
    await page.waitForFunction((sel) => document.querySelectorAll(`${sel} tbody tr`).length === 100, `#list-${listId}-contacts-table`);
  });

  test('a file written in windows-1250 is read as the user chooses, after a preview', async () => {
    // The bytes a spreadsheet program writes for Polish letters in the Central European code
    // page: not UTF-8, so the page must not guess.
    const CP1250 = { 'Ż': 0xaf, 'ó': 0xf3, 'ł': 0xb3, 'Ł': 0xa3, 'ź': 0x9f };
    const encode = (s) => Buffer.from([...s].map((c) => CP1250[c] ?? c.charCodeAt(0)));
    const bytes = encode('email;firma;miasto\r\nbiuro@zolw.pl;Żółw Sp. z o.o.;Łódź\r\n');
    await page.setInputFiles('#import-file', { name: 'zolw.csv', mimeType: 'text/csv', buffer: bytes });
    await page.locator('#import-encoding').waitFor();
    await page.fill('#import-name', 'Żółw');
    await page.fill('#import-source', 'Targi');
    await page.click('#import-submit');
    await page.locator('#import-result').getByText(en.import_choose_encoding, { exact: true }).waitFor();
    await page.check('#import-encoding-windows-1252');
    await page.locator('#import-encoding-preview').getByText('¯ó³w', { exact: false }).waitFor();
    await page.check('#import-encoding-windows-1250');
    await page.locator('#import-encoding-preview').getByText('Żółw Sp. z o.o.;Łódź', { exact: false }).waitFor();
    const posted = page.waitForRequest((r) => r.url().endsWith('/api/lists') && r.method() === 'POST');
    await page.click('#import-submit');
    assert.ok(JSON.parse((await posted).postData()).csv.includes('Żółw Sp. z o.o.;Łódź'));
    await page.locator('#import-result[role="status"], #import-result').getByText('Żółw', { exact: false }).waitFor();
    const lists = (await api(run, 'GET', '/api/state')).json.lists;
    const id = lists.find((l) => l.name === 'Żółw').id;
    const picked = (await api(run, 'GET', `/api/lists/${id}/contacts`)).json.contacts;
    assert.deepEqual(picked.map((c) => [c.company, c.city]), [['Żółw Sp. z o.o.', 'Łódź']]);
  });

  test('unsubscribes one address in every list and deletes one contact', async () => {
    const row = (i) => table().locator('tbody tr', { has: page.locator('td:nth-child(3)', { hasText: addr(i) }) });
    const idOf = async (i) => Number(await row(i).getAttribute('data-contact-id'));
    const five = await idOf(5);
    await page.click(`#list-${listId}-contacts-unsub-${five}`);
    await page.click(`#list-${listId}-contacts-unsub-${five}-confirm`);
    await control('notice').filter({ hasText: addr(5) }).waitFor();
    await row(5).and(page.locator('[data-status="unsub"]')).waitFor();
    assert.equal(sql(`SELECT status FROM contacts WHERE list_id = ${otherId};`).trim(), 'unsub');

    const seven = await idOf(7);
    await page.click(`#list-${listId}-contacts-delete-${seven}`);
    await page.click(`#list-${listId}-contacts-delete-${seven}-confirm`);
    await row(7).waitFor({ state: 'detached' });
    assert.equal(sql(`SELECT COUNT(*) FROM contacts WHERE id = ${seven};`).trim(), '0');

    await control('status').selectOption('unsub');
    await page.waitForFunction((sel) => document.querySelectorAll(`${sel} tbody tr`).length === 1, `#list-${listId}-contacts-table`);
    assert.deepEqual(await shownEmails(), [addr(5)]);
    const listed = (await api(run, 'GET', `/api/lists/${listId}/contacts/page?status=unsub`)).json;
    assert.deepEqual(listed.contacts.map((c) => c.email), [addr(5)]);
    assert.deepEqual(pageErrors, []);
  });

  test('after an import the rows left out are listed with their reasons', async () => {
    // A row without an address, a repeat in other letter case, and the address unsubscribed above.
    const csv = `email;firma\nbiuro@nowa.pl;A\nnie-adres;B\nBIURO@nowa.pl;C\n${addr(5)};D\n`;
    await page.setInputFiles('#import-file', { name: 'nowa.csv', mimeType: 'text/csv', buffer: Buffer.from(csv, 'utf8') });
    await page.fill('#import-name', 'Nowa');
    await page.fill('#import-source', 'Targi');
    await page.click('#import-submit');
    const rows = page.locator('#import-skipped tbody tr');
    await rows.first().waitFor();
    const shown = await rows.evaluateAll((trs) => trs.map((tr) => [tr.dataset.row, tr.children[1].textContent, tr.children[2].textContent]));
    assert.deepEqual(shown, [
      ['3', 'nie-adres', en.import_skip_invalid],
      ['4', 'BIURO@nowa.pl', en.import_skip_duplicate],
      ['5', addr(5), en.import_skip_unsubscribed],
    ]);
    await page.locator('#import-skipped summary').getByText(en.import_skipped_title.replace('{count}', '3')).waitFor();
  });
});
