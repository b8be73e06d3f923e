// A policy service that Postfix asks before it answers a command (Postfix's policy delegation
// protocol: a request is lines of name=value ended by an empty line, the reply is one
// action=... line and an empty line, on a connection Postfix keeps open for more requests). The
// test decides each answer, and may take its time: Postfix waits, and so does its client.
import net from 'node:net';

/** Reads the name=value lines of one request; a value may itself hold '='. */
export function parsePolicyRequest(text) {
  const attrs = {};
  for (const line of text.split('\n')) {
    const at = line.indexOf('=');
    if (at > 0) attrs[line.slice(0, at)] = line.slice(at + 1);
  }
  return attrs;
}

/**
 * Listens on a free loopback port. `decide(attrs)` gives the action for each request (an
 * access(5) action: 'DUNNO', '451 4.7.1 text', ...), or a promise of it. Requests on one
 * connection are answered in order; a connection that Postfix closed meanwhile is left alone.
 * Returns { port, close() }.
 */
export async function startPolicyService(decide) {
  const sockets = new Set();
  const server = net.createServer((socket) => {
    sockets.add(socket);
    socket.setEncoding('utf8');
    let buffer = '';
    let queue = Promise.resolve();
    socket.on('data', (chunk) => {
      buffer += chunk;
      for (let end = buffer.indexOf('\n\n'); end >= 0; end = buffer.indexOf('\n\n')) {
        const attrs = parsePolicyRequest(buffer.slice(0, end));
        buffer = buffer.slice(end + 2);
        queue = queue.then(async () => {
          let action;
          try {
            action = await decide(attrs);
          } catch (e) {
            // A fault of the test itself must be seen, not turned into a delivery.
            action = `451 4.3.0 test policy failed: ${String(e?.message ?? e).replace(/\s+/g, ' ')}`;
          }
          if (!socket.destroyed) socket.write(`action=${action}\n\n`);
        });
      }
    });
    socket.on('error', () => {});
    socket.on('close', () => sockets.delete(socket));
  });
  await new Promise((resolve, reject) => {
    server.once('error', reject);
    server.listen(0, '127.0.0.1', resolve);
  });
  return {
    port: server.address().port,
    close: () => new Promise((resolve) => {
      for (const s of sockets) s.destroy();
      server.close(() => resolve());
    }),
  };
}
