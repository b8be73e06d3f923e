// The state snapshot the page polls every two seconds, at 1 000 000 contacts in 20 lists: p50
// while nothing changes, right after a change, and while a writer changes one contact of one
// list every second as a running campaign does; against the obvious fourteen conditional SUMs
// grouped by list in the sqlite3 tool on the same file. The filled file is kept under /tmp for
// the next run (BENCH_CACHE=0 builds it again).
import { execFile } from 'node:child_process';
import { copyFileSync, existsSync, mkdirSync, renameSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { promisify } from 'node:util';
import { api, median, nowMs, percentile, report, sqlite, startPellora, stopPellora, timeSqlite } from '../lib.mjs';

const CONTACTS = Number(process.env.BENCH_CONTACTS || 1000000);
const POLLS = Number(process.env.BENCH_POLLS || 30);
const WRITER_POLLS = Number(process.env.BENCH_WRITER_POLLS || 20);
const cacheDir = join(tmpdir(), 'pellora-bench-cache');
const cached = join(cacheDir, `snapshot-${CONTACTS}.db`);
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const execFileAsync = promisify(execFile);

const OBVIOUS = `SELECT list_id, COUNT(*),
  SUM(status='sent'), SUM(status IN ('pending','sending')), SUM(status='unsub'), SUM(status='error'),
  SUM(addr_type='role'), SUM(addr_type='named'), SUM(COALESCE(replied,'')<>''), SUM(COALESCE(bounced,'')<>''),
  SUM(verify_state='ok'), SUM(verify_state='risky'), SUM(verify_state='bad'), SUM(COALESCE(verify_state,'')=''),
  SUM(verify_state NOT IN ('','unchecked') AND COALESCE(verify_at,'')<>'' AND verify_at < '2026-06-01T00:00:00+00:00')
  FROM contacts GROUP BY list_id;`;

const FILL = `BEGIN;
  WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 20)
    INSERT INTO lists(name, market, source, created) SELECT 'Lista ' || i, 'PL', 'bench', '2026-01-01T00:00:00+00:00' FROM n;
  WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < ${CONTACTS})
    INSERT INTO contacts(list_id, company, email, addr_type, status, token, verify_state, verify_at, replied, bounced)
    SELECT 1 + i % 20, 'Firma ' || i, 'a' || i || '@x.pl',
      CASE WHEN i % 3 = 0 THEN 'role' ELSE 'named' END,
      CASE i % 7 WHEN 0 THEN 'sent' WHEN 1 THEN 'unsub' WHEN 2 THEN 'error' ELSE 'pending' END,
      printf('%012x', i),
      CASE i % 5 WHEN 0 THEN 'ok' WHEN 1 THEN 'risky' WHEN 2 THEN 'bad' WHEN 3 THEN '' ELSE 'unchecked' END,
      CASE WHEN i % 5 = 3 THEN '' ELSE printf('2026-%02d-01T00:00:00+00:00', 1 + i % 12) END,
      CASE WHEN i % 11 = 0 THEN '2026-02-01T00:00:00+00:00' ELSE '' END,
      CASE WHEN i % 13 = 0 THEN '2026-02-01T00:00:00+00:00' ELSE '' END
    FROM n;
  COMMIT;`;

// A file the program made, filled through the tool as another writer would, kept for next time.
if (!existsSync(cached) || process.env.BENCH_CACHE === '0') {
  const maker = await startPellora();
  const made = join(maker.dir, 'pellora.db');
  try {
    sqlite(made, FILL);
    mkdirSync(cacheDir, { recursive: true });
    copyFileSync(made, cached + '.part');
    renameSync(cached + '.part', cached);
  } finally {
    await stopPellora(maker);
  }
}

const run = await startPellora({ prepare: (dir) => copyFileSync(cached, join(dir, 'pellora.db')) });
let rows;
try {
  const dbPath = join(run.dir, 'pellora.db');
  const poll = async () => {
    const t0 = nowMs();
    const res = await api(run, 'GET', '/api/state');
    const ms = nowMs() - t0;
    if (res.status !== 200 || res.json.lists.length !== 20) throw new Error('bad snapshot');
    return ms;
  };
  const contactOf = (list, k) => list + 20 * k;  // contact ids of list `list` are list + 20 k
  let flip = 0;
  const statusChange = (list) => {
    flip += 1;
    return `UPDATE contacts SET status = '${flip % 2 ? 'sent' : 'pending'}' WHERE id = ${contactOf(list, flip % 1000)};`;
  };

  await poll();  // first computation
  const unchanged = [];
  for (let i = 0; i < POLLS; i++) unchanged.push(await poll());

  // One change by another connection, then one poll, ten times.
  const changed = [];
  for (let i = 0; i < 10; i++) {
    sqlite(dbPath, statusChange(1 + (i % 20)));
    changed.push(await poll());
  }

  // A writer changing one contact's status in one list each second, the page polling every two.
  const writerPolls = [];
  let writing = true;
  const writer = (async () => {
    for (let w = 0; writing; w++) {
      const t0 = nowMs();
      await execFileAsync('sqlite3', [dbPath, statusChange(3)]);
      await sleep(Math.max(0, 1000 - (nowMs() - t0)));
    }
  })();
  await sleep(500);
  for (let i = 0; i < WRITER_POLLS; i++) {
    const t0 = nowMs();
    writerPolls.push(await poll());
    await sleep(Math.max(0, 2000 - (nowMs() - t0)));
  }
  writing = false;
  await writer;

  // A change the change table cannot describe (a row written at an id that was used before)
  // makes the next poll count every contact again: the cost of that fallback.
  const recount = [];
  for (let i = 0; i < 5; i++) {
    sqlite(dbPath, `DELETE FROM contacts WHERE id = ${contactOf(5, i)};
      INSERT INTO contacts(id, list_id, email, token) VALUES (${contactOf(5, i)}, 5, 'x@x.pl', 'x');`);
    recount.push(await poll());
  }

  const baseline = [];
  for (let i = 0; i < 5; i++) baseline.push(timeSqlite(dbPath, OBVIOUS));
  const u = median(unchanged), c = median(changed), w = median(writerPolls), r = median(recount), b = median(baseline);
  const row = (figure, ms, goal) => ({ figure, ours: +ms.toFixed(1), baseline: +b.toFixed(1), ratio: +(ms / b).toFixed(3), goal });
  rows = [
    row(`snapshot p50 unchanged, ${CONTACTS} contacts (ms)`, u, 'ours < 20 ms'),
    row('snapshot p50 after a change (ms)', c, 'ours < 20 ms'),
    row(`snapshot p50 while one list changes every second (ms, ${WRITER_POLLS} polls 2 s apart)`, w, 'ours < 20 ms'),
    row('snapshot p90 while one list changes every second (ms)', percentile(writerPolls, 90), ''),
    row('snapshot p50 after a change that needs a full count (ms)', r, ''),
  ];
} finally {
  await stopPellora(run);
}
report(rows);
