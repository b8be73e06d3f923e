// The short run of the delivery test bed (delivery_bed.mjs): 30 contacts through real Postfix
// and Dovecot with one of each fault (a recipient refused for good, one refused for its first
// tries, one refused every time, kill -9 at RCPT and after the final dot, the power button while
// the dot waits, Postfix stopped, a wrong password, a slow final dot). Whatever the faults, the
// history and the mailboxes agree for every contact. The long run is `make bench`.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { PROFILES, runDeliveryBed } from './delivery_bed.mjs';

test('under faults every delivered message is in the history once and no contact is lost to a passing fault',
  { timeout: 300000 }, async () => {
    const profile = PROFILES.short;
    const result = await runDeliveryBed(profile, { note: (line) => console.log(line) });
    console.log(result.markdown);
    const f = result.counts;
    // The faults happened: every planned kill found its moment, Postfix refused what it was told.
    assert.equal(result.kills.length, profile.kills.length, 'every planned kill fired');
    assert.equal(f.hard, profile.hard);
    assert.ok(f.deliveredContacts > 0, 'something was delivered');

    assert.equal(f.missing, 0, 'delivered and missing from the history');
    assert.equal(f.duplicates, 0, 'delivered twice');
    assert.equal(f.deliveredWithoutMail, 0, 'recorded as delivered, never arrived');
    assert.equal(f.strays, 0, 'a message in the wrong mailbox');
    assert.equal(f.passingFailed, 0, 'failed by a passing temporary or account fault');
    assert.equal(f.lostAfterKill, 0, 'caught by a kill and lost');
    assert.equal(f.pending, 0, 'left pending');
    assert.equal(f.disagree, 0, 'the sent list, the report and the export disagree');
    assert.equal(f.hardRecorded, f.hard, 'every 550 5.1.1 recorded as a bounce');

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
