// Starts copies of the real pellora binary the way a user runs a portable copy: the executable
// and its page in a folder of their own, the database created beside them. Every start gets a
// fresh temporary folder, and everything started here is stopped and removed again, also when
// a test fails half-way.
import { spawn } from 'node:child_process';
import { once } from 'node:events';
import {
  accessSync, constants, copyFileSync, mkdirSync, mkdtempSync, readFileSync, realpathSync, rmSync,
} from 'node:fs';
import net from 'node:net';
import { tmpdir } from 'node:os';
import { delimiter, join } from 'node:path';

export const ORIGIN = 'http://127.0.0.1:5000';
export const INDEX_NAME = 'pellora_v7.9.5_index.html';
export const RULE = '='.repeat(58);
export const ALARM = '!'.repeat(58);

const live = new Set();
// Last resort if a test is torn down without its cleanup (a failure, a time-out of the test
// runner, Ctrl+C): never leave a server behind.
const folders = new Set();
const killAll = () => {
  for (const child of live) child.kill('SIGKILL');
  for (const dir of folders) rmSync(dir, { recursive: true, force: true });
};
process.on('exit', killAll);
for (const signal of ['SIGINT', 'SIGTERM', 'SIGHUP']) {
  process.once(signal, () => {
    killAll();
    process.exit(128 + ({ SIGHUP: 1, SIGINT: 2, SIGTERM: 15 })[signal]);
  });
}

function requiredEnv(name) {
  const value = process.env[name];
  if (!value) throw new Error(`${name} must name the file to test (set by CTest)`);
  return value;
}

/** Polls `probe` until it returns a truthy value; fails after `timeoutMs`. */
export async function waitFor(probe, { timeoutMs = 10000, intervalMs = 25, what = 'condition' } = {}) {
  const deadline = Date.now() + timeoutMs;
  let lastError;
  for (;;) {
    try {
      const value = await probe();
      if (value) return value;
    } catch (e) {
      lastError = e;
    }
    if (Date.now() > deadline) {
      throw new Error(`timed out after ${timeoutMs} ms waiting for ${what}` +
        (lastError ? ` (last error: ${lastError.message})` : ''));
    }
    await new Promise((r) => setTimeout(r, intervalMs));
  }
}

/** True when something accepts connections on 127.0.0.1:5000. */
export function portTaken() {
  return new Promise((resolve) => {
    const socket = net.connect({ host: '127.0.0.1', port: 5000 });
    socket.once('connect', () => {
      socket.destroy();
      resolve(true);
    });
    socket.once('error', () => resolve(false));
  });
}

/** A fresh folder holding a copy of the binary and the page; `prepare(dir)` may add files. */
export function makeInstallFolder(prepare) {
  const dir = realpathSync(mkdtempSync(join(tmpdir(), 'pellora-e2e-')));
  folders.add(dir);
  const bin = join(dir, 'pellora');
  copyFileSync(requiredEnv('PELLORA_BIN'), bin);
  copyFileSync(requiredEnv('PELLORA_INDEX'), join(dir, INDEX_NAME));
  // The secret store's key file lives in the user's configuration folder: keep it in the
  // temp folder so tests never touch the real one.
  mkdirSync(join(dir, 'home', '.config'), { recursive: true });
  if (prepare) prepare(dir);
  return { dir, bin };
}

/**
 * The environment of a test run: no display, a no-op browser, a home inside the run's folder;
 * then `extra` on top (a test that wants a display says so).
 */
function runEnv(dir, extra = {}) {
  const env = { ...process.env };
  // No window may open during tests: no display, and the opener's browser is a no-op.
  delete env.DISPLAY;
  delete env.WAYLAND_DISPLAY;
  env.BROWSER = 'true';
  env.HOME = join(dir, 'home');
  env.XDG_CONFIG_HOME = join(dir, 'home', '.config');
  return { ...env, ...extra };
}

/** Starts `command` in `dir` and wraps it in a handle that collects its output and its exit. */
function spawnRun({ dir, bin }, command, args, stdin, extraEnv) {
  const child = spawn(command, args, { cwd: dir, env: runEnv(dir, extraEnv), stdio: [stdin, 'pipe', 'pipe'] });
  live.add(child);
  const run = { dir, bin, child, stdout: '', stderr: '', exit: null };
  child.stdout.setEncoding('utf8').on('data', (s) => (run.stdout += s));
  child.stderr.setEncoding('utf8').on('data', (s) => (run.stderr += s));
  run.exited = new Promise((resolve) => {
    child.once('exit', (code, signal) => {
      live.delete(child);
      run.exit = { code, signal };
      resolve(run.exit);
    });
  });
  run.lines = () => run.stdout.replace(/\r\n/g, '\n').split('\n');
  return run;
}

/**
 * Runs the binary in `dir` with no arguments and stdin not a terminal. Returns a handle with
 * the collected output and a promise of the exit. Nothing here waits for the server.
 */
export function launch(folder, extraEnv) {
  return spawnRun(folder, folder.bin, [], 'ignore', extraEnv);
}

/**
 * Like `launch`, but with stdin and stdout on a pseudo-terminal (util-linux `script`), as in the
 * user's console window: the program then shows its closing prompt and waits there. `run.pid()`
 * gives the program's own process id (the child of `script`) once it runs; `run.exit` is the
 * program's exit (script -e passes its status on).
 */
export function launchInTerminal(folder) {
  const run = spawnRun(folder, 'script', ['-q', '-e', '-c', `exec '${folder.bin}'`, '/dev/null'], 'pipe');
  run.pid = () => {
    try {
      const kids = readFileSync(`/proc/${run.child.pid}/task/${run.child.pid}/children`, 'utf8').trim();
      return kids ? Number(kids.split(/\s+/)[0]) : null;
    } catch {
      return null;
    }
  };
  return run;
}

/** Waits (bounded) for the process to end by itself and returns its exit. */
export async function waitExit(run, timeoutMs = 10000) {
  let timer;
  const timeout = new Promise((_, reject) => {
    timer = setTimeout(() => reject(new Error(
      `pellora did not exit within ${timeoutMs} ms\nstdout:\n${run.stdout}\nstderr:\n${run.stderr}`)),
    timeoutMs);
  });
  try {
    return await Promise.race([run.exited, timeout]);
  } finally {
    clearTimeout(timer);
  }
}

/** Reads the banner's address line; the key is the value of its `t` parameter. */
function bannerAddress(run) {
  const lines = run.lines();
  const start = lines.indexOf(RULE);
  if (start < 0) return null;
  const end = lines.indexOf(RULE, start + 1);
  if (end < 0) return null;
  const match = /^ {2}(http:\/\/127\.0\.0\.1:5000\/\?t=(\S+))$/.exec(lines[start + 3] ?? '');
  if (!match) throw new Error(`no address in the banner:\n${run.stdout}`);
  return { address: match[1], key: match[2] };
}

/**
 * Starts a copy and waits until it serves this run's key. Port 5000 must be free first:
 * otherwise the readiness probe could be answered by someone else. `env` (an object, or a
 * function of the install folder giving one) adds to the run's environment.
 */
export async function startPellora({ prepare, env } = {}) {
  if (await portTaken()) throw new Error('port 5000 is already in use; cannot start pellora');
  const folder = makeInstallFolder(prepare);
  const run = launch(folder, typeof env === 'function' ? env(folder.dir) : env);
  try {
    const banner = await waitFor(
      () => {
        if (run.exit) throw new Error(`pellora exited early (${JSON.stringify(run.exit)}):\n${run.stdout}${run.stderr}`);
        return bannerAddress(run);
      },
      { timeoutMs: 15000, what: 'the start-up banner' },
    );
    Object.assign(run, banner);
    await waitFor(
      async () => {
        if (run.exit) throw new Error(`pellora exited (${JSON.stringify(run.exit)}):\n${run.stdout}${run.stderr}`);
        const res = await fetch(`${ORIGIN}/api/state`, { headers: { 'X-Pellora-Key': run.key } });
        await res.arrayBuffer();
        return res.status === 200;
      },
      { timeoutMs: 10000, what: 'the server to answer with this run\'s key' },
    );
  } catch (e) {
    await stopPellora(run);
    throw e;
  }
  return run;
}

/**
 * Starts the program again in a folder it ran in before (a restart after a kill) and waits until
 * it serves; returns the run. `onLaunch(run)` is called as soon as the process exists, so that a
 * caller can clean it up even when it never comes up.
 */
export async function restartIn(folder, onLaunch = () => {}) {
  await waitFor(async () => !(await portTaken()), { timeoutMs: 10000, what: 'port 5000 to be free' });
  const run = launch(folder);
  onLaunch(run);
  const banner = await waitFor(() => {
    if (run.exit) throw new Error(`pellora exited at start (${JSON.stringify(run.exit)}):\n${run.stdout}${run.stderr}`);
    return /\/\?t=([A-Za-z0-9_-]{32})/.exec(run.stdout);
  }, { timeoutMs: 30000, what: 'the banner' });
  run.key = banner[1];
  await waitFor(async () => {
    if (run.exit) throw new Error(`pellora exited (${JSON.stringify(run.exit)}):\n${run.stdout}${run.stderr}`);
    const res = await fetch(`${ORIGIN}/api/state`, { headers: { 'X-Pellora-Key': run.key } });
    await res.arrayBuffer();
    return res.status === 200;
  }, { timeoutMs: 30000, what: 'the server' });
  return run;
}

/** Ends the process at once, as a power cut or kill -9 would. */
export async function killNow(run) {
  if (!run.exit) {
    run.child.kill('SIGKILL');
    await run.exited;
  }
}

/** A POST that may be cut off by a kill; resolves to {status, json} or to null. */
export function postMayBeCut(run, path, body) {
  return fetch(`${ORIGIN}${path}`, {
    method: 'POST',
    headers: { 'X-Pellora-Key': run.key, 'Content-Type': 'application/json' },
    body: JSON.stringify(body),
  }).then(async (r) => ({ status: r.status, json: await r.json() }), () => null);
}

/** Calls the program's API with this run's key. */
export async function api(run, method, path, body) {
  const init = { method, headers: { 'X-Pellora-Key': run.key } };
  if (body !== undefined) {
    init.headers['Content-Type'] = 'application/json';
    init.body = JSON.stringify(body);
  }
  const res = await fetch(`${ORIGIN}${path}`, init);
  const text = await res.text();
  let json = null;
  try {
    json = JSON.parse(text);
  } catch {
    json = null;
  }
  return { status: res.status, json, text, headers: res.headers };
}

/** Calls the API and returns the reply's JSON; anything but status 200 fails with the reply. */
export async function apiOk(run, method, path, body) {
  const r = await api(run, method, path, body);
  if (r.status !== 200) throw new Error(`${method} ${path}: ${r.status} ${r.text}`);
  return r.json;
}

/**
 * Ends the process (the quit route first, as the power button does; killed if that does not
 * end it in time) and removes its folder. Safe to call more than once.
 */
export async function stopPellora(run) {
  if (!run) return;
  if (!run.exit && run.key) {
    try {
      await api(run, 'POST', '/api/quit', {});
    } catch {
      // Already unreachable: the kill below deals with it.
    }
    try {
      await waitExit(run, 5000);
    } catch {
      // Fall through to the kill.
    }
  }
  if (!run.exit) {
    run.child.kill('SIGKILL');
    await run.exited;
  }
  if (run.dir) {
    rmSync(run.dir, { recursive: true, force: true });
    folders.delete(run.dir);
  }
}

/** Debian's chromium, from PATH or its usual place. Tests never download a browser. */
export function chromiumPath() {
  const names = ['chromium', 'chromium-browser'];
  for (const folder of (process.env.PATH ?? '').split(delimiter)) {
    for (const name of names) {
      const candidate = join(folder, name);
      try {
        accessSync(candidate, constants.X_OK);
        return candidate;
      } catch {
        // not here
      }
    }
  }
  return '/usr/bin/chromium';
}

export const CHROMIUM_ARGS = [
  '--disable-gpu',
  '--disable-quic',
  '--no-first-run',
  '--disable-background-networking',
  '--disable-component-update',
  '--disable-sync',
];

/**
 * An interface text of a language with its places filled as a reader expects to see them:
 * `{name}` by the value (a number written for the language), `{name, plural, one {…} other
 * {…}}` by the form the language's plural rules pick for the number, with `#` as that number.
 */
export function fillText(lang, template, vars = {}) {
  const number = new Intl.NumberFormat(lang).format;
  const rules = new Intl.PluralRules(lang);
  const closing = (text, open) => {
    let depth = 0;
    for (let i = open; i < text.length; i++) {
      if (text[i] === '{') depth++;
      else if (text[i] === '}' && --depth === 0) return i;
    }
    throw new Error(`unclosed place in ${JSON.stringify(text)}`);
  };
  let out = '';
  let at = 0;
  while (at < template.length) {
    const open = template.indexOf('{', at);
    if (open < 0) break;
    const end = closing(template, open);
    out += template.slice(at, open);
    const inner = template.slice(open + 1, end);
    const plural = /^(\w+)\s*,\s*plural\s*,(.*)$/s.exec(inner);
    if (plural) {
      const value = vars[plural[1]];
      const forms = {};
      for (let rest = plural[2].trim(); rest; ) {
        const m = /^(=?\w+)\s*\{/.exec(rest);
        if (!m) throw new Error(`bad plural place in ${JSON.stringify(template)}`);
        const stop = closing(rest, m[0].length - 1);
        forms[m[1]] = rest.slice(m[0].length, stop);
        rest = rest.slice(stop + 1).trim();
      }
      const form = forms[`=${value}`] ?? forms[rules.select(value)] ?? forms.other;
      out += fillText(lang, form.replaceAll('#', number(value)), vars);
    } else {
      const value = vars[inner];
      out += typeof value === 'number' ? number(value) : String(value);
    }
    at = end + 1;
  }
  return out + template.slice(at);
}
