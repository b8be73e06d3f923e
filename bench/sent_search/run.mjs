// Sent-history search at 1 000 000 sent messages (Polish bodies of about 500 characters):
// GET /api/sent?q=... for a word found nowhere and for one upper-case non-ASCII word found in a
// few rows, against the sqlite3 tool's ASCII-only lower() LIKE over the same four columns of the
// same file (what the search did before it folded case beyond ASCII).
import { median, nowMs, report, sqlite, startPellora, stopPellora, api, timeSqlite } from '../lib.mjs';
import { join } from 'node:path';

const ROWS = Number(process.env.BENCH_SENT_ROWS || 1000000);
const RUNS = Number(process.env.BENCH_RUNS || 5);

const BODY = 'Dzień dobry, Szanowni Państwo! Piszę, ponieważ nasza firma dostarcza rozwiązania dla ' +
  'branży, które pozwalają obniżyć koszty i usprawnić pracę zespołu. Czy moglibyśmy umówić się na ' +
  'krótką rozmowę w przyszłym tygodniu? Z poważaniem, Jan Kowalski, Dział Sprzedaży. Wiadomość ' +
  'wysłana zgodnie z art. 10 ustawy o świadczeniu usług drogą elektroniczną. Jeśli nie chcą ' +
  'Państwo otrzymywać dalszych wiadomości, proszę odpowiedzieć NIE.';

const obvious = (word) => `SELECT s.id, s.company, s.email, s.subject, s.market, s.basis, s.ts,
  c.replied, c.bounced FROM sent s LEFT JOIN contacts c ON c.id = s.contact_id
  WHERE lower(s.email) LIKE '%${word}%' OR lower(s.company) LIKE '%${word}%'
     OR lower(s.subject) LIKE '%${word}%' OR lower(s.body) LIKE '%${word}%' ORDER BY s.id;`;

const run = await startPellora();
let rows;
try {
  const dbPath = join(run.dir, 'pellora.db');
  // Every 10 000th company is in Łódź, written in capitals.
  sqlite(dbPath, `BEGIN;
    WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < ${ROWS})
      INSERT INTO sent(contact_id, list_id, company, email, subject, body, market, basis, ts, account_id)
      SELECT i, 1, CASE WHEN i % 10000 = 0 THEN 'ŁÓDŹ HANDEL ' || i ELSE 'Firma Handlowa ' || i END
          || ' Sp. z o.o.', 'osoba' || i || '@firma' || (i % 5000) || '.pl',
        'Oferta współpracy dla Firma ' || i, '${BODY}', 'PL', 'Art. 10 ust. 2',
        printf('2026-05-%02dT10:00:00+00:00', 1 + i % 28), 0
      FROM n;
    COMMIT;`);
  const search = async (q, want) => {
    const t0 = nowMs();
    const res = await api(run, 'GET', `/api/sent?q=${encodeURIComponent(q)}`);
    const ms = nowMs() - t0;
    if (res.status !== 200 || res.json.total !== want) throw new Error(`search ${q}: ${res.text.slice(0, 200)}`);
    return ms;
  };
  const found = Math.floor(ROWS / 10000);
  const missing = [], polish = [], baseline = [];
  for (let i = 0; i < RUNS; i++) {
    missing.push(await search('kowalsky', 0));
    polish.push(await search('łódź', found));
    baseline.push(timeSqlite(dbPath, obvious('kowalsky')));
  }
  const m = median(missing), p = median(polish), b = median(baseline);
  rows = [
    { figure: `sent search, word found nowhere, ${ROWS} rows (ms, median of ${RUNS})`, ours: +m.toFixed(0),
      baseline: +b.toFixed(0), ratio: +(m / b).toFixed(2), goal: '<= 1.5' },
    { figure: `sent search "łódź" finding "ŁÓDŹ" in ${found} rows (ms)`, ours: +p.toFixed(0),
      baseline: 'not found by lower()', ratio: '', goal: '' },
  ];
} finally {
  await stopPellora(run);
}
report(rows);
