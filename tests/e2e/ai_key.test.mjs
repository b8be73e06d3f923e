// The key check and the model list of Settings in a real browser against the real program,
// which calls the text-generation services by their own names and with its certificate checks
// on. It runs inside the namespace of in_namespace.sh, where those names lead to the local
// stand-in (ai_standin.mjs) and nothing else is reachable; run it through that script only.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { lookup } from 'node:dns/promises';
import { readFileSync } from 'node:fs';
import { networkInterfaces } from 'node:os';
import { join } from 'node:path';
import { after, before, describe, test } from 'node:test';
import { chromium } from 'playwright-core';
import { HOSTS, KEYS, startStandin } from './ai_standin.mjs';
import { CHROMIUM_ARGS, ORIGIN, api, chromiumPath, fillText, startPellora, stopPellora, waitFor } from './harness.mjs';

const en = JSON.parse(readFileSync(new URL('../../web/i18n/en.json', import.meta.url), 'utf8'));
/** An interface text with its {placeholders} filled, as the page shows it. */
const text = (key, vars = {}) => fillText('en', en[key], vars);

const TEST_PROMPT = 'Odpowiedz jednym slowem: OK';
const LABELS = { anthropic: 'Anthropic (Claude)', openai: 'OpenAI (ChatGPT)', google: 'Google (Gemini)' };

/** Refuses to run anywhere but in the namespace: outside it the program would call the real hosts. */
async function assertInsideNamespace() {
  for (const name of ['PELLORA_STANDIN_CERT', 'PELLORA_STANDIN_KEY']) {
    if (!process.env[name]) throw new Error(`${name} is not set: run this test through tests/e2e/in_namespace.sh`);
  }
  const interfaces = Object.keys(networkInterfaces());
  assert.deepEqual(interfaces, ['lo'], 'the test must run in a network namespace with loopback only');
  for (const host of Object.values(HOSTS)) {
    const { address } = await lookup(host, { family: 4 });
    assert.equal(address, '127.0.0.1', `${host} must resolve to the stand-in`);
  }
}

describe('the key check and the model list against the services, through the page', () => {
  let run;
  let standin;
  let browser;
  let page;
  const pageRequests = [];
  const pageErrors = [];

  const state = async () => (await api(run, 'GET', '/api/state')).json;
  const tab = (name) => page.getByRole('tab', { name, exact: true });
  const sql = (statements) =>
    execFileSync('sqlite3', ['-bail', '-cmd', '.timeout 5000', join(run.dir, 'pellora.db'), statements], {
      encoding: 'utf8',
    });
  /**
   * Presses a check's button and waits for the program's answer to that press and for the page
   * to draw it (the button is usable again in the same update). Returns what the stand-in
   * received meanwhile.
   */
  const press = async (button, route) => {
    const before = standin.requests.length;
    const answered = page.waitForResponse((r) => new URL(r.url()).pathname === route);
    await page.click(button);
    await answered;
    await waitFor(() => page.locator(button).isEnabled(), { what: `the answer to ${button} to be drawn` });
    return standin.requests.slice(before);
  };
  const testKey = async () => {
    const sent = await press('#ai-test-key', '/api/test-key');
    return { result: page.locator('#ai-test-result'), sent };
  };
  /** Every listing here is meant to succeed; a failure is reported with the page's own text. */
  const listModels = async () => {
    const sent = await press('#ai-list-models', '/api/ai-models');
    const failure = page.locator('#ai-models-result');
    if ((await failure.count()) > 0) assert.fail(`the listing failed: ${await failure.textContent()}`);
    return sent;
  };
  const choose = async (service, key) => {
    await page.selectOption('#set-ai_provider', service);
    await page.fill('#set-api_key', key);
  };
  const noKeyStored = async () => {
    assert.equal((await state()).has_key, false);
    assert.equal(sql("SELECT count(*) FROM settings WHERE k = 'api_key' AND v <> ''").trim(), '0');
    assert.equal(await page.locator('#set-api_key-state').textContent(), en.secret_not_set);
  };

  before(async () => {
    await assertInsideNamespace();
    standin = await startStandin({
      certFile: process.env.PELLORA_STANDIN_CERT,
      keyFile: process.env.PELLORA_STANDIN_KEY,
    });
    run = await startPellora();
    browser = await chromium.launch({ executablePath: chromiumPath(), args: CHROMIUM_ARGS });
    const context = await browser.newContext();
    context.setDefaultTimeout(10000);
    page = await context.newPage();
    page.on('request', (r) => pageRequests.push(r.url()));
    page.on('pageerror', (e) => pageErrors.push(e.message));
    await page.goto(run.address);
    await tab(en.tab_settings).click();
    await page.locator('#set-api_key-state').waitFor();
  });

  after(async () => {
    await browser?.close();
    await stopPellora(run);
    await standin?.stop();
  });

  // A key the service knows: the model used and the sample the service wrote, of which the page
  // shows the first 60 characters.
  const accepted = [
    {
      service: 'anthropic',
      model: 'claude-haiku-4-5-20251001',
      sample: 'OK — from the anthropic stand-in, model claude-haiku-4-5-202',
      path: '/v1/messages',
      keyHeaders: (key) => ({ 'x-api-key': key, 'anthropic-version': '2023-06-01' }),
      bodyKeys: ['model', 'max_tokens', 'system', 'messages'],
      prompt: (body) => body.messages,
      expectedPrompt: [{ role: 'user', content: TEST_PROMPT }],
    },
    {
      service: 'openai',
      model: 'gpt-4o-mini',
      sample: 'OK — from the openai stand-in, model gpt-4o-mini',
      path: '/v1/chat/completions',
      keyHeaders: (key) => ({ authorization: `Bearer ${key}` }),
      bodyKeys: ['model', 'max_tokens', 'messages'],
      prompt: (body) => body.messages.slice(1),
      expectedPrompt: [{ role: 'user', content: TEST_PROMPT }],
    },
  ];
  for (const c of accepted) {
    test(`${c.service}: a typed key reaches the service and its sample and model are shown`, async () => {
      await choose(c.service, KEYS[c.service]);
      const { result, sent } = await testKey();
      assert.equal(
        await result.textContent(),
        `${text('ai_test_ok', { provider: LABELS[c.service], model: c.model })} ${c.sample}`,
      );
      assert.equal(await result.locator('q').textContent(), c.sample);

      assert.equal(sent.length, 1, JSON.stringify(sent));
      const [req] = sent;
      assert.deepEqual([req.host, req.method, req.path], [HOSTS[c.service], 'POST', c.path]);
      for (const [name, value] of Object.entries(c.keyHeaders(KEYS[c.service]))) {
        assert.equal(req.headers[name], value, name);
      }
      assert.match(req.headers['content-type'], /^application\/json/);
      assert.deepEqual(Object.keys(req.json), c.bodyKeys);
      assert.equal(req.json.model, c.model);
      assert.equal(req.json.max_tokens, 2000);
      assert.deepEqual(c.prompt(req.json), c.expectedPrompt);
      await noKeyStored();
    });
  }

  // A key the service refuses: its status and its own error body, after the service's label.
  const refused = [
    {
      service: 'anthropic',
      error: 'API 401: {"type":"error","error":{"type":"authentication_error","message":"invalid x-api-key"}}',
    },
    {
      service: 'openai',
      error:
        'API 401: {"error":{"message":"Incorrect API key provided. You can find your API key in your account ' +
        'settings.","type":"invalid_request_error","param":null,"code":"invalid_api_key"}}',
    },
    {
      service: 'google',
      error:
        'API 400: {"error":{"code":400,"message":"API key not valid. Please pass a valid API key.",' +
        '"status":"INVALID_ARGUMENT"}}',
    },
  ];
  for (const c of refused) {
    test(`${c.service}: a key the service refuses shows the service's error`, async () => {
      const wrong = `${KEYS[c.service]}-revoked`;
      await choose(c.service, wrong);
      const { result, sent } = await testKey();
      assert.equal(await result.textContent(), `${LABELS[c.service]}: ${c.error}`);
      assert.equal(sent.length, 1);
      assert.equal(sent[0].host, HOSTS[c.service]);
      assert.ok(JSON.stringify(sent[0].headers).includes(wrong), 'the typed key was not the one sent');
      await noKeyStored();
    });
  }

  test("anthropic: the models of the key are offered and the default is among them", async () => {
    await choose('anthropic', KEYS.anthropic);
    const sent = await listModels();
    assert.equal(sent.length, 1);
    assert.deepEqual([sent[0].host, sent[0].method, sent[0].path], [HOSTS.anthropic, 'GET', '/v1/models']);
    assert.equal(sent[0].headers['x-api-key'], KEYS.anthropic);
    assert.equal(sent[0].headers['anthropic-version'], '2023-06-01');
    const options = await page.locator('select#set-ai_model option').evaluateAll((els) => els.map((e) => e.value));
    assert.deepEqual(options, ['', 'claude-haiku-4-5-20251001', 'claude-sonnet-4-5-20250929']);
    assert.equal(await page.locator('#set-ai_model-hint').textContent(), text('ai_models_count', { count: 2 }));
    assert.equal(await page.locator('#ai-models-warning').count(), 0);
    await noKeyStored();
  });

  test('openai: a model picked from the list goes with the next key test', async () => {
    await choose('openai', KEYS.openai);
    // Another service: the list read for Anthropic is not offered for it.
    assert.equal(await page.locator('input#set-ai_model').count(), 1);
    const sent = await listModels();
    assert.deepEqual([sent[0].host, sent[0].path], [HOSTS.openai, '/v1/models']);
    assert.equal(sent[0].headers.authorization, `Bearer ${KEYS.openai}`);
    const options = await page.locator('select#set-ai_model option').evaluateAll((els) => els.map((e) => e.value));
    assert.deepEqual(options, ['', 'gpt-4.1-mini', 'gpt-4o-mini', 'o4-mini']);

    await page.selectOption('#set-ai_model', 'gpt-4.1-mini');
    const { result, sent: call } = await testKey();
    assert.equal(call[0].json.model, 'gpt-4.1-mini');
    assert.equal(
      await result.textContent(),
      `${text('ai_test_ok', { provider: LABELS.openai, model: 'gpt-4.1-mini' })} ` +
        'OK — from the openai stand-in, model gpt-4.1-mini',
    );
    await noKeyStored();
  });

  test('google: the retired default fails, the key shows its models, and a listed one works', async () => {
    await choose('google', KEYS.google);
    const first = await testKey();
    assert.equal(
      await first.result.textContent(),
      'Google (Gemini): API 404: {"error":{"code":404,"message":"models/gemini-1.5-flash is not found for API ' +
        'version v1beta.","status":"NOT_FOUND"}}',
    );
    assert.equal(first.sent[0].path, '/v1beta/models/gemini-1.5-flash:generateContent');
    assert.equal(first.sent[0].headers['x-goog-api-key'], KEYS.google);
    assert.deepEqual(first.sent[0].query, {}, 'the key must not travel in the address');

    const sent = await listModels();
    assert.deepEqual([sent[0].host, sent[0].method, sent[0].path], [HOSTS.google, 'GET', '/v1beta/models']);
    assert.equal(sent[0].headers['x-goog-api-key'], KEYS.google);
    assert.equal(sent[0].query.key, undefined);
    // Only the models that write text; the stored default is named as not offered.
    const options = await page.locator('select#set-ai_model option').evaluateAll((els) => els.map((e) => e.value));
    assert.deepEqual(options, ['', 'gemini-2.5-flash', 'gemini-2.5-pro']);
    const warning = text('ai_model_not_listed', { model: 'gemini-1.5-flash' });
    await page.locator('#ai-models-warning').getByText(warning).waitFor();

    await page.selectOption('#set-ai_model', 'gemini-2.5-flash');
    const second = await testKey();
    assert.equal(second.sent[0].path, '/v1beta/models/gemini-2.5-flash:generateContent');
    assert.deepEqual(Object.keys(second.sent[0].json), ['system_instruction', 'contents', 'generationConfig']);
    assert.deepEqual(second.sent[0].json.contents, [{ parts: [{ text: TEST_PROMPT }] }]);
    assert.equal(
      await second.result.textContent(),
      `${text('ai_test_ok', { provider: LABELS.google, model: 'gemini-2.5-flash' })} ` +
        'OK — from the google stand-in, model gemini-2.5-flash',
    );
    await noKeyStored();
  });

  test('a saved key and model are what the check uses when nothing is typed', async () => {
    // The form still holds Google, its key and the model picked from the list.
    await page.getByRole('button', { name: en.save, exact: true }).click();
    await waitFor(async () => (await state()).has_key === true, { what: 'the stored key' });
    const settings = (await state()).settings;
    assert.deepEqual([settings.ai_provider, settings.ai_model], ['google', 'gemini-2.5-flash']);
    await page.locator('#set-api_key-state').getByText(en.secret_stored).waitFor();
    assert.equal(await page.inputValue('#set-api_key'), '');

    await page.reload();
    await tab(en.tab_settings).click();
    const { result, sent } = await testKey();
    assert.equal(sent[0].path, '/v1beta/models/gemini-2.5-flash:generateContent');
    assert.equal(sent[0].headers['x-goog-api-key'], KEYS.google);
    assert.ok(!(await page.content()).includes(KEYS.google), 'the stored key is in the page');
  });

  test('only the program spoke to the services, each key only to its own, and the page only to the program', () => {
    assert.ok(standin.requests.length > 0);
    for (const r of standin.requests) {
      assert.match(r.headers['user-agent'] ?? '', /^Pellora\//, `${r.method} ${r.host}${r.path} came from elsewhere`);
      for (const [service, key] of Object.entries(KEYS)) {
        if (service !== r.service) {
          assert.ok(!JSON.stringify(r.headers).includes(key), `the ${service} key went to ${r.host}`);
        }
      }
    }
    const foreign = pageRequests.filter((url) => !url.startsWith(`${ORIGIN}/`) && !url.startsWith('data:'));
    assert.deepEqual(foreign, []);
    assert.deepEqual(pageErrors, []);
  });
});
