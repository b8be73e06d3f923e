// The page digest on a 1.5 MB hostile page against one copying pass over the same bytes, through
// the bench_digest program (built with the project), as rows of the benchmark table.
import { execFileSync } from 'node:child_process';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';

const root = join(dirname(fileURLToPath(import.meta.url)), '..', '..');
const out = execFileSync(join(root, 'build', 'bench', 'digest', 'bench_digest'), ['31'], { encoding: 'utf8' });
const t = /digest_ms ([\d.]+) copy_ms ([\d.]+) memcpy_ms ([\d.]+) ratio ([\d.]+)/.exec(out);
const m = /page_bytes (\d+) peak_extra_bytes (\d+) memory_ratio ([\d.]+)/.exec(out);
if (!t || !m) throw new Error(`bench_digest printed no figures:\n${out}`);
console.log('BENCH ' + JSON.stringify({
  figure: 'digest of a 1.5 MB hostile page vs one byte-by-byte copying pass (ms, median of 31)',
  ours: Number(t[1]), baseline: Number(t[2]), ratio: Number(t[4]), goal: '<= 3',
}));
console.log('BENCH ' + JSON.stringify({
  figure: 'the same digest vs one memcpy of the page (ms, median of 31)',
  ours: Number(t[1]), baseline: Number(t[3]), ratio: Number((Number(t[1]) / Number(t[3])).toFixed(2)), goal: '',
}));
console.log('BENCH ' + JSON.stringify({
  figure: 'digest memory: page + peak extra allocation (bytes)',
  ours: Number(m[1]) + Number(m[2]), baseline: Number(m[1]), ratio: Number(m[3]), goal: '< 4',
}));
