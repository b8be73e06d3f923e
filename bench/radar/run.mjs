// The radar's scan against three waves of eight workers, and its feed parse against one copying
// pass over the same bytes, through the bench_radar program (built with the project).
import { execFileSync } from 'node:child_process';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';

const root = join(dirname(fileURLToPath(import.meta.url)), '..', '..');
const out = execFileSync(join(root, 'build', 'bench', 'radar', 'bench_radar'), ['7', '100'], { encoding: 'utf8' });
const s = /scan_ms ([\d.]+) ideal_ms ([\d.]+) delay_ms (\d+) ratio ([\d.]+)/.exec(out);
const p = /parse_ms ([\d.]+) copy_ms ([\d.]+) feed_bytes (\d+) entries (\d+) ratio ([\d.]+)/.exec(out);
if (!s || !p) throw new Error(`bench_radar printed no figures:\n${out}`);
console.log('BENCH ' + JSON.stringify({
  figure: `radar scan of 23 sources answering after ${s[3]} ms vs 3 waves of that wait (ms, median of 7)`,
  ours: Number(s[1]), baseline: Number(s[2]), ratio: Number(s[4]), goal: '<= 1.2',
}));
console.log('BENCH ' + JSON.stringify({
  figure: `parse of a ${(Number(p[3]) / 1e6).toFixed(1)} MB feed (${p[4]} entries) vs one copying pass (ms, median of 21)`,
  ours: Number(p[1]), baseline: Number(p[2]), ratio: Number(p[5]), goal: '<= 3',
}));
