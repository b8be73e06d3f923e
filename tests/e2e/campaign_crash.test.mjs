// The real program killed without warning (kill -9) at random moments while a campaign sends
// through a real Postfix into real Dovecot mailboxes, then started again in the same folder.
// After every restart a contact that was caught half-way (`sending`) is settled once, and the
// campaign log says so: when its attempt was already in the history (it is written before the
// hand-over) it is "not confirmed", an error that is never sent again without the user's word;
// when it was not, the server never saw it and it goes back to the queue. For every contact the
// sent history and the mailbox agree: every mail that may have gone out has its row, one mail
// per sent contact, none for a contact that was not sent.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { existsSync, readdirSync, rmSync, statSync } from 'node:fs';
import { join } from 'node:path';
import { after, before, describe, test } from 'node:test';
import { apiOk, killNow, makeInstallFolder, postMayBeCut, restartIn, waitFor } from './harness.mjs';
import { startMailPeers } from './mail_peers.mjs';

const ROUNDS = Number(process.env.PELLORA_CAMPAIGN_KILLS || 12);
// Enough contacts that the list outlasts the rounds (each round sends two on average).
const CONTACTS = 20 + ROUNDS * 8;
// Fixed seed: a failure names the round and the moment it killed at, and can be repeated.
let seed = Number(process.env.PELLORA_CAMPAIGN_CRASH_SEED || 20261221);
function random() {
  seed = (seed * 1103515245 + 12345) % 2147483648;
  return seed / 2147483648;
}

const SENDER = 'nadawca';
const SENDER_PASS = 'Haslo-Nadawcy-1';
const local = (i) => `firma${String(i).padStart(2, '0')}`;
const UNCONFIRMED_TEXT = ' message(s) interrupted at the previous shutdown while being handed over are marked not confirmed. The program looks for them in the sent-mail folder; they are not sent again without your decision.';
const REQUEUED_TEXT = ' contact(s) interrupted at the previous shutdown before the hand-over go back to the queue.';

function sql(dbPath, text) {
  return execFileSync('sqlite3', ['-batch', '-cmd', '.timeout 5000', dbPath], { input: text, encoding: 'utf8' }).trim();
}

/** email -> { status, sent } where `sent` is the number of sent-history rows of the contact. */
function contacts(dbPath) {
  const out = new Map();
  const rows = sql(dbPath, "SELECT c.email, c.status, (SELECT COUNT(*) FROM sent s WHERE s.contact_id = c.id) FROM contacts c ORDER BY c.id;");
  for (const line of rows.split('\n').filter(Boolean)) {
    const [email, status, sent] = line.split('|');
    out.set(email, { status, sent: Number(sent) });
  }
  return out;
}

let current = null;

/** Starts the program in an existing folder and waits until it serves; returns the run. */
const start = (folder) => restartIn(folder, (run) => { current = run; });
const kill = killNow;
const post = postMayBeCut;

const call = apiOk;

const runState = async (run) => (await call(run, 'GET', '/api/state')).run;

/** Files anywhere below a folder (the Postfix queue keeps a message as one file). */
function filesBelow(dir) {
  if (!existsSync(dir)) return 0;
  let n = 0;
  for (const name of readdirSync(dir)) {
    const path = join(dir, name);
    n += statSync(path).isDirectory() ? filesBelow(path) : 1;
  }
  return n;
}

describe('kill -9 while a campaign sends', { timeout: 800000 }, () => {
  let peers;
  let folder;
  let savedCertFile;

  before(async () => {
    const users = { [SENDER]: SENDER_PASS };
    for (let i = 0; i < CONTACTS; i++) users[local(i)] = `Haslo-${local(i)}`;
    peers = await startMailPeers(users);
    // The program trusts the test CA as any OpenSSL program does; its checks stay on.
    savedCertFile = process.env.SSL_CERT_FILE;
    process.env.SSL_CERT_FILE = peers.caFile;
    folder = makeInstallFolder();
  });

  after(async () => {
    if (current) await kill(current);
    if (folder) rmSync(folder.dir, { recursive: true, force: true });
    await peers?.stop();
    if (savedCertFile === undefined) delete process.env.SSL_CERT_FILE;
    else process.env.SSL_CERT_FILE = savedCertFile;
  });

  /** Waits until Postfix holds no message and every sent contact's mail has arrived. */
  async function mailSettled(dbPath) {
    const queue = join(peers.dir, 'postfix', 'queue');
    await waitFor(() => {
      for (const sub of ['maildrop', 'incoming', 'active', 'deferred', 'hold']) {
        if (filesBelow(join(queue, sub)) > 0) return false;
      }
      for (const [email, c] of contacts(dbPath)) {
        if (c.status === 'sent' && peers.mailbox(email.split('@')[0]).length === 0) return false;
      }
      return true;
    }, { timeoutMs: 60000, intervalMs: 100, what: 'Postfix to deliver everything it took' });
  }

  /**
   * The sent history against the mailboxes: one mail per sent contact and one sent row; no mail
   * and no row for a pending contact; a contact recovered as not confirmed has its one row (the
   * attempt) and at most the one mail the server took before the kill.
   */
  function assertHistoryMatchesMailboxes(dbPath, stuck, what) {
    for (const [email, c] of contacts(dbPath)) {
      const box = peers.mailbox(email.split('@')[0]).length;
      if (stuck.has(email)) {
        assert.equal(c.status, 'error', `${what}: ${email} was recovered as not confirmed`);
        assert.equal(c.sent, 1, `${what}: ${email} was recovered as not confirmed with ${c.sent} rows`);
        assert.ok(box <= 1, `${what}: ${email} was recovered as not confirmed and has ${box} mails`);
      } else if (c.status === 'sent') {
        assert.equal(c.sent, 1, `${what}: ${email} is sent with ${c.sent} sent rows`);
        assert.equal(box, 1, `${what}: ${email} is sent and has ${box} mails`);
      } else {
        assert.equal(c.status, 'pending', `${what}: ${email} is ${c.status} without a crash`);
        assert.equal(c.sent, 0, `${what}: ${email} is pending with a sent row`);
        assert.equal(box, 0, `${what}: ${email} is pending and has ${box} mails`);
      }
    }
  }

  test('an interrupted send is settled once, never sent twice, and history and mailboxes agree', async () => {
    const dbPath = join(folder.dir, 'pellora.db');
    let run = await start(folder);

    // An account on the real Postfix (STARTTLS, AUTH); nothing holds a send back but the due
    // time, which is far off: only the send-now requests of this test send.
    await call(run, 'POST', '/api/settings', {
      lang: 'en', daily_cap_on: '0', warmup_on: '0', bounce_guard_on: '0',
      interval_min: '600', interval_max: '600', auto_resume: '1',
    });
    await call(run, 'POST', '/api/accounts', {
      label: 'Postfix testowy', from_name: 'Biuro Testowe', smtp_host: '127.0.0.1',
      smtp_port: String(peers.smtpPort), smtp_user: peers.address(SENDER), smtp_pass: SENDER_PASS,
      imap_host: '', imap_port: '', active: true,
    });
    const csv = ['email,company'];
    for (let i = 0; i < CONTACTS; i++) csv.push(`${peers.address(local(i))},Firma ${i}`);
    const list = await call(run, 'POST', '/api/lists', { name: 'Po awarii', market: 'GB', source: 'targi', csv: `${csv.join('\n')}\n` });
    assert.equal(list.added, CONTACTS);
    await call(run, 'POST', `/api/lists/${list.id}/template`, {
      subject_tpl: 'Oferta dla {{company}}', body_tpl: 'Dzien dobry,\n\nkrotko o nas.',
      footer: 'Biuro Testowe sp. z o.o., ul. Polna 1, Krakow',
    });
    await call(run, 'POST', '/api/campaign/start', { list_id: list.id });
    // While contacts are left the campaign runs: started here, resumed after each restart
    // (auto_resume), with a message prepared in the background.
    const prepared = () => waitFor(async () => {
      const r = await runState(run);
      return r.running && r.current;
    }, { timeoutMs: 20000, what: 'the campaign to run with a prepared message' });
    await prepared();

    // How long one send takes here, so that the kills spread over several sends.
    const t0 = performance.now();
    assert.equal((await post(run, '/api/campaign/send-now', {}))?.status, 200);
    const took = performance.now() - t0;
    await prepared();

    const stuck = new Set();
    let interrupted = 0;
    let rounds = 0;
    for (let round = 1; round <= ROUNDS; round++) {
      if (![...contacts(dbPath).values()].some((c) => c.status === 'pending')) break;
      rounds = round;
      const at = random() * took * 4;
      const what = `round ${round} (kill at ${at.toFixed(0)} ms, one send takes ${took.toFixed(0)} ms)`;
      // Send-now back to back: each answers when its send is over; until the next message is
      // prepared the request is refused, and it is simply asked again.
      let killed = false;
      const burst = (async () => {
        while (!killed) {
          const r = await post(run, '/api/campaign/send-now', {});
          if (!r) return;
          if (r.status !== 200) await new Promise((res) => setTimeout(res, 2));
        }
      })();
      await new Promise((r) => setTimeout(r, at));
      killed = true;
      await kill(run);
      await burst;

      const before = contacts(dbPath);
      const caught = [...before].filter(([, c]) => c.status === 'sending').map(([email]) => email);
      assert.ok(caught.length <= 1, `${what}: ${caught.length} contacts were being sent at once`);
      run = await start(folder);
      // Recovery is over before the program serves; the resumed campaign prepares its message.
      if ([...before.values()].some((c) => c.status === 'pending')) await prepared();

      const after = contacts(dbPath);
      // Caught with its attempt in the history: not confirmed; caught before that: back in the
      // queue (it may have been taken up and sent again since the restart).
      const handedOver = caught.filter((email) => before.get(email).sent === 1);
      const requeued = caught.filter((email) => before.get(email).sent === 0);
      for (const [email, c] of before) {
        if (c.status !== 'sending') {
          assert.equal(after.get(email).status, c.status, `${what}: ${email} was ${c.status}`);
        } else if (handedOver.includes(email)) {
          assert.equal(after.get(email).status, 'error', `${what}: ${email} was handed over`);
        } else {
          assert.ok(['pending', 'sending', 'sent'].includes(after.get(email).status),
            `${what}: ${email} never reached the server, yet is ${after.get(email).status}`);
        }
      }
      const log = (await runState(run)).log.map((e) => e.m);
      const unconfirmedLines = log.filter((m) => m.endsWith(UNCONFIRMED_TEXT));
      const requeuedLines = log.filter((m) => m.endsWith(REQUEUED_TEXT));
      assert.deepEqual(unconfirmedLines, handedOver.length ? [`${handedOver.length}${UNCONFIRMED_TEXT}`] : [],
        `${what}: log ${JSON.stringify(log)}`);
      assert.deepEqual(requeuedLines, requeued.length ? [`${requeued.length}${REQUEUED_TEXT}`] : [],
        `${what}: log ${JSON.stringify(log)}`);
      if (caught.length > 0) interrupted++;
      for (const email of handedOver) stuck.add(email);

      await mailSettled(dbPath);
      assertHistoryMatchesMailboxes(dbPath, stuck, what);
    }

    // The rest of the list without kills: the recovered contacts are never taken up again.
    await waitFor(async () => {
      const r = await runState(run);
      if (!r.running) return true;
      if (r.current) await post(run, '/api/campaign/send-now', {});
      return false;
    }, { timeoutMs: 120000, intervalMs: 10, what: 'the campaign to send the whole list' });
    await mailSettled(dbPath);
    assertHistoryMatchesMailboxes(dbPath, stuck, 'after the last round');
    const final = contacts(dbPath);
    for (const [email, c] of final) {
      assert.equal(c.status, stuck.has(email) ? 'error' : 'sent', `the end: ${email}`);
    }
    // Every contact has its one row: delivered, or the attempt that is not confirmed.
    assert.equal(Number(sql(dbPath, 'SELECT COUNT(*) FROM sent;')), CONTACTS);
    await kill(run);
    // Not a figure of merit: how many kills caught a send, and how many of those mails had gone.
    const delivered = [...stuck].filter((email) => peers.mailbox(email.split('@')[0]).length === 1).length;
    console.log(`campaign crash: ${interrupted} of ${rounds} kills caught a send; ${delivered} of those mails had reached the mailbox`);
  });
});
