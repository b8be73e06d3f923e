// The delivery test bed: the real program (its test build, whose only difference is a lower floor
// under the interval between messages) runs one campaign through a real Postfix into real
// Dovecot mailboxes while the bed puts faults in its way: recipients refused for good (550 5.1.1
// from an access map) or for their first tries (451 from a policy service of the bed's own), one
// recipient refused every time, kill -9 at chosen moments inside the SMTP exchange (at RCPT, and
// after the final dot before the server answers it, the message then kept or dropped), the power
// button while the server has not answered the dot, Postfix stopped for a while, a wrong password
// on one account until it is corrected through the API, a final dot answered after 50 s, and one
// account whose sent mail is copied into its Sent folder. At the end every contact's history
// (the sent list, the report, the export) is set against what the mailboxes hold.
import { execFileSync } from 'node:child_process';
import { existsSync, readdirSync, readFileSync, rmSync, statSync } from 'node:fs';
import { join } from 'node:path';
import { api, apiOk, killNow, makeInstallFolder, postMayBeCut, restartIn, waitFor } from './harness.mjs';
import { MAIL_DOMAIN, startMailPeers } from './mail_peers.mjs';
import { startPolicyService } from './policy_service.mjs';

/**
 * What a run puts in the program's way. Roles are spread over the list by position; the kills
 * fire one by one at the first fitting exchange once enough messages went through.
 */
export const PROFILES = {
  // `make test`: one of each fault, quickly.
  short: {
    contacts: 30,
    interval: ['0.005', '0.01'],  // minutes: 0.3 to 0.6 s
    hard: 1,
    soft: 1,
    softTries: 2,
    always451: 1,
    late: 1,
    lateSeconds: 50,
    quitAnswerSeconds: 3,
    kills: [
      { kind: 'rcpt' },
      { kind: 'dot_deliver', account: 'c' },
      { kind: 'quit_dot' },
      { kind: 'dot_drop' },
    ],
    outage: { at: 0.35, seconds: 5 },
    wrongPassword: { at: 0.55, failures: 2 },
    waitSentCheck: false,
    deadlineMinutes: 4,
    stallMinutes: 1.5,
  },
  // `make bench`: the proof run.
  long: {
    contacts: 300,
    interval: ['0.01', '0.02'],  // minutes: 0.6 to 1.2 s
    hard: 8,
    soft: 8,
    softTries: 2,
    always451: 1,
    late: 3,
    lateSeconds: 50,
    quitAnswerSeconds: 3,
    kills: [
      { kind: 'rcpt' }, { kind: 'dot_deliver', account: 'c' }, { kind: 'dot_drop', account: 'c' },
      { kind: 'dot_deliver', account: 'a' }, { kind: 'rcpt', account: 'c' }, { kind: 'dot_drop', account: 'b' },
      { kind: 'quit_dot' }, { kind: 'dot_deliver', account: 'b' }, { kind: 'rcpt' },
      { kind: 'dot_drop', account: 'a' }, { kind: 'dot_deliver', account: 'c' }, { kind: 'rcpt', account: 'b' },
      { kind: 'dot_drop', account: 'c' }, { kind: 'quit_dot' }, { kind: 'dot_deliver' },
      { kind: 'rcpt', account: 'a' }, { kind: 'dot_drop' },
    ],
    outage: { at: 0.4, seconds: 20 },
    wrongPassword: { at: 0.6, failures: 3 },
    waitSentCheck: true,
    deadlineMinutes: 120,
    stallMinutes: 5,
  },
};

const PASSWORD = (local) => `Haslo-${local}-7`;
const WRONG_PASSWORD = 'Zle-Haslo-0';
const SENDERS = { a: 'konto-a', b: 'konto-b', c: 'konto-c' };
const local = (i) => `k${String(i).padStart(4, '0')}`;
const company = (i) => `Firma ${String(i).padStart(4, '0')}`;
const ROLE_TEXT = {
  hard: '550 5.1.1 at RCPT',
  soft: '451 at RCPT, first tries',
  always451: '451 at RCPT, always',
  late: 'final dot answered late',
};
const KILL_TEXT = {
  rcpt: 'kill -9 at RCPT',
  dot_deliver: 'kill -9 after the dot (mail kept)',
  dot_drop: 'kill -9 after the dot (mail dropped)',
  quit_dot: 'power button after the dot (mail kept)',
};

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

/** Positions 1..n for each role, spread evenly and never two roles on one contact. */
function assignRoles(profile) {
  const n = profile.contacts;
  const roles = new Map();
  const offsets = { hard: 0.3, soft: 0.55, always451: 0.2, late: 0.75 };
  for (const role of ['hard', 'soft', 'always451', 'late']) {
    const count = profile[role];
    for (let k = 0; k < count; k++) {
      let at = Math.floor(((k + offsets[role]) * n) / count) + 1;
      while (roles.has(at)) at = (at % n) + 1;
      roles.set(at, role);
    }
  }
  return roles;
}

/** A small CSV reader: quoted fields, doubled quotes, CRLF or LF. */
export function parseCsv(text, sep) {
  const rows = [];
  let row = [];
  let field = '';
  let quoted = false;
  const body = text.startsWith('\uFEFF') ? text.slice(1) : text;
  for (let i = 0; i < body.length; i++) {
    const ch = body[i];
    if (quoted) {
      if (ch === '"' && body[i + 1] === '"') {
        field += '"';
        i++;
      } else if (ch === '"') {
        quoted = false;
      } else {
        field += ch;
      }
    } else if (ch === '"') {
      quoted = true;
    } else if (ch === sep) {
      row.push(field);
      field = '';
    } else if (ch === '\n' || ch === '\r') {
      if (ch === '\r' && body[i + 1] === '\n') i++;
      row.push(field);
      rows.push(row);
      row = [];
      field = '';
    } else {
      field += ch;
    }
  }
  if (field !== '' || row.length) {
    row.push(field);
    rows.push(row);
  }
  const [head, ...rest] = rows;
  return rest.map((r) => Object.fromEntries(head.map((h, k) => [h, r[k] ?? ''])));
}

function sqlite(dbPath, sql) {
  const out = execFileSync('sqlite3', ['-batch', '-json', '-cmd', '.timeout 10000', dbPath],
    { input: sql, encoding: 'utf8', maxBuffer: 1 << 26 }).trim();
  return out ? JSON.parse(out) : [];
}

/** Files anywhere below a folder (Postfix keeps a queued message as one file). */
function filesBelow(dir) {
  if (!existsSync(dir)) return 0;
  let n = 0;
  for (const name of readdirSync(dir)) {
    const path = join(dir, name);
    n += statSync(path).isDirectory() ? filesBelow(path) : 1;
  }
  return n;
}

/** A header of a raw message, unfolded ('' when absent). */
function header(raw, name) {
  const head = raw.split(/\r?\n\r?\n/)[0].replace(/\r?\n[ \t]+/g, ' ');
  const m = new RegExp(`^${name}:[ \\t]*(.*)$`, 'im').exec(head);
  return m ? m[1].trim() : '';
}

/**
 * Runs one campaign under the profile's faults and returns the comparison: `contacts` (one
 * record each), `figures` (the table's rows), `events` (what the bed did, in order) and
 * `markdown` (the table as text). `note(text)` hears about progress.
 */
export async function runDeliveryBed(profile, { note = () => {} } = {}) {
  const n = profile.contacts;
  const roles = assignRoles(profile);
  const contacts = [];
  const byAddress = new Map();
  for (let i = 1; i <= n; i++) {
    const c = {
      i, local: local(i), email: `${local(i)}@${MAIL_DOMAIN}`, company: company(i), role: roles.get(i) ?? '',
      rcpt: 0, dots: 0, refused451: 0, faults: [], accounts: new Set(),
    };
    contacts.push(c);
    byAddress.set(c.email, c);
  }
  const events = [];
  const started = Date.now();
  const event = (text) => {
    const line = `${((Date.now() - started) / 1000).toFixed(1).padStart(7)} s  ${text}`;
    events.push(line);
    note(line);
  };

  const ctx = {
    run: null, folder: null, restarting: null, momentBusy: false, dots: 0, restarts: 0, unexpectedExits: 0,
    kills: profile.kills.map((k, idx) => ({ ...k, idx, armAt: Math.floor(((idx + 1) * 0.8 * n) / (profile.kills.length + 1)), fired: null })),
    log: [], lastLog: [], holds: new Map(),
  };
  const accountOf = (user) => Object.keys(SENDERS).find((k) => `${SENDERS[k]}@${MAIL_DOMAIN}` === user) ?? '?';

  // The policy service: counts per address, refusals for the roles, and the kill moments.
  const decide = async (a) => {
    const rcpt = (a.recipient ?? '').toLowerCase();
    const user = (a.sasl_username ?? '').toLowerCase();
    const c = byAddress.get(rcpt);
    if (!c) return 'DUNNO';
    const account = accountOf(user);
    if (a.protocol_state === 'RCPT') {
      c.rcpt++;
      c.accounts.add(account);
      if (c.role === 'always451' || (c.role === 'soft' && c.rcpt <= profile.softTries)) {
        c.refused451++;
        return c.role === 'always451' ? '451 4.7.1 Mailbox busy, try again later' : '451 4.7.1 Greylisted, try again later';
      }
      if (c.role === '' && c.rcpt === 1) {
        const kill = armed('rcpt', account);
        if (kill) return moment(kill, c, account);
      }
      return 'DUNNO';
    }
    if (a.protocol_state === 'END-OF-MESSAGE') {
      c.dots++;
      ctx.dots++;
      if (c.role === 'late' && c.dots === 1) {
        // The fault itself: a server that takes this long over the final dot.
        event(`${c.email} (${account}): final dot held ${profile.lateSeconds} s`);
        c.faults.push(`dot answered after ${profile.lateSeconds} s`);
        await sleep(profile.lateSeconds * 1000);
        return 'DUNNO';
      }
      if (c.role === '' && c.dots === 1) {
        const kill = armed('dot', account);
        if (kill) return moment(kill, c, account);
      }
    }
    return 'DUNNO';
  };

  /** The next kill due at this step of the exchange for this account, if any. */
  function armed(step, account) {
    if (ctx.momentBusy || ctx.restarting || ctx.outageActive || ctx.wrongActive) return null;
    const next = ctx.kills.find((k) => !k.fired);
    if (!next || ctx.dots < next.armAt) return null;
    if ((next.kind === 'rcpt') !== (step === 'rcpt')) return null;
    if (next.account && next.account !== account) return null;
    return next;
  }

  /** Ends the program at this moment (kill -9 or the power button), answers, starts it again. */
  async function moment(kill, c, account) {
    ctx.momentBusy = true;
    kill.fired = { email: c.email, account, at: Date.now() };
    c.faults.push(KILL_TEXT[kill.kind]);
    c.killedAt = kill.kind;
    const run = ctx.run;
    let answer = 'DUNNO';
    if (kill.kind === 'quit_dot') {
      event(`${c.email} (${account}): power button while the dot waits for its answer`);
      kill.quitAt = Date.now();
      postMayBeCut(run, '/api/quit', {});
      // The server answers the dot a few seconds after the button, well inside the time the
      // program gives a send in flight; unless the program ends first.
      const early = await Promise.race([run.exited.then(() => true), sleep(profile.quitAnswerSeconds * 1000).then(() => false)]);
      kill.early = early;
      if (early) event(`${c.email}: the program ended ${((Date.now() - kill.quitAt) / 1000).toFixed(1)} s after the power button, before the server answered the dot`);
    } else {
      event(`${c.email} (${account}): ${KILL_TEXT[kill.kind]}`);
      await killNow(run);
      if (kill.kind === 'dot_drop') answer = '451 4.3.0 Connection to the client lost';
    }
    ctx.restarting = (async () => {
      if (kill.kind === 'quit_dot') {
        // The power button lets a send in flight finish within its own limit; what the program
        // does with the answer (recorded or not) is the result, so it gets time to exit.
        const exited = await Promise.race([run.exited.then(() => true), sleep(40000).then(() => false)]);
        if (!exited) {
          event(`${c.email}: the program did not end within 40 s of the power button; killed`);
          await killNow(run);
        } else if (!kill.early) {
          event(`${c.email}: the program ended ${((Date.now() - kill.quitAt) / 1000).toFixed(1)} s after the power button`);
        }
      }
      await restart();
      ctx.momentBusy = false;
    })();
    return answer;
  }

  async function restart() {
    ctx.restarts++;
    ctx.run = await restartIn(ctx.folder, (r) => { ctx.run = r; });
    ctx.lastLog = [];
    ctx.restarting = null;
  }

  /** The program as it is now, after a restart in progress. */
  async function program() {
    while (ctx.restarting) await ctx.restarting;
    return ctx.run;
  }

  /** An API call that outlives a restart in the middle (bounded). */
  async function call(method, path, body) {
    for (let attempt = 0; ; attempt++) {
      const run = await program();
      try {
        return await apiOk(run, method, path, body);
      } catch (e) {
        // A program that the bed is ending or starting again answers nothing for a moment.
        if (attempt >= 100 || (!ctx.restarting && !ctx.momentBusy && !run.exit)) throw e;
        await sleep(100);
      }
    }
  }

  const policy = await startPolicyService(decide);
  const users = {};
  for (const s of Object.values(SENDERS)) users[s] = PASSWORD(s);
  for (const c of contacts) users[c.local] = PASSWORD(c.local);
  const hardAccess = {};
  for (const c of contacts) if (c.role === 'hard') hardAccess[c.email] = '550 5.1.1 User unknown';
  const peers = await startMailPeers(users, {
    implicitTls465: true,
    refuse: hardAccess,
    policyPort: policy.port,
    senderBcc: { [`${SENDERS.c}@${MAIL_DOMAIN}`]: `${SENDERS.c}+Sent@${MAIL_DOMAIN}` },
    sentFolder: true,
    masterExitSeconds: profile.deadlineMinutes * 60 + 1800,
  });
  const savedCertFile = process.env.SSL_CERT_FILE;
  process.env.SSL_CERT_FILE = peers.caFile;
  ctx.folder = makeInstallFolder();
  const dbPath = join(ctx.folder.dir, 'pellora.db');
  const saslFailures = () => (peers.maillog().match(/SASL [A-Z0-9-]+ authentication failed/g) ?? []).length;

  /** Reads the state, collects new log lines and the hold. */
  async function poll() {
    const state = await call('GET', '/api/state');
    const r = state.run;
    const log = r.log ?? [];
    const same = (x, y) => x && y && x.t === y.t && x.m === y.m && x.kod === y.kod;
    let fresh = log.length;
    if (ctx.lastLog.length) {
      const at = log.findIndex((e) => same(e, ctx.lastLog[0]));
      if (at >= 0) fresh = at;
    }
    for (const e of log.slice(0, fresh).reverse()) ctx.log.push({ ...e, seen: Date.now() });
    ctx.lastLog = log;
    if (r.hold) {
      const key = `${r.hold.kind}: ${r.hold.reason_kod || r.hold.reason}`;
      if (!ctx.holds.has(key)) event(`hold ${r.hold.kind}: ${r.hold.reason} (until ${r.hold.until})`);
      ctx.holds.set(key, (ctx.holds.get(key) ?? 0) + 1);
    }
    return r;
  }
  const logSince = (t, codes) => ctx.log.filter((e) => e.seen >= t && codes.includes(e.kod)).length;

  const pendingCount = () => sqlite(dbPath,
    "SELECT COUNT(*) AS n FROM contacts WHERE status IN ('pending', 'sending');")[0].n;

  let result;
  try {
    ctx.run = await restartIn(ctx.folder, (r) => { ctx.run = r; });
    await call('POST', '/api/settings', {
      lang: 'en', daily_cap_on: '0', warmup_on: '0',
      // On, but loose enough that the planned hard bounces never stop the run.
      bounce_guard_on: '1', bounce_guard_pct: '50', bounce_guard_min: '20', bounce_guard_window: '50',
      interval_min: profile.interval[0], interval_max: profile.interval[1], auto_resume: '1', unsub_interval: '1', pause_after: '0',
    });
    const accountIds = {};
    const accountBody = (key) => ({
      label: `Konto ${key.toUpperCase()}`, from_name: `Biuro ${key.toUpperCase()}`, smtp_host: '127.0.0.1',
      smtp_port: String(key === 'b' ? peers.smtpsPort : peers.smtpPort), smtp_user: `${SENDERS[key]}@${MAIL_DOMAIN}`,
      imap_host: '127.0.0.1', imap_port: String(peers.imapsPort), active: true,
    });
    for (const key of Object.keys(SENDERS)) {
      const saved = await call('POST', '/api/accounts', { ...accountBody(key), smtp_pass: PASSWORD(SENDERS[key]) });
      accountIds[key] = saved.id;
    }
    const csv = ['email,company', ...contacts.map((c) => `${c.email},${c.company}`)].join('\n');
    const list = await call('POST', '/api/lists', { name: 'Lista pod obciazeniem', market: 'GB', source: 'targi', csv: `${csv}\n` });
    if (list.added !== n) throw new Error(`the list took ${list.added} of ${n} contacts`);
    await call('POST', `/api/lists/${list.id}/template`, {
      subject_tpl: 'Oferta dla {{company}}', body_tpl: 'Dzien dobry,\n\nkrotko o nas, dla {{company}}.',
      footer: 'Biuro Testowe sp. z o.o., ul. Polna 1, Krakow',
    });
    const start = await call('POST', '/api/campaign/start', { list_id: list.id });
    event(`campaign started on ${n} contacts, 3 accounts (a: STARTTLS, b: port 465, c: STARTTLS with a Sent folder)` +
      (start.warnings?.length ? `; warnings: ${start.warnings.join(' | ')}` : ''));

    const outage = { ...profile.outage, done: false };
    const wrong = { ...profile.wrongPassword, done: false };
    const deadline = started + profile.deadlineMinutes * 60000;
    let idleSince = null;
    let restartedCampaign = 0;
    let progress = { key: '', at: Date.now() };
    for (;;) {
      if (Date.now() > deadline) {
        event(`deadline of ${profile.deadlineMinutes} min reached; ${pendingCount()} contacts still pending`);
        break;
      }
      // A campaign that moves no contact and hands over no message for this long has stalled.
      const key = `${ctx.dots} ${JSON.stringify(sqlite(dbPath, 'SELECT status, COUNT(*) AS n FROM contacts GROUP BY status;'))}`;
      if (key !== progress.key) progress = { key, at: Date.now() };
      else if (Date.now() - progress.at > profile.stallMinutes * 60000) {
        event(`nothing moved for ${profile.stallMinutes} min; ${pendingCount()} contacts still pending`);
        break;
      }
      const run = await program();
      if (run.exit && ctx.momentBusy) {
        // A kill of the bed's own: its restart follows.
        await sleep(50);
        continue;
      }
      if (run.exit) {
        ctx.unexpectedExits++;
        event(`the program ended by itself (${JSON.stringify(run.exit)}); started again`);
        ctx.restarting = restart();
        await ctx.restarting;
        continue;
      }
      let r;
      try {
        r = await poll();
      } catch (e) {
        if (ctx.restarting || ctx.momentBusy || (await program()).exit) continue;
        throw e;
      }

      if (!outage.done && ctx.dots >= Math.floor(outage.at * n) && !ctx.momentBusy) {
        outage.done = true;
        ctx.outageActive = true;
        await peers.stopPostfix();
        const t0 = Date.now();
        event(`Postfix stopped (at least ${outage.seconds} s, until the program has met it)`);
        // Down for the fault's length and until the program has met it (a failed send or a hold).
        await waitFor(async () => {
          const s = await poll();
          return Date.now() - t0 >= outage.seconds * 1000 && (s.hold || logSince(t0, ['send_error', 'held']) > 0);
        }, { timeoutMs: 180000, intervalMs: 250, what: 'the program to meet the outage' });
        await peers.startPostfix();
        outage.seconds = (Date.now() - t0) / 1000;
        ctx.outageActive = false;
        event(`Postfix started again after ${outage.seconds.toFixed(1)} s`);
        continue;
      }

      if (outage.done && !wrong.done && ctx.dots >= Math.floor(wrong.at * n) && !ctx.momentBusy) {
        wrong.done = true;
        ctx.wrongActive = true;
        const before = saslFailures();
        await call('POST', '/api/accounts', { ...accountBody('a'), id: accountIds.a, smtp_pass: WRONG_PASSWORD });
        const t0 = Date.now();
        event('account a: wrong password saved');
        // Wrong until the server refused it the planned number of times, or until the campaign
        // holds for the user after a refusal (nothing more would come).
        await waitFor(async () => {
          const s = await poll();
          const refused = saslFailures() - before;
          return refused >= wrong.failures || (refused > 0 && s.hold?.kind === 'account_wait');
        }, { timeoutMs: 300000, intervalMs: 250, what: 'the wrong password to be refused' });
        wrong.refusals = saslFailures() - before;
        await call('POST', '/api/accounts', { ...accountBody('a'), id: accountIds.a, smtp_pass: PASSWORD(SENDERS.a) });
        const s = await poll();
        if (s.hold?.kind === 'account_wait') await call('POST', '/api/campaign/resume', {});
        wrong.seconds = (Date.now() - t0) / 1000;
        ctx.wrongActive = false;
        event(`account a: password corrected after ${wrong.refusals} refused logins, ${wrong.seconds.toFixed(1)} s` +
          (s.hold?.kind === 'account_wait' ? '; campaign resumed' : ''));
        continue;
      }

      // The end: nothing pending, the campaign over for a while, Postfix's queue empty.
      const pending = pendingCount();
      if (!r.running && !ctx.momentBusy) {
        idleSince ??= Date.now();
        if (Date.now() - idleSince > 5000) {
          if (pending === 0) break;
          // Contacts put back (a sent-folder look that found nothing): the user starts again.
          if (restartedCampaign < 3) {
            restartedCampaign++;
            event(`campaign over with ${pending} pending contacts; started again as a user would`);
            await call('POST', '/api/campaign/start', { list_id: list.id });
            idleSince = null;
            continue;
          }
          event(`campaign over with ${pending} contacts pending`);
          break;
        }
      } else {
        idleSince = null;
      }

      await sleep(250);
    }

    const queue = join(peers.dir, 'postfix', 'queue');
    await waitFor(() => ['maildrop', 'incoming', 'active', 'deferred', 'hold'].every((s) => filesBelow(join(queue, s)) === 0),
      { timeoutMs: 120000, intervalMs: 200, what: 'Postfix to deliver everything it took' });

    // The sent-folder look comes only 10 minutes after an attempt: the program keeps running
    // until every unconfirmed attempt of the account with copies has been looked for.
    if (profile.waitSentCheck) {
      const unchecked = () => sqlite(dbPath,
        "SELECT s.id, s.email, s.ts FROM sent s JOIN accounts a ON a.id = s.account_id " +
        `WHERE s.delivery = 'unconfirmed' AND s.sent_check = '' AND a.smtp_user = '${SENDERS.c}@${MAIL_DOMAIN}';`);
      const rows = unchecked();
      if (rows.length) {
        const latest = Math.max(...rows.map((row) => Date.parse(row.ts)));
        const bound = Math.max(0, latest + 15 * 60000 - Date.now());
        event(`${rows.length} unconfirmed attempts of account c wait for the sent-folder look (up to ${(bound / 60000).toFixed(1)} min)`);
        try {
          await waitFor(async () => {
            await poll();
            return unchecked().length === 0;
          }, { timeoutMs: bound, intervalMs: 2000, what: 'the sent-folder look' });
          event('every unconfirmed attempt of account c has been looked for');
        } catch {
          event(`${unchecked().length} unconfirmed attempts of account c were still not looked for`);
        }
        // What the look put back is sent again by the campaign; wait for that to end too.
        await waitFor(async () => {
          const s = await poll();
          if (!s.running && pendingCount() > 0) await call('POST', '/api/campaign/start', { list_id: list.id });
          return pendingCount() === 0 && !s.running;
        }, { timeoutMs: 600000, intervalMs: 1000, what: 'the contacts put back to be sent' });
        await waitFor(() => ['maildrop', 'incoming', 'active', 'deferred', 'hold'].every((s) => filesBelow(join(queue, s)) === 0),
          { timeoutMs: 120000, intervalMs: 200, what: 'Postfix to deliver everything it took' });
      }
    }

    const download = async (path) => (await api(await program(), 'GET', path)).text;
    result = await compare({ ctx, peers, dbPath, listId: list.id, contacts, profile, outage, wrong, call, download, event, restartedCampaign });
  } finally {
    if (ctx.run && !ctx.run.exit) {
      try {
        await api(ctx.run, 'POST', '/api/quit', {});
        await Promise.race([ctx.run.exited, sleep(30000)]);
      } catch {
        // gone already
      }
      await killNow(ctx.run);
    }
    result ??= {};
    result.serverLog = peers.maillog();
    result.programLog = ctx.folder ? readLog(ctx.folder.dir).join('\n') : '';
    await peers.stop();
    await policy.close();
    if (ctx.folder && !process.env.PELLORA_BED_KEEP) rmSync(ctx.folder.dir, { recursive: true, force: true });
    if (savedCertFile === undefined) delete process.env.SSL_CERT_FILE;
    else process.env.SSL_CERT_FILE = savedCertFile;
  }
  result.events = events;
  return result;
}

/** Every contact's history against its mailbox; the figures of the table. */
async function compare({ ctx, peers, dbPath, listId, contacts, profile, outage, wrong, call, download, event, restartedCampaign }) {
  const sent = (await call('GET', '/api/sent')).sent;
  // The Message-ID of each attempt, where the history keeps it.
  for (const row of sent) {
    const one = await call('GET', `/api/sent/${row.id}`);
    row.message_id = one.message_id ?? null;
    row.delivery ??= one.delivery ?? null;
  }
  const exportRows = parseCsv(await download(`/api/export/${listId}`), ',');
  const reportRows = parseCsv(await download('/api/report'), ';');
  const db = new Map(sqlite(dbPath,
    'SELECT email, status, fail_reason, fail_kod, tries, retry_at, bounced FROM contacts;').map((r) => [r.email, r]));
  const dbSent = sqlite(dbPath,
    'SELECT s.id, s.email, s.delivery, s.message_id, s.sent_check, a.smtp_user FROM sent s LEFT JOIN accounts a ON a.id = s.account_id;');
  const sentCopies = new Set(peers.messages(SENDERS.c, 'Sent').map((raw) => header(raw, 'Message-ID')));
  const keepsCopies = sqlite(dbPath, 'SELECT smtp_user, keeps_copies FROM accounts;');
  // What the server refused, by address, in its own words, and who asked.
  const refusals = new Map();
  for (const line of peers.maillog().split('\n')) {
    const m = /NOQUEUE: reject: RCPT from [^:]*: (.*); from=<([^>]*)> to=<([^>]*)>/.exec(line);
    if (!m) continue;
    const to = m[3].toLowerCase();
    if (!refusals.has(to)) refusals.set(to, []);
    refusals.get(to).push({ reply: m[1], from: m[2].toLowerCase() });
  }
  // The program's own log lines that name the address (the campaign log, kept on disk).
  const programLog = readLog(ctx.folder.dir);

  const f = {
    contacts: contacts.length, deliveredContacts: 0, messages: 0, missing: 0, duplicates: 0, strays: 0,
    unconfirmed: 0, unconfirmedWithMail: 0, unconfirmedWithoutMail: 0, sentFound: 0, sentAbsent: 0, sentLookWrong: 0,
    deliveredWithoutMail: 0, hard: 0, hardRecorded: 0, passingFailed: 0, lostAfterKill: 0, pending: 0,
    disagree: 0, always451: [],
  };
  const anomalies = [];
  for (const c of contacts) {
    const mails = peers.messages(c.local).filter((raw) => header(raw, 'Subject').includes(c.company) || (f.strays++, false));
    const ids = mails.map((raw) => header(raw, 'Message-ID'));
    const rows = sent.filter((row) => row.email === c.email);
    const reportN = reportRows.filter((row) => row.adres === c.email).length;
    const exp = exportRows.find((row) => row.email === c.email);
    const d = db.get(c.email) ?? {};
    const dbRows = dbSent.filter((row) => row.email === c.email);
    c.mails = mails.length;
    c.history = rows.map((row) => row.delivery ?? 'row').join('+') || '-';
    c.status = d.status;
    c.reason = d.fail_reason || '';
    c.kod = d.fail_kod || '';
    c.tries = d.tries;
    c.exportStatus = exp?.status ?? '(absent)';
    c.checks = dbRows.map((row) => row.sent_check).filter(Boolean).join('+');
    const refused = refusals.get(c.email) ?? [];
    for (const r of refused) {
      const account = Object.keys(SENDERS).find((k) => `${SENDERS[k]}@${MAIL_DOMAIN}` === r.from);
      if (account) c.accounts.add(account);
    }
    c.serverSaid = refused.length ? `${refused[refused.length - 1].reply}${refused.length > 1 ? ` (x${refused.length})` : ''}` : '';
    c.programSaid = programLog.filter((line) => line.includes(c.email) && !/  (Sent|Wyslano): /.test(line)).pop() ?? '';
    const problems = [];

    if (mails.length) f.deliveredContacts++;
    f.messages += mails.length;
    // A message in the mailbox is in the history when a row carries its Message-ID (or, where the
    // history keeps none, when there are at least as many rows as messages).
    const withIds = rows.length > 0 && rows.every((row) => row.message_id);
    const missing = withIds
      ? ids.filter((id) => !rows.some((row) => row.message_id === id)).length
      : Math.max(0, mails.length - rows.length);
    if (missing) problems.push(`${missing} delivered message(s) missing from the history`);
    f.missing += missing;
    if (mails.length > 1) problems.push(`${mails.length} messages in the mailbox`);
    f.duplicates += Math.max(0, mails.length - 1);
    const deliveredRows = rows.filter((row) => (row.delivery ?? 'delivered') === 'delivered');
    const notArrived = withIds
      ? deliveredRows.filter((row) => !ids.includes(row.message_id)).length
      : Math.max(0, deliveredRows.length - mails.length);
    if (notArrived) problems.push(`${notArrived} row(s) say delivered, the message is not in the mailbox`);
    f.deliveredWithoutMail += notArrived;
    const unconfirmed = rows.filter((row) => row.delivery === 'unconfirmed');
    f.unconfirmed += unconfirmed.length;
    for (const row of unconfirmed) {
      const arrived = row.message_id ? ids.includes(row.message_id) : mails.length > 0;
      if (arrived) f.unconfirmedWithMail++;
      else f.unconfirmedWithoutMail++;
    }
    for (const row of dbRows) {
      if (row.sent_check === 'found') f.sentFound++;
      if (row.sent_check === 'absent') f.sentAbsent++;
      const wrongLook = (row.sent_check === 'found' && !sentCopies.has(row.message_id)) ||
        (row.sent_check === 'absent' && sentCopies.has(row.message_id));
      if (wrongLook) {
        f.sentLookWrong++;
        problems.push(`the sent-folder look says ${row.sent_check} for ${row.message_id}, the folder says otherwise`);
      }
    }
    // The three views of the history tell the same story: as many report rows as sent rows, with
    // the same delivery states where they carry them; the export's status and latest delivery.
    const disagreements = [];
    if (reportN !== rows.length) disagreements.push(`report has ${reportN} rows, the sent list ${rows.length}`);
    const reportStates = reportRows.filter((row) => row.adres === c.email && 'doreczenie' in row).map((row) => row.doreczenie);
    const listStates = rows.map((row) => row.delivery);
    if (reportStates.length && reportStates.sort().join() !== [...listStates].sort().join()) {
      disagreements.push(`report says ${reportStates.join('+')}, the sent list ${listStates.join('+')}`);
    }
    if (exp?.status !== d.status) disagreements.push(`export says ${exp?.status}, the database ${d.status}`);
    if (exp && 'wysylka' in exp && rows.length && exp.wysylka !== rows[rows.length - 1].delivery) {
      disagreements.push(`export's delivery is ${exp.wysylka || '(empty)'}, the latest sent row's ${rows[rows.length - 1].delivery}`);
    }
    if (disagreements.length) f.disagree++;
    problems.push(...disagreements);

    if (c.role === 'hard') {
      f.hard++;
      if (Number(d.bounced) === 1 || rows.some((row) => row.delivery === 'refused') || c.kod === 'smtp_hard') f.hardRecorded++;
      else problems.push('hard bounce not recorded as a bounce');
    } else if (c.role === 'always451') {
      f.always451.push(`${c.email}: ${d.status}${c.reason ? `, "${c.reason}"` : ''}${d.tries ? `, ${d.tries} tries` : ''}`);
    } else if (d.status === 'pending' || d.status === 'sending') {
      f.pending++;
      problems.push(`still ${d.status} at the end`);
    } else if (d.status === 'error' && !unconfirmed.length && c.kod !== 'unconfirmed') {
      if (c.killedAt && rows.length === 0) {
        f.lostAfterKill++;
        problems.push('caught by a kill: error, no history row');
      } else {
        f.passingFailed++;
        problems.push('failed by a passing fault');
      }
    }
    c.problems = problems;
    if (problems.length || c.role || c.killedAt || unconfirmed.length || d.status !== 'sent') anomalies.push(c);
  }

  const kills = ctx.kills.filter((k) => k.fired);
  const byKind = (kind) => kills.filter((k) => k.kind === kind).length;
  const figures = [
    ['contacts on the list', f.contacts, ''],
    ['delivered in the mailboxes (contacts / messages)', `${f.deliveredContacts} / ${f.messages}`, ''],
    ['delivered and missing from the history', f.missing, 'must be 0'],
    ['duplicates (a second message in a mailbox)', f.duplicates, 'must be 0'],
    ['history says delivered, mailbox empty', f.deliveredWithoutMail, 'must be 0'],
    ['"not confirmed" rows (mail arrived / not)', `${f.unconfirmed} (${f.unconfirmedWithMail} / ${f.unconfirmedWithoutMail})`, ''],
    ['sent-folder look: found / absent', `${f.sentFound} / ${f.sentAbsent}`, ''],
    ['sent-folder look contradicted by the folder', f.sentLookWrong, 'must be 0'],
    ['hard bounces (550 5.1.1 at RCPT) / recorded as bounces', `${f.hard} / ${f.hardRecorded}`, 'equal'],
    ['failed by a passing temporary or account fault', f.passingFailed, 'must be 0'],
    ['caught by a kill and lost (error, no history row)', f.lostAfterKill, 'must be 0'],
    ['still pending at the end', f.pending, 'must be 0'],
    ['sent list, report and export disagree', f.disagree, 'must be 0'],
    ['messages in a mailbox not meant for it', f.strays, 'must be 0'],
    ['the always-451 address (apart)', f.always451.join('; ') || '-', 'a failure with its reason'],
    ['kill -9 made (at RCPT / after the dot kept / dropped)', `${kills.length - byKind('quit_dot')} (${byKind('rcpt')} / ${byKind('dot_deliver')} / ${byKind('dot_drop')})`, ''],
    ['power button while the dot waited', byKind('quit_dot'), ''],
    ['restarts of the program (unexpected exits)', `${ctx.restarts} (${ctx.unexpectedExits})`, ''],
    ['451 refusals given', contacts.reduce((s, c) => s + c.refused451, 0), ''],
    ['Postfix outage (s)', Number(outage.seconds?.toFixed?.(1) ?? outage.seconds), ''],
    ['wrong password: refused logins, seconds', `${wrong.refusals ?? '-'}, ${wrong.seconds?.toFixed(1) ?? '-'}`, ''],
    ['campaign started again by the bed', restartedCampaign, ''],
    ['holds seen', [...ctx.holds.keys()].join('; ') || '-', ''],
    ['accounts keeping copies', keepsCopies.filter((a) => a.keeps_copies).map((a) => a.smtp_user).join(', ') || '-', ''],
  ];
  event('comparison done');
  return { counts: f, kills, figures, contacts, anomalies, markdown: markdown(figures, anomalies, profile) };
}

const cell = (text) => String(text ?? '').replace(/\|/g, '/');

/** The program's disk log (the campaign log lines among others), older part first. */
function readLog(dir) {
  const lines = [];
  for (const name of ['pellora.log.1', 'pellora.log']) {
    const path = join(dir, name);
    if (existsSync(path)) lines.push(...readFileSync(path, 'utf8').split('\n').filter(Boolean));
  }
  return lines;
}

function markdown(figures, anomalies, profile) {
  const lines = ['| figure | value | goal |', '|---|---|---|'];
  for (const [name, value, goal] of figures) lines.push(`| ${name} | ${value} | ${goal} |`);
  lines.push('', `Contacts with a fault, a kill or another end than "sent" (${anomalies.length} of ${profile.contacts}):`, '');
  lines.push('| contact | planned fault | accounts | mailbox | history | status | export | reason (fail_kod, tries) | sent-folder look | problems | last log line of the program | server\'s last refusal |');
  lines.push('|---|---|---|---|---|---|---|---|---|---|---|---|');
  for (const c of anomalies) {
    const fault = [ROLE_TEXT[c.role], ...c.faults.filter((x) => !x.startsWith('dot answered'))].filter(Boolean).join('; ');
    const reason = c.reason ? `${c.reason.replace(/\|/g, '/')}${c.kod ? ` (${c.kod}` : ' ('}${c.tries ? `, ${c.tries}` : ''})` : (c.kod || '');
    lines.push(`| ${c.email} | ${fault} | ${[...c.accounts].join(',')} | ${c.mails} | ${c.history} | ${c.status} | ${c.exportStatus} | ${reason} | ${c.checks || ''} | ${c.problems.join('; ')} | ${cell(c.programSaid)} | ${cell(c.serverSaid)} |`);
  }
  return lines.join('\n');
}
