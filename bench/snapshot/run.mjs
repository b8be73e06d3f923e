// The state snapshot the page polls every two seconds, at 1 000 000 contacts in 20 lists:
// p50 while nothing changes and right after a change, against the obvious fourteen conditional
// SUMs grouped by list in the sqlite3 tool on the same file.
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { api, median, nowMs, report, sqlite, startPellora, stopPellora, timeSqlite } from '../lib.mjs';

const CONTACTS = Number(process.env.BENCH_CONTACTS || 1000000);
const POLLS = Number(process.env.BENCH_POLLS || 30);

const OBVIOUS = `SELECT list_id, COUNT(*),
  SUM(status='sent'), SUM(status IN ('pending','sending')), SUM(status='unsub'), SUM(status='error'),
  SUM(addr_type='role'), SUM(addr_type='named'), SUM(COALESCE(replied,'')<>''), SUM(COALESCE(bounced,'')<>''),
  SUM(verify_state='ok'), SUM(verify_state='risky'), SUM(verify_state='bad'), SUM(COALESCE(verify_state,'')=''),
  SUM(verify_state NOT IN ('','unchecked') AND COALESCE(verify_at,'')<>'' AND verify_at < '2026-06-01T00:00:00+00:00')
  FROM contacts GROUP BY list_id;`;

const run = await startPellora();
const work = mkdtempSync(join(tmpdir(), 'pellora-bench-snap-'));
let rows;
try {
  const dbPath = join(run.dir, 'pellora.db');
  // Fill the program's own file through the tool, as another writer would.
  sqlite(dbPath, `BEGIN;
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
    COMMIT;`);
  const poll = async () => {
    const t0 = nowMs();
    const res = await api(run, 'GET', '/api/state');
    const ms = nowMs() - t0;
    if (res.status !== 200 || res.json.lists.length !== 20) throw new Error('bad snapshot');
    return ms;
  };
  await poll();  // first computation
  const unchanged = [];
  for (let i = 0; i < POLLS; i++) unchanged.push(await poll());
  const changed = [];
  for (let i = 0; i < Math.min(POLLS, 10); i++) {
    sqlite(dbPath, `UPDATE contacts SET status = 'sent' WHERE id = ${1 + i};`);
    changed.push(await poll());
  }
  const baseline = [];
  for (let i = 0; i < 5; i++) baseline.push(timeSqlite(dbPath, OBVIOUS));
  const u = median(unchanged), c = median(changed), b = median(baseline);
  rows = [
    { figure: `snapshot p50 unchanged, ${CONTACTS} contacts (ms)`, ours: +u.toFixed(1), baseline: +b.toFixed(1),
      ratio: +(u / b).toFixed(3), goal: 'ours < 20 ms' },
    { figure: 'snapshot p50 after a change (ms)', ours: +c.toFixed(1), baseline: +b.toFixed(1),
      ratio: +(c / b).toFixed(3), goal: 'near covering-index figure' },
  ];
} finally {
  await stopPellora(run);
  rmSync(work, { recursive: true, force: true });
}
report(rows);
