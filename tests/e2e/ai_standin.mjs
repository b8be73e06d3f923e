// A local HTTPS stand-in of the three text-generation services, under their own host names,
// for tests that run in the namespace of in_namespace.sh (where those names resolve to
// 127.0.0.1 and the test CA is trusted). One server on port 443 answers for all three hosts by
// the Host header, in each service's request and reply shapes: a one-word generation, the list
// of models, and the service's own error for a key it does not know. Every request is recorded
// with its headers and body as received, so a test can check what the program sent.
import { readFileSync } from 'node:fs';
import https from 'node:https';

export const HOSTS = {
  anthropic: 'api.anthropic.com',
  openai: 'api.openai.com',
  google: 'generativelanguage.googleapis.com',
};

/** The only key each service accepts. */
export const KEYS = {
  anthropic: 'sk-ant-api03-standin-0123456789abcdef',
  openai: 'sk-proj-standin-0123456789abcdef',
  google: 'AIzaSyStandin0123456789abcdefghijklmno',
};

/**
 * The models each key may use. Google's list also holds a model that cannot generate text,
 * which is not offered; the program's default Google model is not in it, as after its shutdown.
 */
export const MODELS = {
  anthropic: ['claude-haiku-4-5-20251001', 'claude-sonnet-4-5-20250929'],
  openai: ['gpt-4.1-mini', 'gpt-4o-mini', 'o4-mini'],
  google: [
    { name: 'models/gemini-2.5-flash', methods: ['generateContent', 'countTokens'] },
    { name: 'models/gemini-2.5-pro', methods: ['generateContent', 'countTokens'] },
    { name: 'models/text-embedding-004', methods: ['embedContent'] },
  ],
};

/**
 * What the stand-in writes back: it names the service and the model it was asked for. The dash
 * is one character of three bytes, so a cut by bytes instead of characters shows.
 */
export const sampleOf = (service, model) => `OK — from the ${service} stand-in, model ${model}`;

const json = (res, status, body) => {
  const text = JSON.stringify(body);
  res.writeHead(status, {
    'content-type': 'application/json; charset=utf-8',
    'content-length': Buffer.byteLength(text),
  });
  res.end(text);
};

const notFound = (res) => json(res, 404, { error: { message: 'not found' } });

function anthropic(req, res, path, body) {
  if (req.headers['x-api-key'] !== KEYS.anthropic) {
    return json(res, 401, {
      type: 'error',
      error: { type: 'authentication_error', message: 'invalid x-api-key' },
    });
  }
  if (req.headers['anthropic-version'] !== '2023-06-01') {
    return json(res, 400, {
      type: 'error',
      error: { type: 'invalid_request_error', message: 'anthropic-version: header is required' },
    });
  }
  if (req.method === 'POST' && path === '/v1/messages') {
    if (!MODELS.anthropic.includes(body?.model)) {
      return json(res, 404, { type: 'error', error: { type: 'not_found_error', message: `model: ${body?.model}` } });
    }
    return json(res, 200, {
      id: 'msg_standin',
      type: 'message',
      role: 'assistant',
      model: body.model,
      content: [{ type: 'text', text: sampleOf('anthropic', body.model) }],
      stop_reason: 'end_turn',
    });
  }
  if (req.method === 'GET' && path === '/v1/models') {
    const data = MODELS.anthropic.map((id) => ({ type: 'model', id, display_name: id }));
    return json(res, 200, { data, has_more: false, first_id: data[0].id, last_id: data.at(-1).id });
  }
  return notFound(res);
}

function openai(req, res, path, body) {
  const auth = req.headers.authorization ?? '';
  if (auth !== `Bearer ${KEYS.openai}`) {
    return json(res, 401, {
      error: {
        message: 'Incorrect API key provided. You can find your API key in your account settings.',
        type: 'invalid_request_error',
        param: null,
        code: 'invalid_api_key',
      },
    });
  }
  if (req.method === 'POST' && path === '/v1/chat/completions') {
    if (!MODELS.openai.includes(body?.model)) {
      return json(res, 404, {
        error: {
          message: `The model \`${body?.model}\` does not exist.`,
          type: 'invalid_request_error',
          code: 'model_not_found',
        },
      });
    }
    return json(res, 200, {
      id: 'chatcmpl-standin',
      object: 'chat.completion',
      model: body.model,
      choices: [
        { index: 0, message: { role: 'assistant', content: sampleOf('openai', body.model) }, finish_reason: 'stop' },
      ],
    });
  }
  if (req.method === 'GET' && path === '/v1/models') {
    return json(res, 200, {
      object: 'list',
      data: MODELS.openai.map((id) => ({ id, object: 'model', created: 1700000000, owned_by: 'system' })),
    });
  }
  return notFound(res);
}

function google(req, res, path, body) {
  // Google answers an unknown key with 400, not 401.
  if (req.headers['x-goog-api-key'] !== KEYS.google) {
    return json(res, 400, {
      error: { code: 400, message: 'API key not valid. Please pass a valid API key.', status: 'INVALID_ARGUMENT' },
    });
  }
  const generate = /^\/v1beta\/models\/([^/:]+):generateContent$/.exec(path);
  if (req.method === 'POST' && generate) {
    const model = decodeURIComponent(generate[1]);
    const known = MODELS.google.find((m) => m.name === `models/${model}` && m.methods.includes('generateContent'));
    if (!known) {
      return json(res, 404, {
        error: { code: 404, message: `models/${model} is not found for API version v1beta.`, status: 'NOT_FOUND' },
      });
    }
    return json(res, 200, {
      candidates: [
        { content: { parts: [{ text: sampleOf('google', model) }], role: 'model' }, finishReason: 'STOP', index: 0 },
      ],
      modelVersion: model,
    });
  }
  if (req.method === 'GET' && path === '/v1beta/models') {
    return json(res, 200, {
      models: MODELS.google.map((m) => ({ name: m.name, supportedGenerationMethods: m.methods })),
    });
  }
  return notFound(res);
}

const services = { anthropic, openai, google };

/**
 * Starts the stand-in on 127.0.0.1:443 with the certificate and key made by in_namespace.sh.
 * Returns { requests, forService(service), stop() }; each request is
 * { service, host, method, path, query, headers, body, json }.
 */
export async function startStandin({ certFile, keyFile, port = 443 }) {
  const requests = [];
  const server = https.createServer({ cert: readFileSync(certFile), key: readFileSync(keyFile) }, (req, res) => {
    const chunks = [];
    req.on('data', (c) => chunks.push(c));
    req.on('end', () => {
      const url = new URL(req.url, 'https://stand-in');
      const host = (req.headers.host ?? '').replace(/:\d+$/, '');
      const service = Object.keys(HOSTS).find((s) => HOSTS[s] === host) ?? null;
      const body = Buffer.concat(chunks).toString('utf8');
      let parsed = null;
      if (body !== '') {
        try {
          parsed = JSON.parse(body);
        } catch {
          parsed = null;
        }
      }
      requests.push({
        service,
        host,
        method: req.method,
        path: url.pathname,
        query: Object.fromEntries(url.searchParams),
        headers: { ...req.headers },
        body,
        json: parsed,
      });
      if (!service) return json(res, 421, { error: { message: `no such host here: ${host}` } });
      if (req.method === 'POST' && parsed === null) return json(res, 400, { error: { message: 'body is not JSON' } });
      return services[service](req, res, url.pathname, parsed);
    });
  });
  server.listen(port, '127.0.0.1');
  await new Promise((resolve, reject) => {
    server.once('listening', resolve);
    server.once('error', reject);
  });
  return {
    requests,
    forService: (service) => requests.filter((r) => r.service === service),
    stop: () =>
      new Promise((resolve) => {
        server.closeAllConnections();
        server.close(() => resolve());
      }),
  };
}
