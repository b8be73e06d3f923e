// The short run of the delivery test bed (delivery_bed.mjs): 30 contacts through real Postfix
// and Dovecot with one of each fault (a recipient refused for good, one refused for its first
// tries, one refused every time, kill -9 at RCPT and after the final dot, the power button while
// the dot waits, Postfix stopped, a wrong password, a slow final dot). Whatever the faults, the
// history and the mailboxes agree for every contact. The long run is `make bench`.
import assert from 'node:assert/strict';
import { mkdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { test } from 'node:test';
import { PROFILES, runDeliveryBed } from './delivery_bed.mjs';

test('under faults every delivered message is in the history once and no contact is lost to a passing fault',
  { timeout: 300000 }, async () => {
    const profile = PROFILES.short;
    const result = await runDeliveryBed(profile, { note: (line) => console.log(line) });
    console.log(result.markdown);
    // The whole record of the run, for a failure to be read afterwards.
    const out = process.env.PELLORA_BED_OUT;
    if (out) {
      mkdirSync(out, { recursive: true });
      writeFileSync(join(out, 'table.md'), `${result.markdown}\n\n${result.events.join('\n')}\n`);
      writeFileSync(join(out, 'program.log'), result.programLog ?? '');
      writeFileSync(join(out, 'postfix.log'), result.serverLog ?? '');
    }
    const f = result.counts;
    // All figures at once, so that a failure shows every one that is off.
    const got = {
      killsFired: result.kills.length, hardBounces: f.hard, hardRecordedAsBounces: f.hardRecorded,
      missingFromHistory: f.missing, duplicates: f.duplicates, deliveredWithoutMail: f.deliveredWithoutMail,
      inWrongMailbox: f.strays, failedByPassingFault: f.passingFailed, lostAfterKill: f.lostAfterKill,
      pendingAtEnd: f.pending, historyViewsDisagree: f.disagree, sentLookWrong: f.sentLookWrong,
    };
    assert.deepEqual(got, {
      killsFired: profile.kills.length, hardBounces: profile.hard, hardRecordedAsBounces: profile.hard,
      missingFromHistory: 0, duplicates: 0, deliveredWithoutMail: 0,
      inWrongMailbox: 0, failedByPassingFault: 0, lostAfterKill: 0,
      pendingAtEnd: 0, historyViewsDisagree: 0, sentLookWrong: 0,
    });
    assert.ok(f.deliveredContacts > 0, 'something was delivered');

    const always = result.contacts.find((c) => c.role === 'always451');
    assert.equal(always.status, 'error');
    assert.match(always.reason, /^451 4\.7\.1 /, 'the always-refused address keeps the server\'s reply');
    const hard = result.contacts.find((c) => c.role === 'hard');
    assert.match(hard.reason, /^550 5\.1\.1 <[^>]+>: Recipient address rejected: User unknown/);
    const late = result.contacts.find((c) => c.role === 'late');
    assert.equal(late.history, 'delivered', 'the slow final dot was waited for and recorded');
    const soft = result.contacts.find((c) => c.role === 'soft');
    assert.equal(soft.status, 'sent', 'the address refused for its first tries was tried again');
  });
