// The real binary started as a user starts a portable copy: what the starter window says, the
// reopen shortcut, how a browser gets the key, and the two ways start-up can fail.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { existsSync, readFileSync } from 'node:fs';
import { join } from 'node:path';
import { after, before, describe, test } from 'node:test';
import {
  ALARM,
  INDEX_NAME,
  ORIGIN,
  RULE,
  api,
  launch,
  makeInstallFolder,
  startPellora,
  stopPellora,
  waitExit,
} from './harness.mjs';

/** Asserts that `block` occurs as consecutive lines of `lines`, and returns where. */
function assertLinesInclude(lines, block, output) {
  for (let i = 0; i + block.length <= lines.length; i++) {
    if (block.every((line, j) => lines[i + j] === line)) return i;
  }
  assert.fail(`expected these lines in a row:\n${block.join('\n')}\n--- got ---\n${output}`);
}

describe('a portable copy with a new database', () => {
  let run;
  before(async () => {
    run = await startPellora();
  });
  after(async () => {
    await stopPellora(run);
  });

  test('prints the banner with the address, this folder\'s paths and the empty-database hint', () => {
    assert.match(run.key, /^[A-Za-z0-9_-]{32}$/, 'the key is 24 random bytes in URL-safe Base64');
    const d = run.dir;
    const expected = [
      RULE,
      '  PELLORA v7.9.5',
      '  Adres okna programu (z kluczem tej sesji):',
      `  http://127.0.0.1:5000/?t=${run.key}`,
      `  Skrot do ponownego otwarcia: ${d}/Otworz_Pellora.url`,
      `  Baza danych: ${d}/pellora.db`,
      `  Kopie zapasowe: ${d}/kopie_zapasowe`,
      `  Dziennik:    ${d}/pellora.log`,
      `  Interfejs:   ${INDEX_NAME}`,
      '  W bazie: 0 list, 0 kontaktow',
      '  UWAGA: baza jest PUSTA. Jesli masz juz swoje listy,',
      '         skopiuj swoj plik pellora.db do tego folderu:',
      `         ${d}`,
      '  Okno programu otworzy sie samo (zmaksymalizowane),',
      '  a to okno schowa sie do paska zadan.',
      '  Zatrzymanie: Ctrl+C w tym oknie albo przycisk zasilania w programie.',
      RULE,
    ];
    const lines = run.lines();
    const at = lines.indexOf(RULE);
    assert.deepEqual(lines.slice(at, at + expected.length), expected);
    assert.ok(existsSync(join(d, 'pellora.db')), 'the database is created beside the executable');
  });

  test('writes the reopen shortcut holding this run\'s address', () => {
    const text = readFileSync(join(run.dir, 'Otworz_Pellora.url'), 'utf8');
    assert.deepEqual(text.split(/\r?\n/).filter((l) => l !== ''), [
      '[InternetShortcut]',
      `URL=${run.address}`,
    ]);
  });

  test('the banner address sets the key cookie, and the cookie alone then opens the page', async () => {
    const res = await fetch(run.address, { redirect: 'manual' });
    assert.equal(res.status, 302);
    assert.equal(new URL(res.headers.get('location'), ORIGIN).href, `${ORIGIN}/`);
    const cookie = res.headers.getSetCookie().find((c) => c.startsWith('pellora_key='));
    assert.ok(cookie, `no pellora_key cookie in ${JSON.stringify(res.headers.getSetCookie())}`);
    const [pair, ...attributes] = cookie.split(';').map((part) => part.trim());
    assert.equal(pair, `pellora_key=${run.key}`);
    assert.deepEqual(
      attributes.map((a) => a.toLowerCase()).sort(),
      ['httponly', 'path=/', 'samesite=strict'],
      'HttpOnly, SameSite=Strict, Path=/ and nothing else: no expiry, no Secure flag',
    );

    const page = await fetch(`${ORIGIN}/`, { headers: { Cookie: `pellora_key=${run.key}` } });
    assert.equal(page.status, 200);
    assert.match(page.headers.get('content-type') ?? '', /text\/html/);
    assert.equal(await page.text(), readFileSync(join(run.dir, INDEX_NAME), 'utf8'));
  });

  test('requests without this run\'s key are refused', async (t) => {
    const cases = [
      { name: 'API without any key', path: '/api/state', headers: {}, json: true },
      { name: 'API with a wrong cookie', path: '/api/about', headers: { Cookie: 'pellora_key=x' }, json: true },
      { name: 'page with a wrong key in the address', path: '/?t=wrong', headers: {}, json: false },
      { name: 'page without a key', path: '/', headers: {}, json: false },
    ];
    for (const c of cases) {
      await t.test(c.name, async () => {
        const res = await fetch(`${ORIGIN}${c.path}`, { headers: c.headers, redirect: 'manual' });
        const body = await res.text();
        assert.equal(res.status, 403);
        assert.ok(!res.headers.getSetCookie().length, 'a refusal sets no cookie');
        if (c.json) {
          const reply = JSON.parse(body);
          assert.equal(reply.ok, false);
          assert.ok(typeof reply.error === 'string' && reply.error.length > 0);
        } else {
          // The welcome page tells where the shortcut is, in the interface language (English in a
          // fresh program) with the program's own Polish words below, and does not leak the page
          // or key.
          assert.match(body, /<html lang="en">/);
          assert.match(body, /<title>Pellora - no key<\/title>/);
          assert.match(body, /<section lang="pl" dir="ltr">\n<h1>Pellora dziala, ale to okno nie ma klucza<\/h1>/);
          assert.ok(body.includes(run.dir), 'the welcome page names the data folder');
          assert.ok(!body.includes(run.key));
        }
      });
    }
  });

  test('a second copy started meanwhile reports the taken port and cleans up after itself', async () => {
    const second = launch(makeInstallFolder());
    try {
      await waitExit(second, 20000);
      const lines = second.lines();
      const at = assertLinesInclude(lines, [
        ALARM,
        '  BLAD: port 5000 jest juz zajety.',
        '  Najczesciej znaczy to, ze Pellora dziala juz w innym',
        '  oknie - sprawdz, czy nie masz otwartej innej konsoli,',
        '  albo po prostu wejdz na http://127.0.0.1:5000',
        '  Jesli na pewno nic innego nie dziala, zrestartuj komputer',
        '  albo poproś o zmiane portu w kodzie.',
        ALARM,
      ], second.stdout);
      assert.equal(lines[at - 1], '', 'the alarm block starts after an empty line');
      assert.ok(!existsSync(join(second.dir, 'Otworz_Pellora.url')),
        'its shortcut holds a key that never served, so it is removed');
      const log = readFileSync(join(second.dir, 'pellora.log'), 'utf8');
      assert.match(log, /--- koniec pracy serwera ---/);

      // The first copy is unharmed: it still serves, and its own shortcut is still there.
      assert.equal((await api(run, 'GET', '/api/state')).status, 200);
      assert.ok(existsSync(join(run.dir, 'Otworz_Pellora.url')));
    } finally {
      await stopPellora(second);
    }
  });

  test('a second copy on the same database leaves the first one\'s sending alone', async () => {
    // The first copy is in the middle of a send (one contact reserved) with a campaign that is
    // remembered for automatic resumption: a second copy that cannot take the port must neither
    // turn that contact into an error nor start sending from the same list.
    const dbPath = join(run.dir, 'pellora.db');
    const sql = (text) => execFileSync('sqlite3', ['-cmd', '.timeout 10000', dbPath, text], { encoding: 'utf8' }).trim();
    sql(`INSERT INTO lists (name, market, source, created) VALUES ('Sending now', 'GB', 'test', '2026-12-21T08:00:00+00:00');
         INSERT INTO contacts (list_id, email, status, token) VALUES (last_insert_rowid(), 'in.flight@example.com', 'sending', 'aaaaaaaaaaaa');
         INSERT INTO contacts (list_id, email, status, token) SELECT list_id, 'next@example.com', 'pending', 'bbbbbbbbbbbb' FROM contacts WHERE email = 'in.flight@example.com';
         INSERT OR REPLACE INTO settings (k, v) VALUES ('auto_resume', '1');
         INSERT OR REPLACE INTO settings (k, v) SELECT '_active_list', list_id FROM contacts WHERE email = 'in.flight@example.com';`);
    const second = launch({ dir: run.dir, bin: run.bin });
    try {
      await waitExit(second, 20000);
      assert.match(second.stdout, /BLAD: port 5000 jest juz zajety\./);
      // The first copy's shortcut, beside the same database, still opens the first copy.
      assert.match(readFileSync(join(run.dir, 'Otworz_Pellora.url'), 'utf8'), new RegExp(`URL=http://127\\.0\\.0\\.1:5000/\\?t=${run.key}\\r?\\n`));
      assert.equal(sql(`SELECT status FROM contacts WHERE email = 'in.flight@example.com'`), 'sending');
      assert.equal(sql(`SELECT status FROM contacts WHERE email = 'next@example.com'`), 'pending');
      assert.equal(sql(`SELECT v FROM settings WHERE k = '_active_list'`) !== '', true,
        'the remembered campaign is still remembered');
      const log = readFileSync(join(run.dir, 'pellora.log'), 'utf8');
      assert.doesNotMatch(log, /interrupted at the previous shutdown|przerwana\(e\) przy poprzednim/);
      assert.doesNotMatch(log, /resumed automatically|Automatyczne wznowienie/);
      assert.equal((await api(run, 'GET', '/api/state')).json.run.running, false,
        'the first copy did not start a campaign either');
    } finally {
      second.child.kill('SIGKILL');
      await second.exited;
    }
  });
});

test('a database from a newer program stops start-up and is left byte for byte as it was', async () => {
  const folder = makeInstallFolder((dir) => {
    execFileSync('sqlite3', [join(dir, 'pellora.db'), 'PRAGMA user_version=8; CREATE TABLE x(a);']);
  });
  const dbFile = join(folder.dir, 'pellora.db');
  const before = readFileSync(dbFile);
  const run = launch(folder);
  try {
    await waitExit(run, 15000);
    const lines = run.lines();
    assertLinesInclude(lines, [
      ALARM,
      '  Baza pochodzi z nowszej wersji Pellora (format 8, ten program zna 7).',
      `  Kopie zapasowe: ${folder.dir}/kopie_zapasowe`,
      ALARM,
    ], run.stdout);
    assert.ok(!lines.includes('  PELLORA v7.9.5'), 'no banner: the program never got to serve');
    assert.ok(readFileSync(dbFile).equals(before), 'the database file changed');
    assert.ok(!existsSync(join(folder.dir, 'Otworz_Pellora.url')), 'no shortcut is written');
    const logFile = join(folder.dir, 'pellora.log');
    const log = existsSync(logFile) ? readFileSync(logFile, 'utf8') : '';
    assert.doesNotMatch(log, /--- koniec pracy serwera ---/);
  } finally {
    await stopPellora(run);
  }
});
