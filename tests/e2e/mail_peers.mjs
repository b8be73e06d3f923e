// Real mail servers for the browser tests, started by the test itself on loopback: Dovecot for
// IMAP over TLS (and the login checks of Postfix), Postfix for SMTP with STARTTLS and AUTH, with
// certificates of a test CA made by openssl for this run. The program trusts that CA through
// SSL_CERT_FILE, as any OpenSSL program does; its certificate checks stay on. Everything
// started here is stopped and its folder removed by stop(), also after a failed start.
import { execFileSync, spawn } from 'node:child_process';
import { once } from 'node:events';
import { chmodSync, chownSync, existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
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

async function stopChild(child) {
  if (!child || child.exitCode !== null || child.signalCode !== null) return;
  const exited = once(child, 'exit');
  child.kill('SIGTERM');
  const timer = setTimeout(() => child.kill('SIGKILL'), 5000);
  await exited;
  clearTimeout(timer);
}

/**
 * Starts both servers with the given mailboxes ({ local: password }). `refuse` maps a recipient
 * address to the reply Postfix gives at RCPT instead of accepting it ("550 5.1.1 User unknown",
 * "450 4.2.1 Mailbox busy"), as the servers of real recipients do. Returns the ports, the CA
 * file, a way to hand a message to Postfix as another mail server would, and stop().
 */
export async function startMailPeers(users, { refuse = {} } = {}) {
  const dir = mkdtempSync(join(tmpdir(), 'pellora-mail-'));
  chmodSync(dir, 0o755);
  const file = (name) => join(dir, name);
  const log = file('setup.log');
  const openssl = (...args) => execFileSync('openssl', args, { stdio: ['ignore', 'ignore', 'pipe'] });
  const children = [];
  const peers = {
    dir,
    caFile: file('ca.pem'),
    address: (local) => `${local}@${MAIL_DOMAIN}`,
    async stop() {
      for (const child of children.reverse()) await stopChild(child);
      rmSync(dir, { recursive: true, force: true });
    },
  };
  try {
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

    const imaps = await freePort();
    let smtp = await freePort();
    while (smtp === imaps) smtp = await freePort();
    let inbound = await freePort();
    while (inbound === imaps || inbound === smtp) inbound = await freePort();
    Object.assign(peers, { imapsPort: imaps, smtpPort: smtp });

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
      '',
    ].join('\n'));
    const dovecot = spawn(DOVECOT, ['-F', '-c', join(d, 'dovecot.conf')], { stdio: 'ignore' });
    children.push(dovecot);
    await waitReady(dovecot, [imaps], 'dovecot', () => existsSync(join(base, 'auth-postfix')));

    // Postfix: one submission listener (STARTTLS required, AUTH through Dovecot) and one for
    // mail arriving from other servers; mail for the test domain goes to Dovecot over LMTP.
    const p = file('postfix');
    for (const sub of ['conf', 'queue', 'data']) mkdirSync(join(p, sub), { recursive: true });
    const pf = systemUser('postfix');
    chownSync(join(p, 'data'), pf.uid, pf.gid);
    // Read by Postfix itself (texthash needs no postmap): one address and its reply a line.
    writeFileSync(join(p, 'conf', 'recipient_access'),
      Object.entries(refuse).map(([address, reply]) => `${address} ${reply}\n`).join(''));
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
      `smtpd_recipient_restrictions = check_recipient_access texthash:${p}/conf/recipient_access`,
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
    writeFileSync(join(p, 'conf', 'master.cf'), `${services.join('\n')}\n`);
    execFileSync(POSTFIX, ['-c', join(p, 'conf'), 'check'], { stdio: ['ignore', 'ignore', 'pipe'] });
    // -e: the master ends by itself after a while, should nobody stop it.
    const postfix = spawn(POSTFIX_MASTER, ['-c', join(p, 'conf'), '-e', '900'], { stdio: 'ignore' });
    children.push(postfix);
    await waitReady(postfix, [smtp, inbound], 'postfix');

    /** Hands a message to Postfix as another mail server would (plain SMTP, no login). */
    peers.deliver = (from, to, raw) => smtpDeliver(inbound, from, to, raw);
    /** The names of the messages Dovecot holds in a mailbox's new and cur folders. */
    peers.mailbox = (local) => {
      const box = join(file('mail'), local);
      const names = (sub) => (existsSync(join(box, sub)) ? execFileSync('ls', [join(box, sub)], { encoding: 'utf8' }).split('\n').filter(Boolean) : []);
      return [...names('new'), ...names('cur')];
    };
    peers.maillog = () => (existsSync(join(p, 'maillog')) ? readFileSync(join(p, 'maillog'), 'utf8') : '');
  } catch (e) {
    writeFileSync(log, String(e?.stack ?? e));
    await peers.stop();
    throw e;
  }
  return peers;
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
