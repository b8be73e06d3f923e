// What the schema's upkeep for the snapshot and the campaign costs a large import and the
// deletion of that list: POST /api/lists with a 1 000 000-row CSV, then DELETE of the list, in
// the program as it is, without the triggers that record changes to contacts, and without those
// and the two partial indexes of the campaign's next contact (dropped through the sqlite3 tool
// after start; the next start puts them back). Each run starts a fresh program with an empty file.
import { join } from 'node:path';
import { api, median, nowMs, report, sqlite, startPellora, stopPellora } from '../lib.mjs';

const ROWS = Number(process.env.BENCH_IMPORT_ROWS || 1000000);
const RUNS = Number(process.env.BENCH_RUNS || 2);

const header = 'email,company,contact_name,city,sector,website';
const lines = [header];
for (let i = 0; i < ROWS; i++) {
  // Every third address a role address, as lists bought or found on company pages mix them.
  const local = i % 3 === 0 ? `biuro${i}` : `person${i}`;
  lines.push(`${local}@firma${i % 5000}.pl,Firma ${i % 5000} sp. z o.o.,Osoba ${i},Miasto ${i % 300},` +
    `Branza ${i % 40},https://firma${i % 5000}.pl`);
}
const csv = lines.join('\n') + '\n';

const TRIGGERS = ['tr_contacts_changes_insert', 'tr_contacts_changes_update', 'tr_contacts_changes_delete']
  .map((t) => `DROP TRIGGER IF EXISTS ${t};`).join('\n');
const INDEXES = 'DROP INDEX IF EXISTS ix_contacts_next; DROP INDEX IF EXISTS ix_contacts_next_role;';
const configs = [
  { name: 'as it is', drop: '' },
  { name: 'without the change triggers', drop: TRIGGERS },
  { name: 'without the triggers and the next-contact indexes', drop: TRIGGERS + INDEXES },
];
const times = new Map(configs.map((c) => [c.name, { imp: [], del: [] }]));

for (let r = 0; r < RUNS; r++) {
  for (const c of configs) {
    const run = await startPellora();
    try {
      if (c.drop) sqlite(join(run.dir, 'pellora.db'), c.drop);
      let t0 = nowMs();
      const res = await api(run, 'POST', '/api/lists', { name: 'bench', market: 'PL', source: 'bench', csv });
      const imp = nowMs() - t0;
      if (res.status !== 200 || res.json.added !== ROWS) throw new Error(`import failed: ${res.text.slice(0, 300)}`);
      t0 = nowMs();
      const del = await api(run, 'DELETE', `/api/lists/${res.json.id}`);
      const ms = nowMs() - t0;
      if (del.status !== 200) throw new Error(`delete failed: ${del.text.slice(0, 300)}`);
      times.get(c.name).imp.push(imp);
      times.get(c.name).del.push(ms);
    } finally {
      await stopPellora(run);
    }
  }
}

const full = times.get(configs[0].name);
const rows = [];
for (const c of configs.slice(1)) {
  const t = times.get(c.name);
  const oi = median(full.imp), bi = median(t.imp), od = median(full.del), bd = median(t.del);
  rows.push({ figure: `import ${ROWS} rows, ${c.name} as baseline (ms, median of ${RUNS})`, ours: +oi.toFixed(0),
    baseline: +bi.toFixed(0), ratio: +(oi / bi).toFixed(2), goal: '' });
  rows.push({ figure: `delete that list, ${c.name} as baseline (ms)`, ours: +od.toFixed(0),
    baseline: +bd.toFixed(0), ratio: +(od / bd).toFixed(2), goal: '' });
}
report(rows);
