// The history of sent mail: searching it, reading one message, the compliance report, erasing
// everything about one address on request, and clearing old message texts while keeping the
// record that they were sent.
import { useEffect, useRef, useState } from 'preact/hooks';
import { apiGet, apiPost } from '../api';
import { failureText, useApp } from '../context';
import type { TextKey, Translate } from '../i18n';
import { newestSentId } from '../snapshot';
import { amount, ConfirmButton, IDLE, OutcomeLine, useDateTime, useNumber, type Outcome } from '../widgets';

interface SentRow {
  id: number;
  company?: string | null;
  email?: string | null;
  subject?: string | null;
  market?: string | null;
  basis?: string | null;
  ts?: string | null;
  replied?: string | null;
  bounced?: string | null;
  /** Whether the server accepted it: absent from a program that did not record it. */
  delivery?: string | null;
}

/**
 * What is known of a message's delivery: accepted by the server, handed over without a
 * confirmation (it may have arrived), or the recipient refused by the server.
 */
const DELIVERY_TEXT: Record<string, TextKey> = {
  delivered: 'sent_delivery_delivered',
  unconfirmed: 'sent_delivery_unconfirmed',
  refused: 'sent_delivery_refused',
};

export const deliveryText = (t: Translate, delivery: string | null | undefined): string =>
  typeof delivery === 'string' && delivery !== ''
    ? DELIVERY_TEXT[delivery]
      ? t(DELIVERY_TEXT[delivery])
      : delivery
    : '';

interface SentReply {
  sent?: SentRow[];
  total?: number;
  all?: number;
  q?: string;
  /** The cursor of the next older page, or null when this page reaches the oldest row. */
  next?: number | null;
}

/** Rows asked for at a time: the program answers a page, never the whole history. */
const PAGE_ROWS = 100;

function pagePath(q: string, before: number | null): string {
  const params = new URLSearchParams({ limit: String(PAGE_ROWS) });
  if (q) params.set('q', q);
  if (before !== null) params.set('before', String(before));
  return `/api/sent?${params.toString()}`;
}

function rowsOf(data: SentReply): SentRow[] {
  return Array.isArray(data.sent) ? data.sent : [];
}

function cursorOf(data: SentReply): number | null {
  return typeof data.next === 'number' ? data.next : null;
}

type Body =
  | { kind: 'loading' }
  | { kind: 'ok'; text: string; messageId: string }
  | { kind: 'failed'; text: string };

function MessageRow({ row, columns }: { row: SentRow; columns: number }) {
  const { t } = useApp();
  const when = useDateTime();
  const [body, setBody] = useState<Body | null>(null);
  const open = async () => {
    if (body) {
      setBody(null);
      return;
    }
    setBody({ kind: 'loading' });
    const result = await apiGet<{ body?: string; message_id?: unknown }>(`/api/sent/${row.id}`);
    if (result.ok && result.data) {
      const messageId = result.data.message_id;
      setBody({
        kind: 'ok',
        text: result.data.body ?? '',
        messageId: typeof messageId === 'string' ? messageId : '',
      });
    }
    else setBody({ kind: 'failed', text: failureText(result, t) });
  };
  const marks = [row.replied ? t('sent_replied') : '', row.bounced ? t('sent_bounced') : '']
    .filter(Boolean)
    .join(', ');
  return (
    <>
      <tr data-sent-id={row.id}>
        <td>
          <time dateTime={row.ts ?? undefined}>{when(row.ts)}</time>
        </td>
        <td>{row.company ?? ''}</td>
        <td class="email">{row.email ?? ''}</td>
        <td>{row.subject ?? ''}</td>
        <td>{row.market ?? ''}</td>
        <td class="basis">{row.basis ?? ''}</td>
        <td class="delivery" data-delivery={row.delivery ?? undefined}>
          {deliveryText(t, row.delivery)}
        </td>
        <td>{marks}</td>
        <td>
          <button
            type="button"
            id={`sent-${row.id}-open`}
            aria-expanded={body !== null}
            aria-controls={`sent-${row.id}-body`}
            onClick={open}
          >
            {body ? t('sent_close') : t('sent_open')}
          </button>
        </td>
      </tr>
      {body && (
        <tr class="message-body">
          <td colSpan={columns} id={`sent-${row.id}-body`}>
            {body.kind === 'loading' && <p class="muted">{t('loading')}</p>}
            {body.kind === 'failed' && (
              <p class="error" role="alert">
                {body.text}
              </p>
            )}
            {body.kind === 'ok' && body.messageId && (
              <p class="hint message-id">
                {t('sent_message_id')} <code dir="ltr">{body.messageId}</code>
              </p>
            )}
            {body.kind === 'ok' &&
              (body.text ? <pre>{body.text}</pre> : <p class="muted">{t('sent_body_cleared')}</p>)}
          </td>
        </tr>
      )}
    </>
  );
}

type Listing =
  | { kind: 'loading' }
  | { kind: 'ok'; rows: SentRow[]; next: number | null; all?: number }
  | { kind: 'failed'; text: string };

/**
 * The newest page put on top of the rows already shown. When the page reaches down into them
 * the older rows stay, with their cursor; otherwise more was sent than a page holds and the
 * page alone is shown, continuing from its own cursor.
 */
function withNewestPage(
  listing: Listing & { kind: 'ok' },
  page: SentRow[],
  pageNext: number | null,
  all?: number,
): Listing {
  const oldest = page.length > 0 ? page[page.length - 1].id : null;
  if (pageNext === null || oldest === null) return { kind: 'ok', rows: page, next: pageNext, all };
  const reaches = listing.rows.some((r) => r.id <= oldest);
  if (!reaches) return { kind: 'ok', rows: page, next: pageNext, all };
  const older = listing.rows.filter((r) => r.id < oldest);
  return { kind: 'ok', rows: [...page, ...older], next: listing.next, all };
}

function SentList({ version }: { version: number }) {
  const { t, snapshot } = useApp();
  // A message sent while the history is open shows up without a new search.
  const newest = newestSentId(snapshot);
  const num = useNumber();
  const [query, setQuery] = useState('');
  const [asked, setAsked] = useState('');
  const [listing, setListing] = useState<Listing>({ kind: 'loading' });
  const [loadingMore, setLoadingMore] = useState(false);
  // The newest sent id when the newest page was last asked for.
  const seen = useRef<number | null>(null);

  // A new search or a changed history starts again from the newest page.
  useEffect(() => {
    let current = true;
    seen.current = newest;
    setListing({ kind: 'loading' });
    void apiGet<SentReply>(pagePath(asked, null)).then((result) => {
      if (!current) return;
      if (result.ok && result.data) {
        const data = result.data;
        setListing({ kind: 'ok', rows: rowsOf(data), next: cursorOf(data), all: data.all });
      } else setListing({ kind: 'failed', text: failureText(result, t) });
    });
    return () => {
      current = false;
    };
    // `version` changes when an erasure or a purge has changed the history.
  }, [asked, version]);

  // A message sent since: only the newest page is asked for again.
  const ready = listing.kind === 'ok';
  useEffect(() => {
    if (!ready || newest === null || (seen.current !== null && newest <= seen.current)) return;
    seen.current = newest;
    let current = true;
    void apiGet<SentReply>(pagePath(asked, null)).then((result) => {
      if (!current || !result.ok || !result.data) return;
      const data = result.data;
      setListing((now) =>
        now.kind === 'ok' ? withNewestPage(now, rowsOf(data), cursorOf(data), data.all) : now,
      );
    });
    return () => {
      current = false;
    };
  }, [newest, ready]);

  const more = async () => {
    if (listing.kind !== 'ok' || listing.next === null) return;
    const before = listing.next;
    setLoadingMore(true);
    const result = await apiGet<SentReply>(pagePath(asked, before));
    setLoadingMore(false);
    if (!result.ok || !result.data) {
      setListing({ kind: 'failed', text: failureText(result, t) });
      return;
    }
    const data = result.data;
    setListing((now) =>
      now.kind === 'ok' && now.next === before
        ? {
            kind: 'ok',
            rows: [...now.rows, ...rowsOf(data).filter((r) => r.id < before)],
            next: cursorOf(data),
            all: data.all,
          }
        : now,
    );
  };

  const search = (event: Event) => {
    event.preventDefault();
    setAsked(query.trim());
  };

  const rows = listing.kind === 'ok' ? listing.rows : [];
  const cut = listing.kind === 'ok' && listing.next !== null;
  const headers = [
    t('sent_col_when'),
    t('sent_col_company'),
    t('sent_col_email'),
    t('sent_col_subject'),
    t('sent_col_market'),
    t('sent_col_basis'),
    t('sent_col_delivery'),
    t('sent_col_marks'),
    '',
  ];

  let summary = '';
  if (listing.kind === 'ok') {
    const all = num(listing.all);
    if (!asked) {
      summary = t('sent_summary_all', { all: amount(listing.all) });
      if (cut) summary += ` ${t('sent_summary_cut', { shown: rows.length })}`;
    } else if (cut) {
      summary = t('sent_summary_found_cut', { shown: rows.length, all, q: asked });
    } else {
      summary = t('sent_summary_found', { found: num(rows.length), all: amount(listing.all), q: asked });
    }
  }

  return (
    <section class="sent-list" aria-labelledby="sent-title">
      <h2 id="sent-title">{t('sent_title')}</h2>
      <form class="search" role="search" onSubmit={search}>
        <label for="sent-q" class="visually-hidden">
          {t('sent_search_label')}
        </label>
        <input
          id="sent-q"
          type="search"
          value={query}
          placeholder={t('sent_search_placeholder')}
          onInput={(e) => setQuery(e.currentTarget.value)}
        />
        <button type="submit">{t('sent_search')}</button>
      </form>
      {listing.kind === 'loading' && <p class="muted">{t('loading')}</p>}
      {listing.kind === 'failed' && (
        <p class="error" role="alert">
          {listing.text}
        </p>
      )}
      {listing.kind === 'ok' && (
        <>
          <p id="sent-summary" aria-live="polite">
            {summary}
          </p>
          {rows.length > 0 && (
            <div class="table-scroll">
              <table class="sent">
                <thead>
                  <tr>
                    {headers.map((h) => (
                      <th scope="col">{h}</th>
                    ))}
                  </tr>
                </thead>
                <tbody>
                  {rows.map((row) => (
                    <MessageRow key={row.id} row={row} columns={headers.length} />
                  ))}
                </tbody>
              </table>
            </div>
          )}
          {cut && (
            <div class="actions">
              <button type="button" id="sent-more" disabled={loadingMore} onClick={more}>
                {t('sent_more')}
              </button>
            </div>
          )}
        </>
      )}
    </section>
  );
}

function ReportForm() {
  const { t } = useApp();
  const [from, setFrom] = useState('');
  const [to, setTo] = useState('');
  const params = new URLSearchParams();
  if (from) params.set('from', from);
  if (to) params.set('to', to);
  const query = params.toString();
  return (
    <fieldset class="report">
      <legend>{t('report_title')}</legend>
      <p class="hint">{t('report_intro')}</p>
      <div class="actions">
        <label class="inline-field">
          {t('report_from')}
          <input
            id="report-from"
            type="date"
            value={from}
            onInput={(e) => setFrom(e.currentTarget.value)}
          />
        </label>
        <label class="inline-field">
          {t('report_to')}
          <input
            id="report-to"
            type="date"
            value={to}
            onInput={(e) => setTo(e.currentTarget.value)}
          />
        </label>
        <a
          class="button"
          id="report-download"
          href={query ? `/api/report?${query}` : '/api/report'}
          download
        >
          {t('report_download')}
        </a>
      </div>
    </fieldset>
  );
}

interface ForgetReply {
  contacts?: number;
  sent_removed?: number;
}

function ForgetForm({ onChanged }: { onChanged: () => void }) {
  const { t, refresh } = useApp();
  const [email, setEmail] = useState('');
  const [outcome, setOutcome] = useState<Outcome>(IDLE);
  const forget = async () => {
    const address = email.trim();
    setOutcome({ kind: 'busy' });
    const result = await apiPost<ForgetReply>('/api/contacts/forget', { email: address });
    if (!result.ok || !result.data) {
      setOutcome({ kind: 'failed', text: failureText(result, t) });
      return;
    }
    // An address on no list has nothing left to carry its unsubscribed mark: the user is told
    // that it is not blocked, rather than promised that it is.
    const onLists = (result.data.contacts ?? 0) > 0;
    setOutcome({
      kind: 'done',
      text: t(onLists ? 'forget_result' : 'forget_result_nolist', {
        email: address,
        contacts: amount(result.data.contacts),
        sent: amount(result.data.sent_removed),
      }),
    });
    setEmail('');
    onChanged();
    await refresh();
  };
  return (
    <fieldset class="forget">
      <legend>{t('forget_title')}</legend>
      <p class="hint">{t('forget_intro')}</p>
      <form class="actions" onSubmit={(e) => e.preventDefault()} noValidate autocomplete="off">
        <label for="forget-email" class="visually-hidden">
          {t('forget_email')}
        </label>
        <input
          id="forget-email"
          type="email"
          value={email}
          placeholder={t('forget_email')}
          spellcheck={false}
          onInput={(e) => setEmail(e.currentTarget.value)}
        />
        <ConfirmButton
          id="forget"
          danger
          label={t('forget_button')}
          question={t('forget_question', { email: email.trim() })}
          confirmLabel={t('forget_confirm')}
          disabled={email.trim() === '' || outcome.kind === 'busy'}
          onConfirm={forget}
        />
      </form>
      <OutcomeLine id="forget-result" outcome={outcome} />
    </fieldset>
  );
}

function PurgeForm({ onChanged }: { onChanged: () => void }) {
  const { t } = useApp();
  const [days, setDays] = useState('90');
  const [outcome, setOutcome] = useState<Outcome>(IDLE);
  const typed = days.trim();
  // Only a whole number of days from one on is sent, so the question asked is what is done.
  const count = /^\d+$/.test(typed) && Number(typed) >= 1 ? Number(typed) : null;
  const purge = async () => {
    if (count === null) return;
    setOutcome({ kind: 'busy' });
    const result = await apiPost<{ cleared?: number }>('/api/sent/purge', { days: count });
    if (!result.ok || !result.data) {
      setOutcome({ kind: 'failed', text: failureText(result, t) });
      return;
    }
    setOutcome({ kind: 'done', text: t('purge_result', { count: amount(result.data.cleared) }) });
    onChanged();
  };
  return (
    <fieldset class="purge">
      <legend>{t('purge_title')}</legend>
      <p class="hint">{t('purge_intro')}</p>
      <form class="actions" onSubmit={(e) => e.preventDefault()} noValidate autocomplete="off">
        <label class="inline-field" for="purge-days">
          {t('purge_days')}
        </label>
        <input
          id="purge-days"
          type="number"
          inputMode="numeric"
          min={1}
          value={days}
          onInput={(e) => setDays(e.currentTarget.value)}
        />
        <ConfirmButton
          id="purge"
          danger
          label={t('purge_button')}
          question={t('purge_question', { days: amount(count) })}
          confirmLabel={t('purge_confirm')}
          disabled={count === null || outcome.kind === 'busy'}
          onConfirm={purge}
        />
      </form>
      {count === null && (
        <p class="error" role="alert">
          {t('purge_days_invalid')}
        </p>
      )}
      <OutcomeLine id="purge-result" outcome={outcome} />
    </fieldset>
  );
}

export function HistoryTab() {
  const { t } = useApp();
  const [version, setVersion] = useState(0);
  const changed = () => setVersion((v) => v + 1);
  return (
    <section class="history">
      <h1>{t('history_title')}</h1>
      <SentList version={version} />
      <ReportForm />
      <ForgetForm onChanged={changed} />
      <PurgeForm onChanged={changed} />
    </section>
  );
}
