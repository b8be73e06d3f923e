// The Accounts view in a real browser against the real program and real mail servers on
// loopback (Postfix with STARTTLS and AUTH, Dovecot over TLS, certificates of a test CA the
// program trusts through SSL_CERT_FILE): server settings proposed for a provider's address, the
// login test with its success and its failures, saving, the same-domain warning, the switch,
// changing an account without retyping its password, reading the inbox for an unsubscribe
// request, and deleting. The steps share one program, one pair of servers and one browser.
//
// Nothing here may leave the machine: the only address looked up automatically is at a
// provider the program knows by heart, and the only server the program is sent to is 127.0.0.1.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { after, before, describe, test } from 'node:test';
import { chromium } from 'playwright-core';
import { CHROMIUM_ARGS, ORIGIN, api, chromiumPath, fillText, startPellora, stopPellora, waitFor } from './harness.mjs';
import { freePort, startMailPeers } from './mail_peers.mjs';

const en = JSON.parse(readFileSync(new URL('../../web/i18n/en.json', import.meta.url), 'utf8'));
const text = (key, vars = {}) => fillText('en', en[key], vars);

const PASSWORD = 'Tajne-haslo-1';
const SALES = 'sprzedaz@test.example';
const OFFICE = 'biuro@test.example';
const GMAIL = 'anna.kowalska@gmail.com';

describe('the Accounts view', () => {
  let peers;
  let run;
  let browser;
  let page;
  let closedPort;
  let savedCertFile;
  const requests = [];
  const pageErrors = [];

  const state = async () => (await api(run, 'GET', '/api/state')).json;
  const accountBy = async (address) => (await state()).accounts.find((a) => a.smtp_user === address);
  const tab = (name) => page.getByRole('tab', { name, exact: true });
  const card = (id) => page.locator(`article[data-account-id="${id}"]`);
  const field = (key) => `#account-${key}`;
  const sql = (statement) =>
    execFileSync('sqlite3', ['-bail', '-cmd', '.timeout 5000', join(run.dir, 'pellora.db'), statement], {
      encoding: 'utf8',
    }).trim();
  /** Fills the account form; only the fields named are touched. */
  const fill = async (values) => {
    for (const [key, value] of Object.entries(values)) await page.fill(field(key), value);
  };
  const nextPost = (path) =>
    page.waitForRequest((r) => r.url() === `${ORIGIN}${path}` && r.method() === 'POST');
  const alertIn = (selector) => page.locator(`${selector}[role="alert"]`);

  before(async () => {
    peers = await startMailPeers({ sprzedaz: PASSWORD });
    closedPort = await freePort();
    savedCertFile = process.env.SSL_CERT_FILE;
    process.env.SSL_CERT_FILE = peers.caFile;
    run = await startPellora();
    browser = await chromium.launch({ executablePath: chromiumPath(), args: CHROMIUM_ARGS });
    const context = await browser.newContext();
    context.setDefaultTimeout(30000);
    page = await context.newPage();
    page.on('request', (r) => requests.push({ method: r.method(), url: r.url() }));
    page.on('pageerror', (e) => pageErrors.push(e.message));
    await page.goto(run.address);
    await tab(en.tab_accounts).click();
    await page.getByRole('heading', { name: en.accounts_title, exact: true }).waitFor();
  });

  after(async () => {
    await browser?.close();
    await stopPellora(run);
    await peers?.stop();
    if (savedCertFile === undefined) delete process.env.SSL_CERT_FILE;
    else process.env.SSL_CERT_FILE = savedCertFile;
  });

  test('without accounts the view says so, and a scan explains that there is no inbox to read', async () => {
    await page.getByText(en.accounts_empty, { exact: true }).waitFor();
    const flat = (await state()).budget_flat;
    await page.locator('#accounts-flat')
      .getByText(text('accounts_flat', { sent: flat.sent_today, limit: flat.limit }), { exact: true })
      .waitFor();

    // The program's Polish refusal travels with its code and reads in the page's language.
    const reply = page.waitForResponse((r) => r.url().endsWith('/api/unsub/scan'));
    await page.click('#scan-now');
    assert.deepEqual(await (await reply).json(), {
      ok: false,
      error: 'Brak konta z ustawieniami IMAP. Dodaj konto i podaj w nim serwer IMAP oraz haslo.',
      error_kod: 'scan_no_imap_account',
      count: 0,
    });
    await alertIn('#scan-result').getByText(en.srv_scan_no_imap_account, { exact: true }).waitFor();
  });

  test('the address of a known provider fills in its servers and its advice; the account is saved without a password', async () => {
    await fill({ smtp_user: GMAIL });
    const asked = page.waitForRequest((r) => r.url().startsWith(`${ORIGIN}/api/autoconfig?`));
    await page.click('#account-autoconfig');
    assert.equal((await asked).url(), `${ORIGIN}/api/autoconfig?email=anna.kowalska%40gmail.com`);
    await page.locator('#account-autoconfig-found')
      .getByText(text('account_autoconfig_found', { source: en.srv_source_builtin }), { exact: true })
      .waitFor();
    await page.locator('#account-autoconfig-note')
      .getByText(en.srv_app_password_gmail, { exact: true })
      .waitFor();
    const shown = {};
    for (const key of ['smtp_host', 'smtp_port', 'imap_host', 'imap_port']) shown[key] = await page.inputValue(field(key));
    assert.deepEqual(shown, { smtp_host: 'smtp.gmail.com', smtp_port: '465', imap_host: 'imap.gmail.com', imap_port: '993' });

    // Without a password there is nothing to log in with: the program says so, and no
    // connection is tried.
    await page.click('#account-test');
    await alertIn('#account-test-result')
      .getByText(en.srv_account_test_missing, { exact: true })
      .waitFor();

    await fill({ label: 'Gmail Anny' });
    const posted = nextPost('/api/accounts');
    await page.click('#account-save');
    const body = JSON.parse((await posted).postData());
    assert.deepEqual(body, {
      label: 'Gmail Anny', from_name: '', smtp_host: 'smtp.gmail.com', smtp_port: '465', smtp_user: GMAIL,
      smtp_pass: '', imap_host: 'imap.gmail.com', imap_port: '993', active: true,
    });
    await page.locator('#account-save-result').getByText(en.account_saved, { exact: true }).waitFor();
    assert.equal(await page.locator('#account-same-domain').count(), 0, 'the only account on its domain');
    assert.equal(await page.inputValue(field('smtp_user')), '', 'the form is empty for the next account');

    const saved = await accountBy(GMAIL);
    const id = `#account-${saved.id}`;
    await card(saved.id).getByRole('heading', { name: 'Gmail Anny', exact: true }).waitFor();
    assert.equal(await page.locator(`${id}-smtp`).textContent(), 'smtp.gmail.com:465');
    assert.equal(await page.locator(`${id}-imap`).textContent(), 'imap.gmail.com:993');
    assert.equal(await page.locator(`${id}-pass`).textContent(), en.secret_not_set);
    const b = saved.budget;
    assert.equal(await page.locator(`${id}-budget`).textContent(),
      text('account_budget', { sent: b.sent_today, limit: b.limit, left: b.left }));
    assert.equal(await page.locator(`${id}-warmup`).textContent(),
      text('account_warmup', { day: b.warmup_day, days: b.warmup_days }));
    assert.equal(await page.locator(`${id}-bounces`).textContent(), en.account_bounces_none);
  });

  test('the connection test logs in to the real servers, and a refused login or a closed port is reported in the page\'s words with the server\'s reason', async () => {
    await fill({
      smtp_user: SALES, label: 'Sprzedaż', smtp_host: '127.0.0.1', smtp_port: String(peers.smtpPort),
      smtp_pass: 'zle-haslo', imap_host: '127.0.0.1', imap_port: String(peers.imapsPort),
    });
    await page.click('#account-test');
    await alertIn('#account-test-result')
      .getByText(en.srv_smtp_login_rejected, { exact: true })
      .waitFor();

    await fill({ smtp_pass: PASSWORD, smtp_port: String(closedPort) });
    await page.click('#account-test');
    const refused = await alertIn('#account-test-result')
      .getByText(new RegExp(`port ${closedPort}\\b`))
      .textContent();
    assert.match(refused, new RegExp(`^${text('srv_smtp_failed', { detail: '' })}.*127\\.0\\.0\\.1 port ${closedPort}\\b.*Couldn't connect to server$`));

    await fill({ smtp_port: String(peers.smtpPort), imap_port: String(closedPort) });
    await page.click('#account-test');
    await alertIn('#account-test-result').getByText(text('srv_imap_failed', { detail: '' })).waitFor();

    await fill({ imap_port: String(peers.imapsPort) });
    const posted = nextPost('/api/accounts/test');
    await page.click('#account-test');
    assert.deepEqual(JSON.parse((await posted).postData()), {
      smtp_host: '127.0.0.1', smtp_port: String(peers.smtpPort), smtp_user: SALES, smtp_pass: PASSWORD,
      imap_host: '127.0.0.1', imap_port: String(peers.imapsPort),
    });
    await page.locator('#account-test-result').getByText(en.srv_smtp_imap_ok, { exact: true }).waitFor();

    await page.click('#account-save');
    await page.locator('#account-save-result').getByText(en.account_saved, { exact: true }).waitFor();
    const saved = await accountBy(SALES);
    assert.equal(saved.has_pass, true);
    await card(saved.id).getByRole('heading', { name: 'Sprzedaż', exact: true }).waitFor();
    assert.equal(await page.locator(`#account-${saved.id}-pass`).textContent(), en.secret_stored);
    assert.equal(await page.inputValue(field('smtp_pass')), '', 'the password field is emptied');

    // The password never comes back: not in the snapshot, the account list, or the page.
    for (const path of ['/api/state', '/api/accounts']) {
      assert.ok(!(await api(run, 'GET', path)).text.includes(PASSWORD), `${path} shows the password`);
    }
    assert.ok(!(await page.content()).includes(PASSWORD), 'the page shows the password');
  });

  test('a second account on the same domain is saved, with a warning that names the first', async () => {
    await fill({ smtp_user: OFFICE, smtp_host: '127.0.0.1', smtp_port: String(peers.smtpPort) });
    await page.click('#account-save');
    await page.locator('#account-same-domain')
      .getByText(text('account_same_domain', { domain: 'test.example', names: 'Sprzedaż' }), { exact: true })
      .waitFor();
    await page.locator('#account-save-result').getByText(en.account_saved, { exact: true }).waitFor();
    const office = await accountBy(OFFICE);
    await card(office.id).getByRole('heading', { name: OFFICE, exact: true }).waitFor();
    assert.deepEqual((await state()).accounts.map((a) => a.smtp_user), [GMAIL, SALES, OFFICE]);
  });

  test('a saved account is tested with its stored password, and changing it keeps that password', async () => {
    const sales = await accountBy(SALES);
    const id = `#account-${sales.id}`;
    let posted = nextPost('/api/accounts/test');
    await page.click(`${id}-test`);
    const body = JSON.parse((await posted).postData());
    assert.deepEqual({ id: body.id, smtp_pass: body.smtp_pass }, { id: sales.id, smtp_pass: '' });
    await page.locator(`${id}-test-result`).getByText(en.srv_smtp_imap_ok, { exact: true }).waitFor();

    await page.click(`${id}-edit`);
    await page.locator('#account-form-title')
      .getByText(text('account_form_edit', { name: 'Sprzedaż' }), { exact: true }).waitFor();
    assert.equal(await page.inputValue(field('smtp_user')), SALES);
    assert.equal(await page.inputValue(field('smtp_port')), String(peers.smtpPort));
    assert.equal(await page.inputValue(field('smtp_pass')), '');
    assert.equal(await page.getAttribute(field('smtp_pass'), 'placeholder'), en.secret_stored);

    await fill({ from_name: 'Anna Nowak' });
    posted = nextPost('/api/accounts');
    await page.click('#account-save');
    const saved = JSON.parse((await posted).postData());
    assert.deepEqual({ id: saved.id, smtp_pass: saved.smtp_pass, label: saved.label }, { id: sales.id, smtp_pass: '', label: 'Sprzedaż' });
    await page.locator('#account-save-result').getByText(en.account_saved, { exact: true }).waitFor();
    const changed = await accountBy(SALES);
    assert.deepEqual(
      { from_name: changed.from_name, label: changed.label, has_pass: changed.has_pass, count: (await state()).accounts.length },
      { from_name: 'Anna Nowak', label: 'Sprzedaż', has_pass: true, count: 3 },
    );
    await page.locator('#account-form-title').getByText(en.account_form_new, { exact: true }).waitFor();

    // Still the stored password: the login works without it being typed again.
    await page.click(`${id}-test`);
    await page.locator(`${id}-test-result`).getByText(en.srv_smtp_imap_ok, { exact: true }).waitFor();
  });

  test('the switch turns an account off and on without changing anything else of it', async () => {
    const record = async () => {
      const row = await accountBy(GMAIL);
      delete row.budget;
      return row;
    };
    const gmail = await record();
    await page.uncheck(`#account-${gmail.id}-active`);
    await waitFor(async () => (await accountBy(GMAIL)).active === 0, { what: 'the account switched off' });
    assert.deepEqual(await record(), { ...gmail, active: 0 });
    assert.equal(await page.isChecked(`#account-${gmail.id}-active`), false);

    // Switched back on, then off again for the scan below: nothing may be read from a provider
    // on the Internet.
    await page.check(`#account-${gmail.id}-active`);
    await waitFor(async () => (await accountBy(GMAIL)).active === 1, { what: 'the account switched on' });
    await page.uncheck(`#account-${gmail.id}-active`);
    await waitFor(async () => (await accountBy(GMAIL)).active === 0, { what: 'the account switched off again' });
  });

  test('scanning the inboxes now reads the real inbox and shows the unsubscribe requests found, or the failure', async () => {
    const made = await api(run, 'POST', '/api/lists', {
      name: 'Odbiorcy', market: 'PL', source: 'Targi 2026', csv: 'email\nklient@test.example\n',
    });
    assert.equal(made.json?.added, 1, made.text);
    const token = sql("SELECT token FROM contacts WHERE email = 'klient@test.example'");
    assert.match(token, /^[0-9a-f]{12}$/);
    // The recipient's reply to the unsubscribe link, as their mail server would pass it on.
    await peers.deliver('klient@test.example', SALES,
      `From: klient@test.example\nTo: ${SALES}\nSubject: PELLORA-WYPISZ ${token}\n\nProsze o wypisanie.\n`);
    await waitFor(() => peers.mailbox('sprzedaz').length === 1, { timeoutMs: 20000, what: 'the reply in the inbox' });

    await page.click('#scan-now');
    await page.locator('#scan-result').getByText(text('scan_result', { count: 1 }), { exact: true }).waitFor();
    assert.equal(sql("SELECT status FROM contacts WHERE email = 'klient@test.example'"), 'unsub');

    // The same inbox read again: the request is already recorded, nothing new is counted.
    await page.click('#scan-now');
    await page.locator('#scan-result').getByText(text('scan_result', { count: 0 }), { exact: true }).waitFor();

    // An inbox that cannot be reached is reported with the account's name. The port is typed
    // while the form still waits for the stored record, and the record has changed meanwhile
    // (from another window): it fills in what the user left alone and keeps what they typed.
    const sales = await accountBy(SALES);
    let typed;
    const afterTyping = new Promise((resolve) => (typed = resolve));
    const holdRecord = async (route) => {
      if (route.request().method() !== 'GET') return route.fallback();
      await afterTyping;
      return route.continue();
    };
    await page.route(`${ORIGIN}/api/accounts`, holdRecord);
    const record = page.waitForResponse((r) => r.url() === `${ORIGIN}/api/accounts` && r.request().method() === 'GET');
    await page.click(`#account-${sales.id}-edit`);
    await page.locator('#account-form-title').getByText(text('account_form_edit', { name: 'Sprzedaż' }), { exact: true }).waitFor();
    await fill({ imap_port: String(closedPort) });
    const elsewhere = await api(run, 'POST', '/api/accounts', {
      id: sales.id, label: sales.label, from_name: 'Dział sprzedaży', smtp_host: sales.smtp_host,
      smtp_port: sales.smtp_port, smtp_user: SALES, smtp_pass: '', imap_host: sales.imap_host,
      imap_port: sales.imap_port, active: true,
    });
    assert.equal(elsewhere.status, 200, elsewhere.text);
    typed();
    await record;
    await page.unroute(`${ORIGIN}/api/accounts`, holdRecord);
    await waitFor(async () => (await page.inputValue(field('from_name'))) === 'Dział sprzedaży', {
      what: 'the stored record in the form',
    });
    assert.equal(await page.inputValue(field('imap_port')), String(closedPort), 'the typed port is kept');
    await page.click('#account-save');
    await page.locator('#account-save-result').getByText(en.account_saved, { exact: true }).waitFor();
    await waitFor(async () => (await accountBy(SALES)).imap_port === String(closedPort), { what: 'the new port' });
    assert.equal((await accountBy(SALES)).from_name, 'Dział sprzedaży');
    await page.click('#scan-now');
    const failure = await alertIn('#scan-result').getByText(/^Sprzedaż: /).textContent();
    assert.match(failure, /Couldn't connect to server/);
  });

  test('deleting an account asks first; a list that used it goes back to taking turns', async () => {
    const office = await accountBy(OFFICE);
    const list = (await state()).lists[0];
    const assigned = await api(run, 'POST', `/api/lists/${list.id}/account`, { account_id: office.id });
    assert.equal(assigned.status, 200, assigned.text);

    await page.click(`#account-${office.id}-delete`);
    await card(office.id).getByText(text('account_delete_question', { name: OFFICE }), { exact: true }).waitFor();
    assert.equal((await state()).accounts.length, 3, 'nothing is deleted before the confirmation');
    await page.click(`#account-${office.id}-delete-confirm`);
    await waitFor(async () => (await card(office.id).count()) === 0, { what: 'the card to go' });
    const left = await state();
    assert.deepEqual(left.accounts.map((a) => a.smtp_user), [GMAIL, SALES]);
    assert.equal(left.lists.find((l) => l.id === list.id).account_id, 0);
  });

  test('the page made no request outside the program and raised no script error', () => {
    const foreign = requests.filter((r) => !r.url.startsWith(`${ORIGIN}/`) && !r.url.startsWith('data:'));
    assert.deepEqual(foreign, []);
    assert.deepEqual(pageErrors, []);
  });
});
