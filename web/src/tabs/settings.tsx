// The settings form. It shows the program's current values, keeps the user's edits apart from
// them, and posts only what was changed. Stored passwords and keys never come to the page: a
// secret field is always empty and only says whether something is stored.
import type { JSX } from 'preact';
import { useState } from 'preact/hooks';
import { failureText, footerWarnings as footerWarningTexts, useApp } from '../context';
import { LANGS, languageName, type Lang, type TextKey } from '../i18n';
import { settingText } from '../snapshot';
import { useUnsavedEdits } from '../unsaved';
import {
  AiChecks,
  ModelField,
  ProviderField,
  storedProvider,
  type AiFormAccess,
  type ModelList,
} from './ai_settings';

type Field =
  | { key: string; kind: 'text' | 'number' | 'textarea'; label: TextKey; hint?: TextKey }
  | { key: string; kind: 'secret'; label: TextKey; storedFlag: 'has_smtp' | 'has_key' }
  /** `on` says which stored values mean "on": only "1", or anything but "0". */
  | { key: string; kind: 'switch'; label: TextKey; on: 'one' | 'not-zero' }
  | { key: string; kind: 'select'; label: TextKey; options: () => { value: string; text: string }[] }
  /** Drawn by its own component, which reads and edits the form through `form`. */
  | { key: string; kind: 'custom'; render: (form: AiFormAccess) => JSX.Element };

interface Section {
  title: TextKey;
  fields: Field[];
}

function sections(
  t: (key: TextKey) => string,
  models: ModelList | null,
  setModels: (list: ModelList) => void,
): Section[] {
  return [
    {
      title: 'section_account',
      fields: [
        { key: 'smtp_host', kind: 'text', label: 'f_smtp_host' },
        { key: 'smtp_port', kind: 'number', label: 'f_smtp_port', hint: 'hint_smtp_port' },
        { key: 'smtp_user', kind: 'text', label: 'f_smtp_user' },
        { key: 'smtp_pass', kind: 'secret', label: 'f_smtp_pass', storedFlag: 'has_smtp' },
        { key: 'imap_host', kind: 'text', label: 'f_imap_host', hint: 'hint_imap_host' },
        { key: 'imap_port', kind: 'number', label: 'f_imap_port' },
        { key: 'unsub_interval', kind: 'number', label: 'f_unsub_interval' },
      ],
    },
    {
      title: 'section_sender',
      fields: [
        { key: 'from_name', kind: 'text', label: 'f_from_name' },
        { key: 'reply_to', kind: 'text', label: 'f_reply_to', hint: 'hint_reply_to' },
        { key: 'footer', kind: 'textarea', label: 'f_footer', hint: 'hint_footer' },
      ],
    },
    {
      title: 'section_pacing',
      fields: [
        { key: 'interval_min', kind: 'number', label: 'f_interval_min' },
        { key: 'interval_max', kind: 'number', label: 'f_interval_max' },
        { key: 'pause_after', kind: 'number', label: 'f_pause_after', hint: 'hint_pause_after' },
        { key: 'pause_minutes', kind: 'number', label: 'f_pause_minutes' },
        { key: 'auto_resume', kind: 'switch', label: 'f_auto_resume', on: 'one' },
      ],
    },
    {
      title: 'section_hours',
      fields: [
        { key: 'schedule_on', kind: 'switch', label: 'f_schedule_on', on: 'one' },
        { key: 'work_start', kind: 'number', label: 'f_work_start' },
        { key: 'work_end', kind: 'number', label: 'f_work_end' },
        { key: 'work_window', kind: 'custom', render: (form) => <WorkWindow form={form} /> },
        { key: 'work_days', kind: 'custom', render: (form) => <WorkDays form={form} /> },
      ],
    },
    {
      title: 'section_limits',
      fields: [
        { key: 'daily_cap_on', kind: 'switch', label: 'f_daily_cap_on', on: 'one' },
        { key: 'daily_cap', kind: 'number', label: 'f_daily_cap' },
        { key: 'warmup_on', kind: 'switch', label: 'f_warmup_on', on: 'one' },
        { key: 'warmup_days', kind: 'number', label: 'f_warmup_days' },
        { key: 'warmup_start_at', kind: 'number', label: 'f_warmup_start_at' },
      ],
    },
    {
      title: 'section_bounce',
      fields: [
        { key: 'bounce_guard_on', kind: 'switch', label: 'f_bounce_guard_on', on: 'one' },
        { key: 'bounce_guard_pct', kind: 'number', label: 'f_bounce_guard_pct' },
        { key: 'bounce_guard_min', kind: 'number', label: 'f_bounce_guard_min' },
        { key: 'bounce_guard_window', kind: 'number', label: 'f_bounce_guard_window' },
      ],
    },
    {
      title: 'section_verify',
      fields: [
        { key: 'verify_mx', kind: 'switch', label: 'f_verify_mx', on: 'not-zero' },
        { key: 'verify_skip_bad', kind: 'switch', label: 'f_verify_skip_bad', on: 'not-zero' },
      ],
    },
    {
      title: 'section_ai',
      fields: [
        {
          key: 'ai_provider',
          kind: 'custom',
          render: (form) => <ProviderField form={form} />,
        },
        { key: 'api_key', kind: 'secret', label: 'f_api_key', storedFlag: 'has_key' },
        {
          key: 'ai_model',
          kind: 'custom',
          render: (form) => <ModelField form={form} list={models} />,
        },
        {
          key: 'ai_checks',
          kind: 'custom',
          render: (form) => <AiChecks form={form} onModels={setModels} />,
        },
      ],
    },
    {
      title: 'section_interface',
      fields: [
        {
          key: 'lang',
          kind: 'select',
          label: 'f_lang',
          options: () => LANGS.map((code) => ({ value: code, text: languageName(code) })),
        },
        {
          key: 'theme',
          kind: 'select',
          label: 'f_theme',
          options: () => [
            { value: 'light', text: t('theme_light') },
            { value: 'dark', text: t('theme_dark') },
          ],
        },
      ],
    },
  ];
}

/** Settings that are whole numbers, each with its least sensible value. */
const WHOLE: Record<string, number> = {
  smtp_port: 1,
  imap_port: 1,
  unsub_interval: 0,
  pause_after: 0,
  pause_minutes: 0,
  daily_cap: 0,
  warmup_days: 0,
  warmup_start_at: 0,
  bounce_guard_min: 0,
  bounce_guard_window: 0,
};
/** Settings that are an hour of the day on the machine's clock. */
const HOURS = ['work_start', 'work_end'];
/** The hours the program uses when the setting is empty. */
const DEFAULT_HOURS: Record<string, number> = { work_start: 9, work_end: 17 };
/** The working days the program uses when the setting is empty: Monday to Friday. */
const DEFAULT_DAYS = '12345';
/** ISO weekdays, Monday 1 to Sunday 7, as the setting names them. */
const ISO_DAYS = [1, 2, 3, 4, 5, 6, 7];

/** The ISO weekdays a work_days value holds (the program's default for an empty one). */
export function workDays(value: string): Set<number> {
  const text = value.trim() === '' ? DEFAULT_DAYS : value;
  return new Set(ISO_DAYS.filter((day) => text.includes(String(day))));
}

/** A set of ISO weekdays as the setting stores it: the digits in order. */
export const workDaysText = (days: Set<number>): string =>
  ISO_DAYS.filter((day) => days.has(day)).join('');

/** The name of an ISO weekday in the page's language, from the browser's own calendar names. */
function weekdayName(lang: Lang, day: number): string {
  // 2024-01-01 was a Monday; the day is named at noon UTC, clear of any offset.
  const date = new Date(Date.UTC(2024, 0, day, 12));
  return new Intl.DateTimeFormat([lang], { weekday: 'long', timeZone: 'UTC' }).format(date);
}

/** Settings in minutes, where a part of a minute is fine. */
const MINUTES = new Set(['interval_min', 'interval_max']);
/** Settings that must be an e-mail address when filled in. */
const ADDRESSES = new Set(['reply_to']);

const parseNumber = (text: string): number | null => {
  const trimmed = text.trim();
  if (trimmed === '' || !/^[+-]?(\d+([.,]\d*)?|[.,]\d+)$/.test(trimmed)) return null;
  return Number(trimmed.replace(',', '.'));
};

/**
 * What cannot work in the values the form would save, by setting: each reason is shown beside
 * its field and nothing is saved while there is one. Empty values are the program's defaults.
 */
export function settingProblems(value: (key: string) => string): Record<string, TextKey> {
  const problems: Record<string, TextKey> = {};
  for (const [key, least] of Object.entries(WHOLE)) {
    const text = value(key).trim();
    if (text === '') continue;
    const n = parseNumber(text);
    if (n === null || !Number.isInteger(n)) problems[key] = 'invalid_whole_number';
    else if (n < 0) problems[key] = 'invalid_negative';
    else if (n < least || (key.endsWith('_port') && n > 65535)) problems[key] = 'invalid_port';
  }
  for (const key of HOURS) {
    const text = value(key).trim();
    if (text === '') continue;
    const n = parseNumber(text);
    if (n === null || !Number.isInteger(n)) problems[key] = 'invalid_whole_number';
    else if (n < 0 || n > 23) problems[key] = 'invalid_hour';
  }
  // Stored empty, no day would read as Monday to Friday: a week without any day is refused
  // rather than saved as something else than what the boxes show.
  if (value('work_days').trim() !== '' && workDays(value('work_days')).size === 0)
    problems.work_days = 'invalid_no_days';
  for (const key of MINUTES) {
    const text = value(key).trim();
    if (text === '') continue;
    const n = parseNumber(text);
    if (n === null) problems[key] = 'invalid_number';
    else if (n < 0) problems[key] = 'invalid_negative';
  }
  const low = parseNumber(value('interval_min'));
  const high = parseNumber(value('interval_max'));
  if (!problems.interval_min && !problems.interval_max && low !== null && high !== null && low > high)
    problems.interval_max = 'invalid_interval_order';
  const pctText = value('bounce_guard_pct').trim();
  if (pctText !== '') {
    const pct = parseNumber(pctText);
    if (pct === null) problems.bounce_guard_pct = 'invalid_number';
    else if (pct < 0 || pct > 100) problems.bounce_guard_pct = 'invalid_percentage';
  }
  for (const key of ADDRESSES) {
    const text = value(key).trim();
    if (text !== '' && !/^[^\s@]+@[^\s@]+\.[^\s@]{2,}$/u.test(text)) problems[key] = 'invalid_address';
  }
  return problems;
}

/**
 * The value the sending engine really uses for a stored setting, when it is not the stored one:
 * it works with at least one minute between messages, at least one message a day, a pause of at
 * least a minute and a warm-up of at least a day that never starts above the daily cap.
 */
export function usedValue(key: string, value: (key: string) => string): number | null {
  const n = parseNumber(value(key));
  if (n === null) return null;
  switch (key) {
    case 'interval_min':
      return n < 1 ? 1 : null;
    case 'daily_cap':
    case 'pause_minutes':
    case 'warmup_days':
      return Number.isInteger(n) && n < 1 ? 1 : null;
    case 'warmup_start_at': {
      const cap = parseNumber(value('daily_cap'));
      const usedCap = cap === null ? 50 : Math.max(1, cap);
      if (n < 1) return Math.min(1, usedCap);
      return n > usedCap ? usedCap : null;
    }
    default:
      return null;
  }
}

/** An hour setting as the program reads it: its default when empty or not an hour. */
function usedHour(form: AiFormAccess, key: string): number {
  const n = parseNumber(form.shown(key));
  return n !== null && Number.isInteger(n) && n >= 0 && n <= 23 ? n : DEFAULT_HOURS[key];
}

/** One box per weekday, Monday first, named in the page's language. */
function WorkDays({ form }: { form: AiFormAccess }) {
  const { t, lang } = useApp();
  const stored = form.shown('work_days');
  const days = workDays(stored);
  const none = stored.trim() !== '' && days.size === 0;
  const toggle = (day: number, on: boolean) => {
    const next = new Set(days);
    if (on) next.add(day);
    else next.delete(day);
    // No day at all is kept as a value that names none (a bare "0"), so that it is seen and
    // refused, never stored empty and read back as Monday to Friday.
    form.edit('work_days', next.size === 0 ? '0' : workDaysText(next));
  };
  return (
    <fieldset class="field wide work-days" data-setting="work_days" id="set-work_days">
      <legend>{t('f_work_days')}</legend>
      <div class="actions">
        {ISO_DAYS.map((day) => (
          <label class="choice">
            <input
              type="checkbox"
              id={`set-work_days-${day}`}
              name="work_days"
              value={String(day)}
              checked={days.has(day)}
              aria-invalid={none ? 'true' : undefined}
              onChange={(e) => toggle(day, e.currentTarget.checked)}
            />{' '}
            {weekdayName(lang, day)}
          </label>
        ))}
      </div>
      {none && (
        <small id="set-work_days-problem" class="error field-problem">
          {t('invalid_no_days')}
        </small>
      )}
    </fieldset>
  );
}

/** What the hours mean as typed: the usual span, a span across midnight, or the whole day. */
function WorkWindow({ form }: { form: AiFormAccess }) {
  const { t } = useApp();
  const start = usedHour(form, 'work_start');
  const end = usedHour(form, 'work_end');
  const two = (n: number) => `${String(n).padStart(2, '0')}:00`;
  const key: TextKey =
    start === end ? 'hint_work_all_day' : start > end ? 'hint_work_overnight' : 'hint_work_window';
  return (
    <p class="hint field wide" id="set-work-window" data-window={key}>
      {t(key, { start: two(start), end: two(end) })} {t('hint_work_local')}
    </p>
  );
}

const isOn = (value: string, on: 'one' | 'not-zero') =>
  on === 'one' ? value === '1' : value !== '0';

type Outcome =
  | { kind: 'idle' }
  | { kind: 'saving' }
  | { kind: 'saved'; warnings: string[] }
  | { kind: 'unchanged' }
  | { kind: 'refused' }
  | { kind: 'failed'; text: string };

export function SettingsTab() {
  const { snapshot, t, saveSettings } = useApp();
  const [edits, setEdits] = useState<Record<string, string>>({});
  const [outcome, setOutcome] = useState<Outcome>({ kind: 'idle' });
  // The models the key may use, once the user has asked the service for them.
  const [models, setModels] = useState<ModelList | null>(null);
  const all = sections(t, models, setModels);
  const secretKeys = new Set(
    all.flatMap((s) => s.fields).filter((f) => f.kind === 'secret').map((f) => f.key),
  );

  const stored = (key: string) =>
    key === 'ai_provider' ? storedProvider(snapshot) : settingText(snapshot, key);
  const shown = (key: string) => edits[key] ?? (secretKeys.has(key) ? '' : stored(key));
  const edit = (key: string, value: string) => setEdits((prev) => ({ ...prev, [key]: value }));

  // An edit that ends where it began is no change; an empty secret means "keep the stored one".
  const changes = (): Record<string, string> =>
    Object.fromEntries(
      Object.entries(edits).filter(([key, value]) =>
        secretKeys.has(key) ? value !== '' : value !== stored(key),
      ),
    );

  const problems = settingProblems(shown);
  useUnsavedEdits(Object.keys(changes()).length > 0);

  const submit = async (event: Event) => {
    event.preventDefault();
    if (Object.keys(problems).length > 0) {
      setOutcome({ kind: 'refused' });
      const first = document.querySelector<HTMLElement>('.settings [aria-invalid="true"]');
      first?.focus();
      return;
    }
    const body = changes();
    if (Object.keys(body).length === 0) {
      setEdits({});
      setOutcome({ kind: 'unchanged' });
      return;
    }
    setOutcome({ kind: 'saving' });
    const result = await saveSettings(body);
    if (!result.ok) {
      setOutcome({ kind: 'failed', text: failureText(result, t) });
      return;
    }
    // Edits typed while the save was under way are kept; the saved ones now show as stored.
    setEdits((prev) =>
      Object.fromEntries(Object.entries(prev).filter(([key, value]) => body[key] !== value)),
    );
    setOutcome({ kind: 'saved', warnings: footerWarningTexts(result.data, t) });
  };

  const footerWarnings = outcome.kind === 'saved' ? outcome.warnings : [];

  const renderField = (field: Field) => {
    const id = `set-${field.key}`;
    const value = shown(field.key);
    const problem: TextKey | undefined = problems[field.key];
    const used = problem ? null : usedValue(field.key, shown);
    switch (field.kind) {
      case 'custom':
        return field.render({ shown, edit });
      case 'switch':
        return (
          <div class="field switch" data-setting={field.key}>
            <input
              id={id}
              name={field.key}
              type="checkbox"
              checked={isOn(value, field.on)}
              onChange={(e) => edit(field.key, e.currentTarget.checked ? '1' : '0')}
            />
            <label for={id}>{t(field.label)}</label>
          </div>
        );
      case 'select': {
        const options = field.options();
        const known = options.some((o) => o.value === value);
        return (
          <div class="field" data-setting={field.key}>
            <label for={id}>{t(field.label)}</label>
            <select
              id={id}
              name={field.key}
              value={value}
              onChange={(e) => edit(field.key, e.currentTarget.value)}
            >
              {/* A stored value this page does not know stays visible rather than being replaced. */}
              {!known && <option value={value}>{value || '—'}</option>}
              {options.map((o) => (
                <option value={o.value}>{o.text}</option>
              ))}
            </select>
          </div>
        );
      }
      case 'secret': {
        const isStored = snapshot?.[field.storedFlag] === true;
        const unreadable = field.key === 'api_key' && snapshot?.key_unreadable === true;
        const state = unreadable
          ? t('secret_unreadable')
          : isStored
            ? t('secret_stored')
            : t('secret_not_set');
        return (
          <div class="field" data-setting={field.key}>
            <label for={id}>{t(field.label)}</label>
            <input
              id={id}
              name={field.key}
              type="password"
              autocomplete="new-password"
              spellcheck={false}
              value={value}
              placeholder={isStored ? t('secret_stored') : ''}
              aria-describedby={`${id}-state`}
              onInput={(e) => edit(field.key, e.currentTarget.value)}
            />
            <small id={`${id}-state`} class={unreadable ? 'secret-state bad' : 'secret-state'}>
              {state}
              {(isStored || unreadable) && <> · {t('secret_keep_hint')}</>}
            </small>
          </div>
        );
      }
      case 'textarea':
        return (
          <div class="field wide" data-setting={field.key}>
            <label for={id}>{t(field.label)}</label>
            <textarea
              id={id}
              name={field.key}
              rows={4}
              value={value}
              aria-describedby={`${id}-hint ${id}-warnings`}
              onInput={(e) => edit(field.key, e.currentTarget.value)}
            />
            {field.hint && (
              <small id={`${id}-hint`} class="hint">
                {t(field.hint)}
              </small>
            )}
            {field.key === 'footer' && (
              <div id={`${id}-warnings`} class="warnings" aria-live="polite">
                {footerWarnings.length > 0 && (
                  <>
                    <strong>{t('footer_warnings_title')}</strong>
                    <ul>
                      {footerWarnings.map((w) => (
                        <li>{w}</li>
                      ))}
                    </ul>
                  </>
                )}
              </div>
            )}
          </div>
        );
      default:
        return (
          <div class="field" data-setting={field.key}>
            <label for={id}>{t(field.label)}</label>
            <input
              id={id}
              name={field.key}
              {...(field.kind === 'number'
                ? { type: 'number' as const, inputMode: 'numeric' as const }
                : { type: 'text' as const })}
              autocomplete="off"
              spellcheck={false}
              value={value}
              aria-invalid={problem ? 'true' : undefined}
              aria-describedby={
                [field.hint ? `${id}-hint` : '', problem ? `${id}-problem` : '', used !== null ? `${id}-used` : '']
                  .filter(Boolean)
                  .join(' ') || undefined
              }
              onInput={(e) => edit(field.key, e.currentTarget.value)}
            />
            {field.hint && (
              <small id={`${id}-hint`} class="hint">
                {t(field.hint)}
              </small>
            )}
            {problem && (
              <small id={`${id}-problem`} class="error field-problem">
                {t(problem)}
              </small>
            )}
            {!problem && used !== null && (
              <small id={`${id}-used`} class="hint field-used">
                {t('setting_used_as', { value: used })}
              </small>
            )}
          </div>
        );
    }
  };

  return (
    <section class="settings">
      <h1>{t('settings_title')}</h1>
      <form onSubmit={submit} noValidate autocomplete="off">
        {all.map((section) => (
          <fieldset>
            <legend>{t(section.title)}</legend>
            <div class="grid">{section.fields.map(renderField)}</div>
          </fieldset>
        ))}
        <div class="actions">
          <button type="submit" class="primary" disabled={outcome.kind === 'saving'}>
            {outcome.kind === 'saving' ? t('saving') : t('save')}
          </button>
          <span class="outcome" aria-live="polite">
            {outcome.kind === 'saved' && t('saved')}
            {outcome.kind === 'unchanged' && t('no_changes')}
          </span>
          {outcome.kind === 'refused' && Object.keys(problems).length > 0 && (
            <span class="error" role="alert" id="settings-refused">
              {t('settings_refused')}
            </span>
          )}
          {outcome.kind === 'failed' && (
            <span class="error" role="alert">
              {outcome.text}
            </span>
          )}
        </div>
      </form>
    </section>
  );
}
