// The Lists, History and Backups views in a real browser against the real program: a CSV file
// imported through the form, the export downloaded, list options saved, sent mail searched and
// read, the compliance report, an address erased, and a backup made and restored. The steps
// share one program and one browser and run in order.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { after, before, describe, test } from 'node:test';
import { chromium } from 'playwright-core';
import { CHROMIUM_ARGS, ORIGIN, api, chromiumPath, fillText, startPellora, stopPellora, waitFor } from './harness.mjs';

const en = JSON.parse(readFileSync(new URL('../../web/i18n/en.json', import.meta.url), 'utf8'));
/** An interface text with its {placeholders} filled, as the page shows it. */
const text = (key, vars = {}) => fillText('en', en[key], vars);

// A byte-order mark, semicolons, a row without a valid address, the same address twice in
// different case, a company that a spreadsheet would run as a formula, and letters outside
// ASCII: each breaks the import or the export when the page reads or sends the file wrongly.
const CSV_FILE =
  '\uFEFFEmail;Firma;Miasto;Strona\r\n' +
  'biuro@alfa-meble.pl;Alfa Meble;Łódź;https://alfa-meble.pl\r\n' +
  'jan.kowalski@beta.pl;=Beta Sp. z o.o.;Kraków;\r\n' +
  'to-nie-adres;Gamma;Poznań;\r\n' +
  'BIURO@alfa-meble.pl;Alfa powtórzona;Łódź;\r\n' +
  'office@delta.de;Delta GmbH;Köln;\r\n';

const EXPORT_AFTER_IMPORT =
  'firma,imie,email,miasto,branza,strona,typ_adresu,status,weryfikacja,powod_weryfikacji,wysylka\r\n' +
  'Alfa Meble,,biuro@alfa-meble.pl,Łódź,,https://alfa-meble.pl,role,pending,,,\r\n' +
  "'=Beta Sp. z o.o.,,jan.kowalski@beta.pl,Kraków,,,named,pending,,,\r\n" +
  'Delta GmbH,,office@delta.de,Köln,,,role,pending,,,\r\n';

describe('the Lists, History and Backups views', () => {
  let run;
  let browser;
  let page;
  let listId;
  const requests = [];
  const pageErrors = [];

  const state = async () => (await api(run, 'GET', '/api/state')).json;
  const tab = (name) => page.getByRole('tab', { name, exact: true });
  const card = (id) => page.locator(`article[data-list-id="${id}"]`);
  const stat = (id, key) => card(id).locator(`[data-stat="${key}"] dd`);
  /** Runs SQL on the program's own database file, as the sending engine would have written it. */
  const sql = (statements) =>
    execFileSync('sqlite3', ['-bail', '-cmd', '.timeout 5000', join(run.dir, 'pellora.db'), statements]);

  const chooseFile = (name, content) =>
    page.setInputFiles('#import-file', { name, mimeType: 'text/csv', buffer: Buffer.from(content, 'utf8') });

  const download = async (selector) => {
    const [file] = await Promise.all([page.waitForEvent('download'), page.click(selector)]);
    const failure = await file.failure();
    assert.equal(failure, null, `download failed: ${failure}`);
    return { name: file.suggestedFilename(), content: readFileSync(await file.path(), 'utf8') };
  };

  before(async () => {
    run = await startPellora();
    browser = await chromium.launch({ executablePath: chromiumPath(), args: CHROMIUM_ARGS });
    const context = await browser.newContext({ acceptDownloads: true });
    context.setDefaultTimeout(10000);
    page = await context.newPage();
    page.on('request', (r) => requests.push({ method: r.method(), url: r.url() }));
    page.on('pageerror', (e) => pageErrors.push(e.message));
    await page.goto(run.address);
    await tab(en.tab_lists).click();
    await page.locator('#import-market option[value="DE"]').waitFor({ state: 'attached' });
  });

  after(async () => {
    await browser?.close();
    await stopPellora(run);
  });

  test('the import form refuses plainly and creates nothing', async () => {
    const cases = [
      {
        what: 'no file chosen',
        file: null,
        source: 'Targi 2026',
        expected: text('import_no_file'),
      },
      {
        what: 'no data source',
        file: CSV_FILE,
        source: '',
        expected: 'Enter the data source. GDPR art. 14 requires it.',
      },
      {
        what: 'a file without an address column (tab-separated)',
        file: 'email\tfirma\nbiuro@alfa-meble.pl\tAlfa\n',
        source: 'Targi 2026',
        expected: "No valid addresses found. The file must have an 'email' column.",
      },
    ];
    for (const c of cases) {
      await page.reload();
      await page.locator('#import-market option[value="DE"]').waitFor({ state: 'attached' });
      if (c.file !== null) {
        await chooseFile('klienci.csv', c.file);
        await page.locator('#import-file-state').getByText('klienci.csv', { exact: false }).waitFor();
      }
      await page.fill('#import-name', 'Klienci');
      await page.fill('#import-source', c.source);
      await page.click('#import-submit');
      await page.locator('#import-result[role="alert"]').getByText(c.expected, { exact: true }).waitFor();
      assert.deepEqual((await state()).lists, [], c.what);
    }
  });

  test('a CSV file imported through the form gives the counts and a list with its counters', async () => {
    await page.reload();
    await page.locator('#import-market option[value="DE"]').waitFor({ state: 'attached' });
    await chooseFile('klienci.csv', CSV_FILE);
    await page.locator('#import-file-state').getByText(text('import_file_read', { file: 'klienci.csv', lines: 6 }), { exact: true }).waitFor();
    assert.equal(await page.inputValue('#import-name'), 'klienci', 'the file name is offered as list name');
    await page.fill('#import-name', 'Klienci DE');
    await page.selectOption('#import-market', 'DE');
    await page.fill('#import-source', 'Katalog targów 2026');
    const posted = page.waitForRequest((r) => r.url() === `${ORIGIN}/api/lists` && r.method() === 'POST');
    await page.click('#import-submit');
    const body = JSON.parse((await posted).postData());
    assert.deepEqual(
      { ...body, csv: undefined },
      { name: 'Klienci DE', market: 'DE', source: 'Katalog targów 2026', csv: undefined },
    );
    assert.ok(!body.csv.startsWith('\uFEFF'), 'the byte-order mark is not sent');

    await page.locator('#import-result')
      .getByText(text('import_result', { name: 'Klienci DE', added: 3, skipped: 1, dupes: 1 }), { exact: true })
      .waitFor();

    const lists = (await state()).lists;
    assert.equal(lists.length, 1);
    listId = lists[0].id;
    assert.deepEqual(
      { name: lists[0].name, market: lists[0].market, source: lists[0].source },
      { name: 'Klienci DE', market: 'DE', source: 'Katalog targów 2026' },
    );
    await card(listId).getByRole('heading', { name: 'Klienci DE' }).waitFor();
    const shown = {};
    for (const key of ['total', 'pending', 'sent', 'role', 'named', 'v_none']) {
      shown[key] = await stat(listId, key).textContent();
    }
    assert.deepEqual(shown, { total: '3', pending: '3', sent: '0', role: '2', named: '1', v_none: '3' });
  });

  test('the export downloads the list as CSV with formula-safe cells and UTF-8 letters intact', async () => {
    const file = await download(`#list-${listId}-export`);
    assert.equal(file.name, 'pellora_Klienci_DE.csv');
    assert.equal(file.content, EXPORT_AFTER_IMPORT);
  });

  test('list options are saved: message with footer check, writing, website reading, market', async () => {
    await card(listId).locator('details.list-options summary').click();
    const id = (key) => `#list-${listId}-${key}`;

    // The template is stored as a whole; a short footer is saved with the program's warning, in
    // the page's language.
    await page.fill(id('subject_tpl'), 'Oferta dla {{company}}');
    await page.fill(id('body_tpl'), 'Dzień dobry,\npiszę do {{company}} w {{city}}.');
    await page.fill(id('footer'), 'Nowak');
    await card(listId).locator('form.list-template button[type="submit"]').click();
    await page.locator(id('footer-warnings'))
      .getByText(en.srv_footer_short, { exact: true })
      .waitFor();
    let list = (await state()).lists[0];
    assert.deepEqual(
      { subject: list.subject_tpl, body: list.body_tpl, footer: list.footer },
      { subject: 'Oferta dla {{company}}', body: 'Dzień dobry,\npiszę do {{company}} w {{city}}.', footer: 'Nowak' },
    );

    // Saving only a new footer keeps the subject and body that are already stored.
    await page.fill(id('footer'), 'Jan Nowak, Nowak Meble sp. z o.o., ul. Długa 1, 00-001 Warszawa');
    await card(listId).locator('form.list-template button[type="submit"]').click();
    await waitFor(async () => (await state()).lists[0].footer.startsWith('Jan Nowak'), { what: 'the new footer' });
    list = (await state()).lists[0];
    assert.equal(list.subject_tpl, 'Oferta dla {{company}}');
    assert.equal(list.body_tpl, 'Dzień dobry,\npiszę do {{company}} w {{city}}.');
    await waitFor(async () => (await page.locator(id('footer-warnings')).textContent()) === '',
      { what: 'the footer warning to go' });

    // A length outside the range is kept inside it by the program, and the page shows what it kept.
    await page.locator(id('ai_style')).fill('60');
    await page.fill(id('ai_length'), '10');
    await card(listId).locator('form.list-writing button[type="submit"]').click();
    await waitFor(async () => (await state()).lists[0].ai_length === 40, { what: 'the stored length' });
    assert.equal((await state()).lists[0].ai_style, 60);
    await waitFor(async () => (await page.inputValue(id('ai_length'))) === '40', { what: 'the stored length shown' });

    await page.check(id('read_website'));
    await waitFor(async () => (await state()).lists[0].read_website === 1, { what: 'website reading on' });

    await page.selectOption(id('market'), 'GB');
    await waitFor(async () => (await state()).lists[0].market === 'GB', { what: 'the new market' });
    await card(listId).getByText(text('list_market_saved', { market: 'United Kingdom' }), { exact: true }).waitFor();
  });

  test('History lists, searches and opens sent mail, and the report covers the chosen days', async () => {
    // Two messages as the sending engine records them, on two different days.
    sql(`
      UPDATE contacts SET status = 'sent' WHERE email IN ('biuro@alfa-meble.pl', 'jan.kowalski@beta.pl');
      INSERT INTO sent (contact_id, list_id, company, email, subject, body, market, basis, ts)
        SELECT id, list_id, company, email, 'Oferta dla Alfa', 'Dzień dobry, Alfa Meble!', 'GB',
               'PECR 2003, reg. 22 / role', '2020-03-01T09:15:00+00:00'
        FROM contacts WHERE email = 'biuro@alfa-meble.pl';
      INSERT INTO sent (contact_id, list_id, company, email, subject, body, market, basis, ts)
        SELECT id, list_id, company, email, 'Oferta dla Beta', 'Szanowny Panie Janie', 'GB',
               'PECR 2003, reg. 22 / named', '2020-03-02T23:59:30+00:00'
        FROM contacts WHERE email = 'jan.kowalski@beta.pl';
    `);
    await tab(en.tab_history).click();
    const rows = page.locator('table.sent tbody tr[data-sent-id]');
    await page.locator('#sent-summary').getByText(text('sent_summary_all', { all: 2 }), { exact: true }).waitFor();
    assert.deepEqual(await rows.locator('td.email').allTextContents(), ['jan.kowalski@beta.pl', 'biuro@alfa-meble.pl'],
      'newest first');

    await page.fill('#sent-q', 'SZANOWNY');
    await page.getByRole('button', { name: en.sent_search, exact: true }).click();
    await page.locator('#sent-summary')
      .getByText(text('sent_summary_found', { found: 1, all: 2, q: 'SZANOWNY' }), { exact: true }).waitFor();
    assert.deepEqual(await rows.locator('td.email').allTextContents(), ['jan.kowalski@beta.pl']);
    await rows.first().getByRole('button', { name: en.sent_open, exact: true }).click();
    await page.locator('tr.message-body pre').getByText('Szanowny Panie Janie', { exact: true }).waitFor();

    await page.fill('#sent-q', '');
    await page.getByRole('button', { name: en.sent_search, exact: true }).click();
    await waitFor(async () => (await rows.count()) === 2, { what: 'both messages again' });

    await page.fill('#report-from', '2020-03-02');
    await page.fill('#report-to', '2020-03-02');
    const report = await download('#report-download');
    assert.match(report.name, /^pellora_raport_\d{4}-\d{2}-\d{2}\.csv$/);
    const lines = report.content.split('\r\n');
    assert.equal(lines[0], '\uFEFFdata_wyslania;adres;firma;rynek;podstawa_prawna;temat;lista;zrodlo_listy;typ_adresu;status;odpowiedzial;odbicie;doreczenie');
    assert.deepEqual(lines.slice(1), [
      "2020-03-02T23:59:30+00:00;jan.kowalski@beta.pl;'=Beta Sp. z o.o.;GB;PECR 2003, reg. 22 / named;Oferta dla Beta;Klienci DE;Katalog targów 2026;named;sent;;;delivered",
      '',
    ], 'only the message of the chosen day, the whole of that day included');
  });

  test('erasing an address asks first, reports the counts, and the address is gone from History', async () => {
    const rows = page.locator('table.sent tbody tr[data-sent-id]');
    await page.fill('#forget-email', '  Jan.Kowalski@BETA.pl ');
    await page.click('#forget');
    await page.locator('#forget-question').getByText(text('forget_question', { email: 'Jan.Kowalski@BETA.pl' }), { exact: true }).waitFor();
    assert.equal(await rows.count(), 2, 'nothing is erased before the confirmation');
    await page.click('#forget-confirm');
    await page.locator('#forget-result')
      .getByText(text('forget_result', { email: 'Jan.Kowalski@BETA.pl', contacts: 1, sent: 1 }), { exact: true })
      .waitFor();
    await waitFor(async () => (await rows.count()) === 1, { what: 'the erased address to leave the history' });
    assert.deepEqual(await rows.locator('td.email').allTextContents(), ['biuro@alfa-meble.pl']);
    assert.equal((await api(run, 'GET', '/api/sent?q=beta')).json.total, 0);

    // What is left of the contact is the address marked as unsubscribed, nothing else.
    const exported = (await api(run, 'GET', `/api/export/${listId}`)).text;
    assert.ok(exported.includes('\r\n,,jan.kowalski@beta.pl,,,,named,unsub,,,\r\n'), exported);

    // An address on no list: what was done is said, and no block is promised.
    await page.fill('#forget-email', 'nikt@nigdzie.pl');
    await page.click('#forget');
    await page.click('#forget-confirm');
    await page.locator('#forget-result')
      .getByText(text('forget_result_nolist', { email: 'nikt@nigdzie.pl', sent: 0 }), { exact: true })
      .waitFor();

    // An address the program does not accept is refused with its own words.
    await page.fill('#forget-email', 'nie-adres');
    await page.click('#forget');
    await page.click('#forget-confirm');
    await page.locator('#forget-result[role="alert"]').getByText('Enter a valid e-mail address.', { exact: true }).waitFor();
  });

  test('clearing old texts takes a whole number of days, asks first, and keeps the record', async () => {
    const rows = page.locator('table.sent tbody tr[data-sent-id]');
    await page.fill('#purge-days', '0');
    await page.getByText(en.purge_days_invalid, { exact: true }).waitFor();
    assert.equal(await page.isDisabled('#purge'), true, 'no purge of zero days');

    await page.fill('#purge-days', '30');
    await page.click('#purge');
    await page.locator('#purge-question').getByText(text('purge_question', { days: 30 }), { exact: true }).waitFor();
    const posted = page.waitForRequest((r) => r.url() === `${ORIGIN}/api/sent/purge`);
    await page.click('#purge-confirm');
    assert.deepEqual(JSON.parse((await posted).postData()), { days: 30 });
    await page.locator('#purge-result').getByText(text('purge_result', { count: 1 }), { exact: true }).waitFor();

    // The message is still listed; only its text is gone.
    await waitFor(async () => (await rows.count()) === 1, { what: 'the history after the purge' });
    await rows.first().getByRole('button', { name: en.sent_open, exact: true }).click();
    await page.locator('tr.message-body').getByText(en.sent_body_cleared, { exact: true }).waitFor();
  });

  test('a backup is made, and restoring it removes the list made afterwards', async () => {
    await tab(en.tab_backups).click();
    await page.click('#backup-create');
    const prefix = text('backup_made', { name: '' });
    const result = await waitFor(async () => {
      const shown = await page.locator('#backup-result').textContent();
      return shown.startsWith(prefix) && shown;
    }, { what: 'the backup result' });
    const made = result.slice(prefix.length);
    assert.match(made, /^pellora-\d{4}-\d{2}-\d{2}-reczna(-\d{6})?\.db$/);
    const row = page.locator(`tr[data-backup="${made}"]`);
    await row.getByText(en.backup_kind_manual, { exact: true }).waitFor();

    const later = await api(run, 'POST', '/api/lists', {
      name: 'Lista po kopii', market: 'FR', source: 'test', csv: 'email\ncontact@epsilon.fr\n',
    });
    assert.equal(later.status, 200, later.text);
    await tab(en.tab_lists).click();
    await page.getByRole('heading', { name: 'Lista po kopii' }).waitFor();

    await tab(en.tab_backups).click();
    await row.getByRole('button', { name: en.backup_restore, exact: true }).click();
    await row.getByText(text('backup_restore_question', { name: made }), { exact: true }).waitFor();
    await row.getByRole('button', { name: en.backup_restore_confirm, exact: true }).click();
    await page.locator('#backup-result').getByText(text('backup_restored', { name: made }), { exact: true }).waitFor();

    assert.deepEqual((await state()).lists.map((l) => l.name), ['Klienci DE']);
    // The state replaced by the restore was copied first, and the table shows that copy.
    await page.locator('tr[data-backup*="-przed-przywroceniem"]').first().waitFor();
    await tab(en.tab_lists).click();
    await card(listId).waitFor();
    assert.equal(await page.getByRole('heading', { name: 'Lista po kopii' }).count(), 0);

    // A name that is not a copy in the folder is refused with the program's reason.
    const refused = await api(run, 'POST', '/api/backups/restore', { name: '../pellora.db' });
    assert.deepEqual([refused.status, refused.json.error], [400, 'Nieprawidlowa nazwa kopii.']);
  });

  test('deleting a list asks first and removes it, while its sent history stays', async () => {
    await tab(en.tab_lists).click();
    await page.click(`#list-${listId}-delete`);
    await card(listId).getByText(text('list_delete_question', { name: 'Klienci DE', count: 3 }), { exact: true }).waitFor();
    assert.equal((await state()).lists.length, 1, 'nothing is deleted before the confirmation');
    await page.click(`#list-${listId}-delete-confirm`);
    await page.getByText(en.lists_empty, { exact: true }).waitFor();
    assert.deepEqual((await state()).lists, []);
    assert.equal((await api(run, 'GET', '/api/sent')).json.all, 1, 'the sent history is kept');
  });

  test('History asks for one bounded page at a time, and nothing while another view is open', async () => {
    sql(`
      WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 250)
      INSERT INTO sent (contact_id, list_id, company, email, subject, body, market, basis, ts)
        SELECT NULL, NULL, 'Firma ' || i, 'osoba' || i || '@gamma.pl', 'Temat ' || i, 'Tresc', 'GB', 'b',
               '2021-01-01T00:00:00+00:00' FROM n;
    `);
    const sentAsks = () => requests.filter((r) => new URL(r.url).pathname === '/api/sent');
    const pageSize = (r) => Number(new URL(r.url).searchParams.get('limit'));
    const rows = page.locator('table.sent tbody tr[data-sent-id]');
    const newestShown = async () => rows.first().locator('td.email').textContent();

    await tab(en.tab_lists).click();
    const before = sentAsks().length;
    await tab(en.tab_history).click();
    await waitFor(async () => (await rows.count()) > 0, { what: 'the first page of the history' });
    const first = sentAsks().slice(before);
    assert.equal(first.length, 1, 'one request for the first page');
    assert.ok(pageSize(first[0]) >= 1 && pageSize(first[0]) <= 500, `a bounded page: ${first[0].url}`);
    assert.equal(new URL(first[0].url).searchParams.get('before'), null);
    const shown = await rows.count();
    assert.equal(shown, pageSize(first[0]), 'as many rows as were asked for');
    assert.equal(await newestShown(), 'osoba250@gamma.pl', 'newest first');

    // The control for older messages asks for the next page from the last row shown.
    await page.click('#sent-more');
    await waitFor(async () => (await rows.count()) > shown, { what: 'the older page' });
    const more = sentAsks().slice(before + 1);
    assert.equal(more.length, 1);
    const lastShownId = await rows.nth(shown - 1).getAttribute('data-sent-id');
    assert.equal(new URL(more[0].url).searchParams.get('before'), lastShownId);
    const ids = (await rows.evaluateAll((trs) => trs.map((tr) => Number(tr.dataset.sentId))));
    assert.deepEqual(ids, [...ids].sort((a, b) => b - a), 'still newest first');
    assert.equal(new Set(ids).size, ids.length, 'no row twice');

    // A message sent while another view is open: the page's poll sees it, the history is not asked.
    await tab(en.tab_lists).click();
    const away = sentAsks().length;
    sql(`INSERT INTO sent (contact_id, list_id, company, email, subject, body, market, basis, ts)
         VALUES (NULL, NULL, 'Nowa', 'nowa@gamma.pl', 'Nowy', 'Tresc', 'GB', 'b', '2021-01-02T00:00:00+00:00');`);
    const newestId = (await state()).sent[0].id;
    const seen = async () => {
      const res = await page.waitForResponse((r) => new URL(r.url()).pathname === '/api/state');
      return (await res.json()).sent?.[0]?.id === newestId;
    };
    await waitFor(seen, { what: 'the page to poll the new message' });
    await page.waitForResponse((r) => new URL(r.url()).pathname === '/api/state');
    assert.equal(sentAsks().length, away, 'no history request while the lists are shown');

    // Back in the history: one bounded page, with the new message on top.
    await tab(en.tab_history).click();
    await waitFor(async () => (await newestShown()) === 'nowa@gamma.pl', { what: 'the new message on top' });
    const back = sentAsks().slice(away);
    assert.equal(back.length, 1);
    assert.ok(pageSize(back[0]) >= 1 && pageSize(back[0]) <= 500);

    // A message sent while the history is open comes in on top; the rows below stay.
    await page.click('#sent-more');
    await waitFor(async () => (await rows.count()) > shown, { what: 'the older page again' });
    const loaded = await rows.count();
    const open = sentAsks().length;
    sql(`INSERT INTO sent (contact_id, list_id, company, email, subject, body, market, basis, ts)
         VALUES (NULL, NULL, 'Nowsza', 'nowsza@gamma.pl', 'Nowy', 'Tresc', 'GB', 'b', '2021-01-03T00:00:00+00:00');`);
    await waitFor(async () => (await newestShown()) === 'nowsza@gamma.pl', { what: 'the newer message on top' });
    assert.equal(await rows.count(), loaded + 1);
    const fresh = sentAsks().slice(open);
    assert.ok(fresh.length >= 1);
    for (const r of fresh) {
      assert.ok(pageSize(r) >= 1 && pageSize(r) <= 500, `a bounded page: ${r.url}`);
      assert.equal(new URL(r.url).searchParams.get('before'), null, 'only the newest page');
    }
  });

  test('the page made no request outside the program and raised no script error', () => {
    const foreign = requests.filter((r) => !r.url.startsWith(`${ORIGIN}/`) && !r.url.startsWith('data:'));
    assert.deepEqual(foreign, []);
    assert.deepEqual(pageErrors, []);
  });
});
