// The page in the interface language against the real program: texts the program words in
// Polish shown in the page's own language by their codes (and the program's words when a code is
// unknown), counts with their nouns in the plural forms of the language, and the campaign log
// keeping its newest entry first and in view.
import assert from 'node:assert/strict';
import { readFileSync, rmSync } from 'node:fs';
import { join } from 'node:path';
import { after, before, describe, test } from 'node:test';
import { chromium } from 'playwright-core';
import { CHROMIUM_ARGS, ORIGIN, apiOk, chromiumPath, startPellora, stopPellora } from './harness.mjs';

const texts = (lang) =>
  JSON.parse(readFileSync(new URL(`../../web/i18n/${lang}.json`, import.meta.url), 'utf8'));
const I18N = { en: texts('en'), pl: texts('pl'), de: texts('de'), ar: texts('ar') };

// The program's own words for a footer that is too short, as every reply has carried them.
const TOO_SHORT_PL = 'Stopka wyglada na zbyt krotka, by zidentyfikowac nadawce.';

describe('the page in the interface language', () => {
  let run;
  let browser;
  const pageErrors = [];

  before(async () => {
    run = await startPellora();
    browser = await chromium.launch({ executablePath: chromiumPath(), args: CHROMIUM_ARGS });
  });

  after(async () => {
    await browser?.close();
    await stopPellora(run);
  });

  /** A fresh page in the given language (and window size), on the given tab. */
  async function openPage(lang, tabKey, viewport = { width: 1280, height: 800 }) {
    await apiOk(run, 'POST', '/api/settings', { lang });
    const context = await browser.newContext({ viewport });
    context.setDefaultTimeout(10000);
    const page = await context.newPage();
    page.on('pageerror', (e) => pageErrors.push(e.message));
    await page.goto(run.address);
    await page.waitForSelector(`html[lang="${lang}"]`);
    await page.getByRole('tab', { name: I18N[lang]?.[tabKey] ?? texts(lang)[tabKey], exact: true }).click();
    return { page, close: () => context.close() };
  }

  // Each save types a footer unlike the stored one (an unchanged form is not posted), always too
  // short and always with a name in it.
  let footers = 0;
  async function saveShortFooter(page) {
    footers += 1;
    await page.fill('#set-footer', `Firma ${'x'.repeat(footers)}`);
    await page.locator('form:has(#set-footer) button[type="submit"]').click();
  }

  test('a Polish footer warning reads in German and in Arabic, the Polish words as they are in Polish', async () => {
    const cases = [
      { lang: 'de', want: I18N.de.srv_footer_short },
      { lang: 'ar', want: I18N.ar.srv_footer_short },
      { lang: 'pl', want: TOO_SHORT_PL },
      { lang: 'en', want: I18N.en.srv_footer_short },
    ];
    for (const c of cases) {
      const { page, close } = await openPage(c.lang, 'tab_settings');
      const reply = page.waitForResponse((r) => r.url() === `${ORIGIN}/api/settings` && r.request().method() === 'POST');
      await saveShortFooter(page);
      const body = await (await reply).json();
      assert.deepEqual(body.footer_warnings, [TOO_SHORT_PL], 'the reply keeps the Polish text');
      assert.deepEqual(body.footer_warnings_kod, ['footer_short']);
      const items = page.locator('#set-footer-warnings li');
      await items.first().waitFor();
      assert.deepEqual(await items.allTextContents(), [c.want], c.lang);
      await close();
    }
    assert.notEqual(I18N.de.srv_footer_short, TOO_SHORT_PL);
  });

  test('a code the page does not know shows the program\'s own text, never a blank', async () => {
    for (const lang of ['de', 'ar']) {
      const { page, close } = await openPage(lang, 'tab_settings');
      // The real reply, as a later version of the program might send it: a code this page lacks.
      await page.route(`${ORIGIN}/api/settings`, async (route) => {
        if (route.request().method() !== 'POST') return route.continue();
        const response = await route.fetch();
        const body = await response.json();
        body.footer_warnings_kod = body.footer_warnings_kod.map(() => 'footer_from_a_later_version');
        await route.fulfill({ response, json: body });
      });
      await saveShortFooter(page);
      const items = page.locator('#set-footer-warnings li');
      await items.first().waitFor();
      assert.deepEqual(await items.allTextContents(), [TOO_SHORT_PL], lang);
      await close();
    }
  });

  // Fills the account form with the given server and presses the connection test: its reply.
  async function testAccount(page, host, port) {
    await page.fill('#account-smtp_user', 'biuro@firma-testowa.pl');
    await page.fill('#account-smtp_host', host);
    await page.fill('#account-smtp_port', port);
    await page.fill('#account-smtp_pass', 'haslo');
    const reply = page.waitForResponse((r) => r.url() === `${ORIGIN}/api/accounts/test`);
    await page.click('#account-test');
    return (await reply).json();
  }

  test('a refused connection test reads in the page\'s language with the server\'s own reason inside', async () => {
    for (const lang of ['de', 'ar']) {
      const { page, close } = await openPage(lang, 'tab_accounts');
      // Nothing listens on port 1 of loopback: the connection is tried and refused.
      const body = await testAccount(page, '127.0.0.1', '1');
      assert.equal(body.error_kod, 'smtp_failed');
      assert.equal(body.error, `SMTP: ${body.error_param.detail}`);
      const line = page.locator('#account-test-result[role="alert"]');
      await line.waitFor();
      assert.equal(await line.textContent(), I18N[lang].srv_smtp_failed.replace('{detail}', body.error_param.detail));
      await close();
    }
  });

  test('a reason in the program\'s own fixed words is worded in the page\'s language inside the refusal', async () => {
    for (const lang of ['de', 'ar']) {
      const { page, close } = await openPage(lang, 'tab_accounts');
      // Not a plain host name: refused before any connection, for a reason of the program's own.
      const body = await testAccount(page, 'smtp.firma-testowa.pl/zle?x', '587');
      assert.equal(body.error, 'SMTP: Niepoprawna nazwa serwera SMTP.');
      assert.deepEqual(body.error_param, { detail: 'Niepoprawna nazwa serwera SMTP.', detail_kod: 'conn_smtp_bad_host' });
      const line = page.locator('#account-test-result[role="alert"]');
      await line.waitFor();
      const want = I18N[lang].srv_smtp_failed.replace('{detail}', I18N[lang].srv_conn_smtp_bad_host);
      assert.equal(await line.textContent(), want, lang);
      await close();
    }
  });

  test('counts of contacts take the plural forms of Polish, English and Arabic', async () => {
    const sizes = [1, 2, 5, 22, 100];
    const ids = {};
    for (const size of sizes) {
      const csv = `email\n${Array.from({ length: size }, (_, i) => `osoba${i}@firma${size}.pl`).join('\n')}\n`;
      ids[size] = (await apiOk(run, 'POST', '/api/lists', { name: `Lista ${size}`, market: 'PL', source: 'Targi', csv })).id;
    }
    // The words each form must show; digits are the page's own for the language.
    const cases = [
      { lang: 'pl', size: 1, want: 'Jest na niej 1 kontakt.' },
      { lang: 'pl', size: 2, want: 'Są na niej 2 kontakty.' },
      { lang: 'pl', size: 5, want: 'Jest na niej 5 kontaktów.' },
      { lang: 'pl', size: 22, want: 'Są na niej 22 kontakty.' },
      { lang: 'en', size: 1, want: 'with its 1 contact?' },
      { lang: 'en', size: 2, want: 'with its 2 contacts?' },
      { lang: 'ar', size: 1, want: 'مع جهة اتصال واحدة؟' },
      { lang: 'ar', size: 2, want: 'مع جهتي اتصال؟' },
      { lang: 'ar', size: 5, want: 'مع {n} جهات اتصال؟' },
      { lang: 'ar', size: 22, want: 'مع {n} جهة اتصال؟' },
      { lang: 'ar', size: 100, want: 'مع {n} جهة اتصال؟' },
    ];
    for (const lang of ['pl', 'en', 'ar']) {
      const { page, close } = await openPage(lang, 'tab_lists');
      for (const c of cases.filter((x) => x.lang === lang)) {
        const shown = await page.evaluate(([l, n]) => new Intl.NumberFormat([l]).format(n), [lang, c.size]);
        await page.click(`#list-${ids[c.size]}-delete`);
        const question = page.locator(`#list-${ids[c.size]}-delete-question`);
        await question.waitFor();
        const text = await question.textContent();
        assert.ok(text.includes(c.want.replace('{n}', shown)), `${lang} ${c.size}: ${text}`);
        await page.click(`#list-${ids[c.size]}-delete`);
      }
      await close();
    }
    for (const size of sizes) await apiOk(run, 'DELETE', `/api/lists/${ids[size]}`);
  });

  test('the campaign log keeps its newest entry first and whole in view, light and dark, at 800x600', async () => {
    const long = 'bardzo długa nazwa listy, która w wąskim oknie łamie się na kilka wierszy '.repeat(3);
    let made = 0;
    const addEntry = async () => {
      made += 1;
      const name = `Wpis ${made} – ${made % 2 ? long : 'krótki'}`;
      const { id } = await apiOk(run, 'POST', '/api/lists', { name, market: 'PL', source: 'Targi', csv: `email\nwpis${made}@firma.pl\n` });
      return { id, mark: `Wpis ${made} –` };
    };
    for (let i = 0; i < 40; i++) await addEntry();
    // Where the newest entry sits inside the part of the log box one can see.
    const placement = (page) =>
      page.locator('#campaign-log').evaluate((box) => {
        const first = box.firstElementChild;
        const b = box.getBoundingClientRect();
        const f = first.getBoundingClientRect();
        return { text: first.textContent, top: f.top - b.top, bottom: b.bottom - f.bottom, scrolled: box.scrollTop };
      });
    const assertNewestInView = (where, p, mark) => {
      assert.ok(p.text.includes(mark), `${where}: the first entry is not the newest: ${p.text.slice(0, 60)}`);
      assert.ok(p.top >= -0.5, `${where}: the newest entry's top is cut by ${-p.top}px`);
      assert.ok(p.bottom >= -0.5, `${where}: the newest entry reaches ${-p.bottom}px below the box`);
    };
    for (const theme of ['light', 'dark']) {
      await apiOk(run, 'POST', '/api/settings', { theme });
      const { page, close } = await openPage('en', 'tab_campaign', { width: 800, height: 600 });
      await page.waitForSelector(`html[data-theme="${theme}"]`);
      let { mark } = await addEntry();
      await page.waitForFunction((m) => document.querySelector('#campaign-log li')?.textContent.includes(m), mark);
      assertNewestInView(`${theme}, opened`, await placement(page), mark);
      // A reader's small nudge leaves the top line cut; the next entry must bring it back whole.
      await page.locator('#campaign-log').evaluate((box) => { box.scrollTop = 4; });
      ({ mark } = await addEntry());
      await page.waitForFunction((m) => document.querySelector('#campaign-log li')?.textContent.includes(m), mark);
      assertNewestInView(`${theme}, after a new entry`, await placement(page), mark);
      // A reader who went down to older entries is left there.
      await page.locator('#campaign-log').evaluate((box) => { box.scrollTop = box.scrollHeight; });
      ({ mark } = await addEntry());
      await page.waitForFunction((m) => document.querySelector('#campaign-log li')?.textContent.includes(m), mark);
      const reading = await placement(page);
      assert.ok(reading.scrolled > 0 && reading.top < 0, `${theme}: the box jumped back to the top`);
      await close();
    }
    await apiOk(run, 'POST', '/api/settings', { theme: 'light' });
  });

  test('a refusal from the program\'s error catalogue reads in German and in Arabic, right to left', async () => {
    // A fresh program has no sending account: starting a campaign is refused for that.
    const { id } = await apiOk(run, 'POST', '/api/lists', { name: 'Bez konta', market: 'PL', source: 'Targi', csv: 'email\nbiuro@bez-konta.pl\n' });
    const cases = [
      { lang: 'de', dir: 'ltr' },
      { lang: 'ar', dir: 'rtl' },
    ];
    for (const c of cases) {
      const { page, close } = await openPage(c.lang, 'tab_campaign');
      await page.selectOption('#campaign-list', String(id));
      const reply = page.waitForResponse((r) => r.url() === `${ORIGIN}/api/campaign/start`);
      await page.click('#campaign-start');
      const response = await reply;
      const body = await response.json();
      assert.equal(body.ok, false);
      assert.equal(body.error_kod, 'no_account');
      // Outside Polish the program words its refusals in English, and keeps doing so.
      assert.equal(body.error, I18N.en.srv_no_account);
      const line = page.locator('#campaign-start-result[role="alert"]');
      await line.waitFor();
      assert.equal(await line.textContent(), I18N[c.lang].srv_no_account, c.lang);
      assert.notEqual(I18N[c.lang].srv_no_account, body.error);
      assert.equal(await page.locator('html').getAttribute('dir'), c.dir);
      await close();
    }
    await apiOk(run, 'DELETE', `/api/lists/${id}`);
  });

  // The refusal's text lists the tokens in their double braces: those are shown as they are,
  // and only the named token fills a place.
  test('a list message with an unknown token is refused in German and in Arabic, the token named', async () => {
    const { id } = await apiOk(run, 'POST', '/api/lists', { name: 'Szablon', market: 'PL', source: 'Targi', csv: 'email\nbiuro@szablon.pl\n' });
    for (const lang of ['de', 'ar']) {
      const { page, close } = await openPage(lang, 'tab_lists');
      const card = page.locator(`article[data-list-id="${id}"]`);
      await card.locator('details.list-options summary').click();
      await page.fill(`#list-${id}-subject_tpl`, '{{Name}} {{unknown_token}}');
      await page.fill(`#list-${id}-body_tpl`, `Hallo {{name|zusammen}} ${lang}`);
      const reply = page.waitForResponse((r) => r.url() === `${ORIGIN}/api/lists/${id}/template`);
      await card.locator('form.list-template button[type="submit"]').click();
      const response = await reply;
      assert.equal(response.status(), 400);
      const body = await response.json();
      assert.equal(body.error_kod, 'unknown_token');
      assert.equal(body.token, '{{Name}}');
      const line = card.locator('form.list-template [role="alert"]');
      await line.waitFor();
      const want = I18N[lang].srv_unknown_token.replace('{token}', '{{Name}}');
      assert.equal(await line.textContent(), want, lang);
      assert.ok(want.includes('{{company}}') && want !== body.error, want);
      await close();
    }
    const saved = (await apiOk(run, 'GET', '/api/state')).lists.find((l) => l.id === id);
    assert.deepEqual([saved.subject_tpl, saved.body_tpl], ['', '']);
    await apiOk(run, 'DELETE', `/api/lists/${id}`);
  });

  test('campaign-log lines read in German and in Arabic with their counts in the plural forms of the language', async () => {
    // Each imported list writes a catalogued log line whose count is the number of records.
    const cases = [
      { lang: 'de', size: 1, want: 'Liste „{name}“ eingelesen: 1 Datensatz.' },
      { lang: 'de', size: 2, want: 'Liste „{name}“ eingelesen: 2 Datensätze.' },
      { lang: 'ar', size: 1, want: 'استُوردت القائمة «{name}»: سجل واحد.' },
      { lang: 'ar', size: 2, want: 'استُوردت القائمة «{name}»: سجلان.' },
      { lang: 'ar', size: 5, want: 'استُوردت القائمة «{name}»: {n} سجلات.' },
      { lang: 'ar', size: 11, want: 'استُوردت القائمة «{name}»: {n} سجلًا.' },
    ];
    const made = [];
    for (const lang of ['de', 'ar']) {
      const { page, close } = await openPage(lang, 'tab_campaign');
      for (const c of cases.filter((x) => x.lang === lang)) {
        const name = `Dziennik ${lang} [${c.size}]`;
        const csv = `email\n${Array.from({ length: c.size }, (_, i) => `wpis${i}@dziennik-${lang}-${c.size}.pl`).join('\n')}\n`;
        made.push((await apiOk(run, 'POST', '/api/lists', { name, market: 'PL', source: 'Targi', csv })).id);
        // The program keeps its own words and sends the key and the parts beside them.
        const state = await apiOk(run, 'GET', '/api/state');
        const entry = state.run.log.find((e) => e.m === `Imported list '${name}': ${c.size} records.`);
        assert.ok(entry, `${lang} ${c.size}: no English line in ${JSON.stringify(state.run.log[0])}`);
        assert.equal(entry.kod, 'list_imported');
        assert.deepEqual(entry.param, { name, n: c.size });
        const shown = await page.evaluate(([l, n]) => new Intl.NumberFormat([l]).format(n), [lang, c.size]);
        const want = c.want.replace('{name}', name).replace('{n}', shown);
        const line = page.locator('#campaign-log li span', { hasText: name });
        await line.waitFor();
        assert.equal(await line.textContent(), want, `${lang} ${c.size}`);
      }
      await close();
    }
    for (const id of made) await apiOk(run, 'DELETE', `/api/lists/${id}`);
  });

  test('a log line whose code the page does not know shows the program\'s own words', async () => {
    const name = 'Dziennik nieznany';
    const { id } = await apiOk(run, 'POST', '/api/lists', { name, market: 'PL', source: 'Targi', csv: 'email\nnieznany@dziennik.pl\n' });
    const { page, close } = await openPage('de', 'tab_campaign');
    // The real state, as a later version of the program might send it: a key this page lacks.
    await page.route(`${ORIGIN}/api/state`, async (route) => {
      const response = await route.fetch();
      const body = await response.json();
      for (const entry of body.run.log) if (entry.kod) entry.kod = 'from_a_later_version';
      await route.fulfill({ response, json: body });
    });
    await page.reload();
    await page.getByRole('tab', { name: I18N.de.tab_campaign, exact: true }).click();
    const line = page.locator('#campaign-log li span', { hasText: name });
    await line.waitFor();
    assert.equal(await line.textContent(), `Imported list '${name}': 1 records.`);
    await close();
    await apiOk(run, 'DELETE', `/api/lists/${id}`);
  });

  test('a held campaign\'s log line words the program\'s reason inside it, with the reason\'s own parts', async () => {
    // The entry as the scheduler writes it for a campaign held outside working hours.
    const reason = 'poza godzinami roboczymi (09-17)';
    const held = {
      t: '23:59:58',
      m: `Held: ${reason}. It will resume automatically.`,
      kod: 'held',
      param: { reason, reason_kod: 'hold_hours', reason_param: { start: '09', end: '17' } },
    };
    for (const lang of ['de', 'ar']) {
      const { page, close } = await openPage(lang, 'tab_campaign');
      await page.route(`${ORIGIN}/api/state`, async (route) => {
        const response = await route.fetch();
        const body = await response.json();
        body.run.log.unshift(held);
        await route.fulfill({ response, json: body });
      });
      const inner = I18N[lang].srv_hold_hours.replace('{start}', '09').replace('{end}', '17');
      const want = I18N[lang].srv_log_held.replace('{reason}', inner);
      await page.locator('#campaign-log li span').getByText(want, { exact: true }).waitFor();
      await close();
    }
  });

  test('a failed page read words its reason and the guard\'s reason inside that', async () => {
    // The entry as the campaign writes it for a website whose address is refused.
    const reason = 'pominieto adres (adres lokalny)';
    const failed = {
      t: '23:59:57',
      m: `Website drukarka.local NOT read (${reason}) - plain template used, no personalization from the page.`,
      kod: 'page_failed',
      param: {
        site: 'drukarka.local',
        reason,
        reason_kod: 'page_skipped',
        reason_param: { guard: 'adres lokalny', guard_kod: 'page_guard_local' },
      },
    };
    const { page, close } = await openPage('de', 'tab_campaign');
    await page.route(`${ORIGIN}/api/state`, async (route) => {
      const response = await route.fetch();
      const body = await response.json();
      body.run.log.unshift(failed);
      await route.fulfill({ response, json: body });
    });
    const de = I18N.de;
    const inner = de.srv_page_skipped.replace('{guard}', de.srv_page_guard_local);
    const want = de.srv_log_page_failed.replace('{site}', 'drukarka.local').replace('{reason}', inner);
    await page.locator('#campaign-log li span').getByText(want, { exact: true }).waitFor();
    await close();
  });

  test('a refused restore reads in German and in Arabic, the program\'s Polish reason kept in the reply', async () => {
    for (const lang of ['de', 'ar']) {
      // A copy the table offers, gone from its folder before it is restored.
      const { name } = await apiOk(run, 'POST', '/api/backups/create');
      const { page, close } = await openPage(lang, 'tab_backups');
      const row = page.locator(`tr[data-backup="${name}"]`);
      await row.waitFor();
      rmSync(join(run.dir, 'kopie_zapasowe', name));
      await row.getByRole('button', { name: I18N[lang].backup_restore, exact: true }).click();
      const reply = page.waitForResponse((r) => r.url() === `${ORIGIN}/api/backups/restore`);
      await row.getByRole('button', { name: I18N[lang].backup_restore_confirm, exact: true }).click();
      const body = await (await reply).json();
      assert.deepEqual(body, { ok: false, error: 'Nie ma takiej kopii.', error_kod: 'backup_missing' });
      await page.locator('#backup-result').getByText(I18N[lang].srv_backup_missing, { exact: true }).waitFor();
      await close();
    }
  });

  test('no script error on any page', () => {
    assert.deepEqual(pageErrors, []);
  });
});
