// Honest forms in a real browser against the real program: the settings form refuses values
// that cannot work, with the reason beside the field, and saves nothing; values the sending
// engine would raise are shown as it uses them; leaving a form with unsaved edits asks first.
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { after, before, describe, test } from 'node:test';
import { chromium } from 'playwright-core';
import { CHROMIUM_ARGS, ORIGIN, api, chromiumPath, fillText, restartIn, startPellora, stopPellora, waitExit } from './harness.mjs';

const en = JSON.parse(readFileSync(new URL('../../web/i18n/en.json', import.meta.url), 'utf8'));
const text = (key, vars = {}) => fillText('en', en[key], vars);

describe('honest forms', () => {
  let run;
  let browser;
  let page;
  let posts = 0;
  const pageErrors = [];
  const settings = async () => (await api(run, 'GET', '/api/state')).json.settings;
  const problem = (key) => page.locator(`#set-${key}-problem`);

  before(async () => {
    run = await startPellora();
    browser = await chromium.launch({ executablePath: chromiumPath(), args: CHROMIUM_ARGS });
    const context = await browser.newContext();
    context.setDefaultTimeout(10000);
    page = await context.newPage();
    page.on('pageerror', (e) => pageErrors.push(e.message));
    page.on('request', (r) => { if (r.method() === 'POST' && r.url() === `${ORIGIN}/api/settings`) posts += 1; });
    await page.goto(`${run.address}`);
    await page.getByRole('tab', { name: en.tab_settings, exact: true }).click();
    await page.locator('#set-interval_min').waitFor();
  });

  after(async () => {
    await browser?.close();
    await stopPellora(run);
  });

  test('values that cannot work are refused beside their fields and nothing is saved', async () => {
    const before = await settings();
    const cases = [
      { key: 'interval_min', value: '20', other: ['interval_max', '10'], reason: 'invalid_interval_order', at: 'interval_max' },
      { key: 'daily_cap', value: '-5', reason: 'invalid_negative' },
      { key: 'daily_cap', value: '2.5', reason: 'invalid_whole_number' },
      { key: 'bounce_guard_pct', value: '140', reason: 'invalid_percentage' },
      { key: 'reply_to', value: 'biuro-firma.pl', reason: 'invalid_address' },
      { key: 'smtp_port', value: '70000', reason: 'invalid_port' },
    ];
    for (const c of cases) {
      await page.fill(`#set-${c.key}`, c.value);
      if (c.other) await page.fill(`#set-${c.other[0]}`, c.other[1]);
      const at = c.at ?? c.key;
      await problem(at).getByText(en[c.reason], { exact: true }).waitFor();
      assert.equal(await page.getAttribute(`#set-${at}`, 'aria-invalid'), 'true', c.key);
      await page.getByRole('button', { name: en.save, exact: true }).click();
      await page.locator('#settings-refused').getByText(en.settings_refused).waitFor();
      assert.equal(posts, 0, `${c.key}: nothing posted`);
      // Put the field back as stored: its reason goes.
      await page.fill(`#set-${c.key}`, String(before[c.key] ?? ''));
      if (c.other) await page.fill(`#set-${c.other[0]}`, String(before[c.other[0]] ?? ''));
      await problem(at).waitFor({ state: 'detached' });
    }
    assert.deepEqual(await settings(), before);
  });

  test('a value the engine raises is shown as it is used, and a sound one is saved', async () => {
    await page.fill('#set-daily_cap', '0');
    await page.locator('#set-daily_cap-used').getByText(text('setting_used_as', { value: 1 }), { exact: true }).waitFor();
    await page.fill('#set-daily_cap', '30');
    await page.fill('#set-warmup_start_at', '45');
    await page.locator('#set-warmup_start_at-used').getByText(text('setting_used_as', { value: 30 }), { exact: true }).waitFor();
    await page.fill('#set-warmup_start_at', '10');
    await page.locator('#set-warmup_start_at-used').waitFor({ state: 'detached' });
    await page.getByRole('button', { name: en.save, exact: true }).click();
    await page.getByText(en.saved, { exact: true }).waitFor();
    const saved = await settings();
    assert.equal(saved.daily_cap, '30');
    assert.equal(saved.warmup_start_at, '10');
  });

  test('leaving the settings with unsaved edits asks, and staying keeps them', async () => {
    await page.fill('#set-from_name', 'Jan z Firmy');
    let asked = null;
    page.once('dialog', (d) => { asked = d.message(); void d.dismiss(); });
    await page.getByRole('tab', { name: en.tab_lists, exact: true }).click();
    assert.equal(asked, en.leave_unsaved_question);
    assert.equal(await page.inputValue('#set-from_name'), 'Jan z Firmy', 'the edit is still there');
    page.once('dialog', (d) => void d.accept());
    await page.getByRole('tab', { name: en.tab_lists, exact: true }).click();
    await page.locator('#import-name').waitFor();
    // Nothing unsaved any more: the next change of view does not ask.
    let again = false;
    page.once('dialog', (d) => { again = true; void d.dismiss(); });
    await page.getByRole('tab', { name: en.tab_home, exact: true }).click();
    await page.locator('#checklist').waitFor();
    assert.equal(again, false);
    assert.deepEqual(pageErrors, []);
  });

  test('a tab left open over a restart says so, with the way back', async () => {
    await api(run, 'POST', '/api/quit', {});
    await waitExit(run, 10000);
    run = await restartIn({ dir: run.dir, bin: run.bin });
    const banner = page.locator('#banner-restarted');
    await banner.getByText(en.restarted_title, { exact: false }).waitFor();
    // The program's own words name where the new address is.
    assert.ok((await banner.textContent()).includes('Otworz_Pellora.url'), await banner.textContent());
  });
});
