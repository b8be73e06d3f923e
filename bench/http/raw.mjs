// Plain-socket HTTP/1.1 for measurements: no client library, no connection pool, no warm-up
// cost on the first call, so a timing is the server's and the loopback's alone.
import net from 'node:net';

/**
 * Sends one request on a fresh connection and reads the reply (Content-Length bodies, or up to
 * the close). Resolves to { status, headers, body } or rejects on error / after `timeoutMs`.
 */
export function rawRequest(port, path, { headers = {}, method = 'GET', keepAlive = false, timeoutMs = 15000 } = {}) {
  return new Promise((resolve, reject) => {
    const socket = net.connect({ host: '127.0.0.1', port });
    socket.setNoDelay(true);
    const lines = [`${method} ${path} HTTP/1.1`, `Host: 127.0.0.1:${port}`];
    for (const [k, v] of Object.entries(headers)) lines.push(`${k}: ${v}`);
    if (!keepAlive) lines.push('Connection: close');
    const chunks = [];
    let done = false;
    const timer = setTimeout(() => finish(new Error(`no reply within ${timeoutMs} ms`)), timeoutMs);
    const finish = (err, value) => {
      if (done) return;
      done = true;
      clearTimeout(timer);
      if (!keepAlive || err) socket.destroy();
      if (err) reject(err);
      else resolve(value);
    };
    const parse = (final) => {
      const buf = Buffer.concat(chunks);
      const end = buf.indexOf('\r\n\r\n');
      if (end < 0) return final ? finish(new Error('incomplete reply')) : undefined;
      const head = buf.subarray(0, end).toString('latin1').split('\r\n');
      const status = Number(head[0].split(' ')[1]);
      const hdrs = {};
      for (const l of head.slice(1)) {
        const i = l.indexOf(':');
        if (i > 0) hdrs[l.slice(0, i).trim().toLowerCase()] = l.slice(i + 1).trim();
      }
      const body = buf.subarray(end + 4);
      const length = hdrs['content-length'] !== undefined ? Number(hdrs['content-length']) : null;
      if (length !== null && body.length >= length) {
        return finish(null, { status, headers: hdrs, body: body.subarray(0, length).toString('utf8'), socket });
      }
      if (final) finish(null, { status, headers: hdrs, body: body.toString('utf8'), socket });
    };
    socket.on('connect', () => socket.write(lines.join('\r\n') + '\r\n\r\n'));
    socket.on('data', (d) => {
      chunks.push(d);
      parse(false);
    });
    socket.on('end', () => parse(true));
    socket.on('error', (e) => finish(e));
  });
}

/** Opens a connection and resolves once it is established; nothing is sent. */
export function openIdle(port) {
  return new Promise((resolve, reject) => {
    const s = net.connect({ host: '127.0.0.1', port });
    s.once('connect', () => resolve(s));
    s.once('error', reject);
    s.on('error', () => {});
  });
}

export const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

/**
 * The starvation probe: holds 8 connections open, then times one new request. `kind` "silent"
 * opens them without sending anything (as a browser's speculative preconnects do); "kept" sends
 * one keep-alive request on each first and leaves the connection idle after the reply.
 * Resolves to the milliseconds until the new request was answered (or the time-out).
 */
export async function starvationProbe(port, path, headers, kind, timeoutMs = 15000) {
  const held = [];
  try {
    for (let i = 0; i < 8; i++) {
      if (kind === 'silent') {
        held.push(await openIdle(port));
      } else {
        const r = await rawRequest(port, path, { headers, keepAlive: true, timeoutMs });
        held.push(r.socket);
      }
    }
    // Give the accept loop time to hand every held connection to a worker.
    await sleep(100);
    const t0 = performance.now();
    try {
      const r = await rawRequest(port, path, { headers, timeoutMs });
      if (r.status !== 200) throw new Error(`probe answered ${r.status}`);
    } catch (e) {
      if (!/no reply within/.test(e.message)) throw e;
    }
    return performance.now() - t0;
  } finally {
    for (const s of held) s.destroy();
    // Let the server notice the closed connections before the next probe.
    await sleep(200);
  }
}

/**
 * The abuse probe: holds `idle` connections that send nothing, `slow` connections that send a
 * request head one line every `lineEveryMs`, and `slowBody` connections that trickle a body one
 * byte at a time; then times `n` normal requests one after the other while all of them stay.
 * Resolves to { median, max, answered } in milliseconds (a request without reply counts as the
 * time-out).
 */
export async function abuseProbe(port, path, headers, { idle = 200, slow = 50, slowBody = 20, n = 50, lineEveryMs = 3000, timeoutMs = 15000 } = {}) {
  const held = [];
  const keyLines = Object.entries(headers).map(([k, v]) => `${k}: ${v}\r\n`).join('');
  const head = `POST /api/settings HTTP/1.1\r\nHost: 127.0.0.1:${port}\r\n${keyLines}`;
  let ticker;
  try {
    for (let i = 0; i < idle; i++) held.push(await openIdle(port));
    const slowOnes = [], bodyOnes = [];
    for (let i = 0; i < slow; i++) {
      const s = await openIdle(port);
      s.write(head);
      slowOnes.push(s);
      held.push(s);
    }
    for (let i = 0; i < slowBody; i++) {
      const s = await openIdle(port);
      s.write(`${head}Content-Type: application/json\r\nContent-Length: 100000\r\n\r\n{"theme": "`);
      bodyOnes.push(s);
      held.push(s);
    }
    let line = 0;
    ticker = setInterval(() => {
      line++;
      for (const s of slowOnes) s.write(`X-Line-${line}: 1\r\n`);
      for (const s of bodyOnes) s.write('x');
    }, lineEveryMs);
    await sleep(100);
    const times = [];
    let answered = 0;
    for (let i = 0; i < n; i++) {
      const t0 = performance.now();
      try {
        const r = await rawRequest(port, path, { headers, timeoutMs });
        if (r.status === 200) answered++;
      } catch (e) {
        if (!/no reply within/.test(e.message)) throw e;
      }
      times.push(performance.now() - t0);
    }
    const sorted = [...times].sort((a, b) => a - b);
    return { median: sorted[sorted.length >> 1], max: sorted[sorted.length - 1], answered };
  } finally {
    clearInterval(ticker);
    for (const s of held) s.destroy();
    await sleep(200);
  }
}
