// Contact lists: importing a CSV file as a new list, each list's counters, checking its
// addresses, its writing options, its market and sending account, the export download and
// deleting it. Values shown come from the state snapshot; what the user is typing is kept apart
// until it is saved.
import { useRef, useState } from 'preact/hooks';
import { apiDelete, apiPost, type ApiResult } from '../api';
import { failureText, footerWarnings, useApp } from '../context';
import type { TextKey } from '../i18n';
import {
  marketName,
  marketStatus,
  sortedCodes,
  useMarkets,
  type Loaded,
  type MarketMap,
} from '../markets';
import {
  accountsOf,
  listsOf,
  runningListId,
  type AccountRow,
  type ListRow,
  type ListStats,
} from '../snapshot';
import { ContactsTable } from './list_contacts';
import { FailedPanel } from './list_failed';
import { LivePreview, SamplePanel, TestSend, type Draft } from './list_preview';
import { useReasons, useVerifyRun, VerifyPanel, type ReasonsLoad, type VerifyRun } from './list_verify';
import {
  amount,
  ConfirmButton,
  IDLE,
  OutcomeLine,
  StatusBadge,
  useDateTime,
  useNumber,
  type Outcome,
} from '../widgets';

/** The recipient fields a template may name; both spellings work in every template. */
const TOKENS = ['{{company}}', '{{name}}', '{{city}}', '{{industry}}', '{{website}}'];

const DEFAULT_MARKET = 'GB';

/**
 * The encodings a file that is not UTF-8 is offered to be read in: the code pages spreadsheet
 * programs still write in Central and in Western Europe.
 */
export const LEGACY_ENCODINGS = ['windows-1250', 'windows-1252'] as const;
export type LegacyEncoding = (typeof LEGACY_ENCODINGS)[number];

const ENCODING_TEXT: Record<LegacyEncoding, TextKey> = {
  'windows-1250': 'import_encoding_1250',
  'windows-1252': 'import_encoding_1252',
};

/** Reads a chosen file's bytes. */
function readBytes(file: File): Promise<ArrayBuffer> {
  return new Promise((resolve, reject) => {
    const reader = new FileReader();
    reader.onload = () =>
      reader.result instanceof ArrayBuffer ? resolve(reader.result) : reject(new Error('read failed'));
    reader.onerror = () => reject(reader.error ?? new Error('read failed'));
    reader.readAsArrayBuffer(file);
  });
}

/**
 * The file as text: UTF-8 when its bytes are UTF-8 (a byte-order mark is dropped by the
 * decoder), else null, and the user chooses the code page it was written in.
 */
export function decodeUtf8(bytes: ArrayBuffer): string | null {
  try {
    return new TextDecoder('utf-8', { fatal: true }).decode(bytes);
  } catch {
    return null;
  }
}

export const decodeLegacy = (bytes: ArrayBuffer, encoding: LegacyEncoding): string =>
  new TextDecoder(encoding).decode(bytes);

/** How many rows of a file in another encoding are shown before the user chooses. */
const PREVIEW_ROWS = 5;

/**
 * A whole number typed by the user goes as a number; anything else goes as typed, for the
 * program to refuse in its own words.
 */
const numberOrText = (value: string): number | string =>
  /^\s*-?\d+\s*$/.test(value) ? Number(value) : value.trim();

export function MarketOptions({ markets, current }: { markets: MarketMap; current: string }) {
  const { t, lang } = useApp();
  const codes = sortedCodes(markets, lang);
  return (
    <>
      {/* A stored code the catalogue does not know stays visible rather than being replaced. */}
      {current && !(current in markets) && <option value={current}>{current}</option>}
      {codes.map((code) => {
        const status = marketStatus(markets[code]);
        const name = marketName(code, markets[code], lang);
        return (
          <option value={code}>
            {status ? `${name} (${t(`market_option_${status}` as TextKey)})` : name}
          </option>
        );
      })}
    </>
  );
}

interface ImportReply {
  ok?: boolean;
  id?: number;
  added?: number;
  skipped?: number;
  dupes?: number;
  unsubscribed?: number;
  /** The first rows left out (the program names at most 500), in file order. */
  skipped_rows?: SkippedRow[];
}

export interface SkippedRow {
  row: number;
  email: string;
  reason: string;
}

const SKIP_REASON: Record<string, TextKey> = {
  invalid: 'import_skip_invalid',
  duplicate: 'import_skip_duplicate',
  unsubscribed: 'import_skip_unsubscribed',
};

/** The rows an import left out and why, so the user can mend the file. */
export function SkippedRows({ rows, total }: { rows: SkippedRow[]; total: number }) {
  const { t } = useApp();
  const num = useNumber();
  if (rows.length === 0) return null;
  return (
    <details class="skipped-rows" id="import-skipped" open={rows.length <= 20}>
      <summary>{t('import_skipped_title', { count: num(total) })}</summary>
      {total > rows.length && <p class="hint">{t('import_skipped_first', { shown: rows.length })}</p>}
      <div class="table-scroll">
        <table>
          <thead>
            <tr>
              <th scope="col">{t('import_skipped_row')}</th>
              <th scope="col">{t('contacts_col_email')}</th>
              <th scope="col">{t('import_skipped_reason')}</th>
            </tr>
          </thead>
          <tbody>
            {rows.map((r) => (
              <tr data-row={r.row} data-reason={r.reason}>
                <td>{num(r.row)}</td>
                <td dir="ltr">{r.email}</td>
                <td>{SKIP_REASON[r.reason] ? t(SKIP_REASON[r.reason]) : r.reason}</td>
              </tr>
            ))}
          </tbody>
        </table>
      </div>
    </details>
  );
}

function ImportForm({ markets }: { markets: Loaded<MarketMap> }) {
  const { t, refresh } = useApp();
  const fileInput = useRef<HTMLInputElement>(null);
  const [file, setFile] = useState<{ name: string; text: string } | null>(null);
  // A file that is not UTF-8: its bytes, and the code page the user chose to read it in.
  const [legacy, setLegacy] = useState<{ name: string; bytes: ArrayBuffer } | null>(null);
  const [encoding, setEncoding] = useState<LegacyEncoding | null>(null);
  const [skipped, setSkipped] = useState<{ rows: SkippedRow[]; total: number } | null>(null);
  const [reading, setReading] = useState(false);
  const [name, setName] = useState('');
  const [market, setMarket] = useState(DEFAULT_MARKET);
  const [source, setSource] = useState('');
  const [outcome, setOutcome] = useState<Outcome>(IDLE);

  const choose = async (event: Event) => {
    const picked = (event.currentTarget as HTMLInputElement).files?.[0];
    setOutcome(IDLE);
    if (!picked) {
      setFile(null);
      return;
    }
    setReading(true);
    setLegacy(null);
    setEncoding(null);
    try {
      const bytes = await readBytes(picked);
      const text = decodeUtf8(bytes);
      if (text === null) {
        // Not UTF-8: nothing is guessed; the user picks the code page, seeing its first rows.
        setFile(null);
        setLegacy({ name: picked.name, bytes });
      } else {
        setFile({ name: picked.name, text });
      }
      // The file's name is the usual first guess for the list's name.
      setName((prev) => prev || picked.name.replace(/\.[^.]*$/, ''));
    } catch {
      setFile(null);
      setOutcome({ kind: 'failed', text: t('import_read_failed') });
    } finally {
      setReading(false);
    }
  };

  const pickEncoding = (chosen: LegacyEncoding) => {
    if (!legacy) return;
    setEncoding(chosen);
    setFile({ name: legacy.name, text: decodeLegacy(legacy.bytes, chosen) });
  };

  const submit = async (event: Event) => {
    event.preventDefault();
    if (legacy && !encoding) {
      setOutcome({ kind: 'failed', text: t('import_choose_encoding') });
      return;
    }
    if (!file) {
      setOutcome({ kind: 'failed', text: t('import_no_file') });
      return;
    }
    setOutcome({ kind: 'busy' });
    const result = await apiPost<ImportReply>('/api/lists', {
      name,
      market,
      source,
      csv: file.text,
    });
    if (!result.ok || !result.data) {
      setOutcome({ kind: 'failed', text: failureText(result, t) });
      return;
    }
    const reply = result.data;
    await refresh();
    setOutcome({
      kind: 'done',
      text: t('import_result', {
        name,
        added: amount(reply.added),
        skipped: amount(reply.skipped),
        dupes: amount(reply.dupes),
      }),
    });
    const left = Array.isArray(reply.skipped_rows) ? reply.skipped_rows : [];
    const n = (v: number | undefined) => (typeof v === 'number' ? v : 0);
    setSkipped({
      rows: left,
      total: n(reply.skipped) + n(reply.dupes) + n(reply.unsubscribed),
    });
    setFile(null);
    setLegacy(null);
    setEncoding(null);
    setName('');
    if (fileInput.current) fileInput.current.value = '';
  };

  const previewRows = legacy
    ? decodeLegacy(legacy.bytes, encoding ?? 'windows-1250')
        .split(/\r\n|\r|\n/)
        .filter((l) => l.trim() !== '')
        .slice(0, PREVIEW_ROWS)
    : [];

  const lines = file ? file.text.split(/\r\n|\r|\n/).filter((l) => l.trim() !== '').length : 0;

  return (
    <form class="import" onSubmit={submit} noValidate autocomplete="off">
      <fieldset>
        <legend>{t('import_title')}</legend>
        <p class="hint">{t('import_intro')}</p>
        <div class="grid">
          <div class="field wide">
            <label for="import-file">{t('import_file')}</label>
            <input
              id="import-file"
              ref={fileInput}
              type="file"
              accept=".csv,.txt,text/csv,text/plain"
              aria-describedby="import-file-state"
              onChange={choose}
            />
            <small id="import-file-state" class="hint">
              {reading
                ? t('import_reading')
                : file
                  ? t('import_file_read', { file: file.name, lines: amount(lines) })
                  : legacy
                    ? ''
                    : t('import_file_hint')}
            </small>
          </div>
          {legacy && (
            <div class="field wide encoding-choice" id="import-encoding">
              <p class="warn-box" role="status">
                {t('import_not_utf8', { file: legacy.name })}
              </p>
              <div role="radiogroup" aria-labelledby="import-encoding-title">
                <span id="import-encoding-title">{t('import_encoding_title')}</span>
                {LEGACY_ENCODINGS.map((code) => (
                  <label class="choice">
                    <input
                      type="radio"
                      name="import-encoding"
                      id={`import-encoding-${code}`}
                      value={code}
                      checked={encoding === code}
                      onChange={() => pickEncoding(code)}
                    />{' '}
                    {t(ENCODING_TEXT[code])}
                  </label>
                ))}
              </div>
              <p class="hint">
                {encoding
                  ? t('import_encoding_preview', { encoding: t(ENCODING_TEXT[encoding]) })
                  : t('import_encoding_preview', { encoding: t(ENCODING_TEXT['windows-1250']) })}
              </p>
              <pre id="import-encoding-preview" dir="auto">
                {previewRows.join('\n')}
              </pre>
            </div>
          )}
          <div class="field">
            <label for="import-name">{t('import_name')}</label>
            <input
              id="import-name"
              type="text"
              value={name}
              onInput={(e) => setName(e.currentTarget.value)}
            />
          </div>
          <div class="field">
            <label for="import-market">{t('import_market')}</label>
            <select
              id="import-market"
              value={market}
              disabled={markets.kind !== 'ok'}
              aria-describedby="import-market-hint"
              onChange={(e) => setMarket(e.currentTarget.value)}
            >
              {markets.kind === 'ok' ? (
                <MarketOptions markets={markets.data} current={market} />
              ) : (
                <option value={market}>{market}</option>
              )}
            </select>
            <small id="import-market-hint" class="hint">
              {markets.kind === 'failed' ? failureText(markets.result, t) : t('import_market_hint')}
            </small>
          </div>
          <div class="field wide">
            <label for="import-source">
              {t('import_source')} <span class="required">{t('required_mark')}</span>
            </label>
            <input
              id="import-source"
              type="text"
              value={source}
              aria-required="true"
              aria-describedby="import-source-hint"
              placeholder={t('import_source_placeholder')}
              onInput={(e) => setSource(e.currentTarget.value)}
            />
            <small id="import-source-hint" class="hint">
              {t('import_source_hint')}
            </small>
          </div>
        </div>
        <div class="actions">
          <button
            type="submit"
            id="import-submit"
            class="primary"
            disabled={reading || outcome.kind === 'busy'}
          >
            {outcome.kind === 'busy' ? t('import_busy') : t('import_submit')}
          </button>
          <OutcomeLine id="import-result" outcome={outcome} />
          {outcome.kind === 'done' && skipped && (
            <SkippedRows rows={skipped.rows} total={skipped.total} />
          )}
        </div>
        <p class="hint">{t('import_unsub_hint')}</p>
      </fieldset>
    </form>
  );
}

/** The counters the program sends, and one the page works out from them. */
type Counted = ListStats & { v_unchecked?: number };

/**
 * Addresses whose check could not be done (no connection to a name server, for instance) have
 * a verdict of their own that the program does not count apart: they are what is left of all
 * contacts after the other verdicts and the never checked ones.
 */
function withUnchecked(stats: ListStats): Counted {
  const n = (v: number | undefined) => (typeof v === 'number' && Number.isFinite(v) ? v : 0);
  const rest =
    n(stats.total) - n(stats.v_ok) - n(stats.v_risky) - n(stats.v_bad) - n(stats.v_none);
  return { ...stats, v_unchecked: Math.max(0, rest) };
}

const STAT_GROUPS: { title: TextKey; stats: { key: keyof Counted; label: TextKey }[] }[] = [
  {
    title: 'stats_contacts',
    stats: [
      { key: 'total', label: 'stat_total' },
      { key: 'pending', label: 'stat_pending' },
      { key: 'sent', label: 'stat_sent' },
      { key: 'unsub', label: 'stat_unsub' },
      { key: 'err', label: 'stat_err' },
    ],
  },
  {
    title: 'stats_addresses',
    stats: [
      { key: 'role', label: 'stat_role' },
      { key: 'named', label: 'stat_named' },
      { key: 'replied', label: 'stat_replied' },
      { key: 'bounced', label: 'stat_bounced' },
    ],
  },
  {
    title: 'stats_verification',
    stats: [
      { key: 'v_ok', label: 'stat_v_ok' },
      { key: 'v_risky', label: 'stat_v_risky' },
      { key: 'v_bad', label: 'stat_v_bad' },
      { key: 'v_unchecked', label: 'stat_v_unchecked' },
      { key: 'v_none', label: 'stat_v_none' },
      { key: 'v_stale', label: 'stat_v_stale' },
    ],
  },
];

function Counters({ list }: { list: ListRow }) {
  const { t } = useApp();
  const num = useNumber();
  const stats = withUnchecked(list.stats ?? {});
  return (
    <div class="counters">
      {STAT_GROUPS.map((group) => (
        <div class="counter-group">
          <h3>{t(group.title)}</h3>
          <dl>
            {group.stats.map((stat) => (
              <div class="counter" data-stat={stat.key}>
                <dt>{t(stat.label)}</dt>
                <dd>{num(stats[stat.key])}</dd>
              </div>
            ))}
          </dl>
        </div>
      ))}
    </div>
  );
}

type TemplateKey = 'subject_tpl' | 'body_tpl' | 'footer';

interface TemplateReply {
  ok?: boolean;
  footer_warnings?: unknown;
  footer_warnings_kod?: unknown;
}

type TemplateEdits = Partial<Record<TemplateKey, string>>;

interface TemplateFormProps {
  list: ListRow;
  edits: TemplateEdits;
  setEdits: (update: (prev: TemplateEdits) => TemplateEdits) => void;
}

function TemplateForm({ list, edits, setEdits }: TemplateFormProps) {
  const { t, refresh } = useApp();
  const [outcome, setOutcome] = useState<Outcome>(IDLE);
  const [warnings, setWarnings] = useState<string[]>([]);
  const id = (key: string) => `list-${list.id}-${key}`;
  const shown = (key: TemplateKey) => edits[key] ?? list[key] ?? '';
  const edit = (key: TemplateKey, value: string) => setEdits((prev) => ({ ...prev, [key]: value }));

  const submit = async (event: Event) => {
    event.preventDefault();
    // The program stores all three together, and a field left out would be emptied.
    const body: Record<TemplateKey, string> = {
      subject_tpl: shown('subject_tpl'),
      body_tpl: shown('body_tpl'),
      footer: shown('footer'),
    };
    setOutcome({ kind: 'busy' });
    const result = await apiPost<TemplateReply>(`/api/lists/${list.id}/template`, body);
    if (!result.ok) {
      setOutcome({ kind: 'failed', text: failureText(result, t) });
      return;
    }
    await refresh();
    setEdits((prev) =>
      Object.fromEntries(
        Object.entries(prev).filter(([key, value]) => body[key as TemplateKey] !== value),
      ),
    );
    setWarnings(footerWarnings(result.data, t));
    setOutcome({ kind: 'done', text: t('list_template_saved') });
  };

  return (
    <form class="list-template" onSubmit={submit} noValidate autocomplete="off">
      <h3>{t('list_template_title')}</h3>
      <div class="field">
        <label for={id('subject_tpl')}>{t('list_subject')}</label>
        <input
          id={id('subject_tpl')}
          type="text"
          value={shown('subject_tpl')}
          onInput={(e) => edit('subject_tpl', e.currentTarget.value)}
        />
      </div>
      <div class="field">
        <label for={id('body_tpl')}>{t('list_body')}</label>
        <textarea
          id={id('body_tpl')}
          rows={8}
          value={shown('body_tpl')}
          aria-describedby={id('tokens')}
          onInput={(e) => edit('body_tpl', e.currentTarget.value)}
        />
        <small id={id('tokens')} class="hint">
          {t('list_tokens_hint')} <code>{TOKENS.join(' ')}</code>
        </small>
      </div>
      <div class="field">
        <label for={id('footer')}>{t('list_footer')}</label>
        <textarea
          id={id('footer')}
          rows={4}
          value={shown('footer')}
          aria-describedby={`${id('footer-hint')} ${id('footer-warnings')}`}
          onInput={(e) => edit('footer', e.currentTarget.value)}
        />
        <small id={id('footer-hint')} class="hint">
          {t('list_footer_hint')}
        </small>
        <div id={id('footer-warnings')} class="warnings" aria-live="polite">
          {warnings.length > 0 && (
            <>
              <strong>{t('footer_warnings_title')}</strong>
              <ul>
                {warnings.map((w) => (
                  <li>{w}</li>
                ))}
              </ul>
            </>
          )}
        </div>
      </div>
      <div class="actions">
        <button type="submit" class="primary" disabled={outcome.kind === 'busy'}>
          {t('save')}
        </button>
        <OutcomeLine id={id('template-result')} outcome={outcome} />
      </div>
      <TestSend
        list={list}
        draft={{
          subject_tpl: shown('subject_tpl'),
          body_tpl: shown('body_tpl'),
          footer: shown('footer'),
        }}
      />
    </form>
  );
}

/**
 * The message of a list with its preview beside it: what is typed shows at once as the
 * recipient will read it, before it is saved; then the writing options, and the sample, which
 * uses what is saved.
 */
function TemplateEditor({ list }: { list: ListRow }) {
  const [edits, setEdits] = useState<TemplateEdits>({});
  const draft: Draft = {
    subject_tpl: edits.subject_tpl ?? list.subject_tpl ?? '',
    body_tpl: edits.body_tpl ?? list.body_tpl ?? '',
    footer: edits.footer ?? list.footer ?? '',
  };
  const unsaved = (Object.keys(edits) as TemplateKey[]).some(
    (key) => edits[key] !== (list[key] ?? ''),
  );
  return (
    <>
      <div class="template-editor">
        <TemplateForm list={list} edits={edits} setEdits={setEdits} />
        <LivePreview list={list} draft={draft} />
      </div>
      <WritingForm list={list} />
      <SamplePanel list={list} unsaved={unsaved} />
    </>
  );
}

type StyleKey = 'ai_style' | 'ai_length';
const STYLE_DEFAULTS: Record<StyleKey, number> = { ai_style: 80, ai_length: 120 };

function WritingForm({ list }: { list: ListRow }) {
  const { t, refresh } = useApp();
  const [edits, setEdits] = useState<Partial<Record<StyleKey, string>>>({});
  const [outcome, setOutcome] = useState<Outcome>(IDLE);
  const [webOutcome, setWebOutcome] = useState<Outcome>(IDLE);
  // The switch shows the user's choice while it is being saved, then what was stored.
  const [webChoice, setWebChoice] = useState<boolean | null>(null);
  const id = (key: string) => `list-${list.id}-${key}`;
  const stored = (key: StyleKey) => {
    const value = list[key];
    return String(typeof value === 'number' ? value : STYLE_DEFAULTS[key]);
  };
  const shown = (key: StyleKey) => edits[key] ?? stored(key);
  const edit = (key: StyleKey, value: string) => setEdits((prev) => ({ ...prev, [key]: value }));
  const readsWeb =
    list.read_website === true ||
    (typeof list.read_website === 'number' && list.read_website !== 0);

  const submit = async (event: Event) => {
    event.preventDefault();
    const sent = { ai_style: shown('ai_style'), ai_length: shown('ai_length') };
    setOutcome({ kind: 'busy' });
    const result = await apiPost(`/api/lists/${list.id}/aistyle`, {
      ai_style: numberOrText(sent.ai_style),
      ai_length: numberOrText(sent.ai_length),
    });
    if (!result.ok) {
      setOutcome({ kind: 'failed', text: failureText(result, t) });
      return;
    }
    await refresh();
    // The program keeps the values inside their ranges; what it stored is what shows now.
    setEdits((prev) =>
      Object.fromEntries(
        Object.entries(prev).filter(([key, value]) => sent[key as StyleKey] !== value),
      ),
    );
    setOutcome({ kind: 'done', text: t('list_writing_saved') });
  };

  const toggleWeb = async (on: boolean) => {
    setWebChoice(on);
    setWebOutcome({ kind: 'busy' });
    const result = await apiPost(`/api/lists/${list.id}/readweb`, { read_website: on });
    if (result.ok) await refresh();
    setWebChoice(null);
    setWebOutcome(result.ok ? IDLE : { kind: 'failed', text: failureText(result, t) });
  };

  return (
    <form class="list-writing" onSubmit={submit} noValidate autocomplete="off">
      <h3>{t('list_writing_title')}</h3>
      <div class="grid">
        <div class="field">
          <label for={id('ai_style')}>
            {t('list_style')} <output for={id('ai_style')}>{shown('ai_style')}</output>
          </label>
          <input
            id={id('ai_style')}
            type="range"
            min={40}
            max={100}
            step={10}
            value={shown('ai_style')}
            aria-describedby={id('ai_style-hint')}
            onInput={(e) => edit('ai_style', e.currentTarget.value)}
          />
          <small id={id('ai_style-hint')} class="hint">
            {t('list_style_hint')}
          </small>
        </div>
        <div class="field">
          <label for={id('ai_length')}>{t('list_length')}</label>
          <input
            id={id('ai_length')}
            type="number"
            inputMode="numeric"
            min={40}
            max={300}
            value={shown('ai_length')}
            aria-describedby={id('ai_length-hint')}
            onInput={(e) => edit('ai_length', e.currentTarget.value)}
          />
          <small id={id('ai_length-hint')} class="hint">
            {t('list_length_hint')}
          </small>
        </div>
      </div>
      <div class="actions">
        <button type="submit" disabled={outcome.kind === 'busy'}>
          {t('save')}
        </button>
        <OutcomeLine outcome={outcome} />
      </div>
      <div class="field switch">
        <input
          id={id('read_website')}
          type="checkbox"
          checked={webChoice ?? readsWeb}
          disabled={webOutcome.kind === 'busy'}
          aria-describedby={id('read_website-hint')}
          onChange={(e) => void toggleWeb(e.currentTarget.checked)}
        />
        <label for={id('read_website')}>{t('list_read_website')}</label>
      </div>
      <small id={id('read_website-hint')} class="hint">
        {t('list_read_website_hint')}
      </small>
      <OutcomeLine outcome={webOutcome} />
    </form>
  );
}

/**
 * Saves a single choice as soon as it is made. While it is saved the control shows the choice
 * (`choice`); afterwards the snapshot shows what was stored.
 */
function useInstantSave() {
  const { t, refresh } = useApp();
  const [outcome, setOutcome] = useState<Outcome>(IDLE);
  const [choice, setChoice] = useState<string | null>(null);
  const save = async (value: string, call: () => Promise<ApiResult<unknown>>, doneText: string) => {
    setChoice(value);
    setOutcome({ kind: 'busy' });
    const result = await call();
    if (result.ok) await refresh();
    setChoice(null);
    setOutcome(
      result.ok
        ? { kind: 'done', text: doneText }
        : { kind: 'failed', text: failureText(result, t) },
    );
  };
  return { outcome, choice, save };
}

function accountName(account: AccountRow): string {
  return account.label || account.smtp_user || `#${account.id}`;
}

function SendingChoices({ list, markets }: { list: ListRow; markets: Loaded<MarketMap> }) {
  const { t, lang, snapshot } = useApp();
  const accounts = accountsOf(snapshot);
  const market = useInstantSave();
  const account = useInstantSave();
  const id = (key: string) => `list-${list.id}-${key}`;
  const code = list.market || DEFAULT_MARKET;
  const accountId = typeof list.account_id === 'number' ? list.account_id : 0;

  return (
    <div class="list-sending">
      <h3>{t('list_sending_title')}</h3>
      <div class="grid">
        <div class="field">
          <label for={id('market')}>{t('list_market')}</label>
          <select
            id={id('market')}
            value={market.choice ?? code}
            disabled={markets.kind !== 'ok' || market.outcome.kind === 'busy'}
            onChange={(e) => {
              const chosen = e.currentTarget.value;
              const known = markets.kind === 'ok' ? markets.data[chosen] : undefined;
              void market.save(
                chosen,
                () => apiPost(`/api/lists/${list.id}/market`, { market: chosen }),
                t('list_market_saved', { market: marketName(chosen, known, lang) }),
              );
            }}
          >
            {markets.kind === 'ok' ? (
              <MarketOptions markets={markets.data} current={code} />
            ) : (
              <option value={code}>{code}</option>
            )}
          </select>
          <OutcomeLine outcome={market.outcome} />
        </div>
        {accounts && (
          <div class="field">
            <label for={id('account')}>{t('list_account')}</label>
            <select
              id={id('account')}
              value={account.choice ?? String(accountId)}
              disabled={account.outcome.kind === 'busy'}
              onChange={(e) => {
                const chosen = e.currentTarget.value;
                void account.save(
                  chosen,
                  () => apiPost(`/api/lists/${list.id}/account`, { account_id: Number(chosen) }),
                  t('list_account_saved'),
                );
              }}
            >
              <option value="0">{t('list_account_rotate')}</option>
              {accountId !== 0 && !accounts.some((a) => a.id === accountId) && (
                <option value={String(accountId)}>
                  {t('list_account_missing', { id: accountId })}
                </option>
              )}
              {accounts.map((a) => (
                <option value={String(a.id)}>{accountName(a)}</option>
              ))}
            </select>
            <OutcomeLine outcome={account.outcome} />
          </div>
        )}
      </div>
    </div>
  );
}

interface CardProps {
  list: ListRow;
  markets: Loaded<MarketMap>;
  verify: VerifyRun;
  reasons: ReasonsLoad;
  verifyingElsewhere: string | null;
}

function ListCard({ list, markets, verify, reasons, verifyingElsewhere }: CardProps) {
  const { t, lang, snapshot, refresh } = useApp();
  const when = useDateTime();
  const num = useNumber();
  const [deleteOutcome, setDeleteOutcome] = useState<Outcome>(IDLE);
  const [opened, setOpened] = useState(false);
  const [contactsOpened, setContactsOpened] = useState(false);
  const [failedOpened, setFailedOpened] = useState(false);
  const failed = typeof list.stats?.err === 'number' ? list.stats.err : 0;
  const code = list.market || DEFAULT_MARKET;
  const market = markets.kind === 'ok' ? markets.data[code] : undefined;
  const name = list.name ?? '';
  const running = runningListId(snapshot) === list.id;

  const remove = async () => {
    setDeleteOutcome({ kind: 'busy' });
    const result = await apiDelete(`/api/lists/${list.id}`);
    if (!result.ok) {
      setDeleteOutcome({ kind: 'failed', text: failureText(result, t) });
      return;
    }
    setDeleteOutcome(IDLE);
    await refresh();
  };

  return (
    <article class="list-card" data-list-id={list.id} aria-labelledby={`list-${list.id}-title`}>
      <header class="list-head">
        <h2 id={`list-${list.id}-title`}>{name}</h2>
        <span class="list-market">
          {marketName(code, market, lang)} <StatusBadge status={marketStatus(market)} />
        </span>
        {running && <span class="badge">{t('list_campaign_running')}</span>}
      </header>
      <p class="list-meta">
        {t('list_created', { when: when(list.created) })} ·{' '}
        {t('list_source', { source: list.source ?? '' })}
      </p>
      <Counters list={list} />
      <VerifyPanel
        list={list}
        run={verify}
        reasons={reasons}
        runningListName={verifyingElsewhere}
      />
      <div class="actions">
        <a
          class="button"
          id={`list-${list.id}-export`}
          href={`/api/export/${list.id}`}
          download
        >
          {t('list_export')}
        </a>
        <ConfirmButton
          id={`list-${list.id}-delete`}
          danger
          label={t('list_delete')}
          question={t('list_delete_question', { name, count: amount(list.stats?.total) })}
          confirmLabel={t('list_delete_confirm')}
          onConfirm={remove}
        />
      </div>
      <OutcomeLine outcome={deleteOutcome} />
      {(failed > 0 || failedOpened) && (
        <details
          class="list-failed"
          id={`list-${list.id}-failed`}
          onToggle={(e) => e.currentTarget.open && setFailedOpened(true)}
        >
          <summary>{t('failed_summary', { count: num(failed) })}</summary>
          {failedOpened && <FailedPanel list={list} />}
        </details>
      )}
      {/* The table reads nothing until it is first opened: a page of lists stays light. */}
      <details
        class="list-contacts"
        id={`list-${list.id}-contacts`}
        onToggle={(e) => e.currentTarget.open && setContactsOpened(true)}
      >
        <summary>{t('contacts_title')}</summary>
        {contactsOpened && <ContactsTable list={list} reasons={reasons} />}
      </details>
      {/* Drawn once first opened, then kept, so typed edits survive closing it: a closed card
          asks for no preview and reads none of its contacts. */}
      <details class="list-options" onToggle={(e) => e.currentTarget.open && setOpened(true)}>
        <summary>{t('list_options')}</summary>
        {opened && (
          <>
            <SendingChoices list={list} markets={markets} />
            <TemplateEditor list={list} />
          </>
        )}
      </details>
    </article>
  );
}

export function ListsTab() {
  const { snapshot, t, lang } = useApp();
  const markets = useMarkets(lang);
  const verify = useVerifyRun();
  const reasons = useReasons();
  const lists = listsOf(snapshot);
  const progress = verify.progress;
  const checkedId = progress?.running === true ? progress.list_id : null;
  const checkedName = (() => {
    if (typeof checkedId !== 'number') return null;
    const checked = lists.find((l) => l.id === checkedId);
    return checked?.name || `#${checkedId}`;
  })();
  return (
    <section class="lists">
      <h1>{t('lists_title')}</h1>
      <ImportForm markets={markets} />
      {verify.readError && (
        <p class="error" role="alert" id="verify-read-error">
          {verify.readError}
        </p>
      )}
      {lists.length === 0 ? (
        <p class="muted">{t('lists_empty')}</p>
      ) : (
        lists.map((list) => (
          <ListCard
            key={list.id}
            list={list}
            markets={markets}
            verify={verify}
            reasons={reasons}
            verifyingElsewhere={list.id === checkedId ? null : checkedName}
          />
        ))
      )}
    </section>
  );
}
