// The start view in a real browser against the real program: the checklist to a first campaign
// moving as each step is done, each step's button leading to its view, today's numbers once mail
// has gone out; and the Accounts form asking before it saves settings that failed their test.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { after, before, describe, test } from 'node:test';
import { chromium } from 'playwright-core';
import { CHROMIUM_ARGS, ORIGIN, api, apiOk, chromiumPath, fillText, startPellora, stopPellora } from './harness.mjs';

const en = JSON.parse(readFileSync(new URL('../../web/i18n/en.json', import.meta.url), 'utf8'));
const text = (key, vars = {}) => fillText('en', en[key], vars);

describe('the start view and the first campaign', () => {
  let run;
  let browser;
  let page;
  const pageErrors = [];
  const sql = (statements) =>
    execFileSync('sqlite3', ['-bail', '-cmd', '.timeout 5000', join(run.dir, 'pellora.db'), statements]).toString();
  const step = (key) => page.locator(`#checklist li[data-step="${key}"]`);
  const states = async () =>
    page.locator('#checklist li').evaluateAll((els) => els.map((e) => `${e.dataset.step}:${e.dataset.state}`));
  const waitState = (key, state) => page.locator(`#checklist li[data-step="${key}"][data-state="${state}"]`).waitFor();

  before(async () => {
    run = await startPellora();
    browser = await chromium.launch({ executablePath: chromiumPath(), args: CHROMIUM_ARGS });
    const context = await browser.newContext();
    context.setDefaultTimeout(10000);
    page = await context.newPage();
    page.on('pageerror', (e) => pageErrors.push(e.message));
    await page.goto(run.address);
    await page.locator('#checklist').waitFor();
  });

  after(async () => {
    await browser?.close();
    await stopPellora(run);
  });

  test('a new user sees five steps to do, the first leading to Accounts', async () => {
    assert.deepEqual(await states(), [
      'account:todo', 'list:todo', 'checked:todo', 'template:todo', 'campaign:todo',
    ]);
    assert.equal(await page.locator('#today').count(), 0, 'no numbers before any campaign');
    await page.click('#step-account-go');
    await page.locator('#account-smtp_user').waitFor();
    await page.getByRole('tab', { name: en.tab_home, exact: true }).click();
  });

  test('the Accounts form asks before saving settings whose connection test failed', async () => {
    await page.getByRole('tab', { name: en.tab_accounts, exact: true }).click();
    // Nothing listens on port 1 of loopback: the connection is tried and refused.
    await page.fill('#account-smtp_user', 'biuro@firma-testowa.pl');
    await page.fill('#account-smtp_host', '127.0.0.1');
    await page.fill('#account-smtp_port', '1');
    await page.fill('#account-smtp_pass', 'haslo');
    await page.click('#account-test');
    await page.locator('#account-test-result[role="alert"]').waitFor();
    let posts = 0;
    page.on('request', (r) => { if (r.method() === 'POST' && r.url() === `${ORIGIN}/api/accounts`) posts += 1; });
    await page.click('#account-save');
    await page.locator('#account-save-failed-question').getByText(en.account_save_failed_question).waitFor();
    assert.equal(posts, 0, 'nothing saved before the user answers');
    const saved = page.waitForRequest((r) => r.method() === 'POST' && r.url() === `${ORIGIN}/api/accounts`);
    await page.click('#account-save-anyway');
    const body = JSON.parse((await saved).postData());
    assert.equal(body.tested, undefined, 'a failed test is not reported as passed');
    await page.locator('#account-save-result').getByText(en.account_saved, { exact: true }).waitFor();
    await page.getByRole('tab', { name: en.tab_home, exact: true }).click();
    // Set up but not tested: still to do, and the view says why.
    await step('account').getByText(en.step_account_untested).waitFor();
    assert.equal(await step('account').getAttribute('data-state'), 'todo');
  });

  test('the checklist moves as each step is done, then shows today', async () => {
    // The account's connection passes its test (recorded as the program records it).
    sql("UPDATE accounts SET tested_ok = '2026-12-21T10:00:00';");
    await waitState('account', 'done');
    assert.equal(await page.locator('#step-list-go.primary').count(), 1, 'the next step is the one to press');

    const list = await apiOk(run, 'POST', '/api/lists', {
      name: 'Klienci', market: 'PL', source: 'Targi', csv: 'email\nbiuro@alfa.pl\nbiuro@beta.pl\n',
    });
    await waitState('list', 'done');
    sql(`UPDATE contacts SET verify_state = 'ok' WHERE email = 'biuro@alfa.pl';`);
    await step('checked').getByText(en.step_checked_partly).waitFor();
    sql(`UPDATE contacts SET verify_state = 'ok' WHERE list_id = ${list.id};`);
    await waitState('checked', 'done');

    await apiOk(run, 'POST', `/api/lists/${list.id}/template`, {
      subject_tpl: 'Oferta', body_tpl: 'Dzień dobry {firma}', footer: '',
    });
    // A message without any footer is not yet a message that may go out.
    assert.equal(await step('template').getAttribute('data-state'), 'todo');
    await apiOk(run, 'POST', '/api/settings', { footer: 'Firma Testowa, ul. Długa 5, 00-001 Warszawa' });
    await waitState('template', 'done');
    await page.click('#step-campaign-go');
    await page.getByRole('tab', { name: en.tab_campaign, exact: true, selected: true }).waitFor();
    await page.getByRole('tab', { name: en.tab_home, exact: true }).click();

    const now = new Date().toISOString().slice(0, 19);
    const contact = sql(`SELECT id FROM contacts WHERE email = 'biuro@alfa.pl';`).trim();
    sql(`INSERT INTO sent(contact_id, list_id, company, email, subject, body, market, basis, ts, account_id)
         VALUES(${contact}, ${list.id}, '', 'biuro@alfa.pl', 'Oferta', 'x', 'PL', 'b', '${now}', 1);
         UPDATE contacts SET status = 'sent', replied = '${now}' WHERE id = ${contact};`);
    await waitState('campaign', 'done');
    const snapshot = (await api(run, 'GET', '/api/state')).json;
    const budget = snapshot.accounts[0].budget;
    await page.locator('#today-sent')
      .getByText(text('today_sent', { sent: budget.sent_today, limit: budget.limit }), { exact: true })
      .waitFor();
    assert.equal(budget.sent_today, 1);
    await page.locator('#today-totals')
      .getByText(text('today_totals', { replied: 1, bounced: 0, unsub: 0 }), { exact: true })
      .waitFor();
    assert.deepEqual(pageErrors, []);
  });
});
