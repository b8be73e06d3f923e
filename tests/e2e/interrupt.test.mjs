// Ctrl+C in the starter window: the program says it stopped, removes the shortcut whose key is
// now dead, writes the end line to its log and exits normally.
import assert from 'node:assert/strict';
import { copyFileSync, existsSync, mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { test } from 'node:test';
import { execFileSync } from 'node:child_process';
import net from 'node:net';
import {
  api, launchInTerminal, makeInstallFolder, portTaken, startPellora, stopPellora, waitExit, waitFor,
} from './harness.mjs';

test('Ctrl+C stops serving and runs the shutdown steps', async () => {
  const run = await startPellora();
  try {
    const shortcut = join(run.dir, 'Otworz_Pellora.url');
    assert.ok(existsSync(shortcut), 'the shortcut exists while serving');
    run.child.kill('SIGINT');
    const exit = await waitExit(run);
    assert.deepEqual(exit, { code: 0, signal: null });
    assert.ok(run.lines().includes('Zatrzymano.'), run.stdout);
    assert.ok(!existsSync(shortcut), 'the shortcut is removed');
    const log = readFileSync(join(run.dir, 'pellora.log'), 'utf8');
    assert.match(log, /  --- start Pellora 7\.9\.5 ---\n/);
    assert.match(log, /  --- koniec pracy serwera ---\n$/);
  } finally {
    await stopPellora(run);
  }
});

// The page's readers keep connections open between requests (the state's counters, the about
// figures, the scheduler's checks). However the program ends normally, the file it leaves is one
// file with no log or shared-memory file beside it, so that copying pellora.db alone copies
// everything. It stays in the write-ahead-log mode, so the next start need not rewrite its header.
for (const end of [
  { how: 'the quit route', stop: (run) => api(run, 'POST', '/api/quit', {}) },
  { how: 'Ctrl+C', stop: (run) => run.child.kill('SIGINT') },
]) {
  test(`after ${end.how} the database is one whole file`, async () => {
    const run = await startPellora();
    try {
      const made = await api(run, 'POST', '/api/lists', {
        name: 'Odbiorcy', market: 'PL', source: 'Targi 2026', csv: 'email\nklient@test.example\nbiuro@test.example\n',
      });
      assert.equal(made.json?.added, 2, made.text);
      for (const path of ['/api/state', '/api/about', '/api/state']) {
        assert.equal((await api(run, 'GET', path)).status, 200, path);
      }
      await end.stop(run);
      const exit = await waitExit(run);
      assert.equal(exit.code, 0, run.stdout);
      const db = join(run.dir, 'pellora.db');
      for (const side of ['-wal', '-shm', '-journal']) {
        assert.ok(!existsSync(db + side), `no ${side} file is left`);
      }
      // Bytes 18 and 19 of the header: 1 for the rollback journal, 2 for the write-ahead log.
      assert.deepEqual([...readFileSync(db).subarray(18, 20)], [2, 2]);
      // The file alone, copied elsewhere, holds the list just imported.
      const elsewhere = mkdtempSync(join(tmpdir(), 'pellora-copy-'));
      try {
        copyFileSync(db, join(elsewhere, 'pellora.db'));
        const count = execFileSync('sqlite3', [join(elsewhere, 'pellora.db'), 'SELECT COUNT(*) FROM contacts'], { encoding: 'utf8' });
        assert.equal(count.trim(), '2');
      } finally {
        rmSync(elsewhere, { recursive: true, force: true });
      }
      const log = readFileSync(join(run.dir, 'pellora.log'), 'utf8');
      assert.doesNotMatch(log, /dziennik bazy zostaje/);
    } finally {
      await stopPellora(run);
    }
  });
}

// When start-up fails the console stays open at "Nacisnij Enter" so that the user can read why;
// closing it with Ctrl+C (or a termination request from the system) must end the process too.
const failedStarts = [
  {
    what: 'port 5000 taken',
    prepare: () => {},
    line: '  BLAD: port 5000 jest juz zajety.',
    holdPort: true,
  },
  {
    what: 'a database from a newer program',
    prepare: (dir) =>
      execFileSync('sqlite3', [join(dir, 'pellora.db'), 'PRAGMA user_version=8; CREATE TABLE x(a);']),
    line: '  Baza pochodzi z nowszej wersji Pellora (format 8, ten program zna 7).',
    holdPort: false,
  },
];

for (const start of failedStarts) {
  for (const signal of ['SIGINT', 'SIGTERM']) {
    test(`${signal} at the closing prompt after ${start.what} ends the process`, async () => {
      let holder = null;
      if (start.holdPort) {
        assert.ok(!(await portTaken()), 'port 5000 must be free before the test takes it');
        holder = net.createServer((s) => s.destroy());
        await new Promise((resolve, reject) => {
          holder.once('error', reject);
          holder.listen(5000, '127.0.0.1', resolve);
        });
      }
      const run = launchInTerminal(makeInstallFolder(start.prepare));
      try {
        await waitFor(() => run.exit === null && run.stdout.includes('Nacisnij Enter'), {
          timeoutMs: 15000,
          what: `the closing prompt (output so far: ${JSON.stringify(run.stdout)})`,
        });
        assert.ok(run.lines().includes(start.line), run.stdout);
        const pid = await waitFor(() => run.pid(), { what: 'the program under the terminal' });
        process.kill(pid, signal);
        const exit = await waitExit(run, 10000);
        assert.deepEqual(exit, { code: 1, signal: null }, run.stdout);
      } finally {
        if (!run.exit) {
          run.child.kill('SIGKILL');
          await run.exited;
        }
        if (holder) await new Promise((resolve) => holder.close(resolve));
      }
    });
  }
}
