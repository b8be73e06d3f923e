// Real mail servers for the browser tests, started by the test itself on loopback: Dovecot for
// IMAP over TLS (and the login checks of Postfix), Postfix for SMTP with STARTTLS and AUTH, with
// certificates of a test CA made by openssl for this run. The program trusts that CA through
// SSL_CERT_FILE, as any OpenSSL program does; its certificate checks stay on. Everything
// started here is stopped and its folder removed by stop(), also after a failed start.
// Options add what a test of delivery under faults needs: implicit TLS on port 465, refusals by
// address, a policy service of the test's own asked at RCPT and after the final dot, copies of
// one sender's mail filed in its Sent folder, and Postfix stopped and started in the middle.
import { execFileSync, spawn } from 'node:child_process';
import { once } from 'node:events';
import {
  chmodSync, chownSync, existsSync, mkdirSync, mkdtempSync, readdirSync, readFileSync, rmSync, writeFileSync,
} from 'node:fs';
import net from 'node:net';
import { tmpdir } from 'node:os';
import { join } from 'node:path';

export const MAIL_DOMAIN = 'test.example';

const DOVECOT = '/usr/sbin/dovecot';
const POSTFIX = '/usr/sbin/postfix';
const POSTFIX_MASTER = '/usr/lib/postfix/sbin/master';

/** True when this machine has the servers (Debian's dovecot-imapd, dovecot-lmtpd, postfix). */
export const mailServersInstalled = () => [DOVECOT, POSTFIX, POSTFIX_MASTER].every((f) => existsSync(f));

/** uid and gid of a system user, from the password file. */
function systemUser(name) {
  const line = readFileSync('/etc/passwd', 'utf8').split('\n').find((l) => l.startsWith(`${name}:`));
  if (!line) throw new Error(`no '${name}' system user`);
  const [, , uid, gid] = line.split(':');
  return { uid: Number(uid), gid: Number(gid) };
}

/** A port nobody listens on at this moment, picked by the kernel. */
export function freePort() {
  return new Promise((resolve, reject) => {
    const server = net.createServer();
    server.once('error', reject);
    server.listen(0, '127.0.0.1', () => {
      const { port } = server.address();
      server.close(() => resolve(port));
    });
  });
}

const answers = (port) =>
  new Promise((resolve) => {
    const socket = net.connect({ host: '127.0.0.1', port });
    socket.once('connect', () => {
      socket.destroy();
      resolve(true);
    });
    socket.once('error', () => resolve(false));
  });

async function waitReady(child, ports, what, extra = () => true) {
  const deadline = Date.now() + 20000;
  for (;;) {
    if (child.exitCode !== null || child.signalCode !== null) throw new Error(`${what} exited at start`);
    const up = await Promise.all(ports.map(answers));
    if (up.every(Boolean) && extra()) return;
    if (Date.now() > deadline) throw new Error(`${what} did not start in time`);
    await new Promise((r) => setTimeout(r, 25));
  }
}

// Last resort when the test process ends without stop() (a failure, Ctrl+C, the runner's
// time-out): the servers must not outlive it. Postfix's master ends its own children.
const running = new Set();
const endAll = () => {
  for (const child of running) child.kill('SIGTERM');
};
process.on('exit', endAll);
for (const [signal, number] of [['SIGINT', 2], ['SIGTERM', 15], ['SIGHUP', 1]]) {
  process.once(signal, () => {
    endAll();
    // The signal still ends the process when nobody else handles it.
    if (process.listenerCount(signal) === 0) process.exit(128 + number);
  });
}

/** Starts a server and keeps it in the last-resort set while it runs. */
function startServer(command, args) {
  const child = spawn(command, args, { stdio: 'ignore' });
  running.add(child);
  child.once('exit', () => running.delete(child));
  return child;
}

async function stopChild(child) {
  if (!child || child.exitCode !== null || child.signalCode !== null) return;
  const exited = once(child, 'exit');
  child.kill('SIGTERM');
  const timer = setTimeout(() => child.kill('SIGKILL'), 5000);
  await exited;
  clearTimeout(timer);
}

// The machine-wide locks the C++ harness (tests/harness/mail/mail_peers.h) takes with flock(2):
// one while a set of servers picks its ports and binds them, one for port 465.
const START_LOCK = '/tmp/pellora-test-mail-start.lock';
const PORT_465_LOCK = '/tmp/pellora-test-port-465.lock';

/**
 * Takes a flock(2) lock until release(): util-linux flock holds it while its child waits on a
 * pipe from us, so the lock also goes when this process dies.
 */
async function holdLock(path, what) {
  const child = spawn('flock', ['-w', '300', path, 'sh', '-c', 'echo locked; exec cat'],
    { stdio: ['pipe', 'pipe', 'ignore'] });
  await new Promise((resolve, reject) => {
    child.stdout.once('data', resolve);
    child.once('exit', () => reject(new Error(`${what}: ${path} stayed locked for 300 s`)));
  });
  return {
    async release() {
      if (child.exitCode !== null || child.signalCode !== null) return;
      const exited = once(child, 'exit');
      child.stdin.end();
      await exited;
    },
  };
}

/** A map of Postfix's texthash type: one key and its value a line, read without postmap. */
const texthash = (entries) => Object.entries(entries).map(([key, value]) => `${key} ${value}\n`).join('');

/**
 * Starts both servers with the given mailboxes ({ local: password }). `options.refuse` maps a
 * recipient address to the reply Postfix gives at RCPT instead of accepting it ("550 5.1.1 User
 * unknown", which Postfix words "550 5.1.1 <address>: Recipient address rejected: User
 * unknown"; "450 4.2.1 Mailbox busy"), as the servers of real recipients do. Returns the ports,
 * the CA file, a way to hand a message to Postfix as another mail server would, and stop().
 *
 * Further `options`, all optional:
 * - implicitTls465: also listen with implicit TLS on 127.0.0.1:465, the one port that means
 *   implicit TLS to the program (peers.smtpsPort); the machine-wide lock of the port is held
 *   until stop().
 * - policyPort: a policy service on 127.0.0.1 (Postfix's policy delegation protocol) that
 *   Postfix asks at RCPT, after the access map, and after the final dot, before it answers it.
 * - senderBcc: { sender: copy } Postfix copies every message of the sender to `copy`
 *   (sender_bcc_maps); with sentFolder, 'user+Sent@domain' files the copy in the user's Sent.
 * - sentFolder: every mailbox has a Sent folder (special use \Sent), and Dovecot files mail for
 *   user+Folder@domain in Folder.
 * - masterExitSeconds: the Postfix master ends by itself after this long should nobody stop
 *   it (default 900).
 * peers.stopPostfix() and peers.startPostfix() take the SMTP server away and bring it back.
 */
export async function startMailPeers(users, options = {}) {
  const { refuse = {} } = options;
  const dir = mkdtempSync(join(tmpdir(), 'pellora-mail-'));
  chmodSync(dir, 0o755);
  const file = (name) => join(dir, name);
  const log = file('setup.log');
  const openssl = (...args) => execFileSync('openssl', args, { stdio: ['ignore', 'ignore', 'pipe'] });
  const children = [];
  const locks = [];
  let postfix = null;
  const peers = {
    dir,
    caFile: file('ca.pem'),
    address: (local) => `${local}@${MAIL_DOMAIN}`,
    async stop() {
      await stopChild(postfix);
      for (const child of children.reverse()) await stopChild(child);
      for (const lock of locks.reverse()) await lock.release();
      rmSync(dir, { recursive: true, force: true });
    },
  };
  let starting = null;
  try {
    if (options.implicitTls465) locks.push(await holdLock(PORT_465_LOCK, 'port 465'));
    openssl('req', '-x509', '-newkey', 'ec', '-pkeyopt', 'ec_paramgen_curve:prime256v1', '-nodes',
      '-keyout', file('ca.key'), '-out', file('ca.pem'), '-days', '2', '-subj', '/CN=Pellora test CA',
      '-addext', 'basicConstraints=critical,CA:TRUE', '-addext', 'keyUsage=critical,keyCertSign,cRLSign');
    writeFileSync(file('server.ext'),
      'subjectAltName=IP:127.0.0.1,DNS:localhost\nbasicConstraints=CA:FALSE\n' +
      'keyUsage=digitalSignature\nextendedKeyUsage=serverAuth\n');
    openssl('req', '-newkey', 'ec', '-pkeyopt', 'ec_paramgen_curve:prime256v1', '-nodes',
      '-keyout', file('server.key'), '-out', file('server.csr'), '-subj', '/CN=127.0.0.1');
    openssl('x509', '-req', '-in', file('server.csr'), '-CA', file('ca.pem'), '-CAkey', file('ca.key'),
      '-CAcreateserial', '-out', file('server.pem'), '-days', '2', '-extfile', file('server.ext'));
    chmodSync(file('server.key'), 0o644);
    // Postfix reads the key first in a chain file.
    writeFileSync(file('server_chain.pem'), readFileSync(file('server.key'), 'utf8') + readFileSync(file('server.pem'), 'utf8'));
    chmodSync(file('server_chain.pem'), 0o644);

    // Ports are picked free and bound only later by the servers: other tests starting theirs at
    // the same moment could pick the same ones, so picking and binding are one step.
    starting = await holdLock(START_LOCK, 'mail server start');
    const imaps = await freePort();
    let smtp = await freePort();
    while (smtp === imaps) smtp = await freePort();
    let inbound = await freePort();
    while (inbound === imaps || inbound === smtp) inbound = await freePort();
    Object.assign(peers, { imapsPort: imaps, smtpPort: smtp });
    if (options.implicitTls465) peers.smtpsPort = 465;

    // Dovecot: mailboxes under mail/, users in a password file, a socket for Postfix's logins.
    const mail = systemUser('mail');
    const d = file('dovecot');
    const base = join(d, 'base');
    mkdirSync(base, { recursive: true });
    mkdirSync(join(d, 'state'), { recursive: true });
    mkdirSync(file('mail'), { recursive: true });
    chownSync(file('mail'), mail.uid, mail.gid);
    writeFileSync(join(d, 'passwd'),
      Object.entries(users).map(([local, pass]) => `${local}@${MAIL_DOMAIN}:{PLAIN}${pass}::::::\n`).join(''));
    writeFileSync(join(d, 'dovecot.conf'), [
      `base_dir = ${base}`,
      `state_dir = ${d}/state`,
      `instance_name = pellora-e2e-${process.pid}-${imaps}`,
      'protocols = imap lmtp',
      'listen = 127.0.0.1',
      `log_path = ${d}/dovecot.log`,
      'ssl = required',
      `ssl_cert = <${file('server.pem')}`,
      `ssl_key = <${file('server.key')}`,
      'auth_mechanisms = plain login',
      `first_valid_uid = ${mail.uid}`,
      `first_valid_gid = ${mail.gid}`,
      `mail_location = maildir:${file('mail')}/%n`,
      'default_internal_user = dovecot',
      'default_login_user = dovenull',
      `passdb {\n  driver = passwd-file\n  args = scheme=PLAIN username_format=%u ${d}/passwd\n}`,
      `userdb {\n  driver = passwd-file\n  args = username_format=%u ${d}/passwd\n  default_fields = uid=mail gid=mail home=${file('mail')}/%n\n}`,
      `service imap-login {\n  inet_listener imap {\n    port = 0\n  }\n  inet_listener imaps {\n    port = ${imaps}\n    ssl = yes\n  }\n}`,
      'service lmtp {\n  unix_listener lmtp {\n    mode = 0666\n  }\n}',
      'service auth {\n  unix_listener auth-postfix {\n    mode = 0666\n  }\n}',
      ...(options.sentFolder ? [
        'namespace inbox {\n  inbox = yes\n  mailbox Sent {\n    special_use = \\Sent\n    auto = subscribe\n  }\n}',
        // user+Sent@domain is the user, and LMTP files its mail in the folder named after the +.
        'recipient_delimiter = +',
        'lmtp_save_to_detail_mailbox = yes',
      ] : []),
      '',
    ].join('\n'));
    const dovecot = startServer(DOVECOT, ['-F', '-c', join(d, 'dovecot.conf')]);
    children.push(dovecot);
    await waitReady(dovecot, [imaps], 'dovecot', () => existsSync(join(base, 'auth-postfix')));

    // Postfix: one submission listener (STARTTLS required, AUTH through Dovecot) and one for
    // mail arriving from other servers; mail for the test domain goes to Dovecot over LMTP.
    const p = file('postfix');
    for (const sub of ['conf', 'queue', 'data']) mkdirSync(join(p, sub), { recursive: true });
    const pf = systemUser('postfix');
    chownSync(join(p, 'data'), pf.uid, pf.gid);
    // Read by Postfix itself (texthash needs no postmap): one address and its reply a line.
    writeFileSync(join(p, 'conf', 'recipient_access'), texthash(refuse));
    const policy = options.policyPort ? `check_policy_service inet:127.0.0.1:${options.policyPort}` : null;
    const recipientChecks = [`check_recipient_access texthash:${p}/conf/recipient_access`];
    if (policy) recipientChecks.push(policy);
    if (options.senderBcc) writeFileSync(join(p, 'conf', 'sender_bcc'), texthash(options.senderBcc));
    writeFileSync(join(p, 'conf', 'main.cf'), [
      'compatibility_level = 3.6',
      `config_directory = ${p}/conf`,
      `queue_directory = ${p}/queue`,
      `data_directory = ${p}/data`,
      'mail_owner = postfix',
      'setgid_group = postdrop',
      `myhostname = mx.${MAIL_DOMAIN}`,
      `mydomain = ${MAIL_DOMAIN}`,
      `myorigin = ${MAIL_DOMAIN}`,
      'mydestination =',
      'inet_interfaces = 127.0.0.1',
      'inet_protocols = ipv4',
      `maillog_file_prefixes = ${dir}`,
      `maillog_file = ${p}/maillog`,
      'alias_maps =',
      'alias_database =',
      'local_recipient_maps =',
      'relayhost =',
      'mynetworks = 127.0.0.0/8',
      `virtual_mailbox_domains = ${MAIL_DOMAIN}`,
      'virtual_mailbox_maps =',
      `virtual_transport = lmtp:unix:${base}/lmtp`,
      'smtpd_reject_unlisted_recipient = no',
      'smtpd_sasl_type = dovecot',
      `smtpd_sasl_path = ${base}/auth-postfix`,
      'smtpd_sasl_auth_enable = yes',
      `smtpd_tls_chain_files = ${file('server_chain.pem')}`,
      'smtpd_tls_security_level = may',
      'smtpd_tls_auth_only = yes',
      'smtpd_relay_restrictions = permit_sasl_authenticated, reject_unauth_destination',
      `smtpd_recipient_restrictions = ${recipientChecks.join(', ')}`,
      ...(policy ? [`smtpd_end_of_data_restrictions = ${policy}`] : []),
      ...(options.senderBcc ? [`sender_bcc_maps = texthash:${p}/conf/sender_bcc`] : []),
      // Never look anything up or deliver anywhere but here.
      'smtp_dns_support_level = disabled',
      'default_transport = error:no mail leaves the test machine',
      'relay_transport = error:no mail leaves the test machine',
      'lmtp_host_lookup = native',
      'shlib_directory = /usr/lib/postfix',
      'daemon_directory = /usr/lib/postfix/sbin',
      'command_directory = /usr/sbin',
      'meta_directory = /etc/postfix',
      'delay_warning_time = 0',
      'biff = no',
      '',
    ].join('\n'));
    const listeners = [smtp, inbound];
    const services = [
      `127.0.0.1:${smtp} inet n - n - - smtpd\n  -o smtpd_tls_security_level=encrypt`,
      `127.0.0.1:${inbound} inet n - n - - smtpd\n  -o smtpd_tls_security_level=none\n  -o smtpd_sasl_auth_enable=no`,
      'pickup unix n - n 60 1 pickup',
      'cleanup unix n - n - 0 cleanup',
      'qmgr unix n - n 300 1 qmgr',
      'tlsmgr unix - - n 1000? 1 tlsmgr',
      'rewrite unix - - n - - trivial-rewrite',
      'bounce unix - - n - 0 bounce',
      'defer unix - - n - 0 bounce',
      'trace unix - - n - 0 bounce',
      'verify unix - - n - 1 verify',
      'flush unix n - n 1000? 0 flush',
      'proxymap unix - - n - - proxymap',
      'error unix - - n - - error',
      'retry unix - - n - - error',
      'discard unix - - n - - discard',
      'lmtp unix - - n - - lmtp',
      'anvil unix - - n - 1 anvil',
      'scache unix - - n - 1 scache',
      'postlog unix-dgram n - n - 1 postlogd',
    ];
    if (options.implicitTls465) {
      services.splice(2, 0,
        '127.0.0.1:465 inet n - n - - smtpd\n  -o smtpd_tls_wrappermode=yes\n  -o smtpd_tls_security_level=encrypt');
      listeners.push(465);
    }
    writeFileSync(join(p, 'conf', 'master.cf'), `${services.join('\n')}\n`);
    execFileSync(POSTFIX, ['-c', join(p, 'conf'), 'check'], { stdio: ['ignore', 'ignore', 'pipe'] });
    const exitAfter = String(options.masterExitSeconds ?? 900);

    /** Starts the Postfix master and waits until every listener answers. */
    peers.startPostfix = async () => {
      if (postfix && postfix.exitCode === null && postfix.signalCode === null) return;
      // -e: the master ends by itself after a while, should nobody stop it.
      postfix = startServer(POSTFIX_MASTER, ['-c', join(p, 'conf'), '-e', exitAfter]);
      await waitReady(postfix, listeners, 'postfix');
    };
    /**
     * Stops Postfix as `postfix stop` does (SIGTERM to the master, which ends its servers) and
     * waits until no listener answers: until startPostfix(), every connection is refused. What
     * it had queued stays in its queue and goes out after the next start.
     */
    peers.stopPostfix = async () => {
      await stopChild(postfix);
      await waitFor(async () => (await Promise.all(listeners.map(answers))).every((up) => !up),
        'postfix listeners to close');
    };
    await peers.startPostfix();
    await starting.release();
    starting = null;

    /** Hands a message to Postfix as another mail server would (plain SMTP, no login). */
    peers.deliver = (from, to, raw) => smtpDeliver(inbound, from, to, raw);
    /** The names of the messages Dovecot holds in a mailbox's new and cur folders. */
    peers.mailbox = (local) => {
      const box = join(file('mail'), local);
      const names = (sub) => (existsSync(join(box, sub)) ? execFileSync('ls', [join(box, sub)], { encoding: 'utf8' }).split('\n').filter(Boolean) : []);
      return [...names('new'), ...names('cur')];
    };
    /**
     * The whole messages (text) of a mailbox's folder as Dovecot keeps them on disk: '' is the
     * INBOX, 'Sent' the Sent folder.
     */
    peers.messages = (local, folder = '') => {
      const box = join(file('mail'), local, folder ? `.${folder}` : '');
      const out = [];
      for (const sub of ['new', 'cur']) {
        const at = join(box, sub);
        if (!existsSync(at)) continue;
        for (const name of readdirSync(at)) out.push(readFileSync(join(at, name), 'utf8'));
      }
      return out;
    };
    peers.maillog = () => (existsSync(join(p, 'maillog')) ? readFileSync(join(p, 'maillog'), 'utf8') : '');
    peers.dovecotLog = () => (existsSync(join(d, 'dovecot.log')) ? readFileSync(join(d, 'dovecot.log'), 'utf8') : '');
  } catch (e) {
    writeFileSync(log, String(e?.stack ?? e));
    await starting?.release();
    await peers.stop();
    throw e;
  }
  return peers;
}

/** Polls (bounded, 20 s) until `probe` gives true. */
async function waitFor(probe, what) {
  const deadline = Date.now() + 20000;
  while (!(await probe())) {
    if (Date.now() > deadline) throw new Error(`timed out waiting for ${what}`);
    await new Promise((r) => setTimeout(r, 25));
  }
}

/** One message over plain SMTP: the few commands a server sends another, checked step by step. */
function smtpDeliver(port, from, to, raw) {
  return new Promise((resolve, reject) => {
    const socket = net.connect({ host: '127.0.0.1', port });
    socket.setEncoding('utf8');
    socket.setTimeout(20000, () => socket.destroy(new Error('SMTP time-out')));
    const data = raw.replace(/\r?\n/g, '\r\n').replace(/^\./gm, '..');
    const steps = [
      [220, `EHLO sender.${MAIL_DOMAIN}`],
      [250, `MAIL FROM:<${from}>`],
      [250, `RCPT TO:<${to}>`],
      [250, 'DATA'],
      [354, `${data}${data.endsWith('\r\n') ? '' : '\r\n'}.`],
      [250, 'QUIT'],
      [221, null],
    ];
    let buffer = '';
    socket.on('data', (chunk) => {
      buffer += chunk;
      // A reply is complete with a line whose code is followed by a space.
      const done = /(^|\r\n)(\d{3}) [^\r\n]*\r\n$/.exec(buffer);
      if (!done) return;
      const code = Number(done[2]);
      const [expected, next] = steps.shift();
      if (code !== expected) {
        socket.destroy();
        reject(new Error(`SMTP: expected ${expected}, got: ${buffer.trim()}`));
        return;
      }
      buffer = '';
      if (next === null) {
        socket.end();
        resolve();
      } else {
        socket.write(`${next}\r\n`);
      }
    });
    socket.once('error', reject);
  });
}
