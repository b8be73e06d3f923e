// Place suggestions per keystroke at 100 000 places of one country, through the
// bench_place_suggest program (built with the project): the program's search against the bare
// search query on a connection opened once, as rows of the benchmark table.
import { execFileSync } from 'node:child_process';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';

const root = join(dirname(fileURLToPath(import.meta.url)), '..', '..');
const out = execFileSync(join(root, 'build', 'bench', 'place_suggest', 'bench_place_suggest'),
  [join(tmpdir(), 'pellora-bench-cache', 'place_suggest')], { encoding: 'utf8' });
process.stderr.write(out);
const p50 = /keystroke_p50_us ([\d.]+) literal_p50_us ([\d.]+)/.exec(out);
const p90 = /keystroke_p90_us ([\d.]+) literal_p90_us ([\d.]+)/.exec(out);
const load = /first_load_us ([\d.]+)/.exec(out);
if (!p50 || !p90 || !load) throw new Error(`bench_place_suggest printed no figures:\n${out}`);
const row = (figure, m, goal) => ({ figure, ours: Number(m[1]), baseline: Number(m[2]),
  ratio: +(Number(m[1]) / Number(m[2])).toFixed(4), goal });
console.log(`BENCH ${JSON.stringify(row('place suggestions per keystroke, 100000 places of one country (us, p50)', p50, 'ours <= 5000 us'))}`);
console.log(`BENCH ${JSON.stringify(row('place suggestions per keystroke, 100000 places of one country (us, p90)', p90, ''))}`);
console.log(`BENCH ${JSON.stringify({ figure: 'place suggestions: first keystroke of a country (reads its 100000 places once) (us)', ours: Number(load[1]), baseline: '', ratio: '', goal: '' })}`);
