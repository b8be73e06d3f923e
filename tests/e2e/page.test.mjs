// The interface page in a real browser against the real program: opened from the banner's
// address as a user does, then language, theme, settings, the About view and the power button.
// The steps share one program and one browser and run in order.
import assert from 'node:assert/strict';
import { existsSync, readFileSync } from 'node:fs';
import { join } from 'node:path';
import { after, before, describe, test } from 'node:test';
import { chromium } from 'playwright-core';
import {
  CHROMIUM_ARGS,
  ORIGIN,
  api,
  chromiumPath,
  startPellora,
  stopPellora,
  waitExit,
} from './harness.mjs';

const texts = (lang) =>
  JSON.parse(readFileSync(new URL(`../../web/i18n/${lang}.json`, import.meta.url), 'utf8'));
const en = texts('en');

// The program's footer warning (sent in Polish, with its code) as the English page words it.
const SHORT_FOOTER_WARNING = en.srv_footer_short;

describe('the interface page', () => {
  let run;
  let browser;
  let page;
  const requests = [];
  const pageErrors = [];

  const settings = async () => (await api(run, 'GET', '/api/state')).json.settings;
  const tab = (name) => page.getByRole('tab', { name, exact: true });

  before(async () => {
    run = await startPellora();
    browser = await chromium.launch({ executablePath: chromiumPath(), args: CHROMIUM_ARGS });
    const context = await browser.newContext();
    context.setDefaultTimeout(10000);
    page = await context.newPage();
    page.on('request', (r) => requests.push({ method: r.method(), url: r.url(), body: r.postData() }));
    page.on('pageerror', (e) => pageErrors.push(e.message));
  });

  after(async () => {
    await browser?.close();
    await stopPellora(run);
  });

  test('opens from the banner address and drops the key from the address bar', async () => {
    await page.goto(run.address);
    assert.equal(page.url(), `${ORIGIN}/`);
    assert.match(await page.title(), /^Pellora/);
    await tab(en.tab_settings).waitFor();
  });

  test('switching the language changes the texts, is saved, and survives a reload', async () => {
    const pl = texts('pl');
    await page.selectOption('#quick-lang', 'pl');
    await tab(pl.tab_settings).waitFor();
    assert.equal(await page.getAttribute('html', 'lang'), 'pl');
    assert.equal((await settings()).lang, 'pl');
    await page.reload();
    await tab(pl.tab_settings).waitFor();
    assert.equal(await tab(en.tab_settings).count(), 0, 'no English tab label left');
  });

  test('Arabic turns the page right-to-left, and back to English left-to-right', async () => {
    const ar = texts('ar');
    await page.selectOption('#quick-lang', 'ar');
    await tab(ar.tab_settings).waitFor();
    assert.equal(await page.getAttribute('html', 'dir'), 'rtl');
    await page.selectOption('#quick-lang', 'en');
    await tab(en.tab_settings).waitFor();
    assert.equal(await page.getAttribute('html', 'dir'), 'ltr');
  });

  test('the theme switch darkens the page, is saved, and survives a reload', async () => {
    const background = () => page.evaluate(() => getComputedStyle(document.body).backgroundColor);
    const light = await background();
    await page.click('#theme-switch');
    await page.waitForSelector('html[data-theme="dark"]');
    assert.notEqual(await background(), light);
    assert.equal((await settings()).theme, 'dark');
    await page.reload();
    await page.waitForSelector('html[data-theme="dark"]');
    // With the dark theme on, the button offers the light one.
    assert.equal(await page.textContent('#theme-switch'), en.theme_light_switch);
    await page.click('#theme-switch');
    await page.waitForSelector('html[data-theme="light"]');
    assert.equal(await page.textContent('#theme-switch'), en.theme_dark_switch);
  });

  test('saving settings posts only the changes, shows the footer warning, never shows the password', async () => {
    const password = 'Sekret-9f3a-haslo';
    await tab(en.tab_settings).click();
    await page.fill('#set-footer', 'ab');
    await page.fill('#set-smtp_host', 'smtp.firma.test');
    await page.fill('#set-smtp_pass', password);
    const posted = page.waitForRequest((r) => r.url() === `${ORIGIN}/api/settings`);
    await page.getByRole('button', { name: en.save, exact: true }).click();
    const body = JSON.parse((await posted).postData());
    assert.deepEqual(body, { footer: 'ab', smtp_host: 'smtp.firma.test', smtp_pass: password });

    await page.locator('#set-footer-warnings').getByText(SHORT_FOOTER_WARNING).waitFor();
    await page.locator('#set-smtp_pass-state').getByText(en.secret_stored).waitFor();
    assert.equal(await page.inputValue('#set-smtp_pass'), '', 'the password field is left empty');
    assert.equal(await page.inputValue('#set-footer'), 'ab');
    assert.ok(!(await page.content()).includes(password), 'the password appears on the page');

    const state = (await api(run, 'GET', '/api/state')).json;
    assert.equal(state.has_smtp, true);
    assert.equal(state.settings.footer, 'ab');
    assert.equal(state.settings.smtp_host, 'smtp.firma.test');

    // A later save with the password field left empty keeps the stored password.
    await page.fill('#set-from_name', 'Firma Nowak');
    const second = page.waitForRequest((r) => r.url() === `${ORIGIN}/api/settings`);
    await page.getByRole('button', { name: en.save, exact: true }).click();
    assert.deepEqual(JSON.parse((await second).postData()), { from_name: 'Firma Nowak' });
    await page.getByText(en.saved, { exact: true }).waitFor();
    assert.equal((await api(run, 'GET', '/api/state')).json.has_smtp, true);
  });

  test('About shows every field the program reports, the version among them', async () => {
    await tab(en.tab_about).click();
    await page.locator('[data-about-key="version"]').getByText('7.9.5', { exact: true }).waitFor();
    await page.locator('[data-about-key="db_path"]')
      .getByText(join(run.dir, 'pellora.db'), { exact: true }).waitFor();
    const about = (await api(run, 'GET', '/api/about')).json;
    const paths = Object.entries(about).flatMap(([key, value]) =>
      value && typeof value === 'object' && !Array.isArray(value)
        ? [key, ...Object.keys(value).map((sub) => `${key}.${sub}`)]
        : [key]);
    const missing = [];
    for (const path of paths) {
      if ((await page.locator(`[data-about-key="${path}"]`).count()) !== 1) missing.push(path);
    }
    assert.deepEqual(missing, [], 'fields of the about reply that the page does not show');
  });

  test('the power button stops the program, which exits with status 0', async () => {
    // Escape closes the question, wherever the focus is, and stops nothing.
    await page.click('#power');
    await page.locator('#power-confirm').waitFor();
    await page.keyboard.press('Escape');
    await page.locator('#power-confirm').waitFor({ state: 'detached' });
    assert.equal(await page.evaluate(() => document.activeElement?.id), 'power');
    await page.click('#power');
    await page.click('#power-confirm');
    await page.getByText(en.stopped_message, { exact: true }).waitFor();
    const exit = await waitExit(run, 10000);
    assert.deepEqual(exit, { code: 0, signal: null });
    assert.ok(!existsSync(join(run.dir, 'Otworz_Pellora.url')), 'the shortcut is removed');
  });

  test('the page made no request outside the program and raised no script error', () => {
    const foreign = requests.filter((r) => !r.url.startsWith(`${ORIGIN}/`) && !r.url.startsWith('data:'));
    assert.deepEqual(foreign, []);
    assert.deepEqual(pageErrors, []);
    assert.ok(requests.some((r) => r.url === `${ORIGIN}/api/state`), 'the page polls the state');
  });
});
