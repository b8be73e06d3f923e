// The contacts table at 1 000 000 contacts of one list: a page of 100 contacts filtered by
// verdict, the first page and the last, through GET /api/lists/{lid}/contacts/page, against the
// same rows read by an index seek in the sqlite3 tool on the same file.
import { join } from 'node:path';
import { api, median, nowMs, report, sqlite, startPellora, stopPellora, timeSqlite } from '../lib.mjs';

const ROWS = Number(process.env.BENCH_CONTACT_ROWS || 1000000);
const RUNS = Number(process.env.BENCH_RUNS || 7);

const COLUMNS = `id, company, contact_name, email, city, addr_type, status,
  COALESCE(verify_state, '') AS verify_state, COALESCE(verify_reason, '') AS verify_reason,
  COALESCE(replied, '') AS replied, COALESCE(bounced, '') AS bounced`;

const run = await startPellora();
let rows;
try {
  const dbPath = join(run.dir, 'pellora.db');
  const created = await api(run, 'POST', '/api/lists', {
    name: 'Milion', market: 'PL', source: 'Bench', csv: 'email\nstart@firma.pl\n',
  });
  const lid = created.json.id;
  // One contact in seven is invalid, one in three valid, the rest never checked.
  sqlite(dbPath, `BEGIN;
    WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < ${ROWS})
      INSERT INTO contacts(list_id, company, email, addr_type, status, token, verify_state, verify_reason)
      SELECT ${lid}, 'Firma ' || i, 'osoba' || i || '@firma' || (i % 5000) || '.pl', 'named', 'pending',
        'tok' || i, CASE WHEN i % 7 = 0 THEN 'bad' WHEN i % 3 = 0 THEN 'ok' ELSE '' END,
        CASE WHEN i % 7 = 0 THEN 'no_domain' ELSE '' END
      FROM n;
    COMMIT;`);
  const page = async (query) => {
    const t0 = nowMs();
    const res = await api(run, 'GET', `/api/lists/${lid}/contacts/page?${query}`);
    const ms = nowMs() - t0;
    if (res.status !== 200 || res.json.contacts?.length !== 100) throw new Error(`page ${query}: ${res.text.slice(0, 200)}`);
    return ms;
  };
  const seek = (direction) => `SELECT ${COLUMNS} FROM contacts WHERE list_id = ${lid} AND verify_state = 'bad'
    AND id ${direction === 'first' ? '> 0 ORDER BY id' : '< 9223372036854775807 ORDER BY id DESC'} LIMIT 101;`;
  const first = [], last = [], baseFirst = [], baseLast = [];
  for (let i = 0; i < RUNS; i++) {
    first.push(await page('verdict=bad&limit=100'));
    last.push(await page('verdict=bad&last=1&limit=100'));
    baseFirst.push(timeSqlite(dbPath, seek('first')));
    baseLast.push(timeSqlite(dbPath, seek('last')));
  }
  const row = (what, ours, base) => ({
    figure: `contacts table, 100 contacts filtered by verdict, ${what}, ${ROWS} contacts (ms, median of ${RUNS})`,
    ours: +median(ours).toFixed(2), baseline: +median(base).toFixed(2),
    ratio: +(median(ours) / median(base)).toFixed(2), goal: '<= 3',
  });
  rows = [row('first page', first, baseFirst), row('last page', last, baseLast)];
} finally {
  await stopPellora(run);
}
report(rows);
