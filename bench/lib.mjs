// Shared helpers of the benchmarks: the real binary started through the test harness, the
// sqlite3 command-line tool as baseline, medians and the result line every benchmark prints.
import { execFileSync } from 'node:child_process';
import { rawRequest } from './http/raw.mjs';

export { startPellora, stopPellora, api } from '../tests/e2e/harness.mjs';

export function median(xs) {
  const s = [...xs].sort((a, b) => a - b);
  const m = s.length >> 1;
  return s.length % 2 ? s[m] : (s[m - 1] + s[m]) / 2;
}

export function percentile(xs, p) {
  const s = [...xs].sort((a, b) => a - b);
  return s[Math.min(s.length - 1, Math.floor((p / 100) * s.length))];
}

export function nowMs() {
  return Number(process.hrtime.bigint()) / 1e6;
}

/** Runs SQL through the sqlite3 command-line tool; returns stdout. */
export function sqlite(dbPath, sql, { quiet = false } = {}) {
  return execFileSync('sqlite3', [dbPath], {
    input: sql, encoding: 'utf8', maxBuffer: 1 << 26, stdio: ['pipe', 'pipe', quiet ? 'ignore' : 'inherit'],
  });
}

/** Wall time of one sqlite3 run, in ms. `quiet` drops the tool's warnings. */
export function timeSqlite(dbPath, sql, options) {
  const t0 = nowMs();
  sqlite(dbPath, sql, options);
  return nowMs() - t0;
}

/** One row of the results table: figure, ours, baseline, ratio, goal. */
export function report(rows) {
  for (const r of rows) console.log(`BENCH ${JSON.stringify(r)}`);
}

/**
 * Waits for a starting copy's first 200 of /api/about, asked with the key its banner printed
 * (`stdoutOf()` gives the output so far); returns when that came and the key.
 */
export async function firstReply(stdoutOf, deadlineMs = 60000) {
  const end = nowMs() + deadlineMs;
  for (;;) {
    const m = /\/\?t=([A-Za-z0-9_-]{32})/.exec(stdoutOf());
    if (m) {
      try {
        const r = await rawRequest(5000, '/api/about', { headers: { 'X-Pellora-Key': m[1] }, timeoutMs: 5000 });
        if (r.status === 200) return { at: nowMs(), key: m[1] };
      } catch {
        // not answering yet
      }
    }
    if (nowMs() > end) throw new Error(`no 200 within ${deadlineMs} ms; output:\n${stdoutOf()}`);
    await new Promise((r) => setImmediate(r));
  }
}
