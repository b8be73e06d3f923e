// What the check for suppressed addresses costs an import: POST /api/lists with a 1 000-row CSV
// into a file holding 1 000 000 unsubscribed contacts (and their 1 000 000 entries in the
// suppression store), against the same import into an empty file, in the same program run. A
// hundred of the file's addresses are among the unsubscribed ones (in other letter case), so the
// check both finds and misses.
import { copyFileSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { api, median, nowMs, report, sqlite, startPellora, stopPellora, timeSqlite } from '../lib.mjs';

const ROWS = Number(process.env.BENCH_UNSUB_IMPORT_ROWS || 1000);
const UNSUBSCRIBED = Number(process.env.BENCH_UNSUBSCRIBED || 1000000);
const RUNS = Number(process.env.BENCH_RUNS || 5);
const OVERLAP = Math.min(100, ROWS);

const lines = ['email,company,city'];
for (let i = 0; i < ROWS; i++) lines.push(`Person${i}@Firma${i % 5000}.pl,Firma ${i % 5000},Miasto ${i % 300}`);
const csv = lines.join('\n') + '\n';

async function importTimes(run, expectAdded) {
  const times = [];
  for (let r = 0; r < RUNS; r++) {
    const t0 = nowMs();
    const res = await api(run, 'POST', '/api/lists', { name: `bench ${r}`, market: 'PL', source: 'bench', csv });
    const ms = nowMs() - t0;
    if (res.status !== 200 || res.json.added !== expectAdded) {
      throw new Error(`import gave ${res.status} ${res.text.slice(0, 300)}, expected ${expectAdded} added`);
    }
    times.push(ms);
    await api(run, 'DELETE', `/api/lists/${res.json.id}`);
  }
  return times;
}

const work = mkdtempSync(join(tmpdir(), 'pellora-bench-unsub-'));
const run = await startPellora();
let empty, full;
try {
  empty = await importTimes(run, ROWS);
  // The unsubscribed contacts, stored lower-case as an import stores them; the last OVERLAP
  // addresses of the CSV are among them.
  const first = ROWS - OVERLAP;
  sqlite(join(run.dir, 'pellora.db'), `
    BEGIN;
    INSERT INTO lists(name, market, source, created) VALUES ('old', 'PL', 'bench', '2026-01-01T00:00:00+00:00');
    WITH RECURSIVE n(i) AS (SELECT ${first} UNION ALL SELECT i + 1 FROM n WHERE i < ${first + UNSUBSCRIBED - 1})
    INSERT INTO contacts(list_id, email, addr_type, status, token)
      SELECT (SELECT id FROM lists WHERE name = 'old'), 'person' || i || '@firma' || (i % 5000) || '.pl', 'named', 'unsub',
             printf('%012x', i) FROM n;
    INSERT INTO suppressed(email, reason, source, ts)
      SELECT email, 'unsub', 'bench', '2026-01-01T00:00:00+00:00' FROM contacts WHERE status = 'unsub';
    COMMIT;`);
  full = await importTimes(run, ROWS - OVERLAP);
  copyFileSync(join(run.dir, 'pellora.db'), join(work, 'full.db'));
} finally {
  await stopPellora(run);
}
// The sqlite3 tool putting the same rows into a copy of the same file, with no check at all:
// what a thousand rows cost in a file of this size whatever the check.
const csvPath = join(work, 'rows.csv');
writeFileSync(csvPath, csv);
const tool = [];
try {
  for (let r = 0; r < RUNS; r++) {
    const target = join(work, `tool${r}.db`);
    copyFileSync(join(work, 'full.db'), target);
    tool.push(timeSqlite(target, [
      'CREATE TEMP TABLE staging(email, company, city);',
      `.import --csv --skip 1 ${csvPath} staging`,
      'BEGIN;',
      "INSERT INTO lists(name, market, source, created) VALUES ('tool', 'PL', 'bench', '2026-01-01T00:00:00+00:00');",
      "INSERT INTO contacts(list_id, company, email, city, addr_type, token) SELECT " +
        "(SELECT MAX(id) FROM lists), company, lower(email), city, 'named', lower(hex(randomblob(6))) FROM staging;",
      'COMMIT;',
    ].join('\n')));
    rmSync(target, { force: true });
  }
} finally {
  rmSync(work, { recursive: true, force: true });
}
const e = median(empty), f = median(full), d = median(tool);
report([
  { figure: `the same import vs the sqlite3 tool inserting those rows into that file unchecked (ms)`,
    ours: +f.toFixed(1), baseline: +d.toFixed(1), ratio: +(f / d).toFixed(2), goal: '' },
  { figure: `import ${ROWS} rows into a file with ${UNSUBSCRIBED} unsubscribed contacts, empty file as baseline (ms, median of ${RUNS})`,
    ours: +f.toFixed(1), baseline: +e.toFixed(1), ratio: +(f / e).toFixed(2), goal: '<= 3' },
]);
