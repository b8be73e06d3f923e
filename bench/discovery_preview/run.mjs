// The preview count of a business search on a local copy of 1 000 000 places, through the
// bench_discovery_preview program (built with the project), against the same query run directly
// on the same DuckDB library, as a row of the benchmark table.
import { execFileSync } from 'node:child_process';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';

const root = join(dirname(fileURLToPath(import.meta.url)), '..', '..');
const reps = process.env.BENCH_PREVIEW_REPS || '21';
const out = execFileSync(join(root, 'build', 'bench', 'discovery_preview', 'bench_discovery_preview'),
  [join(tmpdir(), 'pellora-bench-cache', 'discovery_preview'), reps], { encoding: 'utf8', maxBuffer: 1 << 24 });
process.stderr.write(out);
const m = /preview_ms ([\d.]+) direct_ms ([\d.]+)/.exec(out);
if (!m) throw new Error(`bench_discovery_preview printed no figures:\n${out}`);
const count = /count (\d+)/.exec(out);
const row = {
  figure: `discovery preview count, local copy of 1000000 places (${count ? count[1] : '?'} found), vs the same query on DuckDB directly (ms, median of ${reps})`,
  ours: Number(m[1]), baseline: Number(m[2]), ratio: +(Number(m[1]) / Number(m[2])).toFixed(4), goal: '<= 1.2',
};
console.log(`BENCH ${JSON.stringify(row)}`);
