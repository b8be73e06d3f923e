// Runs every benchmark under bench/ (each prints BENCH {json} lines) and prints one table.
import { spawnSync } from 'node:child_process';
import { existsSync, readdirSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';

const here = dirname(fileURLToPath(import.meta.url));
const only = process.argv.slice(2);
const rows = [];
for (const name of readdirSync(here).sort()) {
  const script = join(here, name, 'run.mjs');
  if (!existsSync(script) || (only.length && !only.includes(name))) continue;
  process.stderr.write(`bench: ${name} ...\n`);
  const r = spawnSync(process.execPath, [script], { encoding: 'utf8', env: process.env, maxBuffer: 1 << 26 });
  if (r.status !== 0) {
    rows.push({ figure: `${name}: FAILED`, ours: '', baseline: '', ratio: '', goal: (r.stderr || '').trim().split('\n').pop() });
    continue;
  }
  for (const line of r.stdout.split('\n')) if (line.startsWith('BENCH ')) rows.push(JSON.parse(line.slice(6)));
}
const cols = ['figure', 'ours', 'baseline', 'ratio', 'goal'];
const width = cols.map((c) => Math.max(c.length, ...rows.map((r) => String(r[c] ?? '').length)));
const fmt = (r) => '| ' + cols.map((c, i) => String(r[c] ?? '').padEnd(width[i])).join(' | ') + ' |';
console.log(fmt(Object.fromEntries(cols.map((c) => [c, c]))));
console.log('|' + width.map((w) => '-'.repeat(w + 2)).join('|') + '|');
for (const r of rows) console.log(fmt(r));
