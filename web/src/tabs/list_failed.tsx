// The failed contacts of a list: why they failed, by class with one of the mail server's own
// reply lines and a count each, and putting them back to be sent, all of them or one class. A
// recipient refused for good (a hard bounce) is never offered again; a contact whose own data
// broke the message (a line break in a field) is named, so that its data can be corrected.
import { useEffect, useState } from 'preact/hooks';
import { apiGet, apiPost } from '../api';
import { failureText, useApp } from '../context';
import { hasText, type Translate } from '../i18n';
import type { ListRow } from '../snapshot';
import { amount, ConfirmButton, IDLE, OutcomeLine, useNumber, type Outcome } from '../widgets';

export interface FailedReason {
  fail_kod: string;
  /** One of the texts recorded for the class: the server's own reply line, or ours. */
  reason: string;
  count: number;
}

export interface FailedContact {
  id: number;
  email: string;
  company: string;
  fail_reason: string;
  fail_kod: string;
  tries: number;
}

interface FailedReply {
  /** The failed contacts that may be tried again. */
  total?: number;
  reasons?: unknown;
  contacts?: unknown;
  /** Failed and refused for good: counted apart, never offered again. */
  bounced?: number;
}

/** The class that is never sent again: the recipient's server refused the address for good. */
const HARD = 'smtp_hard';
/** The class whose contact must be corrected before it can go. */
const LINE_BREAK = 'smtp_line_break';
/** Handed over without a confirmation: it may have arrived already. */
const UNCONFIRMED = 'unconfirmed';

const text = (v: unknown): string => (typeof v === 'string' ? v : '');
const whole = (v: unknown): number => (typeof v === 'number' && Number.isFinite(v) ? v : 0);

/**
 * The classes of failure with their counts; the hard refusals, which the program counts apart
 * and never offers again, as a class of their own at the end.
 */
export function reasonsOf(reply: FailedReply | null): FailedReason[] {
  const raw = Array.isArray(reply?.reasons) ? reply.reasons : [];
  const reasons = raw
    .filter((r): r is Record<string, unknown> => r !== null && typeof r === 'object')
    .map((r) => ({ fail_kod: text(r.fail_kod), reason: text(r.reason), count: whole(r.count) }));
  const bounced = whole(reply?.bounced);
  if (bounced > 0 && !reasons.some((r) => r.fail_kod === HARD))
    reasons.push({ fail_kod: HARD, reason: '', count: bounced });
  return reasons;
}

function contactsOf(reply: FailedReply | null): FailedContact[] {
  const raw = Array.isArray(reply?.contacts) ? reply.contacts : [];
  return raw
    .filter((c): c is Record<string, unknown> => c !== null && typeof c === 'object')
    .filter((c) => typeof c.id === 'number')
    .map((c) => ({
      id: c.id as number,
      email: text(c.email),
      company: text(c.company),
      fail_reason: text(c.fail_reason),
      fail_kod: text(c.fail_kod),
      tries: whole(c.tries),
    }));
}

/** The name of a failure class in the page's language; a class recorded before classes existed. */
export function failClassName(t: Translate, kod: string): string {
  if (kod === '') return t('failed_class_unknown');
  const key = `srv_${kod}`;
  return hasText(key) ? t(key) : kod;
}

/** How many of the failed contacts may be tried again: every class but the hard refusals. */
export const retryable = (reasons: FailedReason[]): number =>
  reasons.filter((r) => r.fail_kod !== HARD).reduce((sum, r) => sum + r.count, 0);

type Load =
  | { kind: 'loading' }
  | { kind: 'ok'; total: number; reasons: FailedReason[]; contacts: FailedContact[] }
  | { kind: 'failed'; text: string };

export function FailedPanel({ list }: { list: ListRow }) {
  const { t, refresh } = useApp();
  const num = useNumber();
  const [load, setLoad] = useState<Load>({ kind: 'loading' });
  const [outcome, setOutcome] = useState<Outcome>(IDLE);
  const [reload, setReload] = useState(0);
  const id = (key: string) => `list-${list.id}-failed-${key}`;
  // Asked again whenever the list's count of failures changes (a send failed, a retry went).
  const failedNow = list.stats?.err;

  useEffect(() => {
    let current = true;
    void apiGet<FailedReply>(`/api/lists/${list.id}/failed`).then((result) => {
      if (!current) return;
      if (result.ok && result.data) {
        setLoad({
          kind: 'ok',
          total: whole(result.data.total),
          reasons: reasonsOf(result.data),
          contacts: contactsOf(result.data),
        });
      } else {
        setLoad({ kind: 'failed', text: failureText(result, t) });
      }
    });
    return () => {
      current = false;
    };
  }, [list.id, failedNow, reload]);

  const retry = async (kod: string | null) => {
    setOutcome({ kind: 'busy' });
    const result = await apiPost<{ count?: number }>(
      `/api/lists/${list.id}/retry-failed`,
      kod === null ? {} : { fail_kod: kod },
    );
    if (!result.ok) {
      setOutcome({ kind: 'failed', text: failureText(result, t) });
      return;
    }
    setOutcome({ kind: 'done', text: t('failed_retry_done', { count: num(amount(result.data?.count)) }) });
    setReload((n) => n + 1);
    await refresh();
  };

  if (load.kind === 'loading') return <p class="muted">{t('loading')}</p>;
  if (load.kind === 'failed') {
    return (
      <p class="error" role="alert" dir="auto" id={id('error')}>
        {load.text}
      </p>
    );
  }
  const { reasons, contacts } = load;
  const canRetry = retryable(reasons);
  const anyUnconfirmed = reasons.some((r) => r.fail_kod === UNCONFIRMED && r.count > 0);
  const busy = outcome.kind === 'busy';

  return (
    <section class="failed" aria-labelledby={id('title')}>
      <h3 id={id('title')}>{t('failed_title')}</h3>
      {reasons.length === 0 ? (
        <p class="muted" id={id('none')}>
          {t('failed_none')}
        </p>
      ) : (
        <>
          <div class="table-scroll">
            <table id={id('reasons')}>
              <thead>
                <tr>
                  <th scope="col">{t('failed_col_class')}</th>
                  <th scope="col">{t('failed_col_reply')}</th>
                  <th scope="col">{t('failed_col_count')}</th>
                  <th scope="col">
                    <span class="visually-hidden">{t('contacts_col_actions')}</span>
                  </th>
                </tr>
              </thead>
              <tbody>
                {reasons.map((r) => {
                  const name = failClassName(t, r.fail_kod);
                  return (
                    <tr data-fail-kod={r.fail_kod}>
                      <td>
                        {name}
                        {r.fail_kod === LINE_BREAK && (
                          <small class="hint failed-note"> {t('failed_line_break_hint')}</small>
                        )}
                      </td>
                      <td class="server-reply" dir="auto">
                        {r.reason}
                      </td>
                      <td>{num(r.count)}</td>
                      <td class="row-actions">
                        {r.fail_kod === HARD ? (
                          <span class="muted">{t('failed_hard_not_offered')}</span>
                        ) : (
                          <ConfirmButton
                            id={id(`retry-${r.fail_kod || 'unknown'}`)}
                            label={t('failed_retry')}
                            question={
                              <>
                                {t('failed_retry_question', { count: num(r.count), reason: name })}
                                {r.fail_kod === UNCONFIRMED && <> {t('failed_unconfirmed_warning')}</>}
                              </>
                            }
                            confirmLabel={t('failed_retry')}
                            disabled={busy}
                            onConfirm={() => retry(r.fail_kod)}
                          />
                        )}
                      </td>
                    </tr>
                  );
                })}
              </tbody>
            </table>
          </div>
          <div class="actions">
            <ConfirmButton
              id={id('retry-all')}
              label={t('failed_retry_all')}
              question={
                <>
                  {t('failed_retry_all_question', { count: num(canRetry) })}
                  {anyUnconfirmed && <> {t('failed_unconfirmed_warning')}</>}
                </>
              }
              confirmLabel={t('failed_retry')}
              disabled={busy || canRetry === 0}
              onConfirm={() => retry(null)}
            />
            {reasons.some((r) => r.fail_kod === HARD) && (
              <span class="hint">{t('failed_hard_hint')}</span>
            )}
          </div>
          {contacts.length > 0 && (
            <details class="failed-contacts" id={id('contacts')}>
              <summary>
                {t('failed_contacts_title', {
                  shown: num(contacts.length),
                  total: num(Math.max(load.total, contacts.length)),
                })}
              </summary>
              <div class="table-scroll">
                <table>
                  <thead>
                    <tr>
                      <th scope="col">{t('contacts_col_email')}</th>
                      <th scope="col">{t('contacts_col_company')}</th>
                      <th scope="col">{t('failed_col_class')}</th>
                      <th scope="col">{t('failed_col_reply')}</th>
                      <th scope="col">{t('failed_col_tries')}</th>
                    </tr>
                  </thead>
                  <tbody>
                    {contacts.map((c) => (
                      <tr data-contact-id={c.id} data-fail-kod={c.fail_kod}>
                        <td dir="ltr">{c.email}</td>
                        <td dir="auto">{c.company}</td>
                        <td>
                          {failClassName(t, c.fail_kod)}
                          {c.fail_kod === LINE_BREAK && (
                            <strong class="failed-fix"> {t('failed_line_break_contact')}</strong>
                          )}
                        </td>
                        <td class="server-reply" dir="auto">
                          {c.fail_reason}
                        </td>
                        <td>{num(c.tries)}</td>
                      </tr>
                    ))}
                  </tbody>
                </table>
              </div>
            </details>
          )}
        </>
      )}
      <OutcomeLine id={id('result')} outcome={outcome} />
    </section>
  );
}
