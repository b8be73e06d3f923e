// The real binary on a Linux desktop and on a server: where a display is named, the interface
// opens once in the default browser (xdg-open) at the address with this run's key; where none
// is, nothing opens. The xdg-open first on PATH is a stand-in that writes down its arguments.
import assert from 'node:assert/strict';
import { existsSync, mkdirSync, readFileSync, readdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { afterEach, describe, test } from 'node:test';
import { startPellora, stopPellora, waitFor } from './harness.mjs';

const RECORD = 'opened.txt';

/** The run's environment with a stand-in xdg-open first on PATH, plus `extra`. */
function withFakeOpener(extra) {
  return (dir) => {
    const bin = join(dir, 'fakebin');
    mkdirSync(bin, { recursive: true });
    writeFileSync(
      join(bin, 'xdg-open'),
      `#!/bin/sh\n{ printf '[%s]' "$@"; echo; } >> '${join(dir, RECORD)}'\n`,
      { mode: 0o755 },
    );
    return { PATH: `${bin}:${process.env.PATH}`, ...extra };
  };
}

/**
 * True while the program's window opener thread is alive. The thread is named before the server
 * starts to serve, so once the server has answered, its absence means it has done its work.
 */
function openerRunning(pid) {
  let tasks;
  try {
    tasks = readdirSync(`/proc/${pid}/task`);
  } catch {
    return false;
  }
  return tasks.some((tid) => {
    try {
      return readFileSync(`/proc/${pid}/task/${tid}/comm`, 'utf8').trim() === 'window-opener';
    } catch {
      return false;
    }
  });
}

async function openerDone(run) {
  await waitFor(() => !openerRunning(run.child.pid), {
    timeoutMs: 15000,
    what: 'the window opener to finish',
  });
}

describe('the interface window on Linux', () => {
  let run;
  afterEach(async () => {
    await stopPellora(run);
    run = null;
  });

  for (const [what, display] of [
    ['an X display', { DISPLAY: ':99' }],
    ['a Wayland display', { WAYLAND_DISPLAY: 'wayland-9' }],
  ]) {
    test(`with ${what} the address with this run's key opens once`, async () => {
      run = await startPellora({ env: withFakeOpener(display) });
      await openerDone(run);
      const record = join(run.dir, RECORD);
      const text = await waitFor(
        () => {
          const t = existsSync(record) ? readFileSync(record, 'utf8') : '';
          return t.endsWith('\n') ? t : null;
        },
        { timeoutMs: 10000, what: 'xdg-open to be called' },
      );
      assert.equal(text, `[http://127.0.0.1:5000/?t=${run.key}]\n`);
    });
  }

  for (const [what, display] of [
    ['no display', {}],
    ['display variables that are empty', { DISPLAY: '', WAYLAND_DISPLAY: '' }],
  ]) {
    test(`with ${what} nothing opens`, async () => {
      run = await startPellora({ env: withFakeOpener(display) });
      await openerDone(run);
      assert.equal(existsSync(join(run.dir, RECORD)), false, 'xdg-open was called');
      // The program still serves.
      const res = await fetch('http://127.0.0.1:5000/api/state', {
        headers: { 'X-Pellora-Key': run.key },
      });
      await res.arrayBuffer();
      assert.equal(res.status, 200);
    });
  }
});
