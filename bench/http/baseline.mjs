// The minimal cpp-httplib server of bench/http/minimal_server.cpp: compiled once per run into a
// temporary folder with the system's compiler, started on a free loopback port, stopped again.
// Shared by the HTTP and start-up benchmarks.
import { execFileSync, spawn } from 'node:child_process';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';

const here = dirname(fileURLToPath(import.meta.url));

/** Compiles the baseline server; returns { bin, cleanup }. */
export function buildMinimalServer() {
  const dir = mkdtempSync(join(tmpdir(), 'pellora-bench-minimal-'));
  const bin = join(dir, 'minimal_server');
  const flags = execFileSync('pkg-config', ['--cflags', '--libs', 'cpp-httplib'], { encoding: 'utf8' })
    .trim().split(/\s+/).filter(Boolean);
  // The same optimisation level as the program's release build.
  execFileSync(process.env.CXX || 'c++', ['-std=c++20', '-O2', '-o', bin, join(here, 'minimal_server.cpp'),
    ...flags, '-lpthread'], { stdio: ['ignore', 'inherit', 'inherit'] });
  return { bin, cleanup: () => rmSync(dir, { recursive: true, force: true }) };
}

/**
 * Starts the baseline (`mode` "tuned" or "stock") answering a body of `bytes` bytes.
 * Resolves to { port, child, stop }.
 */
export function startMinimalServer(bin, bytes, mode = 'tuned', port = 0) {
  const child = spawn(bin, [String(port), String(bytes), mode], { stdio: ['ignore', 'pipe', 'inherit'] });
  return new Promise((resolve, reject) => {
    let out = '';
    const timer = setTimeout(() => {
      child.kill('SIGKILL');
      reject(new Error('minimal server did not start'));
    }, 10000);
    child.stdout.setEncoding('utf8').on('data', (s) => {
      out += s;
      const m = /READY (\d+)/.exec(out);
      if (!m) return;
      clearTimeout(timer);
      const stop = async () => {
        if (child.exitCode !== null || child.signalCode !== null) return;
        const gone = new Promise((r) => child.once('exit', r));
        child.kill('SIGKILL');
        await gone;
      };
      resolve({ port: Number(m[1]), child, stop });
    });
    child.once('exit', (code) => {
      clearTimeout(timer);
      reject(new Error(`minimal server exited (${code})`));
    });
  });
}
