// The delivery test bed's long run (tests/e2e/delivery_bed.mjs, profile "long"): 300 contacts
// through real Postfix and Dovecot with kills inside the SMTP exchange, an outage, a wrong
// password, temporary and permanent refusals and a slow final dot, through the test build of the
// program (build/tests/pellora_testbed). Prints its figures as rows of the benchmark table and
// writes the whole table, the bed's events and both logs into build/ (or PELLORA_BED_OUT):
// delivery_bed.md, delivery_bed_program.log, delivery_bed_postfix.log.
// PELLORA_BED_PROFILE=short runs the short version instead.
import { mkdirSync, writeFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { PROFILES, runDeliveryBed } from '../../tests/e2e/delivery_bed.mjs';

const root = join(dirname(fileURLToPath(import.meta.url)), '..', '..');
const build = join(root, 'build');
// The test build of the program, not the shipped one the other benchmarks start.
process.env.PELLORA_BIN = process.env.PELLORA_TESTBED_BIN || join(build, 'tests', 'pellora_testbed');
process.env.PELLORA_INDEX ||= join(build, 'pellora_v7.9.5_index.html');
const name = process.env.PELLORA_BED_PROFILE || 'long';
const profile = PROFILES[name];
if (!profile) throw new Error(`no bed profile ${name}`);

const out = process.env.PELLORA_BED_OUT || build;
mkdirSync(out, { recursive: true });
const result = await runDeliveryBed(profile, { note: (line) => process.stderr.write(`${line}\n`) });
const text = [
  `# Delivery test bed, profile ${name} (${new Date().toISOString()})`, '',
  result.markdown, '', '## Events', '', '```', ...result.events, '```', '',
].join('\n');
writeFileSync(join(out, 'delivery_bed.md'), text);
writeFileSync(join(out, 'delivery_bed_program.log'), result.programLog ?? '');
writeFileSync(join(out, 'delivery_bed_postfix.log'), result.serverLog ?? '');
process.stderr.write(`${result.markdown}\n`);
for (const [figure, value, goal] of result.figures) {
  console.log(`BENCH ${JSON.stringify({ figure: `delivery bed (${profile.contacts} contacts): ${figure}`, ours: value, baseline: '', ratio: '', goal })}`);
}
