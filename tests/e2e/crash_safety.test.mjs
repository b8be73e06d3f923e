// The program killed without warning (power cut, task manager, kill -9) at random moments of a
// large import, a backup and a restore. After every kill the database file must be sound, hold
// no half of anything, and the program must start again.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { readdirSync, rmSync } from 'node:fs';
import { join } from 'node:path';
import { after, afterEach, describe, test } from 'node:test';
import { apiOk, killNow, makeInstallFolder, postMayBeCut, restartIn, waitFor } from './harness.mjs';

const KILLS = Number(process.env.PELLORA_CRASH_KILLS || 25);
// Fixed seed: a failure names the moment it killed at, and the same run can be repeated.
let seed = Number(process.env.PELLORA_CRASH_SEED || 20260105);
function random() {
  seed = (seed * 1103515245 + 12345) % 2147483648;
  return seed / 2147483648;
}

function sql(dbPath, text) {
  return execFileSync('sqlite3', ['-batch', dbPath], { input: text, encoding: 'utf8' }).trim();
}

function csvOf(rows, prefix) {
  const lines = ['email,company,city,website'];
  for (let i = 0; i < rows; i++) {
    lines.push(`${prefix}${i}@firma${i % 997}.pl,Firma ${i % 997} sp. z o.o.,Miasto ${i % 50},https://firma${i % 997}.pl`);
  }
  return lines.join('\n') + '\n';
}

/** Starts the program in an existing folder and waits until it serves; returns the run. */
const start = (folder) => restartIn(folder, (run) => { current = run; });
const kill = killNow;
const post = postMayBeCut;

const call = apiOk;

/** Kills at `ms` after the request was sent (or when it finished, if sooner). */
async function killDuring(run, request, ms) {
  const pending = request();
  await Promise.race([pending, new Promise((r) => setTimeout(r, ms))]);
  await kill(run);
  return pending;
}

function assertSound(dbPath, what) {
  assert.equal(sql(dbPath, 'PRAGMA integrity_check;'), 'ok', `${what}: integrity_check`);
  assert.equal(sql(dbPath, 'PRAGMA foreign_key_check;'), '', `${what}: foreign_key_check`);
  assert.equal(sql(dbPath, 'SELECT COUNT(*) FROM contacts WHERE list_id NOT IN (SELECT id FROM lists);'), '0',
    `${what}: contacts without a list`);
}

const folders = [];
// The copy each test is running: ended after every test, passed or failed, so that a failed
// check never leaves a server behind (nor this test process waiting on it).
let current = null;
afterEach(async () => {
  if (current) await kill(current);
  current = null;
});
after(() => {
  for (const f of folders) rmSync(f.dir, { recursive: true, force: true });
});

function newFolder() {
  const f = makeInstallFolder();
  folders.push(f);
  return f;
}

/** Runs `timed` once to learn how long the operation takes. */
async function duration(timed) {
  const t0 = performance.now();
  await timed();
  return performance.now() - t0;
}

describe('kill -9 at random moments', { timeout: 600000 }, () => {
  test('during a large import: never a half-imported list, and the program starts again', async () => {
    const folder = newFolder();
    const dbPath = join(folder.dir, 'pellora.db');
    const ROWS = 60000;
    const csv = csvOf(ROWS, 'osoba');
    let run = await start(folder);
    const body = (i) => ({ name: `Import ${i}`, market: 'PL', source: 'targi', csv });
    const took = await duration(async () => {
      const r = await post(run, '/api/lists', body('probe'));
      assert.equal(r?.json?.added, ROWS);
      await call(run, 'DELETE', `/api/lists/${r.json.id}`);
    });
    let finished = 0;
    for (let i = 0; i < KILLS; i++) {
      const at = random() * took * 1.2;
      const what = `kill ${i + 1} at ${at.toFixed(0)} ms of ${took.toFixed(0)} ms`;
      const reply = await killDuring(run, () => post(run, '/api/lists', body(i)), at);
      if (reply) finished++;
      // Half of the checks look at the file as the kill left it, half after the program's own
      // start has opened it.
      if (i % 2 === 0) assertSound(dbPath, what);
      run = await start(folder);
      assertSound(dbPath, what);
      const lists = sql(dbPath, 'SELECT l.id, l.name, COUNT(c.id) FROM lists l LEFT JOIN contacts c ON c.list_id = l.id GROUP BY l.id;');
      for (const line of lists.split('\n').filter(Boolean)) {
        const [id, name, count] = line.split('|');
        assert.equal(Number(count), ROWS, `${what}: list "${name}" holds ${count} of ${ROWS} contacts`);
        await call(run, 'DELETE', `/api/lists/${id}`);
      }
      if (reply) assert.ok(lists.includes(`|Import ${i}|`), `${what}: the import was answered but its list is missing`);
    }
    await kill(run);
    // Not a figure of merit: shows that the kills spread over the whole operation.
    console.log(`import: ${finished} of ${KILLS} imports finished before the kill`);
  });

  test('during a backup: the database is sound and no cut-off copy is left or offered', async () => {
    const folder = newFolder();
    const dbPath = join(folder.dir, 'pellora.db');
    const backupDir = join(folder.dir, 'kopie_zapasowe');
    let run = await start(folder);
    // The day's automatic copy is taken beside the server at the first start: wait for it, so
    // that it holds the file as it was before the list below.
    await waitFor(async () => (await call(run, 'GET', '/api/backups')).backups
      .some((b) => /^pellora-\d{4}-\d{2}-\d{2}\.db$/.test(b.name)), { what: "the day's automatic copy" });
    const r = await post(run, '/api/lists', { name: 'Duza', market: 'PL', source: 'targi', csv: csvOf(80000, 'kopia') });
    assert.equal(r?.json?.added, 80000);
    const contacts = sql(dbPath, 'SELECT COUNT(*) FROM contacts;');
    const took = await duration(() => call(run, 'POST', '/api/backups/create', {}));
    // The day's automatic copy was taken at the first start, before the list existed.
    const earlier = new Set((await call(run, 'GET', '/api/backups')).backups.map((b) => b.name));
    for (let i = 0; i < KILLS; i++) {
      const at = random() * took * 1.2;
      const what = `kill ${i + 1} at ${at.toFixed(0)} ms of ${took.toFixed(0)} ms`;
      await killDuring(run, () => post(run, '/api/backups/create', {}), at);
      if (i % 2 === 0) assertSound(dbPath, what);
      run = await start(folder);
      assertSound(dbPath, what);
      // Every copy the program offers is a whole database.
      const offered = (await call(run, 'GET', '/api/backups')).backups.map((b) => b.name);
      for (const name of offered) {
        const copy = join(backupDir, name);
        assert.equal(sql(copy, 'PRAGMA integrity_check;'), 'ok', `${what}: copy ${name}`);
        if (!earlier.has(name) || name.includes('reczna')) {
          assert.equal(sql(copy, 'SELECT COUNT(*) FROM contacts;'), contacts, `${what}: copy ${name} is not whole`);
        }
      }
      // A copy cut short must not stay behind on the user's disk.
      const leftovers = readdirSync(backupDir).filter((n) => !offered.includes(n));
      assert.deepEqual(leftovers, [], `${what}: files left in the backup folder`);
    }
    await kill(run);
  });

  test('during a restore: the database is whole, either as before or as the copy', async () => {
    const folder = newFolder();
    const dbPath = join(folder.dir, 'pellora.db');
    let run = await start(folder);
    const first = await post(run, '/api/lists', { name: 'W kopii', market: 'PL', source: 'targi', csv: csvOf(60000, 'przed') });
    assert.equal(first?.json?.added, 60000);
    const copy = (await call(run, 'POST', '/api/backups/create', {})).name;
    const inCopy = sql(dbPath, 'SELECT group_concat(name, ",") FROM (SELECT name FROM lists ORDER BY id);');
    // What restoring changes: a list that exists only in the live file.
    const marker = async (i) => {
      const r = await post(run, '/api/lists', { name: `Po kopii ${i}`, market: 'PL', source: 'targi', csv: csvOf(2000, `po${i}x`) });
      assert.equal(r?.json?.added, 2000);
    };
    await marker('probe');
    const took = await duration(() => call(run, 'POST', '/api/backups/restore', { name: copy }));
    let restored = 0;
    for (let i = 0; i < KILLS; i++) {
      await marker(i);
      const before = sql(dbPath, 'SELECT group_concat(name, ",") FROM (SELECT name FROM lists ORDER BY id);');
      const at = random() * took * 1.2;
      const what = `kill ${i + 1} at ${at.toFixed(0)} ms of ${took.toFixed(0)} ms`;
      await killDuring(run, () => post(run, '/api/backups/restore', { name: copy }), at);
      if (i % 2 === 0) assertSound(dbPath, what);
      run = await start(folder);
      assertSound(dbPath, what);
      const now = sql(dbPath, 'SELECT group_concat(name, ",") FROM (SELECT name FROM lists ORDER BY id);');
      assert.ok(now === before || now === inCopy, `${what}: lists are "${now}", neither before ("${before}") nor the copy ("${inCopy}")`);
      if (now === inCopy) restored++;
      const counts = sql(dbPath, 'SELECT COUNT(*) FROM contacts c JOIN lists l ON l.id = c.list_id WHERE l.name LIKE \'Po kopii %\';');
      assert.equal(Number(counts) % 2000, 0, `${what}: a list after the copy is not whole`);
    }
    await kill(run);
    console.log(`restore: ${restored} of ${KILLS} restores finished before the kill`);
  });
});
