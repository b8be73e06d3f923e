// The text-generation part of the settings form: the service, its key hint, the model, and two
// checks against the service itself (a one-word call with the key, and the models the key may
// use). Both checks use what the form shows, typed or stored; a typed key is sent for the check
// only and is stored only when the form is saved.
import { useState } from 'preact/hooks';
import { apiPost, type ApiResult } from '../api';
import { failureText, useApp } from '../context';
import type { TextKey } from '../i18n';
import { settingText, type Snapshot } from '../snapshot';

export interface ProviderInfo {
  label: string;
  key_hint: string;
}

/** The services the program offers, from the state; the page's own names while it gives none. */
export function providersOf(
  snapshot: Snapshot | null,
  t: (key: TextKey) => string,
): Record<string, ProviderInfo> {
  const raw = snapshot?.ai_providers;
  if (raw && typeof raw === 'object' && !Array.isArray(raw)) {
    const out: Record<string, ProviderInfo> = {};
    for (const [code, value] of Object.entries(raw as Record<string, unknown>)) {
      const v = (value ?? {}) as { label?: unknown; key_hint?: unknown };
      out[code] = {
        label: typeof v.label === 'string' && v.label !== '' ? v.label : code,
        key_hint: typeof v.key_hint === 'string' ? v.key_hint : '',
      };
    }
    if (Object.keys(out).length > 0) return out;
  }
  return {
    anthropic: { label: t('provider_anthropic'), key_hint: '' },
    openai: { label: t('provider_openai'), key_hint: '' },
    google: { label: t('provider_google'), key_hint: '' },
  };
}

/** The chosen service as stored: the setting, else what the state reports, else the default. */
export function storedProvider(snapshot: Snapshot | null): string {
  const setting = settingText(snapshot, 'ai_provider');
  if (setting) return setting;
  return typeof snapshot?.ai_provider === 'string' && snapshot.ai_provider
    ? snapshot.ai_provider
    : 'anthropic';
}

export interface AiFormAccess {
  /** What the form shows for a setting (a secret shows only what was typed). */
  shown: (key: string) => string;
  edit: (key: string, value: string) => void;
}

interface KeyTestReply {
  ok?: boolean;
  provider?: string;
  model?: string;
  sample?: string;
}

interface ModelsReply {
  ok?: boolean;
  provider?: string;
  model?: string;
  models?: unknown;
  model_listed?: boolean;
}

type Check<T> =
  | { kind: 'idle' }
  | { kind: 'busy' }
  | { kind: 'done'; reply: T }
  | { kind: 'failed'; text: string; provider: string | null };

/** The request body of both checks: only what is set, so the program fills in the rest. */
function checkBody(form: AiFormAccess): Record<string, string> {
  const body: Record<string, string> = { provider: form.shown('ai_provider') };
  const key = form.shown('api_key');
  if (key !== '') body.api_key = key;
  const model = form.shown('ai_model').trim();
  if (model !== '') body.model = model;
  return body;
}

export function ProviderField({ form }: { form: AiFormAccess }) {
  const { snapshot, t } = useApp();
  const providers = providersOf(snapshot, t);
  const stored = storedProvider(snapshot);
  const value = form.shown('ai_provider') || stored;
  const known = value in providers;
  const hint = providers[value]?.key_hint ?? '';
  const choose = (code: string) => {
    form.edit('ai_provider', code);
    // A model belongs to its service: another service starts from its own default, and going
    // back shows the stored model again.
    form.edit('ai_model', code === stored ? settingText(snapshot, 'ai_model') : '');
  };
  return (
    <div class="field" data-setting="ai_provider">
      <label for="set-ai_provider">{t('f_ai_provider')}</label>
      <select
        id="set-ai_provider"
        name="ai_provider"
        value={value}
        aria-describedby="set-ai_provider-hint"
        onChange={(e) => choose(e.currentTarget.value)}
      >
        {/* A stored code the program does not know is kept visible; calls then go to the first
            service of the table, which the key test names. */}
        {!known && <option value={value}>{value}</option>}
        {Object.entries(providers).map(([code, info]) => (
          <option value={code}>{info.label}</option>
        ))}
      </select>
      <small id="set-ai_provider-hint" class="hint" dir="auto">
        {known ? hint : t('ai_provider_unknown')}
      </small>
    </div>
  );
}

/** Models read from a service; they are offered only while that service is the chosen one. */
export interface ModelList {
  provider: string;
  models: string[];
}

export function ModelField({ form, list }: { form: AiFormAccess; list: ModelList | null }) {
  const { t } = useApp();
  const value = form.shown('ai_model');
  const models = list && list.provider === form.shown('ai_provider') ? list.models : null;
  const listed = models === null || value === '' || models.includes(value);
  return (
    <div class="field" data-setting="ai_model">
      <label for="set-ai_model">{t('f_ai_model')}</label>
      {models === null ? (
        <input
          id="set-ai_model"
          name="ai_model"
          type="text"
          autocomplete="off"
          spellcheck={false}
          value={value}
          placeholder={t('ai_model_default')}
          aria-describedby="set-ai_model-hint"
          onInput={(e) => form.edit('ai_model', e.currentTarget.value)}
        />
      ) : (
        <select
          id="set-ai_model"
          name="ai_model"
          value={value}
          aria-describedby="set-ai_model-hint"
          onChange={(e) => form.edit('ai_model', e.currentTarget.value)}
        >
          <option value="">{t('ai_model_default')}</option>
          {!listed && (
            <option value={value}>{t('ai_model_unlisted_option', { model: value })}</option>
          )}
          {models.map((m) => (
            <option value={m}>{m}</option>
          ))}
        </select>
      )}
      <small id="set-ai_model-hint" class="hint">
        {models === null ? t('ai_model_hint') : t('ai_models_count', { count: models.length })}
      </small>
    </div>
  );
}

/** The two checks with their answers; `onModels` hands a fetched model list to the model field. */
export function AiChecks({
  form,
  onModels,
}: {
  form: AiFormAccess;
  onModels: (list: ModelList) => void;
}) {
  const { t } = useApp();
  const [keyTest, setKeyTest] = useState<Check<KeyTestReply>>({ kind: 'idle' });
  const [listing, setListing] = useState<Check<ModelsReply>>({ kind: 'idle' });

  const failed = (result: ApiResult<{ provider?: string }>) => ({
    kind: 'failed' as const,
    text: failureText(result, t),
    provider: typeof result.data?.provider === 'string' ? result.data.provider : null,
  });

  const testKey = async () => {
    setKeyTest({ kind: 'busy' });
    const result = await apiPost<KeyTestReply>('/api/test-key', checkBody(form));
    setKeyTest(result.ok && result.data ? { kind: 'done', reply: result.data } : failed(result));
  };

  const listModels = async () => {
    setListing({ kind: 'busy' });
    const body = checkBody(form);
    const result = await apiPost<ModelsReply>('/api/ai-models', body);
    if (!result.ok || !result.data) {
      setListing(failed(result));
      return;
    }
    const raw = result.data.models;
    const models = Array.isArray(raw) ? raw.filter((m): m is string => typeof m === 'string') : [];
    onModels({ provider: body.provider ?? '', models });
    setListing({ kind: 'done', reply: result.data });
  };

  const failure = (check: Check<unknown>, id: string) =>
    check.kind === 'failed' && (
      <p id={id} class="error" role="alert" dir="auto">
        {check.provider && <strong>{check.provider}: </strong>}
        {check.text}
      </p>
    );

  // The model the program reported using; the stored one when the list does not offer it.
  const unlisted =
    listing.kind === 'done' && listing.reply.model_listed === false
      ? (listing.reply.model ?? '')
      : null;

  return (
    <div class="field wide ai-checks">
      <div class="actions">
        <button type="button" id="ai-test-key" disabled={keyTest.kind === 'busy'} onClick={testKey}>
          {keyTest.kind === 'busy' ? t('ai_testing') : t('ai_test_key')}
        </button>
        <button
          type="button"
          id="ai-list-models"
          disabled={listing.kind === 'busy'}
          onClick={listModels}
        >
          {listing.kind === 'busy' ? t('ai_models_loading') : t('ai_list_models')}
        </button>
      </div>
      <small class="hint">{t('ai_checks_hint')}</small>
      <div aria-live="polite">
        {keyTest.kind === 'done' && (
          <p id="ai-test-result" class="outcome">
            {t('ai_test_ok', {
              provider: keyTest.reply.provider ?? '',
              model: keyTest.reply.model ?? '',
            })}{' '}
            <q dir="auto">{keyTest.reply.sample ?? ''}</q>
          </p>
        )}
        {failure(keyTest, 'ai-test-result')}
        {unlisted !== null && (
          <p id="ai-models-warning" class="warnings" role="alert">
            {t('ai_model_not_listed', { model: unlisted })}
          </p>
        )}
        {failure(listing, 'ai-models-result')}
      </div>
    </div>
  );
}
