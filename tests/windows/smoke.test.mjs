// The packaged Windows program under Wine, the way a user runs it: unpacked into a folder under
// a user whose name has Polish letters, started from another folder, reached in the browser
// with the key of its banner. Runs inside the network namespace of run.sh, where port 5000 is
// this test's own.
import { spawn } from 'node:child_process';
import { cpSync, existsSync, mkdirSync, readFileSync, readdirSync, rmSync } from 'node:fs';
import { join } from 'node:path';
import { after, test } from 'node:test';
import assert from 'node:assert/strict';
import { waitFor as waitForAtMost } from '../e2e/harness.mjs';

// Wine starts programs more slowly than Linux does: a minute for anything to happen.
const waitFor = (probe, { what }) => waitForAtMost(probe, { timeoutMs: 60000, intervalMs: 50, what });

const ORIGIN = 'http://127.0.0.1:5000';
const RULE = '='.repeat(58);
const USER = 'Łukasz Żółkiewski-Gęśla';

const packageDir = process.env.PELLORA_WIN_PACKAGE;
const prefix = process.env.WINEPREFIX;
if (!packageDir || !prefix) throw new Error('PELLORA_WIN_PACKAGE and WINEPREFIX must be set (run.sh)');

const live = new Set();
after(() => {
  for (const child of live) child.kill('SIGKILL');
});

/** Starts `wine <exe>` with the current folder `cwd`; collects the output and the exit. */
function start(exe, cwd) {
  // No window: Wine hands the default browser's address to the host's opener, which must do nothing.
  const child = spawn('wine', [exe], { cwd, stdio: ['ignore', 'pipe', 'pipe'], env: { ...process.env, BROWSER: 'true' } });
  live.add(child);
  const run = { child, stdout: '', stderr: '', exit: null };
  child.stdout.setEncoding('utf8').on('data', (s) => (run.stdout += s));
  child.stderr.setEncoding('utf8').on('data', (s) => (run.stderr += s));
  run.exited = new Promise((resolve) => child.once('exit', (code, signal) => {
    live.delete(child);
    run.exit = { code, signal };
    resolve(run.exit);
  }));
  run.lines = () => run.stdout.replace(/\r\n/g, '\n').split('\n');
  return run;
}

function banner(run) {
  const lines = run.lines();
  const first = lines.indexOf(RULE);
  const last = first < 0 ? -1 : lines.indexOf(RULE, first + 1);
  if (last < 0) return null;
  const body = lines.slice(first + 1, last);
  const address = /^ {2}(http:\/\/127\.0\.0\.1:5000\/\?t=(\S+))$/.exec(body[2] ?? '');
  assert.ok(address, `no address in the banner:\n${run.stdout}`);
  return { body, address: address[1], key: address[2] };
}

// The user's folder inside the Wine prefix, as Windows names it (C:\users\<name>\Pellora).
const userDir = join(prefix, 'drive_c', 'users', USER);
const installDir = join(userDir, 'Pellora');
rmSync(userDir, { recursive: true, force: true });
mkdirSync(userDir, { recursive: true });
cpSync(packageDir, installDir, { recursive: true });
// Started from a folder that is not the program's: the database must still land beside it.
const elsewhere = join(prefix, 'drive_c', 'windows');

test('the packaged program starts, guards its key, and a second copy is told the port is taken', async () => {
  const first = start(join(installDir, 'pellora.exe'), elsewhere);
  const b = await waitFor(() => {
    if (first.exit) throw new Error(`pellora.exe ended early ${JSON.stringify(first.exit)}:\n${first.stdout}${first.stderr}`);
    return banner(first);
  }, { what: 'the banner' });
  assert.match(b.body[0], /^ {2}PELLORA v\d+\.\d+\.\d+$/);

  // The database beside the executable, under the user's Polish name, spelled right.
  const dbLine = b.body.find((l) => l.startsWith('  Baza danych: '));
  assert.equal(dbLine, `  Baza danych: C:\\users\\${USER}\\Pellora\\pellora.db`);
  await waitFor(() => existsSync(join(installDir, 'pellora.db')), { what: 'pellora.db beside pellora.exe' });
  assert.ok(!readdirSync(elsewhere).includes('pellora.db'), 'no database in the folder it was started from');

  await waitFor(async () => {
    const r = await fetch(`${ORIGIN}/api/state`, { headers: { 'X-Pellora-Key': b.key } });
    await r.arrayBuffer();
    return r.status === 200;
  }, { what: 'the server to answer' });

  const without = await fetch(`${ORIGIN}/api/about`);
  assert.equal(without.status, 403);
  await without.arrayBuffer();

  const open = await fetch(b.address, { redirect: 'manual' });
  assert.equal(open.status, 302);
  const cookie = open.headers.get('set-cookie');
  assert.ok(cookie, 'the key is kept in a cookie');
  await open.arrayBuffer();

  const about = await fetch(`${ORIGIN}/api/about`, { headers: { Cookie: cookie.split(';')[0] } });
  assert.equal(about.status, 200);
  const facts = await about.json();
  assert.equal(facts.system, 'Windows');
  assert.equal(facts.encryption, 'DPAPI');
  assert.equal(facts.db_path, `C:\\users\\${USER}\\Pellora\\pellora.db`);

  // A secret saved through the settings reaches the file only in its DPAPI form (the round trip
  // through the program's own code is proven by the unit tests under Wine).
  const secret = 'sk-test-Żółć-12345';
  const save = await fetch(`${ORIGIN}/api/settings`, {
    method: 'POST',
    headers: { 'X-Pellora-Key': b.key, 'Content-Type': 'application/json' },
    body: JSON.stringify({ api_key: secret }),
  });
  assert.equal(save.status, 200, await save.text());
  const stored = ['pellora.db', 'pellora.db-wal']
    .filter((f) => existsSync(join(installDir, f)))
    .map((f) => readFileSync(join(installDir, f)))
    .reduce((all, part) => Buffer.concat([all, part]), Buffer.alloc(0));
  assert.ok(stored.includes('dpapi:v1:'), 'the key is stored in its DPAPI form');
  assert.ok(!stored.includes(secret), 'the key never reaches the file in the clear');

  const second = start(join(installDir, 'pellora.exe'), elsewhere);
  await waitFor(() => second.exit, { what: 'the second copy to end' });
  assert.ok(second.stdout.includes('  BLAD: port 5000 jest juz zajety.'), `second copy said:\n${second.stdout}${second.stderr}`);

  // The first copy still serves.
  const still = await fetch(`${ORIGIN}/api/state`, { headers: { 'X-Pellora-Key': b.key } });
  assert.equal(still.status, 200);
  await still.arrayBuffer();
});

test('a copy missing one of the libraries it loads later says which file is missing and starts nothing', async () => {
  // GMime is loaded only when mail is first read or written; without this check its absence
  // would surface only then. Its dependency GIO stands for the libraries it brings in turn.
  for (const dll of ['libgmime-3.0-0.dll', 'libgio-2.0-0.dll']) {
    const dir = join(userDir, `Pellora-bez-${dll}`);
    rmSync(dir, { recursive: true, force: true });
    cpSync(packageDir, dir, { recursive: true });
    rmSync(join(dir, dll));
    const run = start(join(dir, 'pellora.exe'), elsewhere);
    const exit = await waitFor(() => run.exit, { what: `the copy without ${dll} to end` });
    assert.equal(exit.code, 3, `${dll}: ${run.stdout}${run.stderr}`);
    assert.ok(run.stdout.includes(`  BLAD: brakuje pliku ${dll} w folderze programu:`), `${dll}: ${run.stdout}`);
    assert.ok(!existsSync(join(dir, 'pellora.db')), `${dll}: no database was made`);
    rmSync(dir, { recursive: true, force: true });
  }
});
