// The database work of one scheduler tick at 1 000 000 contacts and 1 000 000 sent rows, through
// the bench_tick program (built with the project), against the same work on the file without the
// indexes of the bounce window and of the next contact, as rows of the benchmark table.
import { execFileSync } from 'node:child_process';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';

const root = join(dirname(fileURLToPath(import.meta.url)), '..', '..');
const reps = process.env.BENCH_TICK_REPS || '301';
const out = execFileSync(join(root, 'build', 'bench', 'tick', 'bench_tick'),
  [join(tmpdir(), 'pellora-bench-cache', 'tick'), reps], { encoding: 'utf8', maxBuffer: 1 << 24 });
process.stderr.write(out);
const tick = /tick_us ([\d.]+) before_us ([\d.]+)/.exec(out);
if (!tick) throw new Error(`bench_tick printed no figures:\n${out}`);
const rows = [{
  figure: `scheduler tick: both gates and the next contact, 3 accounts, 1000000 contacts and sent rows (us, median of ${reps})`,
  ours: Number(tick[1]), baseline: Number(tick[2]), ratio: +(Number(tick[1]) / Number(tick[2])).toFixed(4), goal: 'ours < 1000 us',
}];
for (const m of out.matchAll(/^stmt (.+) us ([\d.]+) before_us ([\d.]+)$/gm)) {
  rows.push({ figure: `  statement: ${m[1]} (us)`, ours: Number(m[2]), baseline: Number(m[3]),
    ratio: +(Number(m[2]) / Number(m[3])).toFixed(4), goal: '' });
}
for (const r of rows) console.log(`BENCH ${JSON.stringify(r)}`);
