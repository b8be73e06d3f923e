// Beside a list's message editor: the live preview of the message as its recipient will read it
// (filled with example data, in the list's market language), and a sample of what the writing
// service makes of the saved message for one real contact of the list.
import { useEffect, useRef, useState } from 'preact/hooks';
import { apiGet, apiPost } from '../api';
import { failureText, useApp } from '../context';
import { settingText, type ListRow } from '../snapshot';
import { IDLE, OutcomeLine, type Outcome } from '../widgets';
import { providersOf } from './ai_settings';

/** How long typing must pause before the preview is asked for again. */
const PREVIEW_DELAY_MS = 300;

export interface Draft {
  subject_tpl: string;
  body_tpl: string;
  footer: string;
}

interface PreviewReply {
  subject?: string;
  body?: string;
  footer?: string;
  unsub?: string;
}

/** The footer a message of this list is sent with: its own, else the one of the settings. */
export function effectiveFooter(listFooter: string, settingsFooter: string): string {
  return listFooter.trim() !== '' ? listFooter : settingsFooter;
}

/** The text of the message as it goes out: body, footer and unsubscribe line, each apart. */
const messageText = (reply: PreviewReply) =>
  [reply.body ?? '', reply.footer ?? '', reply.unsub ?? ''].map((part) => part.trim()).join('\n\n');

export function LivePreview({ list, draft }: { list: ListRow; draft: Draft }) {
  const { t, snapshot } = useApp();
  const [reply, setReply] = useState<PreviewReply | null>(null);
  const [failure, setFailure] = useState<string | null>(null);
  // Only the answer to the latest request is shown, whatever order the answers come in.
  const latest = useRef(0);
  const settingsFooter = settingText(snapshot, 'footer');
  const footer = effectiveFooter(draft.footer, settingsFooter);
  const market = list.market || 'GB';

  useEffect(() => {
    const ask = ++latest.current;
    const timer = window.setTimeout(async () => {
      const result = await apiPost<PreviewReply>('/api/preview', {
        subject_tpl: draft.subject_tpl,
        body_tpl: draft.body_tpl,
        footer,
        market,
      });
      if (ask !== latest.current) return;
      if (result.ok && result.data) {
        setReply(result.data);
        setFailure(null);
      } else {
        setFailure(failureText(result, t));
      }
    }, PREVIEW_DELAY_MS);
    return () => window.clearTimeout(timer);
  }, [draft.subject_tpl, draft.body_tpl, footer, market]);

  const id = (key: string) => `list-${list.id}-${key}`;
  return (
    <section class="preview" aria-labelledby={id('preview-title')}>
      <h4 id={id('preview-title')}>{t('preview_title')}</h4>
      <p class="hint">{t('preview_hint')}</p>
      {failure && (
        <p class="error" role="alert" dir="auto">
          {failure}
        </p>
      )}
      {reply && (
        <div class="mail" id={id('preview')} data-market={market}>
          <p class="mail-subject">
            <span class="muted">{t('preview_subject')}</span>{' '}
            <strong id={id('preview-subject')} dir="auto">
              {reply.subject ?? ''}
            </strong>
          </p>
          <pre id={id('preview-text')} dir="auto">
            {messageText(reply)}
          </pre>
          {draft.footer.trim() === '' && settingsFooter.trim() !== '' && (
            <p class="hint">{t('preview_footer_from_settings')}</p>
          )}
        </div>
      )}
    </section>
  );
}

interface TestSendReply {
  ok?: boolean;
  to?: string;
}

/**
 * Mails the message as it stands in the editor (saved or not), filled with sample data, to the
 * sending account's own address, so the user reads footer and unsubscribe block as a recipient
 * will. The reply names the address it went to, or the mail server's refusal.
 */
export function TestSend({ list, draft }: { list: ListRow; draft: Draft }) {
  const { t } = useApp();
  const [outcome, setOutcome] = useState<Outcome>(IDLE);
  const id = (key: string) => `list-${list.id}-${key}`;
  const send = async () => {
    setOutcome({ kind: 'busy' });
    const result = await apiPost<TestSendReply>('/api/test-send', {
      list_id: list.id,
      subject_tpl: draft.subject_tpl,
      body_tpl: draft.body_tpl,
      footer: draft.footer,
    });
    if (!result.ok || !result.data) {
      setOutcome({ kind: 'failed', text: failureText(result, t) });
      return;
    }
    setOutcome({ kind: 'done', text: t('test_send_done', { to: result.data.to ?? '' }) });
  };
  return (
    <div class="test-send">
      <div class="actions">
        <button
          type="button"
          id={id('test-send')}
          disabled={outcome.kind === 'busy'}
          aria-describedby={id('test-send-hint')}
          onClick={send}
        >
          {outcome.kind === 'busy' ? t('test_send_busy') : t('test_send')}
        </button>
        <OutcomeLine id={id('test-send-result')} outcome={outcome} />
      </div>
      <small id={id('test-send-hint')} class="hint">
        {t('test_send_hint')}
      </small>
    </div>
  );
}

interface ContactRow {
  id: number;
  email?: string;
  company?: string;
  contact_name?: string;
  city?: string;
  status?: string;
}

interface ContactsReply {
  contacts?: unknown;
  total?: number;
}

/** What a text generation did: the program's diagnostics record. */
export interface GenerationDiag {
  ai_called?: boolean;
  provider?: string;
  seconds?: number;
  chars?: number;
  outcome?: string;
  page_requested?: boolean;
  page_read?: boolean;
  page_chars?: number;
  page_note?: string;
}

interface SampleReply {
  subject?: string;
  body?: string;
  note?: string | null;
  diag?: GenerationDiag;
}

const contactLabel = (c: ContactRow) =>
  [c.email, c.company, c.contact_name, c.city].filter((v) => v && v.trim() !== '').join(' · ');

const NO_KEY_NOTE = 'BRAK_KLUCZA';
const PAGE_NOTE_PREFIX = 'INFO_STRONA:';

/**
 * The diagnostics of one generation: which service wrote it and how long it took, how it
 * ended, and whether the recipient's website was read or why not.
 */
export function DiagList({ id, diag }: { id: string; diag: GenerationDiag }) {
  const { t, snapshot } = useApp();
  const providers = providersOf(snapshot, t);
  const seconds = typeof diag.seconds === 'number' ? diag.seconds.toFixed(2) : '0.00';
  let pageLine: string;
  if (!diag.page_requested) pageLine = t('sample_page_off');
  else if (diag.page_read) pageLine = t('sample_page_read', { chars: diag.page_chars ?? 0 });
  else if (!diag.ai_called) pageLine = t('sample_page_skipped');
  else pageLine = t('sample_page_failed', { reason: diag.page_note || '—' });
  return (
    <dl class="diag" id={id}>
      <div data-diag="provider">
        <dt>{t('sample_diag_provider')}</dt>
        <dd>
          {diag.ai_called
            ? (providers[diag.provider ?? '']?.label ?? (diag.provider || '—'))
            : t('sample_not_called')}
        </dd>
      </div>
      <div data-diag="seconds">
        <dt>{t('sample_diag_seconds')}</dt>
        <dd>{seconds}</dd>
      </div>
      <div data-diag="outcome">
        <dt>{t('sample_diag_outcome')}</dt>
        <dd dir="auto">{diag.outcome || '—'}</dd>
      </div>
      <div data-diag="page">
        <dt>{t('sample_diag_page')}</dt>
        <dd dir="auto">{pageLine}</dd>
      </div>
    </dl>
  );
}

/**
 * What a generation's note says: that there is no key (the text is the model itself), that it
 * was written without the website and why, or the error that made it fall back to the model.
 */
export function NoteLine({ note }: { note: string | null }) {
  const { t } = useApp();
  if (note === null || note === '') return null;
  if (note === NO_KEY_NOTE) return <p class="warnings">{t('sample_no_key')}</p>;
  if (note.startsWith(PAGE_NOTE_PREFIX)) {
    return (
      <p class="hint" dir="auto">
        {t('sample_without_page', { reason: note.slice(PAGE_NOTE_PREFIX.length).trim() })}
      </p>
    );
  }
  return (
    <p class="warnings" dir="auto">
      {t('sample_fallback', { error: note })}
    </p>
  );
}

function SampleResult({ list, reply }: { list: ListRow; reply: SampleReply }) {
  const { t } = useApp();
  const diag = reply.diag ?? {};
  const note = reply.note ?? null;
  const id = (key: string) => `list-${list.id}-${key}`;

  return (
    <div class="sample-result" id={id('sample-result')}>
      <NoteLine note={note} />
      <div class="mail">
        <p class="mail-subject">
          <span class="muted">{t('preview_subject')}</span>{' '}
          <strong dir="auto">{reply.subject ?? ''}</strong>
        </p>
        <pre id={id('sample-body')} dir="auto">
          {reply.body ?? ''}
        </pre>
      </div>
      <DiagList id={id('sample-diag')} diag={diag} />
    </div>
  );
}

export function SamplePanel({ list, unsaved }: { list: ListRow; unsaved: boolean }) {
  const { t } = useApp();
  const [query, setQuery] = useState('');
  const [contacts, setContacts] = useState<ContactRow[] | null>(null);
  const [total, setTotal] = useState(0);
  const [picked, setPicked] = useState<number | null>(null);
  const [loadFailure, setLoadFailure] = useState<string | null>(null);
  const [outcome, setOutcome] = useState<Outcome>(IDLE);
  const [reply, setReply] = useState<SampleReply | null>(null);
  const latest = useRef(0);
  const id = (key: string) => `list-${list.id}-${key}`;

  useEffect(() => {
    const ask = ++latest.current;
    const timer = window.setTimeout(async () => {
      const result = await apiGet<ContactsReply>(
        `/api/lists/${list.id}/contacts?q=${encodeURIComponent(query)}`,
      );
      if (ask !== latest.current) return;
      if (!result.ok || !result.data) {
        setLoadFailure(failureText(result, t));
        return;
      }
      const raw = result.data.contacts;
      const rows = Array.isArray(raw)
        ? raw.filter((r): r is ContactRow => typeof (r as ContactRow)?.id === 'number')
        : [];
      setLoadFailure(null);
      setContacts(rows);
      setTotal(typeof result.data.total === 'number' ? result.data.total : rows.length);
      // The choice stays while it is still among the matches; otherwise the first match.
      setPicked((prev) =>
        prev !== null && rows.some((r) => r.id === prev) ? prev : (rows[0]?.id ?? null),
      );
    }, PREVIEW_DELAY_MS);
    return () => window.clearTimeout(timer);
  }, [query, list.id]);

  const run = async () => {
    if (picked === null) return;
    setOutcome({ kind: 'busy' });
    setReply(null);
    const result = await apiPost<SampleReply>(`/api/lists/${list.id}/sample`, {
      contact_id: picked,
    });
    if (!result.ok || !result.data) {
      setOutcome({ kind: 'failed', text: failureText(result, t) });
      return;
    }
    setReply(result.data);
    setOutcome(IDLE);
  };

  return (
    <section class="sample" aria-labelledby={id('sample-title')}>
      <h4 id={id('sample-title')}>{t('sample_title')}</h4>
      <p class="hint">{t('sample_hint')}</p>
      <div class="grid">
        <div class="field">
          <label for={id('sample-search')}>{t('sample_search')}</label>
          <input
            id={id('sample-search')}
            type="search"
            autocomplete="off"
            spellcheck={false}
            value={query}
            onInput={(e) => setQuery(e.currentTarget.value)}
          />
        </div>
        <div class="field">
          <label for={id('sample-contact')}>{t('sample_contact')}</label>
          <select
            id={id('sample-contact')}
            value={picked === null ? '' : String(picked)}
            disabled={!contacts || contacts.length === 0}
            aria-describedby={id('sample-contact-hint')}
            onChange={(e) => setPicked(Number(e.currentTarget.value))}
          >
            {contacts?.map((c) => (
              <option value={String(c.id)}>{contactLabel(c) || `#${c.id}`}</option>
            ))}
          </select>
          <small id={id('sample-contact-hint')} class="hint">
            {loadFailure ??
              (contacts === null
                ? ''
                : contacts.length === 0
                  ? t('sample_no_contacts')
                  : total > contacts.length
                    ? t('sample_more_contacts', { shown: contacts.length, total })
                    : '')}
          </small>
        </div>
      </div>
      {unsaved && <p class="warnings">{t('sample_unsaved')}</p>}
      <div class="actions">
        <button
          type="button"
          id={id('sample-run')}
          disabled={picked === null || outcome.kind === 'busy'}
          onClick={run}
        >
          {outcome.kind === 'busy' ? t('sample_running') : t('sample_run')}
        </button>
        <OutcomeLine outcome={outcome} />
      </div>
      {reply && <SampleResult list={list} reply={reply} />}
    </section>
  );
}
