// The running program can be reached from this machine only: its one listening socket is
// 127.0.0.1:5000, never another interface or IPv6's any-address, as the kernel itself reports.
import assert from 'node:assert/strict';
import { readdirSync, readFileSync, readlinkSync } from 'node:fs';
import net from 'node:net';
import { after, before, test } from 'node:test';
import { startPellora, stopPellora } from './harness.mjs';

/** The socket inodes the process holds open. */
function socketInodes(pid) {
  const inodes = new Set();
  for (const fd of readdirSync(`/proc/${pid}/fd`)) {
    try {
      const m = /^socket:\[(\d+)\]$/.exec(readlinkSync(`/proc/${pid}/fd/${fd}`));
      if (m) inodes.add(m[1]);
    } catch {
      // closed while listing
    }
  }
  return inodes;
}

function decodeAddress(hex) {
  const [addr, port] = hex.split(':');
  let ip;
  if (addr.length === 8) {
    ip = [3, 2, 1, 0].map((i) => parseInt(addr.slice(i * 2, i * 2 + 2), 16)).join('.');
  } else {
    // IPv6: four 32-bit words, each in host (little-endian) byte order.
    const words = [];
    for (let w = 0; w < 4; w++) {
      const word = addr.slice(w * 8, w * 8 + 8);
      const bytes = [3, 2, 1, 0].map((i) => word.slice(i * 2, i * 2 + 2));
      words.push(bytes.slice(0, 2).join(''), bytes.slice(2).join(''));
    }
    ip = words.map((x) => x.replace(/^0+(?=.)/, '')).join(':');
  }
  return `${ip}:${parseInt(port, 16)}`;
}

/** Sockets of the given inodes in one of the kernel's tables: { table, local, state }. */
function socketsIn(table, inodes) {
  let text;
  try {
    text = readFileSync(`/proc/net/${table}`, 'utf8');
  } catch {
    return [];
  }
  const out = [];
  for (const line of text.split('\n').slice(1)) {
    const f = line.trim().split(/\s+/);
    if (f.length < 10 || !inodes.has(f[9])) continue;
    out.push({ table, local: decodeAddress(f[1]), state: f[3] });
  }
  return out;
}

let run;
before(async () => {
  run = await startPellora();
});
after(async () => {
  await stopPellora(run);
});

test('the only listening socket is 127.0.0.1:5000, and nothing else is bound to a network', () => {
  const inodes = socketInodes(run.child.pid);
  assert.ok(inodes.size > 0, 'the process holds no socket at all');
  const LISTEN = '0A';
  const tcp = [...socketsIn('tcp', inodes), ...socketsIn('tcp6', inodes)];
  const listening = tcp.filter((s) => s.state === LISTEN).map((s) => `${s.table} ${s.local}`);
  assert.deepEqual(listening, ['tcp 127.0.0.1:5000']);
  // No datagram socket open to the network either (the program answers nothing over UDP).
  const udp = [...socketsIn('udp', inodes), ...socketsIn('udp6', inodes)]
    .filter((s) => !/^127\./.test(s.local) && !s.local.startsWith('0:0:0:0:0:0:0:1:'));
  assert.deepEqual(udp, []);
});

/** A connection to the program, resolved once established; errors are swallowed. */
function connect() {
  return new Promise((resolve, reject) => {
    const s = net.connect({ host: '127.0.0.1', port: 5000 });
    s.once('connect', () => resolve(s));
    s.once('error', reject);
    s.on('error', () => {});
  });
}

test('the page is answered while idle, slow-header and slow-body connections stay open', async () => {
  const held = [];
  const closed = new Set();
  const hold = (s) => {
    held.push(s);
    s.on('close', () => closed.add(s));
    return s;
  };
  const head = `POST /api/settings HTTP/1.1\r\nHost: 127.0.0.1:5000\r\nX-Pellora-Key: ${run.key}\r\n`;
  try {
    for (let i = 0; i < 200; i++) hold(await connect());
    const slow = [];
    for (let i = 0; i < 50; i++) {
      const s = hold(await connect());
      s.write(head);
      slow.push(s);
    }
    for (let i = 0; i < 20; i++) {
      const s = hold(await connect());
      s.write(`${head}Content-Type: application/json\r\nContent-Length: 1000\r\n\r\n{"theme": "`);
      slow.push(s);
    }
    for (let round = 0; round < 20; round++) {
      const res = await fetch('http://127.0.0.1:5000/api/about', { headers: { 'X-Pellora-Key': run.key } });
      assert.equal(res.status, 200);
      await res.json();
      for (const s of slow) s.write(round % 2 ? 'x' : `X-Round-${round}: 1\r\n`);
    }
    assert.equal(closed.size, 0, 'the server closed abusive connections before the normal requests were answered');
  } finally {
    for (const s of held) s.destroy();
  }
});
