// HTTP serving: requests per second and p99 latency of GET /api/about and /api/rules-info under
// wrk (16 connections, 2 threads, loopback) against a minimal cpp-httplib server with the same
// settings and 8 workers answering a fixed JSON body of the same size; and the starvation probe
// (8 connections held open, then one new request) against the same library's stock settings;
// and the abuse probe (200 idle, 50 slow-header and 20 slow-body connections held open while
// normal requests are timed), for the program alone.
import { execFileSync } from 'node:child_process';
import { median, report, startPellora, stopPellora } from '../lib.mjs';
import { buildMinimalServer, startMinimalServer } from './baseline.mjs';
import { abuseProbe, rawRequest, starvationProbe } from './raw.mjs';

const SECONDS = Number(process.env.BENCH_HTTP_SECONDS || 6);
const RUNS = Number(process.env.BENCH_HTTP_RUNS || 5);
const PROBES = Number(process.env.BENCH_PROBES || 5);
const ROUTES = ['/api/about', '/api/rules-info'];

function toMs(value, unit) {
  const v = Number(value);
  return unit === 'us' ? v / 1000 : unit === 's' ? v * 1000 : unit === 'm' ? v * 60000 : v;
}

/** One wrk run; { rps, p99, non2xx, errors }. */
function wrk(port, path, headers) {
  const args = ['-t2', '-c16', `-d${SECONDS}s`, '--latency'];
  for (const [k, v] of Object.entries(headers)) args.push('-H', `${k}: ${v}`);
  args.push(`http://127.0.0.1:${port}${path}`);
  const out = execFileSync('wrk', args, { encoding: 'utf8' });
  const rps = Number(/Requests\/sec:\s+([\d.]+)/.exec(out)?.[1]);
  const p = /\s99%\s+([\d.]+)(us|ms|s|m)\b/.exec(out);
  const non2xx = Number(/Non-2xx or 3xx responses:\s+(\d+)/.exec(out)?.[1] || 0);
  const errs = /Socket errors: connect (\d+), read (\d+), write (\d+), timeout (\d+)/.exec(out);
  const errors = errs ? errs.slice(1).reduce((a, b) => a + Number(b), 0) : 0;
  if (!rps || !p) throw new Error(`cannot read wrk output:\n${out}`);
  return { rps, p99: toMs(p[1], p[2]), non2xx, errors, out };
}

const { bin, cleanup } = buildMinimalServer();
const rows = [];
let run;
try {
  run = await startPellora();
  const key = { 'X-Pellora-Key': run.key };
  for (const path of ROUTES) {
    const sample = await rawRequest(5000, path, { headers: key });
    if (sample.status !== 200) throw new Error(`${path} answered ${sample.status}`);
    const bytes = Buffer.byteLength(sample.body);
    const base = await startMinimalServer(bin, bytes, 'tuned');
    const check = await rawRequest(base.port, path);
    if (Buffer.byteLength(check.body) !== bytes) throw new Error('baseline body size differs');
    const ours = [], theirs = [];
    try {
      // Alternate the two servers so that a drift of the machine touches both alike.
      for (let r = 0; r < RUNS; r++) {
        const o = wrk(5000, path, key);
        if (o.non2xx || o.errors) throw new Error(`errors while measuring ${path}:\n${o.out}`);
        ours.push(o);
        theirs.push(wrk(base.port, path, key));
      }
    } finally {
      await base.stop();
    }
    const o = median(ours.map((x) => x.rps)), b = median(theirs.map((x) => x.rps));
    const op = median(ours.map((x) => x.p99)), bp = median(theirs.map((x) => x.p99));
    rows.push({ figure: `GET ${path} (${bytes} B) requests/s, wrk -t2 -c16, median of ${RUNS}`,
      ours: Math.round(o), baseline: Math.round(b), ratio: +(o / b).toFixed(2), goal: '>= 0.8' });
    rows.push({ figure: `GET ${path} p99 latency (ms)`, ours: +op.toFixed(2), baseline: +bp.toFixed(2),
      ratio: +(op / bp).toFixed(2), goal: '' });
  }

  // Starvation: our server against the library's stock settings (and the tuned minimal one).
  const probe = async (port, kind) => {
    const xs = [];
    for (let i = 0; i < PROBES; i++) xs.push(await starvationProbe(port, '/api/about', key, kind));
    return median(xs);
  };
  const aboutBytes = Buffer.byteLength((await rawRequest(5000, '/api/about', { headers: key })).body);
  for (const kind of ['kept', 'silent']) {
    const ours = await probe(5000, kind);
    const stock = await startMinimalServer(bin, aboutBytes, 'stock');
    let b;
    try {
      b = await probe(stock.port, kind);
    } finally {
      await stock.stop();
    }
    const what = kind === 'kept' ? 'after one keep-alive request each' : 'opened, nothing sent';
    rows.push({ figure: `starvation: new request with 8 idle connections (${what}), ms, median of ${PROBES}`,
      ours: +ours.toFixed(1), baseline: `${b.toFixed(1)} (stock)`, ratio: +(ours / b).toFixed(3), goal: 'ours < 50 ms' });
  }

  const ABUSE_REQUESTS = Number(process.env.BENCH_ABUSE_REQUESTS || 50);
  const abuse = await abuseProbe(5000, '/api/about', key, { n: ABUSE_REQUESTS });
  if (abuse.answered !== ABUSE_REQUESTS) throw new Error(`abuse probe: ${abuse.answered} of ${ABUSE_REQUESTS} answered`);
  rows.push({ figure: `GET /api/about with 200 idle + 50 slow-header + 20 slow-body connections open: median of ${ABUSE_REQUESTS} (ms)`,
    ours: +abuse.median.toFixed(1), baseline: '', ratio: '', goal: '' });
  rows.push({ figure: `GET /api/about with 200 idle + 50 slow-header + 20 slow-body connections open: slowest of ${ABUSE_REQUESTS} (ms)`,
    ours: +abuse.max.toFixed(1), baseline: '', ratio: '', goal: 'ours < 100 ms' });
} finally {
  await stopPellora(run);
  cleanup();
}
report(rows);
