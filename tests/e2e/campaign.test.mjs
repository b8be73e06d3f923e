// The Campaign view in a real browser against the real program and real mail servers on
// loopback (Postfix with STARTTLS and AUTH delivering into Dovecot, certificates of a test CA the
// program trusts through SSL_CERT_FILE): the test send from a list's template editor with its
// refusal and its delivery, the consent declaration an opt-in market asks for, the countdown,
// skipping and rewriting the prepared message, pause and resume keeping the time that was left,
// an edited message sent at once and read back from the recipient's mailbox, stop, the log, and
// the two charts. The steps share one program, one pair of servers and one browser, in order.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { after, before, describe, test } from 'node:test';
import { chromium } from 'playwright-core';
import { CHROMIUM_ARGS, ORIGIN, api, chromiumPath, fillText, startPellora, stopPellora, waitFor } from './harness.mjs';
import { startMailPeers } from './mail_peers.mjs';

const en = JSON.parse(readFileSync(new URL('../../web/i18n/en.json', import.meta.url), 'utf8'));
const text = (key, vars = {}) => fillText('en', en[key], vars);

const PASSWORD = 'Haslo-nadawcy-7';
const SENDER = 'sprzedaz@test.example';
// Role addresses only are written to on an opt-in market; the named one must never be chosen.
const ROLE_ADDRESSES = ['info@test.example', 'kontakt@test.example', 'office@test.example'];
const NAMED = 'jan.nowak@test.example';
const FOOTER = 'Sprzedaz Sp. z o.o., ul. Prosta 1, 00-001 Warszawa, NIP 5250000000';

/** Today's local date as the program names days (the test runs on the program's machine). */
const localDay = (d = new Date()) =>
  `${d.getFullYear()}-${String(d.getMonth() + 1).padStart(2, '0')}-${String(d.getDate()).padStart(2, '0')}`;

/** A stored message as text, with quoted-printable soft line breaks joined again. */
const readable = (raw) => raw.replace(/=\r?\n/g, '');

describe('the Campaign view', () => {
  let peers;
  let run;
  let browser;
  let page;
  let listId;
  let accountId;
  let savedCertFile;
  const requests = [];
  const pageErrors = [];

  const state = async () => (await api(run, 'GET', '/api/state')).json;
  const tab = (name) => page.getByRole('tab', { name, exact: true });
  const sql = (statement) =>
    execFileSync('sqlite3', ['-bail', '-cmd', '.timeout 5000', join(run.dir, 'pellora.db'), statement], {
      encoding: 'utf8',
    }).trim();
  const local = (address) => address.split('@')[0];
  /** The messages in a mailbox, each as its stored text. */
  const messages = (address) => {
    const box = join(peers.dir, 'mail', local(address));
    return peers.mailbox(local(address)).map((name) => {
      for (const sub of ['new', 'cur']) {
        try {
          return readFileSync(join(box, sub, name), 'utf8');
        } catch {
          // in the other folder
        }
      }
      return '';
    });
  };
  const posted = (path) =>
    page.waitForRequest((r) => r.url() === `${ORIGIN}${path}` && r.method() === 'POST');
  const nextPoll = () => page.waitForResponse((r) => r.url() === `${ORIGIN}/api/state`);
  const countdown = async () => Number(await page.getAttribute('#campaign-countdown', 'data-seconds'));
  const shownRecipient = async () => (await page.textContent('#campaign-recipient-email')).trim();
  const logLines = async () => page.locator('#campaign-log li span').allTextContents();

  before(async () => {
    const users = { sprzedaz: PASSWORD };
    for (const address of [...ROLE_ADDRESSES, NAMED]) users[local(address)] = 'x';
    peers = await startMailPeers(users);
    savedCertFile = process.env.SSL_CERT_FILE;
    process.env.SSL_CERT_FILE = peers.caFile;
    run = await startPellora();

    // A sending account whose password is wrong at first, and a list on an opt-in market.
    const account = await api(run, 'POST', '/api/accounts', {
      label: 'Sprzedaż', from_name: 'Anna Nowak', smtp_host: '127.0.0.1', smtp_port: String(peers.smtpPort),
      smtp_user: SENDER, smtp_pass: 'zle-haslo', imap_host: '', imap_port: '', active: true,
    });
    assert.equal(account.status, 200, account.text);
    accountId = account.json.id;
    const csv = ['email,firma', ...ROLE_ADDRESSES.map((a, i) => `${a},Firma ${i + 1}`), `${NAMED},Jan Nowak`].join('\n');
    const made = await api(run, 'POST', '/api/lists', { name: 'Odbiorcy DE', market: 'DE', source: 'Targi 2026', csv });
    assert.equal(made.json?.added, 4, made.text);
    listId = made.json.id ?? (await state()).lists[0].id;
    const tpl = await api(run, 'POST', `/api/lists/${listId}/template`, {
      subject_tpl: 'Oferta dla {{company}}', body_tpl: 'Dzien dobry,\nmamy oferte dla {{company}}.', footer: FOOTER,
    });
    assert.equal(tpl.status, 200, tpl.text);

    browser = await chromium.launch({ executablePath: chromiumPath(), args: CHROMIUM_ARGS });
    const context = await browser.newContext();
    context.setDefaultTimeout(30000);
    page = await context.newPage();
    page.on('request', (r) => requests.push({ method: r.method(), url: r.url() }));
    page.on('pageerror', (e) => pageErrors.push(e.message));
    await page.goto(run.address);
  });

  after(async () => {
    await browser?.close();
    await stopPellora(run);
    await peers?.stop();
    if (savedCertFile === undefined) delete process.env.SSL_CERT_FILE;
    else process.env.SSL_CERT_FILE = savedCertFile;
  });

  test('the test send of the template editor reports the refused login, then the address the mail went to', async () => {
    await tab(en.tab_lists).click();
    const card = page.locator(`article[data-list-id="${listId}"]`);
    await card.locator('details.list-options > summary').click();
    const id = `#list-${listId}`;
    // An unsaved subject goes with the test: the user sees what is in the editor.
    await page.fill(`${id}-subject_tpl`, 'Probny temat {{company}}');

    await page.click(`${id}-test-send`);
    // The mail server's own refusal, as the program passes it on.
    const refused = await page.locator(`${id}-test-send-result[role="alert"]`).getByText(/535/).textContent();
    assert.match(refused, /Login denied|authentication failed/);
    assert.equal(messages(SENDER).length, 0);

    const fixed = await api(run, 'POST', '/api/accounts', {
      id: accountId, label: 'Sprzedaż', from_name: 'Anna Nowak', smtp_host: '127.0.0.1',
      smtp_port: String(peers.smtpPort), smtp_user: SENDER, smtp_pass: PASSWORD, imap_host: '', imap_port: '', active: true,
    });
    assert.equal(fixed.status, 200, fixed.text);

    const sent = posted('/api/test-send');
    await page.click(`${id}-test-send`);
    assert.deepEqual(JSON.parse((await sent).postData()), {
      list_id: listId,
      subject_tpl: 'Probny temat {{company}}',
      body_tpl: 'Dzien dobry,\nmamy oferte dla {{company}}.',
      footer: FOOTER,
    });
    await page.locator(`${id}-test-send-result`).getByText(text('test_send_done', { to: SENDER }), { exact: true }).waitFor();
    await waitFor(() => messages(SENDER).length === 1, { timeoutMs: 20000, what: 'the test mail in the own mailbox' });
    const mail = readable(messages(SENDER)[0]);
    assert.match(mail, /^Subject: \[PROBA\] Probny temat Przyklad sp\. z o\.o\.\r?$/m);
    assert.ok(mail.includes(FOOTER), 'the footer is in the test mail');
  });

  test('a start the program refuses is answered in its words, and nothing starts', async () => {
    const made = await api(run, 'POST', '/api/lists', {
      name: 'Bez stopki', market: 'GB', source: 'Targi 2026', csv: 'email\nbiuro@firma-bez-stopki.example\n',
    });
    assert.equal(made.status, 200, made.text);
    await api(run, 'POST', `/api/lists/${made.json.id}/template`, { subject_tpl: 'Temat', body_tpl: 'Tresc', footer: '' });
    await tab(en.tab_campaign).click();
    // The newest list is offered first.
    await page.locator(`#campaign-list-facts[data-list-id="${made.json.id}"]`).waitFor();
    await page.click('#campaign-start');
    await page.locator('#campaign-start-result[role="alert"]').getByText(
      'The signature for this list is empty. The law requires sender identification. Fill it in at step 2.',
      { exact: true },
    ).waitFor();
    assert.equal(await page.locator('#campaign-consent').count(), 0);
    assert.equal((await state()).run.running, false);
    await page.selectOption('#campaign-list', String(listId));
    await page.locator(`#campaign-list-facts[data-list-id="${listId}"]`).waitFor();
  });

  test('an opt-in market asks for the declaration, naming the market and its law, before the campaign starts', async () => {
    await page.getByRole('heading', { name: en.campaign_title, exact: true, level: 1 }).waitFor();
    assert.equal(await page.inputValue('#campaign-list'), String(listId));
    await page.locator('#campaign-list-market').getByText('UWG, § 7(2)').waitFor();
    assert.equal(await page.textContent('#campaign-list-facts [data-stat="role"] dd'), '3');

    const refusal = 'Germany: opt-in market (UWG, § 7(2)). Sending without recipient consent breaks the law there. ' +
      'Tick the confirmation to send anyway - role addresses only.';
    const first = posted('/api/campaign/start');
    await page.click('#campaign-start');
    assert.deepEqual(JSON.parse((await first).postData()), { list_id: listId, override: false });
    const dialog = page.getByRole('dialog', { name: text('consent_title', { market: 'Germany' }) });
    await dialog.waitFor();
    assert.equal(await page.textContent('#campaign-consent-law-name'), 'UWG, § 7(2)');
    assert.equal(await page.textContent('#campaign-consent-reason'), refusal);
    assert.ok((await page.textContent('#campaign-consent-law')).startsWith(text('consent_law', { market: 'Germany' })));
    assert.equal(await page.isDisabled('#campaign-consent-confirm'), true, 'no start before the box is ticked');
    assert.equal((await state()).run.running, false);

    // Cancelled: nothing starts; asked again, the declaration is ticked and the start repeated.
    await page.click('#campaign-consent-cancel');
    await dialog.waitFor({ state: 'detached' });
    assert.equal((await state()).run.running, false);
    await page.click('#campaign-start');
    await dialog.waitFor();
    await waitFor(async () => (await page.evaluate(() => document.activeElement?.id)) === 'campaign-consent-check',
      { what: 'the focus on the declaration' });
    await page.keyboard.press('Space');
    const second = posted('/api/campaign/start');
    await page.click('#campaign-consent-confirm');
    assert.deepEqual(JSON.parse((await second).postData()), { list_id: listId, override: true });
    await dialog.waitFor({ state: 'detached' });
    await page.locator('#campaign-status[data-running="true"]').waitFor();
    assert.equal((await state()).run.list_id, listId);
    await page.locator('#campaign-log').getByText(
      "WARNING: campaign 'Odbiorcy DE' started on an opt-in market (Niemcy) overriding the warning. Role addresses only.",
      { exact: true },
    ).waitFor();
  });

  test('the prepared message is shown for a role address and its countdown runs down', async () => {
    await page.locator('#campaign-recipient-email').waitFor();
    assert.ok(ROLE_ADDRESSES.includes(await shownRecipient()), await shownRecipient());
    assert.equal(await page.inputValue('#campaign-subject'), (await state()).run.current.subject);
    await page.locator('#campaign-countdown[data-seconds]').waitFor();
    const start = await countdown();
    assert.ok(start > 0 && start <= 12 * 60, `countdown ${start}`);
    await waitFor(async () => (await countdown()) < start, { timeoutMs: 5000, what: 'the countdown to go down' });
    const shown = await page.textContent('#campaign-countdown');
    assert.match(shown, /^Next message in \d{1,2}:\d{2}\.$/);
  });

  test('a rewrite shows its diagnostics, and a skip prepares another contact', async () => {
    await page.click('#campaign-regenerate');
    const diag = (key) => page.locator(`#campaign-regen-diag [data-diag="${key}"] dd`);
    await diag('outcome').getByText('brak klucza API', { exact: true }).waitFor();
    assert.equal(await diag('provider').textContent(), en.sample_not_called);
    assert.equal(await diag('page').textContent(), en.sample_page_off);
    // Without a key the rewrite is the model itself, and the view says so.
    await page.locator('#campaign-regen-result').getByText(en.sample_no_key, { exact: true }).waitFor();

    const skipped = await shownRecipient();
    await page.click('#campaign-skip');
    await page.locator('#campaign-current-result').getByText(en.campaign_skipped, { exact: true }).waitFor();
    await waitFor(async () => {
      const now = await page.locator('#campaign-recipient-email').textContent({ timeout: 1000 });
      return now && now.trim() !== skipped;
    }, { timeoutMs: 15000, what: 'another prepared message' });
    assert.ok(ROLE_ADDRESSES.includes(await shownRecipient()));
    assert.equal(sql(`SELECT status FROM contacts WHERE list_id = ${listId} AND email = '${skipped}'`), 'skipped');
    await page.locator('#campaign-log').getByText(/^Skipped: Firma \d$/).waitFor();
  });

  test('pause freezes the countdown and resume keeps the time that was left', async () => {
    await page.locator('#campaign-countdown[data-seconds]').waitFor();
    await page.click('#campaign-pause');
    await page.locator('#campaign-status[data-paused="true"]').waitFor();
    const pausedAt = Date.now();
    const left = (await state()).run.remaining;
    await page.locator('#campaign-countdown').getByText(text('campaign_countdown_paused', {
      time: `${Math.floor(left / 60)}:${String(left % 60).padStart(2, '0')}`,
    }), { exact: true }).waitFor();

    // Three more snapshots arrive while paused: the page shows the same remainder after each.
    for (let i = 0; i < 3; i += 1) {
      await nextPoll();
      assert.equal(await countdown(), left);
    }
    assert.equal((await state()).run.remaining, left);
    await waitFor(() => Date.now() - pausedAt > 5000, { timeoutMs: 10000, what: 'a pause longer than the tolerance' });

    await page.click('#campaign-resume');
    await page.locator('#campaign-status[data-paused="false"]').waitFor();
    const after = (await state()).run.remaining;
    // Without the remainder kept, more than five seconds of the pause would be gone.
    assert.ok(after <= left && after >= left - 2, `remaining ${after} after resuming with ${left} left`);
    await waitFor(async () => (await countdown()) < left, { timeoutMs: 5000, what: 'the countdown running again' });
    await page.locator('#campaign-log').getByText('Paused.', { exact: true }).waitFor();
    await page.locator('#campaign-log').getByText('Resumed.', { exact: true }).waitFor();
  });

  test('an edited message sent at once arrives as edited, with the footer, and the next one is prepared', async () => {
    const recipient = await shownRecipient();
    assert.equal(messages(recipient).length, 0);
    await page.fill('#campaign-subject', 'Zmieniony temat z przegladu');
    await page.fill('#campaign-body', 'Dzien dobry,\nto tresc poprawiona recznie przed wysylka.');
    await page.locator('#campaign-unsaved').waitFor();

    const saved = posted('/api/campaign/current');
    const sentNow = posted('/api/campaign/send-now');
    await page.click('#campaign-send-now');
    assert.deepEqual(JSON.parse((await saved).postData()), {
      subject: 'Zmieniony temat z przegladu',
      body: 'Dzien dobry,\nto tresc poprawiona recznie przed wysylka.',
    });
    await sentNow;
    await page.locator('#campaign-current-result').getByText(en.campaign_send_now_done, { exact: true }).waitFor();

    await waitFor(() => messages(recipient).length === 1, { timeoutMs: 20000, what: `the mail in ${recipient}'s mailbox` });
    const mail = readable(messages(recipient)[0]);
    assert.match(mail, /^Subject: Zmieniony temat z przegladu\r?$/m);
    assert.ok(mail.includes('to tresc poprawiona recznie przed wysylka.'), mail);
    assert.ok(mail.includes(FOOTER), 'the footer is added at sending');
    assert.equal(sql(`SELECT status FROM contacts WHERE list_id = ${listId} AND email = '${recipient}'`), 'sent');
    await page.locator('#campaign-log').getByText(new RegExp(`^Sent: Firma \\d \\(${recipient.replaceAll('.', '\\.')}\\) \\[Sprzedaż\\]$`)).waitFor();

    await waitFor(async () => {
      const now = await page.locator('#campaign-recipient-email').textContent({ timeout: 1000 });
      return now && now.trim() !== recipient;
    }, { timeoutMs: 15000, what: 'the next prepared message' });
    assert.equal(await page.inputValue('#campaign-subject'), (await state()).run.current.subject);
    assert.equal(await page.locator('#campaign-unsaved').count(), 0, 'the edits stayed with the sent message');
    assert.equal(messages(NAMED).length, 0);
  });

  test('stop ends the campaign and leaves the list ready to start again', async () => {
    await page.click('#campaign-stop');
    await page.locator('#campaign-status[data-running="false"]').waitFor();
    const s = await state();
    assert.equal(s.run.running, false);
    assert.equal(s.run.current, null);
    assert.equal(s.settings._active_list, '');
    await page.locator('#campaign-no-message').getByText(en.campaign_no_message, { exact: true }).waitFor();
    assert.equal(await page.isEnabled('#campaign-start'), true);
    assert.equal(await page.locator('#campaign-countdown').count(), 0);
  });

  test('the log lists the newest entry first with its time, and the charts show the day\'s send and the bounce rate against the guard', async () => {
    await page.locator('#campaign-log li').first().getByText('Campaign stopped.', { exact: true }).waitFor();
    const lines = await logLines();
    const times = await page.locator('#campaign-log li time').allTextContents();
    // An English page shows the program's English lines, with a count of one in the singular.
    const log = (await state()).run.log;
    assert.deepEqual(lines, log.map((e) => (e.kod ? e.m.replace(/\b1 records\b/, '1 record') : e.m)));
    assert.ok(log.some((e) => e.kod === 'list_imported' && e.m.endsWith(': 1 records.')), 'no line with a count of one');
    for (const time of times) assert.match(time, /^\d{2}:\d{2}:\d{2}$/);
    // The shell's own log is not repeated beside the view that shows it.
    assert.equal(await page.locator('aside.log').count(), 0);

    const bars = page.locator('#chart-daily rect.chart-bar');
    await waitFor(async () => (await bars.last().getAttribute('data-sent')) === '1', { what: 'today\'s bar' });
    assert.equal(await bars.count(), 30);
    assert.equal(await bars.last().getAttribute('data-day'), localDay());
    assert.ok(Number(await bars.last().getAttribute('height')) > 0);
    assert.equal(Number(await bars.first().getAttribute('height')), 0);
    await page.locator('#chart-daily-total').getByText(text('chart_daily_total', { count: 1 }), { exact: true }).waitFor();

    const row = page.locator(`#chart-bounce g[data-account-id="${accountId}"]`);
    assert.equal(await row.getAttribute('data-pct'), '0');
    assert.equal(await row.getAttribute('data-n'), '1');
    assert.equal(await page.getAttribute('#chart-bounce svg', 'data-threshold'), '8');
    assert.equal(await row.locator('rect.chart-bar.over').count(), 0);

    // The sent contact bounces (as the inbox scan records it) and the guard is set lower: the
    // bar goes over the line, which moves to the new threshold.
    const recipient = sql(`SELECT email FROM contacts WHERE list_id = ${listId} AND status = 'sent'`);
    sql(`UPDATE contacts SET bounced = '2026-01-01T00:00:00+00:00' WHERE list_id = ${listId} AND email = '${recipient}'`);
    const setting = await api(run, 'POST', '/api/settings', { bounce_guard_pct: '5' });
    assert.equal(setting.status, 200, setting.text);
    await waitFor(async () => (await row.getAttribute('data-pct')) === '100', { what: 'the bounce in the chart' });
    await row.locator('rect.chart-bar.over').waitFor();
    assert.equal(await page.getAttribute('#chart-bounce svg', 'data-threshold'), '5');
    await page.locator('#chart-bounce').getByText(text('chart_bounce_threshold', { pct: 5 }), { exact: true }).waitFor();
    await page.locator('#chart-bounce-guard').getByText(text('chart_bounce_guard', { pct: 5, min: 20 }), { exact: true }).waitFor();
  });

  test('the page made no request outside the program and raised no script error', () => {
    const foreign = requests.filter((r) => !r.url.startsWith(`${ORIGIN}/`) && !r.url.startsWith('data:'));
    assert.deepEqual(foreign, []);
    assert.deepEqual(pageErrors, []);
  });
});
