// What the page says while a campaign cannot send, in a real browser against the real program and
// real mail servers on loopback (Postfix with STARTTLS and AUTH delivering into Dovecot; Postfix
// refuses some recipients at RCPT as their own servers would): the daily limit's hold with when
// it renews, a send now past the limit that asks first, the sending hours set in Settings holding
// the campaign until they open, contacts waiting for another try, the start's warning about an
// account without IMAP, the failed contacts of a list with the servers' own reply lines and the
// way back for those that may be tried again, the delivery state in the history, and a template
// refused for a token nothing fills. The steps share one program, one pair of servers and one
// browser, in order; none of them ever sees "Next message in 0:00" while sending is held.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { after, before, describe, test } from 'node:test';
import { chromium } from 'playwright-core';
import { CHROMIUM_ARGS, ORIGIN, api, apiOk, chromiumPath, fillText, startPellora, stopPellora, waitFor } from './harness.mjs';
import { startMailPeers } from './mail_peers.mjs';

const texts = (lang) =>
  JSON.parse(readFileSync(new URL(`../../web/i18n/${lang}.json`, import.meta.url), 'utf8'));
const en = texts('en');
const de = texts('de');
const text = (key, vars = {}) => fillText('en', en[key], vars);

const PASSWORD = 'Haslo-nadawcy-7';
const SENDER = 'sprzedaz@test.example';
const FOOTER = 'Sprzedaz Sp. z o.o., ul. Prosta 1, 00-001 Warszawa, NIP 5250000000';
// The list held by the daily limit and the sending hours.
const LIMITED = ['anna@test.example', 'bartek@test.example', 'celina@test.example'];
// The list whose contacts fail: refused for good, refused for now every time, and one whose
// company name holds a line break (put there below, as a badly exported file leaves it).
const GONE = 'gone@test.example';
const BUSY = 'busy@test.example';
const BROKEN = 'broken@test.example';
const REFUSE = {
  [GONE]: '550 5.1.1 User unknown',
  [BUSY]: '450 4.2.1 Mailbox busy, try again later',
};

describe('the page while sending is held', () => {
  let peers;
  let run;
  let browser;
  let page;
  let accountId;
  let limitedId;
  let failingId;
  let savedCertFile;
  const pageErrors = [];
  const countdowns = [];

  const state = async () => (await api(run, 'GET', '/api/state')).json;
  const tab = (name) => page.getByRole('tab', { name, exact: true });
  const sql = (statement) =>
    execFileSync('sqlite3', ['-bail', '-cmd', '.timeout 5000', join(run.dir, 'pellora.db'), statement], {
      encoding: 'utf8',
    }).trim();
  const local = (address) => address.split('@')[0];
  const delivered = (address) => peers.mailbox(local(address)).length;
  const totalDelivered = () => LIMITED.reduce((sum, a) => sum + delivered(a), 0);
  const posted = (path) =>
    page.waitForRequest((r) => r.url() === `${ORIGIN}${path}` && r.method() === 'POST');
  const nextPoll = () => page.waitForResponse((r) => r.url() === `${ORIGIN}/api/state`);
  const holdOf = async (kind) =>
    waitFor(async () => {
      const hold = (await state()).run.hold;
      return hold && hold.kind === kind ? hold : null;
    }, { timeoutMs: 30000, what: `a hold of kind ${kind}` });
  /** The hold's reason as the English page words it: by its code when it has one. */
  const reasonText = (hold) => (hold.reason_kod ? text(`srv_${hold.reason_kod}`, hold.reason_param ?? {}) : hold.reason);
  /** A UTC time as the page shows it: in the browser's local time, with the day unless today. */
  const shownTime = (stamp) =>
    page.evaluate((s) => {
      const when = new Date(s);
      const today = when.toDateString() === new Date().toDateString();
      const options = today
        ? { hour: '2-digit', minute: '2-digit' }
        : { weekday: 'short', day: 'numeric', month: 'short', hour: '2-digit', minute: '2-digit' };
      return new Intl.DateTimeFormat(['en'], options).format(when);
    }, stamp);
  const preparedId = async () => (await state()).run.current?.contact_id ?? null;
  /** Waits until a message is prepared for a contact other than `previous`. */
  const nextPrepared = (previous) =>
    waitFor(async () => {
      const id = await preparedId();
      return id !== null && id !== previous ? id : null;
    }, { timeoutMs: 30000, what: 'the next prepared message' });

  /** The hold in the Campaign view: its kind, title, reason and end, and no countdown beside it. */
  async function checkHoldShown(hold, untilKey) {
    const box = page.locator(`#campaign-hold[data-kind="${hold.kind}"]`);
    await box.waitFor();
    await page.locator('#campaign-status[data-held="true"]').getByText(en.campaign_held).waitFor();
    assert.equal(await box.locator('.hold-title').textContent(), en[`hold_${hold.kind}`]);
    // A reason only where the program gave one (a retry wait has none beyond its time).
    if (reasonText(hold) === '') assert.equal(await box.locator('.hold-reason').count(), 0);
    else assert.equal(await box.locator('.hold-reason').textContent(), text('hold_reason', { reason: reasonText(hold) }));
    assert.equal(await box.getAttribute('data-until'), hold.until);
    assert.equal(await box.locator('.hold-until').textContent(), text(untilKey, { time: await shownTime(hold.until) }));
    // Snapshot after snapshot, the held campaign shows no countdown.
    for (let i = 0; i < 2; i += 1) {
      await nextPoll();
      assert.equal(await page.locator('#campaign-countdown').count(), 0);
    }
  }

  before(async () => {
    const users = { sprzedaz: PASSWORD };
    for (const address of [...LIMITED, GONE, BUSY, BROKEN]) users[local(address)] = 'x';
    peers = await startMailPeers(users, { refuse: REFUSE });
    savedCertFile = process.env.SSL_CERT_FILE;
    process.env.SSL_CERT_FILE = peers.caFile;
    run = await startPellora();

    // An account without IMAP; one message a day; long intervals, so that only a send now or
    // a hold that ends sends anything while the steps look.
    const account = await apiOk(run, 'POST', '/api/accounts', {
      label: 'Sprzedaż', from_name: 'Anna Nowak', smtp_host: '127.0.0.1', smtp_port: String(peers.smtpPort),
      smtp_user: SENDER, smtp_pass: PASSWORD, imap_host: '', imap_port: '', active: true,
    });
    accountId = account.id;
    await apiOk(run, 'POST', '/api/settings', {
      daily_cap_on: '1', daily_cap: '1', warmup_on: '0', interval_min: '20', interval_max: '25', schedule_on: '0',
    });
    const made = async (name, addresses) => {
      const csv = ['email,firma', ...addresses.map((a, i) => `${a},Firma ${name} ${i + 1}`)].join('\n');
      const list = await apiOk(run, 'POST', '/api/lists', { name, market: 'GB', source: 'Targi 2026', csv });
      assert.equal(list.added, addresses.length);
      await apiOk(run, 'POST', `/api/lists/${list.id}/template`, {
        subject_tpl: 'Oferta dla {{company}}', body_tpl: 'Dzien dobry,\nmamy oferte dla {{company}}.', footer: FOOTER,
      });
      await apiOk(run, 'POST', `/api/lists/${list.id}/account`, { account_id: accountId });
      return list.id;
    };
    failingId = await made('Odrzucane', [GONE, BROKEN, BUSY]);
    limitedId = await made('Limit', LIMITED);
    sql(`UPDATE contacts SET company = 'Firma' || char(10) || 'Bcc: ktos@test.example' WHERE email = '${BROKEN}'`);

    browser = await chromium.launch({ executablePath: chromiumPath(), args: CHROMIUM_ARGS });
    const context = await browser.newContext();
    context.setDefaultTimeout(30000);
    page = await context.newPage();
    page.on('pageerror', (e) => pageErrors.push(e.message));
    // Every countdown the page ever shows, to be sure none of them said 0:00 during a hold.
    await page.exposeFunction('noteCountdown', (shown) => countdowns.push(shown));
    await page.addInitScript(() => {
      new MutationObserver(() => {
        const shown = document.querySelector('#campaign-countdown[data-seconds]');
        if (shown) window.noteCountdown(shown.textContent);
      }).observe(document, { subtree: true, childList: true, characterData: true });
    });
    await page.goto(run.address);
  });

  after(async () => {
    await browser?.close();
    await stopPellora(run);
    await peers?.stop();
    if (savedCertFile === undefined) delete process.env.SSL_CERT_FILE;
    else process.env.SSL_CERT_FILE = savedCertFile;
  });

  test('Settings hold the sending hours and days, say what a window across midnight means and refuse what cannot work', async () => {
    await tab(en.tab_settings).click();
    const section = page.locator('fieldset', { has: page.locator('legend', { hasText: en.section_hours }) });
    await section.waitFor();
    // The stored defaults: off, 9 to 17, Monday to Friday, each day named by the browser.
    assert.equal(await page.isChecked('#set-schedule_on'), false);
    assert.equal(await page.inputValue('#set-work_start'), '9');
    assert.equal(await page.inputValue('#set-work_end'), '17');
    const days = ['Monday', 'Tuesday', 'Wednesday', 'Thursday', 'Friday', 'Saturday', 'Sunday'];
    for (const [i, name] of days.entries()) {
      const box = page.locator(`#set-work_days-${i + 1}`);
      assert.equal(await box.isChecked(), i < 5, name);
      assert.equal((await page.locator('label.choice', { has: box }).textContent()).trim(), name);
    }
    const hint = page.locator('#set-work-window');
    const cases = [
      { start: '9', end: '17', key: 'hint_work_window', vars: { start: '09:00', end: '17:00' } },
      { start: '22', end: '6', key: 'hint_work_overnight', vars: { start: '22:00', end: '06:00' } },
      { start: '8', end: '8', key: 'hint_work_all_day', vars: {} },
    ];
    for (const c of cases) {
      await page.fill('#set-work_start', c.start);
      await page.fill('#set-work_end', c.end);
      await page.locator(`#set-work-window[data-window="${c.key}"]`).waitFor();
      assert.equal(await hint.textContent(), `${text(c.key, c.vars)} ${en.hint_work_local}`);
    }

    // An hour past 23 and a week without a day are refused before anything is saved.
    const saves = [];
    const note = (r) => r.method() === 'POST' && r.url() === `${ORIGIN}/api/settings` && saves.push(r.postData());
    page.on('request', note);
    await page.fill('#set-work_start', '24');
    await page.locator('#set-work_start-problem').getByText(en.invalid_hour, { exact: true }).waitFor();
    await page.fill('#set-work_start', '8');
    for (let day = 1; day <= 5; day += 1) await page.uncheck(`#set-work_days-${day}`);
    await page.locator('#set-work_days-problem').getByText(en.invalid_no_days, { exact: true }).waitFor();
    await page.getByRole('button', { name: en.save, exact: true }).click();
    await page.locator('#settings-refused').getByText(en.settings_refused, { exact: true }).waitFor();
    assert.deepEqual(saves, []);

    // Saved: Saturday and Sunday only, 8 to 20, switched on; then off again for the next steps.
    await page.check('#set-work_days-6');
    await page.check('#set-work_days-7');
    await page.fill('#set-work_end', '20');
    await page.check('#set-schedule_on');
    const saved = posted('/api/settings');
    await page.getByRole('button', { name: en.save, exact: true }).click();
    assert.deepEqual(JSON.parse((await saved).postData()), {
      schedule_on: '1', work_start: '8', work_end: '20', work_days: '67',
    });
    await page.locator('.settings .outcome').getByText(en.saved, { exact: true }).waitFor();
    const settings = (await state()).settings;
    assert.deepEqual(
      [settings.schedule_on, settings.work_start, settings.work_end, settings.work_days],
      ['1', '8', '20', '67'],
    );
    page.off('request', note);
    await apiOk(run, 'POST', '/api/settings', { schedule_on: '0', work_days: '1234567', work_start: '9', work_end: '17' });
  });

  test('a start from an account without IMAP goes ahead and shows why unsubscribes will not be read', async () => {
    await tab(en.tab_campaign).click();
    await page.selectOption('#campaign-list', String(limitedId));
    await page.locator(`#campaign-list-facts[data-list-id="${limitedId}"]`).waitFor();
    await page.click('#campaign-start');
    await page.locator('#campaign-status[data-running="true"]').waitFor();
    await page.locator('#campaign-start-warnings li').getByText(en.srv_start_no_imap, { exact: true }).waitFor();
    assert.equal((await state()).run.list_id, limitedId);
  });

  test('at the daily limit the Campaign and Start views show the hold and when the limit renews, never a countdown', async () => {
    // The first message is within the limit: sent now without a question.
    const first = await nextPrepared(null);
    await page.locator(`.campaign-current[data-contact-id="${first}"]`).waitFor();
    const sent = posted('/api/campaign/send-now');
    await page.click('#campaign-send-now');
    assert.deepEqual(JSON.parse((await sent).postData()), {});
    await page.locator('#campaign-current-result').getByText(en.campaign_send_now_done, { exact: true }).waitFor();
    await waitFor(() => totalDelivered() === 1, { timeoutMs: 20000, what: 'the first message in its mailbox' });

    const hold = await holdOf('daily_limit');
    // The limit renews at the next local midnight.
    const until = new Date(hold.until);
    const midnight = new Date();
    midnight.setHours(24, 0, 0, 0);
    assert.equal(until.getTime(), midnight.getTime(), `${hold.until} is the next local midnight`);
    await checkHoldShown(hold, 'hold_until_daily_limit');

    // A German page words the program's own (Polish) reason by its code, in German.
    await apiOk(run, 'POST', '/api/settings', { lang: 'de' });
    const german = page.locator('#campaign-hold[data-kind="daily_limit"]');
    await german.locator('.hold-title').getByText(de.hold_daily_limit, { exact: true }).waitFor();
    assert.equal(
      await german.locator('.hold-reason').textContent(),
      fillText('de', de.hold_reason, { reason: fillText('de', de[`srv_${hold.reason_kod}`], hold.reason_param ?? {}) }),
    );
    await apiOk(run, 'POST', '/api/settings', { lang: 'en' });
    await page.locator('#campaign-hold .hold-title').getByText(en.hold_daily_limit, { exact: true }).waitFor();

    await tab(en.tab_home).click();
    const line = page.locator('#home-hold[data-kind="daily_limit"]');
    await line.waitFor();
    assert.equal(
      await page.locator('li[data-status="campaign"]').textContent(),
      `${en.campaign_held} ${en.hold_daily_limit} ${text('hold_reason', { reason: reasonText(hold) })} ` +
        text('hold_until_daily_limit', { time: await shownTime(hold.until) }),
    );
    await tab(en.tab_campaign).click();
  });

  test('send now past the limit asks with the limit named, sends nothing on cancel and sends after yes', async () => {
    const contact = await preparedId();
    const recipient = (await state()).run.current.email;
    const hold = (await state()).run.hold;
    const bodies = [];
    const note = (r) => r.method() === 'POST' && r.url() === `${ORIGIN}/api/campaign/send-now` && bodies.push(JSON.parse(r.postData()));
    page.on('request', note);

    await page.click('#campaign-send-now');
    const question = page.locator('#campaign-send-now-question');
    await question.waitFor();
    assert.equal(
      await page.textContent('#campaign-send-now-question-text'),
      text('campaign_send_now_over_limit', { reason: reasonText(hold) }),
    );
    await waitFor(async () => (await page.evaluate(() => document.activeElement?.id)) === 'campaign-send-now-confirm',
      { what: 'the focus on the answer' });
    await page.click('#campaign-send-now-cancel');
    await question.waitFor({ state: 'detached' });
    assert.deepEqual(bodies, [{}]);
    await nextPoll();
    assert.equal(delivered(recipient), 0, 'nothing sent on cancel');
    assert.equal(await preparedId(), contact);
    assert.equal(sql(`SELECT COUNT(*) FROM sent WHERE email = '${recipient}'`), '0');

    await page.click('#campaign-send-now');
    await question.waitFor();
    await page.click('#campaign-send-now-confirm');
    await page.locator('#campaign-current-result').getByText(en.campaign_send_now_done, { exact: true }).waitFor();
    assert.deepEqual(bodies, [{}, {}, { confirm: true }]);
    await waitFor(() => delivered(recipient) === 1, { timeoutMs: 20000, what: `the mail in ${recipient}'s mailbox` });
    const override = (await state()).run.log.find((e) => e.kod === 'send_now_override');
    assert.ok(override, 'the override is in the log');
    page.off('request', note);
    // Still over the limit afterwards: held again.
    await holdOf('daily_limit');
    await page.locator('#campaign-hold[data-kind="daily_limit"]').waitFor();
  });

  test('sending hours set in Settings to open later hold the campaign and say when they open', async () => {
    // The limit raised: the hold ends and the countdown to the prepared message is back.
    await apiOk(run, 'POST', '/api/settings', { daily_cap: '50' });
    await page.locator('#campaign-countdown[data-seconds]').waitFor();
    assert.equal(await page.locator('#campaign-hold').count(), 0);

    const now = new Date();
    const start = (now.getHours() + 2) % 24;
    const end = (now.getHours() + 3) % 24;
    await tab(en.tab_settings).click();
    await page.check('#set-schedule_on');
    await page.fill('#set-work_start', String(start));
    await page.fill('#set-work_end', String(end));
    await page.getByRole('button', { name: en.save, exact: true }).click();
    await page.locator('.settings .outcome').getByText(en.saved, { exact: true }).waitFor();

    const hold = await holdOf('hours');
    const opens = new Date(hold.until);
    assert.deepEqual([opens.getHours(), opens.getMinutes()], [start, 0], `${hold.until} opens at ${start}:00`);
    assert.ok(opens > now && opens - now <= 24 * 3600 * 1000, hold.until);
    await tab(en.tab_campaign).click();
    await checkHoldShown(hold, 'hold_until_hours');
    await page.locator('#campaign-hold .hold-reason').getByText(
      text('hold_reason', { reason: text('srv_hold_hours', { start: String(start).padStart(2, '0'), end: String(end).padStart(2, '0') }) }),
      { exact: true },
    ).waitFor();

    await page.click('#campaign-stop');
    await page.locator('#campaign-status[data-running="false"]').waitFor();
    assert.equal(await page.locator('#campaign-hold').count(), 0);
    await apiOk(run, 'POST', '/api/settings', { schedule_on: '0' });
  });

  test('contacts refused for good, broken by their data and refused for now fail in their own ways, and the last wait shows as such', async () => {
    await page.selectOption('#campaign-list', String(failingId));
    await page.click('#campaign-start');
    await page.locator('#campaign-status[data-running="true"]').waitFor();
    // Each prepared message sent at once, in the order the campaign takes them.
    let previous = null;
    const seen = [];
    for (let i = 0; i < 3; i += 1) {
      const id = await nextPrepared(previous);
      seen.push((await state()).run.current.email);
      await page.locator(`.campaign-current[data-contact-id="${id}"]`).waitFor();
      await page.click('#campaign-send-now');
      await page.locator('#campaign-current-result').getByText(en.campaign_send_now_done, { exact: true }).waitFor();
      previous = id;
      await waitFor(async () => (await preparedId()) !== id, { timeoutMs: 30000, what: 'the message to be done with' });
    }
    assert.deepEqual(seen.sort(), [BROKEN, BUSY, GONE].sort());
    const contact = (email) => sql(`SELECT status || '|' || fail_kod FROM contacts WHERE email = '${email}'`);
    assert.equal(contact(GONE), 'error|smtp_hard');
    assert.equal(contact(BROKEN), 'error|smtp_line_break');
    assert.equal(contact(BUSY), 'pending|');
    assert.equal(delivered(GONE) + delivered(BUSY) + delivered(BROKEN), 0);
    // The refusal is kept in the server's own words, whole: code, enhanced code and text.
    const refusal = sql(`SELECT fail_reason FROM contacts WHERE email = '${GONE}'`);
    assert.match(refusal, /^550 5\.1\.1 .*User unknown/);
    await page.locator('#campaign-log').getByText(text('srv_log_send_bounced', { email: GONE, reason: refusal }), { exact: true }).waitFor();

    // The only contact left waits for its next try: the campaign says so, with when.
    const hold = await holdOf('retry');
    assert.equal(Date.parse(hold.until), Date.parse(sql(`SELECT retry_at FROM contacts WHERE email = '${BUSY}'`)));
    await checkHoldShown(hold, 'hold_until_retry');
    await page.locator('#campaign-no-message').getByText(en.campaign_no_message_held, { exact: true }).waitFor();
    await page.click('#campaign-stop');
    await page.locator('#campaign-status[data-running="false"]').waitFor();
  });

  test('the failed contacts of a list show why, with the server\'s own words, and come back except those refused for good', async () => {
    await tab(en.tab_lists).click();
    const card = page.locator(`article[data-list-id="${failingId}"]`);
    const details = card.locator(`#list-${failingId}-failed`);
    await details.locator('summary').getByText(text('failed_summary', { count: '2' }), { exact: true }).waitFor();
    await details.locator('summary').click();
    const id = `#list-${failingId}-failed`;
    const hard = page.locator(`${id}-reasons tr[data-fail-kod="smtp_hard"]`);
    const broken = page.locator(`${id}-reasons tr[data-fail-kod="smtp_line_break"]`);
    await hard.waitFor();
    assert.equal(await hard.locator('td').first().textContent(), en.srv_smtp_hard);
    assert.equal(await hard.locator('td').nth(2).textContent(), '1');
    assert.equal(await hard.locator('button').count(), 0, 'a hard bounce is not offered again');
    assert.equal(await hard.locator('.row-actions').textContent(), en.failed_hard_not_offered);
    assert.equal(
      await broken.locator('td').first().textContent(),
      `${en.srv_smtp_line_break} ${en.failed_line_break_hint}`,
    );
    assert.equal(await page.locator(`${id}-retry-smtp_line_break`).count(), 1);
    // What the program recorded is what the page shows beside the class.
    assert.equal(
      await broken.locator('.server-reply').textContent(),
      sql(`SELECT fail_reason FROM contacts WHERE email = '${BROKEN}'`),
    );

    // The contacts themselves, the broken one marked for correcting.
    await page.locator(`${id}-contacts > summary`).click();
    const row = page.locator(`${id}-contacts tr[data-fail-kod="smtp_line_break"]`);
    assert.equal(await row.locator('td').first().textContent(), BROKEN);
    await row.locator('.failed-fix').getByText(en.failed_line_break_contact).waitFor();

    // All again: the hard bounce is counted out and stays failed.
    await page.click(`${id}-retry-all`);
    await page.locator(`${id}-retry-all-question`).getByText(text('failed_retry_all_question', { count: '1' })).waitFor();
    const retried = posted(`/api/lists/${failingId}/retry-failed`);
    await page.click(`${id}-retry-all-confirm`);
    assert.deepEqual(JSON.parse((await retried).postData()), {});
    await page.locator(`${id}-result`).getByText(text('failed_retry_done', { count: '1' }), { exact: true }).waitFor();
    assert.equal(sql(`SELECT status || '|' || fail_kod FROM contacts WHERE email = '${BROKEN}'`), 'pending|');
    assert.equal(sql(`SELECT status || '|' || fail_kod FROM contacts WHERE email = '${GONE}'`), 'error|smtp_hard');
    await details.locator('summary').getByText(text('failed_summary', { count: '1' }), { exact: true }).waitFor();
    await page.locator(`${id}-reasons tr[data-fail-kod="smtp_line_break"]`).waitFor({ state: 'detached' });
    assert.equal(await hard.locator('td').nth(2).textContent(), '1');
  });

  test('the history shows each message as delivered or refused', async () => {
    await tab(en.tab_history).click();
    const rows = page.locator('table.sent tbody tr[data-sent-id]');
    await waitFor(async () => (await rows.count()) === 3, { what: 'the three recorded messages' });
    const shown = await rows.evaluateAll((trs) =>
      trs.map((tr) => [tr.querySelector('.email').textContent, tr.querySelector('.delivery').dataset.delivery,
        tr.querySelector('.delivery').textContent]));
    const expected = (email) => {
      if (email === GONE) return [email, 'refused', en.sent_delivery_refused];
      return [email, 'delivered', en.sent_delivery_delivered];
    };
    assert.deepEqual(shown, shown.map(([email]) => expected(email)));
    assert.deepEqual(shown.map(([email]) => email).sort(), [GONE, ...LIMITED.filter((a) => delivered(a) === 1)].sort());
  });

  test('a template with a token nothing fills is refused with the token named', async () => {
    await tab(en.tab_lists).click();
    const card = page.locator(`article[data-list-id="${limitedId}"]`);
    await card.locator('details.list-options > summary').click();
    const id = `#list-${limitedId}`;
    await page.fill(`${id}-body_tpl`, 'Dzien dobry {{company}},\n{{unknown_token}} oferta.');
    await page.locator(`form.list-template`).filter({ has: page.locator(`${id}-body_tpl`) })
      .getByRole('button', { name: en.save, exact: true }).click();
    // The refusal names the token as written; the fields it lists are shown in braces as they are
    // typed, in English and in German alike.
    const refusal = page.locator(`${id}-template-result[role="alert"]`);
    const named = (texts) => texts.srv_unknown_token.replace('{token}', '{{unknown_token}}');
    await refusal.getByText(named(en), { exact: true }).waitFor();
    await apiOk(run, 'POST', '/api/settings', { lang: 'de' });
    await page.locator(`form.list-template`).filter({ has: page.locator(`${id}-body_tpl`) })
      .getByRole('button', { name: de.save, exact: true }).click();
    await refusal.getByText(named(de), { exact: true }).waitFor();
    await apiOk(run, 'POST', '/api/settings', { lang: 'en' });
    const stored = (await state()).lists.find((l) => l.id === limitedId);
    assert.equal(stored.body_tpl, 'Dzien dobry,\nmamy oferte dla {{company}}.');
  });

  test('no countdown at 0:00 was ever shown, and the page raised no script error', () => {
    assert.deepEqual(countdowns.filter((c) => /\b0:00\b/.test(c)), []);
    assert.deepEqual(pageErrors, []);
  });
});
