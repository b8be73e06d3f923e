// Ctrl+C in the starter window: the program says it stopped, removes the shortcut whose key is
// now dead, writes the end line to its log and exits normally.
import assert from 'node:assert/strict';
import { existsSync, readFileSync } from 'node:fs';
import { join } from 'node:path';
import { test } from 'node:test';
import { startPellora, stopPellora, waitExit } from './harness.mjs';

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
