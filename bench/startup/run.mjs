// Start-up: time from exec to the first 200 reply (median of 10), with an existing database and
// with a new one, against the minimal cpp-httplib server of bench/http; resident memory once the
// first reply came, against the same server.
import { readFileSync } from 'node:fs';
import net from 'node:net';
import { median, nowMs, report, stopPellora } from '../lib.mjs';
import { launch, makeInstallFolder } from '../../tests/e2e/harness.mjs';
import { buildMinimalServer } from '../http/baseline.mjs';
import { rawRequest } from '../http/raw.mjs';
import { spawn } from 'node:child_process';

const RUNS = Number(process.env.BENCH_STARTUP_RUNS || 10);

/** Resident memory in kB: all of it, and the part that is the process's own (not file pages). */
function rssKb(pid) {
  const status = readFileSync(`/proc/${pid}/status`, 'utf8');
  const field = (name) => Number(new RegExp(`${name}:\\s+(\\d+) kB`).exec(status)?.[1] ?? NaN);
  return { total: field('VmRSS'), own: field('RssAnon') };
}

function loaded(pid, pattern) {
  return readFileSync(`/proc/${pid}/maps`, 'utf8').split('\n').some((l) => pattern.test(l));
}

/** Polls GET `path` until it answers 200; returns the time of that answer. */
async function firstOk(port, path, headers, deadlineMs = 20000) {
  const end = nowMs() + deadlineMs;
  for (;;) {
    try {
      const r = await rawRequest(port, path, { headers: headers(), timeoutMs: 2000 });
      if (r.status === 200) return nowMs();
    } catch {
      // not listening yet
    }
    if (nowMs() > end) throw new Error(`no 200 from ${path} within ${deadlineMs} ms`);
    await new Promise((r) => setImmediate(r));
  }
}

function freePort() {
  return new Promise((resolve) => {
    const s = net.createServer().listen(0, '127.0.0.1', () => {
      const { port } = s.address();
      s.close(() => resolve(port));
    });
  });
}

/** One start of Pellora in `folder`: ms from exec to the first 200 of /api/about, and RSS. */
async function startOnce(folder) {
  const t0 = nowMs();
  const run = launch(folder);
  try {
    // The key is in the banner, printed before the server binds; until then there is nothing
    // to ask with.
    const key = () => {
      const m = /\/\?t=([A-Za-z0-9_-]{32})/.exec(run.stdout);
      if (!m) throw new Error('no key yet');
      return { 'X-Pellora-Key': m[1] };
    };
    const headers = () => {
      try {
        return key();
      } catch {
        return {};
      }
    };
    const t1 = await firstOk(5000, '/api/about', headers);
    const rss = rssKb(run.child.pid);
    const duck = loaded(run.child.pid, /duckdb/i);
    run.key = key()['X-Pellora-Key'];
    return { ms: t1 - t0, rss, duck, run };
  } catch (e) {
    await stop(run, false);
    throw e;
  }
}

/** Ends a run; its folder is removed only when `remove` is true. */
async function stop(run, remove) {
  const dir = run.dir;
  if (!remove) run.dir = null;
  await stopPellora(run);
  run.dir = dir;
}

const rows = [];
const { bin, cleanup } = buildMinimalServer();
try {
  // Existing database: the folder's first start creates it and is not counted.
  const folder = makeInstallFolder();
  const first = await startOnce(folder);
  await stop(first.run, false);
  const warm = [];
  const rss = [];
  let duck = false;
  for (let i = 0; i < RUNS; i++) {
    const s = await startOnce(folder);
    warm.push(s.ms);
    rss.push(s.rss);
    duck ||= s.duck;
    await stop(s.run, i === RUNS - 1);
  }
  // New database: a fresh folder each time.
  const cold = [];
  for (let i = 0; i < RUNS; i++) {
    const s = await startOnce(makeInstallFolder());
    cold.push(s.ms);
    await stop(s.run, true);
  }
  // The baseline: exec to its first 200 on a free port, and its memory at that moment.
  const base = [];
  const baseRss = [];
  for (let i = 0; i < RUNS; i++) {
    const port = await freePort();
    const t0 = nowMs();
    const child = spawn(bin, [String(port), '675', 'tuned'], { stdio: 'ignore' });
    try {
      const t1 = await firstOk(port, '/', () => ({}));
      base.push(t1 - t0);
      baseRss.push(rssKb(child.pid));
    } finally {
      const gone = new Promise((r) => child.once('exit', r));
      child.kill('SIGKILL');
      await gone;
    }
  }
  const w = median(warm), c = median(cold), b = median(base);
  rows.push({ figure: `start-up: exec to first 200, existing database (ms, median of ${RUNS})`,
    ours: +w.toFixed(1), baseline: +b.toFixed(1), ratio: +(w / b).toFixed(2), goal: '' });
  rows.push({ figure: `start-up: exec to first 200, new database (ms, median of ${RUNS})`,
    ours: +c.toFixed(1), baseline: +b.toFixed(1), ratio: +(c / b).toFixed(2), goal: '' });
  const r = median(rss.map((x) => x.total)) / 1024, br = median(baseRss.map((x) => x.total)) / 1024;
  rows.push({ figure: `resident memory after start (MB)${duck ? ', DuckDB LOADED' : ', DuckDB not loaded'}`,
    ours: +r.toFixed(1), baseline: +br.toFixed(1), ratio: +(r / br).toFixed(2), goal: 'ours < 15 MB' });
  // Most of the resident set is pages of shared libraries (OpenSSL, the C++ runtime, SQLite),
  // which every process using them shares; this is the part the program itself allocated.
  const a = median(rss.map((x) => x.own)) / 1024, ba = median(baseRss.map((x) => x.own)) / 1024;
  rows.push({ figure: 'resident memory after start, anonymous pages only (MB)',
    ours: +a.toFixed(1), baseline: +ba.toFixed(1), ratio: +(a / ba).toFixed(2), goal: '' });
} finally {
  cleanup();
}
report(rows);
