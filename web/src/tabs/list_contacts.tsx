// What is in a list: its contacts as a table, filtered by status and verdict, searched by address
// or company, a page at a time. Pages are asked for by the id at their edge, so the last page of
// a list of a million costs what the first does. One contact can be deleted or marked
// unsubscribed (in every list that holds the address).
import { useEffect, useRef, useState } from 'preact/hooks';
import { apiDelete, apiGet, apiPost } from '../api';
import { failureText, useApp } from '../context';
import type { TextKey } from '../i18n';
import type { ListRow } from '../snapshot';
import { ConfirmButton, useDateTime } from '../widgets';
import { VERDICT_STATES, VERDICT_TEXT, type ReasonsLoad } from './list_verify';

export interface ContactRow {
  id: number;
  company: string;
  contact_name: string;
  email: string;
  city: string;
  addr_type: string;
  status: string;
  verify_state: string;
  verify_reason: string;
  replied: string;
  bounced: string;
}

interface PageReply {
  contacts?: ContactRow[];
  more_before?: boolean;
  more_after?: boolean;
}

/** Rows on one page of the table. */
const PAGE_ROWS = 100;
/** How long typing must pause before the search is asked for. */
const SEARCH_DELAY_MS = 250;

const STATUS_TEXT: Record<string, TextKey> = {
  pending: 'stat_pending',
  sending: 'contacts_status_sending',
  sent: 'stat_sent',
  unsub: 'stat_unsub',
  error: 'stat_err',
};
const STATUSES = ['pending', 'sent', 'unsub', 'error', 'sending'] as const;

/** Where the page to show is anchored: the first, after an id, before an id, or the last. */
type Anchor = { kind: 'first' } | { kind: 'after'; id: number } | { kind: 'before'; id: number } | { kind: 'last' };

export function pageQuery(
  filters: { status: string; verdict: string; q: string },
  anchor: Anchor,
  limit = PAGE_ROWS,
): string {
  const params = new URLSearchParams();
  if (filters.status) params.set('status', filters.status);
  if (filters.verdict) params.set('verdict', filters.verdict);
  if (filters.q.trim()) params.set('q', filters.q.trim());
  if (anchor.kind === 'after') params.set('after', String(anchor.id));
  if (anchor.kind === 'before') params.set('before', String(anchor.id));
  if (anchor.kind === 'last') params.set('last', '1');
  params.set('limit', String(limit));
  return params.toString();
}

export function ContactsTable({ list, reasons }: { list: ListRow; reasons: ReasonsLoad }) {
  const { t } = useApp();
  const when = useDateTime();
  const [status, setStatus] = useState('');
  const [verdict, setVerdict] = useState('');
  const [search, setSearch] = useState('');
  const [q, setQ] = useState('');
  const [anchor, setAnchor] = useState<Anchor>({ kind: 'first' });
  const [page, setPage] = useState<PageReply | null>(null);
  const [failure, setFailure] = useState<string | null>(null);
  const [notice, setNotice] = useState<string | null>(null);
  const [reload, setReload] = useState(0);
  // Only the answer to the latest request is shown, whatever order the answers come in.
  const latest = useRef(0);
  const id = (key: string) => `list-${list.id}-contacts-${key}`;

  useEffect(() => {
    // Only a changed search starts again from the first page (not the table's first drawing,
    // which would throw away a page the user has already moved to).
    if (search === q) return;
    const timer = window.setTimeout(() => {
      setQ(search);
      setAnchor({ kind: 'first' });
    }, SEARCH_DELAY_MS);
    return () => window.clearTimeout(timer);
  }, [search]);

  useEffect(() => {
    const ask = ++latest.current;
    void apiGet<PageReply>(
      `/api/lists/${list.id}/contacts/page?${pageQuery({ status, verdict, q }, anchor)}`,
    ).then((result) => {
      if (ask !== latest.current) return;
      if (result.ok && result.data) {
        setPage(result.data);
        setFailure(null);
      } else {
        setFailure(failureText(result, t));
      }
    });
  }, [list.id, status, verdict, q, anchor, reload]);

  const rows = page?.contacts ?? [];
  const reasonText = (key: string) =>
    reasons.kind === 'ok' && key in reasons.reasons ? reasons.reasons[key] : key;
  const verdictText = (state: string) =>
    state === ''
      ? t('stat_v_none')
      : (VERDICT_STATES as readonly string[]).includes(state)
        ? t(VERDICT_TEXT[state as keyof typeof VERDICT_TEXT])
        : state;
  const act = async (row: ContactRow, action: 'delete' | 'unsub') => {
    const result =
      action === 'delete'
        ? await apiDelete(`/api/contacts/${row.id}`)
        : await apiPost<{ changed?: number }>(`/api/contacts/${row.id}/unsub`);
    if (!result.ok) {
      setNotice(failureText(result, t));
      return;
    }
    setNotice(
      action === 'delete'
        ? t('contacts_deleted', { email: row.email })
        : t('contacts_unsub_done', { email: row.email }),
    );
    setReload((n) => n + 1);
  };
  const choose = (set: (v: string) => void) => (e: Event) => {
    set((e.currentTarget as HTMLSelectElement).value);
    setAnchor({ kind: 'first' });
  };

  return (
    <section class="contacts" aria-labelledby={id('title')}>
      <h3 id={id('title')}>{t('contacts_title')}</h3>
      <div class="contacts-filters">
        <label>
          {t('contacts_filter_status')}{' '}
          <select id={id('status')} value={status} onChange={choose(setStatus)}>
            <option value="">{t('contacts_all')}</option>
            {STATUSES.map((s) => (
              <option value={s}>{t(STATUS_TEXT[s])}</option>
            ))}
          </select>
        </label>
        <label>
          {t('contacts_filter_verdict')}{' '}
          <select id={id('verdict')} value={verdict} onChange={choose(setVerdict)}>
            <option value="">{t('contacts_all')}</option>
            {VERDICT_STATES.map((v) => (
              <option value={v}>{t(VERDICT_TEXT[v])}</option>
            ))}
            <option value="none">{t('stat_v_none')}</option>
          </select>
        </label>
        <label>
          {t('contacts_search')}{' '}
          <input
            id={id('search')}
            type="search"
            value={search}
            onInput={(e) => setSearch(e.currentTarget.value)}
          />
        </label>
      </div>
      {failure && (
        <p class="error" role="alert" dir="auto">
          {failure}
        </p>
      )}
      {notice && (
        <p class="hint" role="status" id={id('notice')} dir="auto">
          {notice}
        </p>
      )}
      {page && rows.length === 0 ? (
        <p class="muted" id={id('empty')}>
          {t('contacts_empty')}
        </p>
      ) : (
        <div class="table-scroll">
          <table id={id('table')}>
            <thead>
              <tr>
                <th scope="col">{t('contacts_col_company')}</th>
                <th scope="col">{t('contacts_col_name')}</th>
                <th scope="col">{t('contacts_col_email')}</th>
                <th scope="col">{t('contacts_col_type')}</th>
                <th scope="col">{t('contacts_col_status')}</th>
                <th scope="col">{t('contacts_col_verdict')}</th>
                <th scope="col">{t('contacts_col_replied')}</th>
                <th scope="col">{t('contacts_col_bounced')}</th>
                <th scope="col">
                  <span class="visually-hidden">{t('contacts_col_actions')}</span>
                </th>
              </tr>
            </thead>
            <tbody>
              {rows.map((row) => (
                <tr data-contact-id={row.id} data-status={row.status} data-verdict={row.verify_state}>
                  <td dir="auto">{row.company}</td>
                  <td dir="auto">{row.contact_name}</td>
                  <td dir="ltr">{row.email}</td>
                  <td>{row.addr_type === 'named' ? t('stat_named') : t('stat_role')}</td>
                  <td>{STATUS_TEXT[row.status] ? t(STATUS_TEXT[row.status]) : row.status}</td>
                  <td>
                    {verdictText(row.verify_state)}
                    {row.verify_reason && (
                      <span class="muted" dir="auto">
                        {' '}
                        ({reasonText(row.verify_reason)})
                      </span>
                    )}
                  </td>
                  <td>{row.replied ? when(row.replied) : ''}</td>
                  <td>{row.bounced ? when(row.bounced) : ''}</td>
                  <td class="row-actions">
                    {row.status !== 'unsub' && row.status !== 'sending' && (
                      <ConfirmButton
                        id={id(`unsub-${row.id}`)}
                        label={t('contacts_unsub')}
                        question={t('contacts_unsub_question', { email: row.email })}
                        confirmLabel={t('contacts_unsub')}
                        onConfirm={() => act(row, 'unsub')}
                      />
                    )}
                    {row.status !== 'sending' && (
                      <ConfirmButton
                        id={id(`delete-${row.id}`)}
                        danger
                        label={t('contacts_delete')}
                        question={t('contacts_delete_question', { email: row.email })}
                        confirmLabel={t('contacts_delete')}
                        onConfirm={() => act(row, 'delete')}
                      />
                    )}
                  </td>
                </tr>
              ))}
            </tbody>
          </table>
        </div>
      )}
      <nav class="pager" aria-label={t('contacts_pages')}>
        <button
          type="button"
          id={id('first')}
          disabled={!page?.more_before}
          onClick={() => setAnchor({ kind: 'first' })}
        >
          {t('contacts_first')}
        </button>
        <button
          type="button"
          id={id('prev')}
          disabled={!page?.more_before || rows.length === 0}
          onClick={() => setAnchor({ kind: 'before', id: rows[0].id })}
        >
          {t('contacts_prev')}
        </button>
        <button
          type="button"
          id={id('next')}
          disabled={!page?.more_after || rows.length === 0}
          onClick={() => setAnchor({ kind: 'after', id: rows[rows.length - 1].id })}
        >
          {t('contacts_next')}
        </button>
        <button
          type="button"
          id={id('last')}
          disabled={!page?.more_after}
          onClick={() => setAnchor({ kind: 'last' })}
        >
          {t('contacts_last')}
        </button>
      </nav>
    </section>
  );
}
