// Verification throughput against a local resolver with a fixed per-lookup delay, through the
// bench_verify program (built with the project), as rows of the benchmark table.
import { execFileSync } from 'node:child_process';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';

const root = join(dirname(fileURLToPath(import.meta.url)), '..', '..');
const latency = process.env.BENCH_VERIFY_LATENCY_MS || '20';
const out = execFileSync(join(root, 'build', 'bench', 'verify', 'bench_verify'), [latency, '3'], {
  encoding: 'utf8', maxBuffer: 1 << 24,
});
for (const line of out.split('\n')) {
  const m = /^\s+(shuffled|grouped by domain)\s+median ([\d.]+) s .*?(\d+) addresses\/s.*ratio ([\d.]+)/.exec(line);
  if (!m) continue;
  console.log('BENCH ' + JSON.stringify({
    figure: `verify 10000 addresses / 500 domains, ${m[1]}, ${latency} ms lookups (addresses/s)`,
    ours: Number(m[3]), baseline: 'ideal', ratio: Number(m[4]), goal: '<= 1.5',
  }));
}
