// Start-up with a file of 1 000 000 contacts: exec to the first 200 of /api/about on the first
// start of the day (the day's automatic copy still to be made) against a later start the same
// day (the copy exists), median of N each, alternating, in one run.
import { rmSync } from 'node:fs';
import { join } from 'node:path';
import { firstReply, median, nowMs, report, sqlite, stopPellora } from '../lib.mjs';
import { launch, makeInstallFolder } from '../../tests/e2e/harness.mjs';

const CONTACTS = Number(process.env.BENCH_START_CONTACTS || 1000000);
const RUNS = Number(process.env.BENCH_STARTUP_RUNS || 5);

async function startOnce(folder) {
  const t0 = nowMs();
  const run = launch(folder);
  const ok = await firstReply(() => run.stdout, 120000);
  run.key = ok.key;
  const dir = run.dir;
  run.dir = null;  // keep the folder for the next start
  await stopPellora(run);
  run.dir = dir;
  return ok.at - t0;
}

const folder = makeInstallFolder();
try {
  await startOnce(folder);  // creates the database
  const db = join(folder.dir, 'pellora.db');
  sqlite(db, `
    BEGIN;
    INSERT INTO lists(name, market, source, created) VALUES ('duza', 'PL', 'bench', '2026-01-01T00:00:00+00:00');
    WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < ${CONTACTS})
    INSERT INTO contacts(list_id, email, company, addr_type, status, token)
      SELECT 1, 'osoba' || i || '@firma' || (i % 50000) || '.pl', 'Firma ' || (i % 50000), 'named', 'pending',
             printf('%012x', i) FROM n;
    COMMIT;`);
  const backups = join(folder.dir, 'kopie_zapasowe');
  const first = [];
  const later = [];
  for (let i = 0; i < RUNS; i++) {
    rmSync(backups, { recursive: true, force: true });
    first.push(await startOnce(folder));
    later.push(await startOnce(folder));
  }
  const f = median(first), l = median(later);
  report([
    { figure: `start-up with ${CONTACTS} contacts: first start of the day vs a later one (exec to first 200, ms, median of ${RUNS})`,
      ours: +f.toFixed(1), baseline: +l.toFixed(1), ratio: +(f / l).toFixed(2), goal: 'first start < 100 ms' },
  ]);
} finally {
  rmSync(folder.dir, { recursive: true, force: true });
}
