// The Windows build under Wine against the Linux build, in the same run: time from exec to the
// first 200 of /api/about with an existing database (median of N), and the size of the package.
// Wine's own server is kept running between starts, as Windows' own services are always running;
// the first start of the prefix (Wine's services booting) is reported on its own row.
import { spawn, spawnSync } from 'node:child_process';
import { cpSync, existsSync, mkdtempSync, rmSync, statSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { firstReply, median, nowMs, report, stopPellora } from '../lib.mjs';
import { launch, makeInstallFolder, portTaken } from '../../tests/e2e/harness.mjs';

const RUNS = Number(process.env.BENCH_STARTUP_RUNS || 10);
const root = resolve(dirname(fileURLToPath(import.meta.url)), '../..');
const packageDir = process.env.PELLORA_WIN_PACKAGE || join(root, 'build-win/package/Pellora');
const zipDir = dirname(dirname(packageDir));
if (!existsSync(join(packageDir, 'pellora.exe'))) {
  throw new Error(`no Windows package at ${packageDir} (make package-windows)`);
}

const wineEnv = {
  ...process.env,
  WINEPREFIX: process.env.WINEPREFIX || join(zipDir, 'wineprefix'),
  WINEDEBUG: '-all',
  WINEDLLOVERRIDES: 'mscoree=;mshtml=',
  BROWSER: 'true',  // the default browser Wine would hand the address to: nothing opens
};
delete wineEnv.DISPLAY;
delete wineEnv.WAYLAND_DISPLAY;

async function waitPortFree() {
  while (await portTaken()) await new Promise((r) => setTimeout(r, 20));
}

async function linuxStart(folder) {
  const t0 = nowMs();
  const run = launch(folder);
  const ok = await firstReply(() => run.stdout);
  run.key = ok.key;
  const ms = ok.at - t0;
  const dir = run.dir;
  run.dir = null;  // keep the folder (and its database) for the next start
  await stopPellora(run);
  run.dir = dir;
  return ms;
}

async function wineStart(dir) {
  const t0 = nowMs();
  const child = spawn('wine', [join(dir, 'pellora.exe')], { cwd: dir, env: wineEnv, stdio: ['ignore', 'pipe', 'pipe'] });
  let out = '';
  child.stdout.setEncoding('utf8').on('data', (s) => (out += s));
  let exited = false;
  const gone = new Promise((r) => child.once('exit', () => r((exited = true))));
  try {
    const ok = await firstReply(() => out);
    // Ended as the power button ends it, so that every start finds the database closed cleanly.
    await fetch('http://127.0.0.1:5000/api/quit', {
      method: 'POST', headers: { 'X-Pellora-Key': ok.key, 'Content-Type': 'application/json' }, body: '{}',
    }).then((r) => r.arrayBuffer()).catch(() => {});
    await Promise.race([gone, new Promise((r) => setTimeout(r, 10000))]);
    return ok.at - t0;
  } finally {
    if (!exited) child.kill('SIGKILL');
    await gone;
    await waitPortFree();
  }
}

if (await portTaken()) throw new Error('port 5000 is in use');
const work = mkdtempSync(join(tmpdir(), 'pellora-bench-win-'));
const rows = [];
try {
  spawnSync('wineserver', ['--kill'], { env: wineEnv });
  spawnSync('wineserver', ['--wait'], { env: wineEnv });
  const winDir = join(work, 'Pellora');
  cpSync(packageDir, winDir, { recursive: true });
  // Wine's server is started first and kept up between starts (it would otherwise stop a few
  // seconds after the last program ended, or, with Wine's own services, between two starts). A
  // second server cannot start while one runs for the prefix, so this comes before any program.
  const keeper = spawn('wineserver', ['--persistent', '--foreground'], { env: wineEnv, stdio: 'ignore' });
  let keeperExit = null;
  keeper.once('exit', (code, signal) => (keeperExit = { code, signal }));
  try {
    // The first start boots the prefix (Wine's services) and creates the database: counted apart.
    const coldWine = await wineStart(winDir);
    const folder = makeInstallFolder();
    await linuxStart(folder);  // creates the database
    const linux = [];
    const wine = [];
    for (let i = 0; i < RUNS; i++) {
      linux.push(await linuxStart(folder));
      wine.push(await wineStart(winDir));
    }
    const l = median(linux), w = median(wine);
    if (keeperExit) throw new Error(`Wine's server was not kept running: ${JSON.stringify(keeperExit)}`);
    rows.push({ figure: `start-up under Wine vs Linux: exec to first 200, existing database (ms, median of ${RUNS})`,
      ours: +w.toFixed(1), baseline: +l.toFixed(1), ratio: +(w / l).toFixed(2), goal: 'ratio <= 3' });
    rows.push({ figure: 'start-up under Wine, first start of the prefix (Wine services booting, new database) (ms)',
      ours: +coldWine.toFixed(1), baseline: +l.toFixed(1), ratio: +(coldWine / l).toFixed(2), goal: '' });
  } finally {
    // The server ends Wine's services of the prefix as it goes; killed first, it would leave them.
    spawnSync('wineserver', ['--kill'], { env: wineEnv });
    keeper.kill('SIGKILL');
  }
  const du = spawnSync('du', ['-sb', packageDir], { encoding: 'utf8' });
  const folderMb = Number(du.stdout.split('\t')[0]) / 1e6;
  const zip = spawnSync('sh', ['-c', `ls "${zipDir}"/Pellora-*-windows-x64.zip`], { encoding: 'utf8' }).stdout.trim();
  const zipMb = zip ? statSync(zip).size / 1e6 : NaN;
  rows.push({ figure: 'Windows package: folder (program, page, DLLs) (MB)', ours: +folderMb.toFixed(2),
    baseline: '', ratio: '', goal: '< 25 MB' });
  rows.push({ figure: 'Windows package: zip (MB)', ours: +zipMb.toFixed(2), baseline: '', ratio: '', goal: '< 25 MB' });
} finally {
  rmSync(work, { recursive: true, force: true });
}
report(rows);
