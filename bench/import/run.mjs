// Import speed: POST /api/lists with a generated 100 000-row CSV against the sqlite3 tool's
// .import of the same file into the same contacts table and indexes, in the same run.
import { mkdtempSync, readFileSync, rmSync, writeFileSync, copyFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { api, median, nowMs, report, sqlite, startPellora, stopPellora, timeSqlite } from '../lib.mjs';
import { timeStagingImport } from './staging.mjs';

const ROWS = Number(process.env.BENCH_IMPORT_ROWS || 100000);
const RUNS = Number(process.env.BENCH_RUNS || 3);
const work = mkdtempSync(join(tmpdir(), 'pellora-bench-import-'));

const header = 'email,company,contact_name,city,sector,website';
const lines = [header];
for (let i = 0; i < ROWS; i++) {
  lines.push(`person${i}@firma${i % 5000}.pl,Firma ${i % 5000} sp. z o.o.,Osoba ${i},Miasto ${i % 300},` +
    `Branza ${i % 40},https://firma${i % 5000}.pl`);
}
const csv = lines.join('\n') + '\n';
const csvPath = join(work, 'contacts.csv');
writeFileSync(csvPath, csv);

// The same rows with every column of contacts, for the tool's direct .import into a table of the
// same columns and indexes (the id column last, so the tool's missing value becomes the rowid).
const fullLines = [];
for (let i = 0; i < ROWS; i++) {
  const token = (i * 2654435761 % 281474976710656).toString(16).padStart(12, '0');
  fullLines.push(`1,Firma ${i % 5000} sp. z o.o.,Osoba ${i},person${i}@firma${i % 5000}.pl,Miasto ${i % 300},` +
    `Branza ${i % 40},https://firma${i % 5000}.pl,named,pending,${token},,,,,`);
}
const fullPath = join(work, 'contacts_full.csv');
writeFileSync(fullPath, fullLines.join('\n') + '\n');
const DIRECT_SCHEMA = `CREATE TABLE contacts(list_id INTEGER NOT NULL, company TEXT DEFAULT '', contact_name TEXT DEFAULT '',
  email TEXT NOT NULL, city TEXT DEFAULT '', sector TEXT DEFAULT '', website TEXT DEFAULT '',
  addr_type TEXT NOT NULL DEFAULT 'role', status TEXT NOT NULL DEFAULT 'pending', token TEXT NOT NULL,
  bounced TEXT DEFAULT '', replied TEXT DEFAULT '', verify_state TEXT DEFAULT '', verify_reason TEXT DEFAULT '',
  verify_at TEXT DEFAULT '', id INTEGER PRIMARY KEY);`;

const ours = [];
const base = [];
const direct = [];
const run = await startPellora();
try {
  // The schema the program made, for the baseline's identical table and indexes.
  const schemaDb = join(run.dir, 'pellora.db');
  for (let r = 0; r < RUNS; r++) {
    const t0 = nowMs();
    const res = await api(run, 'POST', '/api/lists', { name: `bench ${r}`, market: 'PL', source: 'bench', csv });
    const ms = nowMs() - t0;
    if (res.status !== 200 || res.json.added !== ROWS) throw new Error(`import failed: ${res.text.slice(0, 300)}`);
    ours.push(ms);
    // Each run starts from an empty contacts table, as each baseline run does.
    await api(run, 'DELETE', `/api/lists/${res.json.id}`);
  }
  for (let r = 0; r < RUNS; r++) {
    const target = join(work, `baseline${r}.db`);
    // An empty copy of the program's schema (tables and every index), then the tool's import.
    copyFileSync(schemaDb, target);
    sqlite(target, 'DELETE FROM contacts; DELETE FROM lists; VACUUM;');
    base.push(timeStagingImport(target, csvPath));
  }
  // The same indexes as the program's contacts table.
  const indexes = sqlite(schemaDb, "SELECT sql || ';' FROM sqlite_master WHERE type = 'index' AND tbl_name = 'contacts' AND sql IS NOT NULL;");
  for (let r = 0; r < RUNS; r++) {
    const target = join(work, `direct${r}.db`);
    sqlite(target, DIRECT_SCHEMA + '\n' + indexes);
    // The tool warns once per row that the id column is missing (it becomes the rowid).
    direct.push(timeSqlite(target, `BEGIN;\n.import --csv ${fullPath} contacts\nCOMMIT;\n`, { quiet: true }));
    const n = Number(sqlite(target, 'SELECT COUNT(*) FROM contacts;').trim());
    if (n !== ROWS) throw new Error(`direct baseline imported ${n} rows`);
  }
} finally {
  await stopPellora(run);
  rmSync(work, { recursive: true, force: true });
}
const o = median(ours), b = median(base), d = median(direct);
report([
  { figure: `import ${ROWS} rows vs sqlite3 .import (ms, median of ${RUNS})`, ours: +o.toFixed(0),
    baseline: +d.toFixed(0), ratio: +(o / d).toFixed(2), goal: '<= 0.8' },
  { figure: `import ${ROWS} rows vs sqlite3 staging + INSERT SELECT (ms)`, ours: +o.toFixed(0),
    baseline: +b.toFixed(0), ratio: +(o / b).toFixed(2), goal: '' },
  { figure: 'import rows/s', ours: Math.round(ROWS / (o / 1000)), baseline: Math.round(ROWS / (b / 1000)),
    ratio: +(b / o).toFixed(2), goal: '' },
]);
