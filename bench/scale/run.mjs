// Replies that grow with the data, at 1 000 000 sent messages and 1 000 000 contacts: the whole
// history, a search matching a fifth of it, the report and a list's export, each against the
// sqlite3 tool writing the same rows in the same format (-json, -csv) to /dev/null, with the
// program's resident memory sampled throughout. Then a 1 000 000-row import (its memory, its
// time against the sqlite3 tool's staging import of the same file into a copy of the same file
// state, and /api/state latency while it runs), and /api/state latency while a verification
// run writes its verdicts over 1 000 000 contacts. The fixture is built by the sqlite3 tool
// while the program runs.
import { spawnSync } from 'node:child_process';
import { openSync, closeSync, readFileSync, writeFileSync, mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { median, percentile, nowMs, report, sqlite, startPellora, stopPellora, api } from '../lib.mjs';
import { timeStagingImport } from '../import/staging.mjs';

const ROWS = Number(process.env.BENCH_SCALE_ROWS || 1000000);
const RUNS = Number(process.env.BENCH_RUNS || 3);
const ORIGIN = 'http://127.0.0.1:5000';

const BODY = 'Dzień dobry, Szanowni Państwo! Piszę, ponieważ nasza firma dostarcza rozwiązania dla ' +
  'branży, które pozwalają obniżyć koszty i usprawnić pracę zespołu. Z poważaniem, Jan Kowalski.';

const rssKb = (pid) => {
  const m = /VmRSS:\s+(\d+) kB/.exec(readFileSync(`/proc/${pid}/status`, 'utf8'));
  return m ? Number(m[1]) : 0;
};
const mb = (kb) => +(kb / 1024).toFixed(1);

// Reads a reply to its end without keeping it; bytes, the last few of them and the time.
async function download(run, path) {
  const t0 = nowMs();
  const res = await fetch(`${ORIGIN}${path}`, { headers: { 'X-Pellora-Key': run.key } });
  if (res.status !== 200) throw new Error(`${path}: ${res.status} ${await res.text()}`);
  let bytes = 0;
  let tail = '';
  for await (const piece of res.body) {
    bytes += piece.length;
    tail = (tail + Buffer.from(piece.subarray(Math.max(0, piece.length - 64))).toString('latin1')).slice(-64);
  }
  return { ms: nowMs() - t0, bytes, tail };
}

// Peak resident memory while `fn` runs, sampled every 5 ms.
async function peakDuring(pid, fn) {
  let peak = rssKb(pid);
  const timer = setInterval(() => { peak = Math.max(peak, rssKb(pid)); }, 5);
  try {
    const value = await fn();
    return { value, peak: Math.max(peak, rssKb(pid)) };
  } finally {
    clearInterval(timer);
  }
}

function timeTool(dbPath, mode, sql) {
  const out = openSync('/dev/null', 'w');
  try {
    const t0 = nowMs();
    const r = spawnSync('sqlite3', [mode, dbPath, sql], { stdio: ['ignore', out, 'inherit'] });
    if (r.status !== 0) throw new Error(`sqlite3 ${mode} failed`);
    return nowMs() - t0;
  } finally {
    closeSync(out);
  }
}

const SENT_SQL = 'SELECT s.id, s.company, s.email, s.subject, s.market, s.basis, s.ts, c.replied, c.bounced ' +
  'FROM sent s LEFT JOIN contacts c ON c.id = s.contact_id';
const REPORT_SQL = "SELECT s.ts, s.email, s.company, s.market, s.basis, s.subject, l.name AS list_name, " +
  "l.source AS list_source, c.addr_type, c.status, c.replied, c.bounced FROM sent s LEFT JOIN lists l ON " +
  "l.id = s.list_id LEFT JOIN contacts c ON c.id = s.contact_id ORDER BY s.ts, s.id";
const EXPORT_SQL = 'SELECT company, contact_name, email, city, sector, website, addr_type, status, ' +
  "COALESCE(verify_state, ''), COALESCE(verify_reason, '') FROM contacts WHERE list_id = 1 ORDER BY id";

const rows = [];
const work = mkdtempSync(join(tmpdir(), 'pellora-bench-scale-'));
const run = await startPellora();
try {
  const pid = run.child.pid;
  const dbPath = join(run.dir, 'pellora.db');
  const t0 = nowMs();
  sqlite(dbPath, `BEGIN;
    INSERT INTO lists(id, name, market, source, created) VALUES (1, 'Skala', 'PL', 'bench', '2026-01-01T00:00:00+00:00');
    WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < ${ROWS})
      INSERT INTO contacts(id, list_id, company, contact_name, email, city, sector, website, addr_type, status, token)
      SELECT i, 1, 'Firma Handlowa ' || i || ' Sp. z o.o.', 'Osoba ' || i, 'osoba' || i || '@firma' || (i % 5000) || '.pl',
        'Miasto ' || (i % 300), 'Branża ' || (i % 40), 'https://firma' || (i % 5000) || '.pl',
        CASE WHEN i % 3 = 0 THEN 'role' ELSE 'named' END, 'sent', printf('%012x', i) FROM n;
    WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < ${ROWS})
      INSERT INTO sent(contact_id, list_id, company, email, subject, body, market, basis, ts, account_id)
      SELECT i, 1, 'Firma Handlowa ' || i || ' Sp. z o.o.', 'osoba' || i || '@firma' || (i % 5000) || '.pl',
        'Oferta współpracy dla Firma ' || i, '${BODY}', 'PL', 'Art. 10 ust. 2',
        printf('2026-05-%02dT10:%02d:00+00:00', 1 + i % 28, i % 60), 0 FROM n;
    COMMIT;`);
  process.stderr.write(`bench: scale fixture of ${ROWS} rows in ${((nowMs() - t0) / 1000).toFixed(0)} s\n`);
  // "@firma1" is in the addresses of firms 1, 10-19, 100-199 and 1000-1999: 1111 of 5000.
  const matched = Math.round(ROWS * 1111 / 5000);
  const cases = [
    { name: 'GET /api/sent (all)', path: '/api/sent', mode: '-json', sql: `${SENT_SQL} ORDER BY s.id`,
      ends: `"total":${ROWS}}` },
    { name: `GET /api/sent?q= matching ${matched}`, path: '/api/sent?q=%40firma1', mode: '-json',
      // The tool's nearest query: ASCII lower() LIKE over the same four columns the search reads.
      sql: `${SENT_SQL} WHERE lower(s.email) LIKE '%@firma1%' OR lower(s.company) LIKE '%@firma1%' ` +
        `OR lower(s.subject) LIKE '%@firma1%' OR lower(s.body) LIKE '%@firma1%' ORDER BY s.id`,
      ends: `"total":${matched}}` },
    { name: 'GET /api/report', path: '/api/report', mode: '-csv', sql: REPORT_SQL, ends: '\r\n' },
    { name: 'GET /api/export/1', path: '/api/export/1', mode: '-csv', sql: EXPORT_SQL, ends: '\r\n' },
  ];
  await download(run, '/api/sent?limit=1');  // the file's first pages are read once before timing
  for (const c of cases) {
    const idle = rssKb(pid);
    const ours = [], tool = [];
    let peak = idle, bytes = 0;
    for (let r = 0; r < RUNS; r++) {
      const got = await peakDuring(pid, () => download(run, c.path));
      if (!got.value.tail.endsWith(c.ends)) throw new Error(`${c.path}: reply ends with ${JSON.stringify(got.value.tail)}`);
      ours.push(got.value.ms);
      bytes = got.value.bytes;
      peak = Math.max(peak, got.peak);
      tool.push(timeTool(dbPath, c.mode, c.sql));
    }
    // Eight more in a row, then what stays.
    for (let r = 0; r < 8; r++) {
      const got = await peakDuring(pid, () => download(run, c.path));
      peak = Math.max(peak, got.peak);
    }
    const after = rssKb(pid);
    const o = median(ours), b = median(tool);
    rows.push({ figure: `${c.name}, ${(bytes / 1e6).toFixed(1)} MB (ms, median of ${RUNS}, vs sqlite3 ${c.mode})`,
      ours: +o.toFixed(0), baseline: +b.toFixed(0), ratio: +(o / b).toFixed(2), goal: '<= 1.3' });
    rows.push({ figure: `${c.name}: peak RSS above idle / RSS after 8 more above idle (MB; idle ${mb(idle)})`,
      ours: `${mb(peak - idle)} / ${mb(after - idle)}`, baseline: '', ratio: '', goal: '<= 64 / <= 16' });
  }

  // /api/state while a 1 000 000-row import runs.
  const header = 'email,company,contact_name,city,sector,website';
  const lines = [header];
  for (let i = 0; i < ROWS; i++) {
    lines.push(`person${i}@nowa${i % 5000}.pl,Nowa ${i % 5000} sp. z o.o.,Osoba ${i},Miasto ${i % 300},` +
      `Branza ${i % 40},https://nowa${i % 5000}.pl`);
  }
  const csv = lines.join('\n') + '\n';
  const idleStates = [];
  for (let i = 0; i < 50; i++) {
    const s0 = nowMs();
    const r = await api(run, 'GET', '/api/state');
    if (r.status !== 200) throw new Error(`state: ${r.status}`);
    idleStates.push(nowMs() - s0);
  }
  let done = false;
  const bodyBytes = Buffer.byteLength(JSON.stringify({ name: 'bench import', market: 'PL', source: 'bench', csv }));
  // The tool's baseline imports the same file into a copy of the file as it is now.
  const csvPath = join(work, 'import.csv');
  writeFileSync(csvPath, csv);
  const copyPath = join(work, 'copy.db');
  sqlite(dbPath, `.backup ${copyPath}`);
  const importIdle = rssKb(pid);
  let importPeak = importIdle;
  const sampler = setInterval(() => { importPeak = Math.max(importPeak, rssKb(pid)); }, 5);
  const i0 = nowMs();
  const importing = api(run, 'POST', '/api/lists', { name: 'bench import', market: 'PL', source: 'bench', csv })
    .finally(() => { done = true; clearInterval(sampler); });
  const states = [];
  while (!done) {
    const s0 = nowMs();
    const r = await api(run, 'GET', '/api/state');
    if (r.status !== 200) throw new Error(`state during import: ${r.status}`);
    states.push(nowMs() - s0);
  }
  const imported = await importing;
  const importMs = nowMs() - i0;
  if (imported.status !== 200 || imported.json.added !== ROWS) throw new Error(`import: ${imported.text.slice(0, 300)}`);
  const importAfter = rssKb(pid);
  const stagingMs = timeStagingImport(copyPath, csvPath, imported.json.id);
  rmSync(copyPath, { force: true });
  rows.push({ figure: `POST /api/lists ${ROWS} rows, body ${(bodyBytes / 1e6).toFixed(1)} MB: peak RSS above idle, x body / after, above idle (MB; idle ${mb(importIdle)})`,
    ours: `${mb(importPeak - importIdle)} (${((importPeak - importIdle) * 1024 / bodyBytes).toFixed(2)}x) / ${mb(importAfter - importIdle)}`,
    baseline: '', ratio: '', goal: '<= 2.5x / <= 16' });
  rows.push({ figure: `POST /api/lists ${ROWS} rows while /api/state is polled, vs sqlite3 staging + INSERT SELECT into a copy of the same file (ms)`,
    ours: +importMs.toFixed(0), baseline: +stagingMs.toFixed(0), ratio: +(importMs / stagingMs).toFixed(2), goal: '<= 0.9' });
  rows.push({ figure: `GET /api/state during a ${ROWS}-row import: p50 / p99 / max of ${states.length} polls (ms)`,
    ours: `${percentile(states, 50).toFixed(1)} / ${percentile(states, 99).toFixed(1)} / ${Math.max(...states).toFixed(1)}`,
    baseline: `idle p99 ${percentile(idleStates, 99).toFixed(1)}`, ratio: '', goal: 'p99 < 50' });

  // /api/state while a verification run goes over 1 000 000 contacts. Their addresses are judged
  // without the network (disposable and placeholder domains), so the run needs no resolver and
  // writes its verdicts as fast as it can: the most the page's reads have to share the file with.
  const verifyList = 3;
  sqlite(dbPath, `BEGIN;
    INSERT INTO lists(id, name, market, source, created) VALUES (${verifyList}, 'Weryfikacja', 'PL', 'bench', '2026-01-01T00:00:00+00:00');
    WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < ${ROWS})
      INSERT INTO contacts(list_id, company, email, addr_type, status, token)
      SELECT ${verifyList}, 'Klient ' || i, 'klient' || i || CASE WHEN i % 2 = 0 THEN '@mailinator.com' ELSE '@example.com' END,
        'named', 'pending', printf('v%011x', i) FROM n;
    COMMIT;`);
  const verifyStates = [];
  const v0 = nowMs();
  const started = await api(run, 'POST', '/api/verify/start', { list_id: verifyList, all: true });
  if (started.status !== 200) throw new Error(`verify start: ${started.text.slice(0, 300)}`);
  let progress;
  for (let polls = 0; ; polls++) {
    const s0 = nowMs();
    const r = await api(run, 'GET', '/api/state');
    if (r.status !== 200) throw new Error(`state during verification: ${r.status}`);
    verifyStates.push(nowMs() - s0);
    if (polls % 20 === 0) {
      progress = (await api(run, 'GET', '/api/verify/state')).json;
      if (!progress.running) break;
    }
  }
  const verifyMs = nowMs() - v0;
  if (progress.done !== ROWS) throw new Error(`verification checked ${progress.done} of ${ROWS}`);
  rows.push({ figure: `GET /api/state during a verification run over ${ROWS} contacts (${(verifyMs / 1000).toFixed(0)} s): p50 / p99 / max of ${verifyStates.length} polls (ms)`,
    ours: `${percentile(verifyStates, 50).toFixed(1)} / ${percentile(verifyStates, 99).toFixed(1)} / ${Math.max(...verifyStates).toFixed(1)}`,
    baseline: `idle p99 ${percentile(idleStates, 99).toFixed(1)}`, ratio: '', goal: 'p99 < 50' });
} finally {
  await stopPellora(run);
  rmSync(work, { recursive: true, force: true });
}
report(rows);
