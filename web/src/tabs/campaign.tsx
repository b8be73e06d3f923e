// The campaign: choosing the list and starting it (with the consent declaration an opt-in market
// asks for), the countdown to the next send, the prepared message with its review and edit, the
// controls of the run, what was sent per day, each account's bounce rate against the guard, and
// the campaign log. Everything shown comes from the state snapshot; the countdown is ticked down
// here between two snapshots, and gives way to the hold while the program holds the sending.
import { useEffect, useRef, useState } from 'preact/hooks';
import { apiGet, apiPost, type ApiResult } from '../api';
import { failureText, useApp } from '../context';
import {
  marketName,
  marketStatus,
  useMarkets,
  type Loaded,
  type Market,
  type MarketMap,
} from '../markets';
import {
  accountsOf,
  listsOf,
  newestSentId,
  preparedMessage,
  runHold,
  runningListId,
  settingText,
  type AccountBudget,
  type ListRow,
  type PreparedMessage,
  type Snapshot,
} from '../snapshot';
import { HoldNotice } from '../hold';
import { serverText, type TextKey, type Translate } from '../i18n';
import { amount, IDLE, LogList, OutcomeLine, StatusBadge, useNumber, type Outcome } from '../widgets';
import { DiagList, NoteLine, type GenerationDiag } from './list_preview';

const DEFAULT_MARKET = 'GB';
/** How often the countdown is redrawn between snapshots. */
const TICK_MS = 250;
/** The bounce guard's threshold when the setting holds no number. */
const DEFAULT_BOUNCE_PCT = 8;
/** The fewest sends the guard judges an account on, when the setting holds no number. */
const DEFAULT_BOUNCE_MIN = 20;

/** Seconds as h:mm:ss, or m:ss under an hour. */
export function clockText(seconds: number): string {
  const s = Math.max(0, Math.floor(seconds));
  const two = (n: number) => String(n).padStart(2, '0');
  const h = Math.floor(s / 3600);
  const m = Math.floor((s % 3600) / 60);
  return h > 0 ? `${h}:${two(m)}:${two(s % 60)}` : `${m}:${two(s % 60)}`;
}

/**
 * Seconds until the prepared message is due: the snapshot's value, counted down locally until
 * the next snapshot arrives, and standing still while the campaign is paused. Null while the
 * program holds the sending (daily limit, working hours, a failing account...): the time it
 * reports then is no promise of a send, and a countdown at 0:00 would say there is one.
 */
export function useCountdown(): number | null {
  const { snapshot } = useApp();
  const run = snapshot?.run;
  const running = run?.running === true;
  const paused = run?.paused === true;
  const remaining = typeof run?.remaining === 'number' ? run.remaining : null;
  const held = runHold(snapshot) !== null;
  // The snapshot's remainder and when it arrived; `from` says which snapshot it came with.
  const [base, setBase] = useState<{ from: Snapshot | null; remaining: number; at: number } | null>(
    null,
  );
  const [now, setNow] = useState(() => performance.now());

  useEffect(() => {
    const at = performance.now();
    setBase(remaining === null ? null : { from: snapshot, remaining, at });
    setNow(at);
  }, [snapshot]);

  useEffect(() => {
    if (!running || paused || held) return;
    const timer = window.setInterval(() => setNow(performance.now()), TICK_MS);
    return () => window.clearInterval(timer);
  }, [running, paused, held]);

  if (!running || remaining === null || held) return null;
  // The first drawing with a new snapshot comes before the effect above has taken it in: the
  // remainder kept from the one before (0 after a stop, say) would show for that frame.
  if (base === null || base.from !== snapshot) return Math.max(0, Math.floor(remaining));
  if (paused) return Math.max(0, Math.floor(base.remaining));
  return Math.max(0, Math.floor(base.remaining - (now - base.at) / 1000));
}

const listName = (list: ListRow | undefined, id: number | null) =>
  list?.name || (id === null ? '' : `#${id}`);

interface StartReply {
  ok?: boolean;
  needs_override?: boolean;
  error?: string;
  /** Started, but with something the user should know (parallel lists of texts and codes). */
  warnings?: unknown;
  warnings_kod?: unknown;
}

/** The warnings of a start's reply, each in the page's language when its code is known. */
export function startWarnings(reply: StartReply | null | undefined, t: Translate): string[] {
  const texts = Array.isArray(reply?.warnings) ? reply.warnings : [];
  const codes = Array.isArray(reply?.warnings_kod) ? reply.warnings_kod : [];
  return texts
    .map((text, i) => serverText(t, typeof text === 'string' ? text : '', codes[i]))
    .filter((text) => text !== '');
}

/** The refusal of an opt-in market, waiting for the user's declaration. */
interface Consent {
  listId: number;
  reason: string;
}

const COUNTERS: { key: keyof NonNullable<ListRow['stats']>; label: TextKey }[] = [
  { key: 'pending', label: 'stat_pending' },
  { key: 'sent', label: 'stat_sent' },
  { key: 'total', label: 'stat_total' },
  { key: 'role', label: 'stat_role' },
  { key: 'named', label: 'stat_named' },
  { key: 'unsub', label: 'stat_unsub' },
  { key: 'err', label: 'stat_err' },
];

function ListFacts({ list, market }: { list: ListRow; market: Market | undefined }) {
  const { t, lang } = useApp();
  const num = useNumber();
  const code = list.market || DEFAULT_MARKET;
  const stats = list.stats ?? {};
  return (
    <div class="campaign-list-facts" id="campaign-list-facts" data-list-id={list.id}>
      <p class="list-market" id="campaign-list-market">
        {marketName(code, market, lang)} <StatusBadge status={marketStatus(market)} />
        {market?.law && (
          <span class="muted" dir="auto">
            {' '}
            · {market.law}
          </span>
        )}
      </p>
      {marketStatus(market) === 'stop' && <p class="warnings">{t('campaign_optin_hint')}</p>}
      {market?.role_only && marketStatus(market) !== 'stop' && (
        <p class="hint">{t('campaign_role_only_hint')}</p>
      )}
      <dl class="campaign-counters">
        {COUNTERS.map((c) => (
          <div class="counter" data-stat={c.key}>
            <dt>{t(c.label)}</dt>
            <dd>{num(stats[c.key])}</dd>
          </div>
        ))}
      </dl>
    </div>
  );
}

function ConsentDialog(props: {
  list: ListRow;
  market: Market | undefined;
  consent: Consent;
  onConfirm: () => Promise<void>;
  onCancel: () => void;
}) {
  const { t, lang } = useApp();
  const num = useNumber();
  const [ticked, setTicked] = useState(false);
  const [busy, setBusy] = useState(false);
  const box = useRef<HTMLInputElement>(null);
  // The question replaces the start button the user just pressed: the focus goes with it.
  useEffect(() => box.current?.focus(), []);
  const code = props.list.market || DEFAULT_MARKET;
  const name = marketName(code, props.market, lang);
  const law = props.market?.law ?? '';
  const confirm = async () => {
    setBusy(true);
    try {
      await props.onConfirm();
    } finally {
      setBusy(false);
    }
  };
  return (
    <div
      class="consent"
      id="campaign-consent"
      role="dialog"
      aria-labelledby="campaign-consent-title"
      aria-describedby="campaign-consent-law"
      onKeyDown={(e) => e.key === 'Escape' && props.onCancel()}
    >
      <h3 id="campaign-consent-title">{t('consent_title', { market: name })}</h3>
      <p id="campaign-consent-law">
        {t('consent_law', { market: name })}{' '}
        <strong dir="auto" id="campaign-consent-law-name">
          {law}
        </strong>
      </p>
      <p id="campaign-consent-reason" class="warnings" dir="auto">
        {props.consent.reason}
      </p>
      <p>
        {t('consent_role_only', {
          role: num(props.list.stats?.role),
          total: amount(props.list.stats?.total),
        })}
      </p>
      <div class="field switch">
        <input
          id="campaign-consent-check"
          ref={box}
          type="checkbox"
          checked={ticked}
          onChange={(e) => setTicked(e.currentTarget.checked)}
        />
        <label for="campaign-consent-check">{t('consent_declaration', { market: name })}</label>
      </div>
      <div class="actions">
        <button
          type="button"
          id="campaign-consent-confirm"
          class="danger"
          disabled={!ticked || busy}
          onClick={confirm}
        >
          {t('consent_start')}
        </button>
        <button type="button" id="campaign-consent-cancel" disabled={busy} onClick={props.onCancel}>
          {t('cancel')}
        </button>
      </div>
    </div>
  );
}

/**
 * Why an opt-in market asks for the declaration, in the page's language: the program names the
 * market in Polish or English only, so the page puts its own name of the market in its place.
 */
function consentReason(result: ApiResult<StartReply>, t: Translate, market: Market | undefined) {
  const data = result.data as { error_kod?: unknown; error_param?: unknown } | null;
  const sent = data?.error_param;
  if (!sent || typeof sent !== 'object' || Array.isArray(sent)) return failureText(result, t);
  const params: Record<string, unknown> = { ...(sent as Record<string, unknown>) };
  if (typeof params.market_code === 'string' && params.market_code !== '')
    params.market = marketName(params.market_code, market, t.lang);
  return serverText(t, result.error, data?.error_kod, params);
}

function StartPanel({ markets }: { markets: Loaded<MarketMap> }) {
  const { snapshot, t, refresh } = useApp();
  const lists = listsOf(snapshot);
  const running = snapshot?.run?.running === true;
  const activeId = runningListId(snapshot);
  const [chosen, setChosen] = useState<number | null>(null);
  const [outcome, setOutcome] = useState<Outcome>(IDLE);
  const [consent, setConsent] = useState<Consent | null>(null);
  // What the latest start warned about; kept in view until the next start.
  const [warnings, setWarnings] = useState<string[]>([]);

  // The running list while a campaign runs; otherwise the user's choice, else the newest list.
  const pickedId =
    activeId ?? (chosen !== null && lists.some((l) => l.id === chosen) ? chosen : lists[0]?.id);
  const list = lists.find((l) => l.id === pickedId);
  const market =
    list && markets.kind === 'ok' ? markets.data[list.market || DEFAULT_MARKET] : undefined;

  const start = async (listId: number, override: boolean) => {
    setOutcome({ kind: 'busy' });
    setWarnings([]);
    const result = await apiPost<StartReply>('/api/campaign/start', {
      list_id: listId,
      override,
    });
    if (result.ok) {
      setConsent(null);
      setOutcome(IDLE);
      setWarnings(startWarnings(result.data, t));
      await refresh();
      return;
    }
    if (!override && result.data?.needs_override === true) {
      setOutcome(IDLE);
      setConsent({ listId, reason: consentReason(result, t, market) });
      return;
    }
    setConsent(null);
    setOutcome({ kind: 'failed', text: failureText(result, t) });
  };

  if (lists.length === 0) {
    return (
      <section class="campaign-start" aria-labelledby="campaign-start-title">
        <h2 id="campaign-start-title">{t('campaign_list_title')}</h2>
        <p class="muted">{t('campaign_no_lists')}</p>
      </section>
    );
  }

  return (
    <section class="campaign-start" aria-labelledby="campaign-start-title">
      <h2 id="campaign-start-title">{t('campaign_list_title')}</h2>
      <div class="field">
        <label for="campaign-list">{t('campaign_list')}</label>
        <select
          id="campaign-list"
          value={pickedId === undefined ? '' : String(pickedId)}
          disabled={running || outcome.kind === 'busy' || consent !== null}
          onChange={(e) => {
            setChosen(Number(e.currentTarget.value));
            setOutcome(IDLE);
          }}
        >
          {lists.map((l) => (
            <option value={String(l.id)}>{listName(l, l.id)}</option>
          ))}
        </select>
      </div>
      {list && <ListFacts list={list} market={market} />}
      {list && consent && consent.listId === list.id ? (
        <ConsentDialog
          list={list}
          market={market}
          consent={consent}
          onConfirm={() => start(list.id, true)}
          onCancel={() => setConsent(null)}
        />
      ) : (
        <div class="actions">
          <button
            type="button"
            id="campaign-start"
            class="primary"
            disabled={!list || running || outcome.kind === 'busy'}
            onClick={() => list && void start(list.id, false)}
          >
            {t('campaign_start')}
          </button>
          {running && <span class="hint">{t('campaign_start_running')}</span>}
        </div>
      )}
      <OutcomeLine id="campaign-start-result" outcome={outcome} />
      {warnings.length > 0 && (
        <div class="warnings" id="campaign-start-warnings" role="status">
          <strong>{t('campaign_start_warnings')}</strong>
          <ul>
            {warnings.map((w) => (
              <li dir="auto">{w}</li>
            ))}
          </ul>
        </div>
      )}
    </section>
  );
}

function RunPanel() {
  const { snapshot, t, refresh, openTab } = useApp();
  const run = snapshot?.run ?? {};
  const running = run.running === true;
  const paused = run.paused === true;
  const hold = runHold(snapshot);
  // A hold that waits for the user ends with Resume, once the account is fixed.
  const resumable = paused || hold?.kind === 'account_wait';
  const seconds = useCountdown();
  const [outcome, setOutcome] = useState<Outcome>(IDLE);
  const activeId = runningListId(snapshot);
  const list = listsOf(snapshot).find((l) => l.id === activeId);
  const current = preparedMessage(snapshot);

  const control = async (action: 'pause' | 'resume' | 'stop') => {
    setOutcome({ kind: 'busy' });
    const result = await apiPost(`/api/campaign/${action}`);
    if (!result.ok) {
      setOutcome({ kind: 'failed', text: failureText(result, t) });
      return;
    }
    setOutcome(IDLE);
    await refresh();
  };

  const busy = outcome.kind === 'busy';
  const status = running
    ? paused
      ? t('campaign_paused')
      : hold
        ? t('campaign_held')
        : t('campaign_running')
    : t('campaign_idle');
  let countdown: string | null = null;
  if (running && current && seconds !== null) {
    countdown = paused
      ? t('campaign_countdown_paused', { time: clockText(seconds) })
      : t('campaign_countdown', { time: clockText(seconds) });
  } else if (running && !current && !hold) {
    countdown = t('campaign_preparing');
  }

  return (
    <section class="campaign-run" aria-labelledby="campaign-run-title">
      <h2 id="campaign-run-title">{t('campaign_run_title')}</h2>
      <p
        id="campaign-status"
        data-running={String(running)}
        data-paused={String(paused)}
        data-held={String(hold !== null)}
      >
        {status}
        {running && (
          <>
            {' '}
            {t('campaign_on_list', { name: listName(list, activeId) })}
          </>
        )}
      </p>
      {countdown !== null && (
        <p
          id="campaign-countdown"
          class="countdown"
          aria-live="off"
          data-seconds={seconds === null || !current ? undefined : String(seconds)}
        >
          {countdown}
        </p>
      )}
      {hold && <HoldNotice id="campaign-hold" hold={hold} onAccounts={() => openTab('accounts')} />}
      {running && (
        <div class="actions">
          {resumable ? (
            <button
              type="button"
              id="campaign-resume"
              disabled={busy}
              onClick={() => void control('resume')}
            >
              {t('campaign_resume')}
            </button>
          ) : (
            <button
              type="button"
              id="campaign-pause"
              disabled={busy}
              onClick={() => void control('pause')}
            >
              {t('campaign_pause')}
            </button>
          )}
          <button
            type="button"
            id="campaign-stop"
            class="danger"
            disabled={busy}
            onClick={() => void control('stop')}
          >
            {t('campaign_stop')}
          </button>
        </div>
      )}
      <OutcomeLine id="campaign-run-result" outcome={outcome} />
    </section>
  );
}

interface RegenReply {
  ok?: boolean;
  stale?: boolean;
  error?: string | null;
  body?: string;
  diag?: GenerationDiag;
}

interface SkipReply {
  ok?: boolean;
  skipped?: boolean;
}

interface SendNowReply {
  ok?: boolean;
  needs_confirm?: boolean;
  error?: string;
  error_kod?: string;
  /** The limit that would be passed, as the program words it (with its code and parts). */
  reason?: string;
  reason_kod?: string;
  reason_param?: Record<string, unknown>;
}

/** A send-now refused for the limit, for the message of `contactId`. */
interface OverLimit {
  contactId: number | undefined;
  reason: string;
}

/** Which limit a send now would pass, in the page's language. */
function sendNowReason(reply: SendNowReply, error: string | null, t: Translate): string {
  const reason = serverText(t, reply.reason ?? '', reply.reason_kod, reply.reason_param).trim();
  if (reason !== '') return reason;
  return serverText(t, error ?? '', reply.error_kod);
}

/** The question a send now past the limit asks, in the page's flow like every other question. */
function SendNowQuestion(props: {
  reason: string;
  busy: boolean;
  onConfirm: () => void;
  onCancel: () => void;
}) {
  const { t } = useApp();
  const yes = useRef<HTMLButtonElement>(null);
  // The question takes the place of the answer the user waited for: the focus goes to it.
  useEffect(() => yes.current?.focus(), []);
  return (
    <div
      class="confirm-question"
      id="campaign-send-now-question"
      role="group"
      aria-labelledby="campaign-send-now-question-text"
      onKeyDown={(e) => e.key === 'Escape' && props.onCancel()}
    >
      <p id="campaign-send-now-question-text">
        {t('campaign_send_now_over_limit', { reason: props.reason })}
      </p>
      <div class="actions">
        <button
          type="button"
          id="campaign-send-now-confirm"
          class="danger"
          ref={yes}
          disabled={props.busy}
          onClick={props.onConfirm}
        >
          {t('campaign_send_now_anyway')}
        </button>
        <button
          type="button"
          id="campaign-send-now-cancel"
          disabled={props.busy}
          onClick={props.onCancel}
        >
          {t('cancel')}
        </button>
      </div>
    </div>
  );
}

/** Typed changes of the prepared message, kept only for the contact they were typed for. */
interface Edits {
  contactId: number | undefined;
  subject?: string;
  body?: string;
}

type Regen =
  | { kind: 'none' }
  | { kind: 'done'; note: string | null; diag: GenerationDiag }
  | { kind: 'stale'; text: string; diag: GenerationDiag | null };

function PreparedPanel() {
  const { snapshot, t, refresh } = useApp();
  const current = preparedMessage(snapshot);
  const running = snapshot?.run?.running === true;
  const held = runHold(snapshot) !== null;
  const [edits, setEdits] = useState<Edits>({ contactId: undefined });
  const [outcome, setOutcome] = useState<Outcome>(IDLE);
  const [regen, setRegen] = useState<Regen>({ kind: 'none' });
  // Send now refused for the limit, waiting for the user's answer.
  const [overLimit, setOverLimit] = useState<OverLimit | null>(null);
  const contactId = current?.contact_id;

  // A new message (another contact) starts with nothing typed and no old diagnostics; a
  // question asked about another message is no longer the one to answer.
  useEffect(() => {
    setEdits((prev) => (prev.contactId === contactId ? prev : { contactId }));
    setRegen({ kind: 'none' });
    setOverLimit((prev) => (prev && prev.contactId === contactId ? prev : null));
  }, [contactId]);

  if (!current) {
    return (
      <section class="campaign-current" aria-labelledby="campaign-current-title">
        <h2 id="campaign-current-title">{t('campaign_current_title')}</h2>
        <p class="muted" id="campaign-no-message">
          {running
            ? held
              ? t('campaign_no_message_held')
              : t('campaign_preparing')
            : t('campaign_no_message')}
        </p>
        {/* What became of the last message sent now stays in view after it is gone. */}
        <OutcomeLine id="campaign-current-result" outcome={outcome} />
      </section>
    );
  }

  const mine = edits.contactId === contactId;
  const subject = (mine ? edits.subject : undefined) ?? current.subject ?? '';
  const body = (mine ? edits.body : undefined) ?? current.body ?? '';
  const changed: { subject?: string; body?: string } = {};
  if (mine && edits.subject !== undefined && edits.subject !== (current.subject ?? ''))
    changed.subject = edits.subject;
  if (mine && edits.body !== undefined && edits.body !== (current.body ?? ''))
    changed.body = edits.body;
  const unsaved = Object.keys(changed).length > 0;
  const busy = outcome.kind === 'busy';

  const edit = (key: 'subject' | 'body', value: string) =>
    setEdits((prev) => ({
      ...(prev.contactId === contactId ? prev : { contactId }),
      [key]: value,
    }));

  /** Saves what was typed; only the fields changed, so a newer text of the other stays. */
  const save = async (): Promise<boolean> => {
    if (!unsaved) return true;
    const result = await apiPost('/api/campaign/current', changed);
    if (!result.ok) {
      setOutcome({ kind: 'failed', text: failureText(result, t) });
      return false;
    }
    await refresh();
    setEdits((prev) => {
      if (prev.contactId !== contactId) return prev;
      const next: Edits = { contactId };
      // What was typed after the save began stays.
      if (prev.subject !== undefined && prev.subject !== changed.subject) {
        next.subject = prev.subject;
      }
      if (prev.body !== undefined && prev.body !== changed.body) next.body = prev.body;
      return next;
    });
    return true;
  };

  const onSave = async () => {
    setOutcome({ kind: 'busy' });
    if (await save()) setOutcome({ kind: 'done', text: t('campaign_saved') });
  };

  const onSendNow = async (confirmed: boolean) => {
    setOutcome({ kind: 'busy' });
    setOverLimit(null);
    // What the user sees is what goes: typed changes are saved first.
    if (!(await save())) return;
    const result = await apiPost<SendNowReply>(
      '/api/campaign/send-now',
      confirmed ? { confirm: true } : {},
    );
    if (!result.ok) {
      const reply = result.data;
      if (!confirmed && reply?.needs_confirm === true) {
        // Past the daily limit or the warm-up: nothing was sent; it goes only on the user's word.
        setOutcome(IDLE);
        setOverLimit({ contactId, reason: sendNowReason(reply, result.error, t) });
        return;
      }
      setOutcome({ kind: 'failed', text: failureText(result, t) });
      return;
    }
    setOutcome({ kind: 'done', text: t('campaign_send_now_done') });
    await refresh();
  };

  const onSkip = async () => {
    setOutcome({ kind: 'busy' });
    const result = await apiPost<SkipReply>('/api/campaign/skip');
    if (!result.ok) {
      setOutcome({ kind: 'failed', text: failureText(result, t) });
      return;
    }
    setOutcome({
      kind: 'done',
      text: result.data?.skipped === false ? t('campaign_skip_stale') : t('campaign_skipped'),
    });
    await refresh();
  };

  const onRegenerate = async () => {
    setOutcome({ kind: 'busy' });
    setRegen({ kind: 'none' });
    const result = await apiPost<RegenReply>('/api/campaign/regenerate');
    const reply = result.data;
    if (reply?.stale === true) {
      setOutcome(IDLE);
      setRegen({ kind: 'stale', text: failureText(result, t), diag: reply.diag ?? null });
      await refresh();
      return;
    }
    if (!result.ok || !reply) {
      setOutcome({ kind: 'failed', text: failureText(result, t) });
      return;
    }
    await refresh();
    // The new text replaced the body on the program's side; a typed body gives way to it.
    setEdits((prev) => (prev.contactId === contactId ? { ...prev, body: undefined } : prev));
    setOutcome(IDLE);
    setRegen({
      kind: 'done',
      // Why the text is the model itself or was written without the website, when it is.
      note: typeof reply.error === 'string' && reply.error !== '' ? reply.error : null,
      diag: reply.diag ?? {},
    });
  };

  return (
    <section
      class="campaign-current"
      aria-labelledby="campaign-current-title"
      data-contact-id={contactId}
    >
      <h2 id="campaign-current-title">{t('campaign_current_title')}</h2>
      <Recipient message={current} />
      <div class="field">
        <label for="campaign-subject">{t('preview_subject')}</label>
        <input
          id="campaign-subject"
          type="text"
          dir="auto"
          value={subject}
          onInput={(e) => edit('subject', e.currentTarget.value)}
        />
      </div>
      <div class="field">
        <label for="campaign-body">{t('campaign_body')}</label>
        <textarea
          id="campaign-body"
          rows={10}
          dir="auto"
          value={body}
          aria-describedby="campaign-body-hint"
          onInput={(e) => edit('body', e.currentTarget.value)}
        />
        <small id="campaign-body-hint" class="hint">
          {t('campaign_body_hint')}
        </small>
      </div>
      {unsaved && (
        <p class="warnings" id="campaign-unsaved">
          {t('campaign_unsaved')}
        </p>
      )}
      <div class="actions">
        <button type="button" id="campaign-save" disabled={busy || !unsaved} onClick={onSave}>
          {t('save')}
        </button>
        <button
          type="button"
          id="campaign-send-now"
          class="primary"
          aria-expanded={overLimit !== null}
          disabled={busy || !running || overLimit !== null}
          onClick={() => void onSendNow(false)}
        >
          {t('campaign_send_now')}
        </button>
        <button type="button" id="campaign-skip" disabled={busy} onClick={onSkip}>
          {t('campaign_skip')}
        </button>
        <button type="button" id="campaign-regenerate" disabled={busy} onClick={onRegenerate}>
          {t('campaign_regenerate')}
        </button>
      </div>
      {overLimit && (
        <SendNowQuestion
          reason={overLimit.reason}
          busy={busy}
          onConfirm={() => void onSendNow(true)}
          onCancel={() => setOverLimit(null)}
        />
      )}
      <OutcomeLine id="campaign-current-result" outcome={outcome} />
      <RegenResult regen={regen} />
    </section>
  );
}

function Recipient({ message }: { message: PreparedMessage }) {
  const { t } = useApp();
  const kind =
    message.addr_type === 'role'
      ? t('stat_role')
      : message.addr_type === 'named'
        ? t('stat_named')
        : '';
  return (
    <p class="campaign-recipient" id="campaign-recipient">
      <span class="muted">{t('campaign_recipient')}</span>{' '}
      {message.company && (
        <strong dir="auto" id="campaign-recipient-company">
          {message.company}
        </strong>
      )}{' '}
      <span class="email" id="campaign-recipient-email">
        {message.email ?? ''}
      </span>
      {kind && <span class="muted"> · {kind}</span>}
    </p>
  );
}

function RegenResult({ regen }: { regen: Regen }) {
  const { t } = useApp();
  if (regen.kind === 'none') return null;
  if (regen.kind === 'stale') {
    return (
      <div class="regen-result" id="campaign-regen-result" data-outcome="stale">
        <p class="warnings" role="alert" dir="auto">
          {t('campaign_regen_stale')} {regen.text}
        </p>
        {regen.diag && <DiagList id="campaign-regen-diag" diag={regen.diag} />}
      </div>
    );
  }
  return (
    <div
      class="regen-result"
      id="campaign-regen-result"
      data-outcome={regen.note ? 'note' : 'ok'}
    >
      {regen.note ? (
        <NoteLine note={regen.note} />
      ) : (
        <p class="outcome">{t('campaign_regen_done')}</p>
      )}
      <DiagList id="campaign-regen-diag" diag={regen.diag} />
    </div>
  );
}

interface DailyReply {
  days?: unknown;
}

interface DayCount {
  day: string;
  sent: number;
}

function daysOf(reply: DailyReply | null): DayCount[] {
  const raw = reply?.days;
  if (!Array.isArray(raw)) return [];
  return raw
    .filter((d) => d !== null && typeof d === 'object' && typeof d.day === 'string')
    .map((d) => ({ day: d.day as string, sent: typeof d.sent === 'number' ? d.sent : 0 }));
}

/** A local calendar date "YYYY-MM-DD" as a Date at its local noon (clear of offset changes). */
function localDate(day: string): Date | null {
  const m = /^(\d{4})-(\d{2})-(\d{2})$/.exec(day);
  return m ? new Date(Number(m[1]), Number(m[2]) - 1, Number(m[3]), 12) : null;
}

/** A round upper end for a scale: 1, 2, 5 times a power of ten, at least `value`. */
function roundUp(value: number): number {
  if (value <= 1) return 1;
  const power = 10 ** Math.floor(Math.log10(value));
  for (const step of [1, 2, 5, 10]) if (step * power >= value) return step * power;
  return 10 * power;
}

// Drawn at about the size it is shown, so that its texts read like the page's.
const CHART_W = 480;

function DailyChart() {
  const { snapshot, t, lang } = useApp();
  const num = useNumber();
  const [days, setDays] = useState<DayCount[] | null>(null);
  const [failure, setFailure] = useState<string | null>(null);
  // Asked again whenever another message has gone out, and when a new day begins.
  const newest = newestSentId(snapshot);
  const today = new Date().toDateString();

  useEffect(() => {
    let current = true;
    void apiGet<DailyReply>('/api/stats/daily').then((result) => {
      if (!current) return;
      if (result.ok && result.data) {
        setDays(daysOf(result.data));
        setFailure(null);
      } else {
        setFailure(failureText(result, t));
      }
    });
    return () => {
      current = false;
    };
  }, [newest, today]);

  const short = new Intl.DateTimeFormat([lang], { day: 'numeric', month: 'short' });
  const long = new Intl.DateTimeFormat([lang], { dateStyle: 'medium' });
  const dateText = (day: string, format: Intl.DateTimeFormat) => {
    const d = localDate(day);
    return d ? format.format(d) : day;
  };

  const H = 180;
  const top = 16;
  const bottom = 28;
  const left = 36;
  const plotH = H - top - bottom;
  const rows = days ?? [];
  const total = rows.reduce((sum, d) => sum + d.sent, 0);
  const max = roundUp(Math.max(1, ...rows.map((d) => d.sent)));
  const slot = rows.length > 0 ? (CHART_W - left - 4) / rows.length : 0;
  const y = (n: number) => top + plotH - (n / max) * plotH;

  return (
    <figure class="chart" id="chart-daily" aria-labelledby="chart-daily-title">
      <figcaption id="chart-daily-title">{t('chart_daily_title')}</figcaption>
      {failure && (
        <p class="error" role="alert">
          {failure}
        </p>
      )}
      {days !== null && (
        <>
          <svg
            viewBox={`0 0 ${CHART_W} ${H}`}
            role="img"
            aria-labelledby="chart-daily-title chart-daily-total"
            data-days={rows.length}
          >
            <line class="chart-axis" x1={left} x2={CHART_W} y1={y(0)} y2={y(0)} />
            <line class="chart-grid" x1={left} x2={CHART_W} y1={y(max)} y2={y(max)} />
            <text class="chart-text" x={left - 6} y={y(max) + 4} text-anchor="end">
              {num(max)}
            </text>
            <text class="chart-text" x={left - 6} y={y(0) + 4} text-anchor="end">
              0
            </text>
            {rows.map((d, i) => {
              const height = y(0) - y(d.sent);
              return (
                <rect
                  class="chart-bar"
                  data-day={d.day}
                  data-sent={d.sent}
                  x={left + i * slot + slot * 0.15}
                  y={y(d.sent)}
                  width={slot * 0.7}
                  height={height}
                >
                  <title>
                    {t('chart_daily_bar', { day: dateText(d.day, long), count: num(d.sent) })}
                  </title>
                </rect>
              );
            })}
            {rows.map((d, i) =>
              i % 7 === (rows.length - 1) % 7 ? (
                <text
                  class="chart-text"
                  x={left + i * slot + slot / 2}
                  y={H - 8}
                  text-anchor={i === rows.length - 1 ? 'end' : 'middle'}
                >
                  {dateText(d.day, short)}
                </text>
              ) : null,
            )}
          </svg>
          <p class="hint" id="chart-daily-total">
            {t('chart_daily_total', { count: amount(total) })}
          </p>
        </>
      )}
    </figure>
  );
}

interface BounceRow {
  key: string;
  label: string;
  pct: number;
  n: number;
}

/** One row per account; the flat settings' row while there is no account. */
function bounceRows(snapshot: Snapshot | null, flatLabel: string): BounceRow[] {
  const accounts = accountsOf(snapshot) ?? [];
  const row = (key: string, label: string, budget?: AccountBudget | null): BounceRow => ({
    key,
    label,
    pct: typeof budget?.bounce_pct === 'number' ? budget.bounce_pct : 0,
    n: typeof budget?.bounce_n === 'number' ? budget.bounce_n : 0,
  });
  if (accounts.length > 0) {
    return accounts.map((a) => row(String(a.id), a.label || a.smtp_user || `#${a.id}`, a.budget));
  }
  const flat = snapshot?.budget_flat;
  return flat ? [row('0', flatLabel, flat)] : [];
}

/** A setting holding a number, else the fallback. */
function settingNumber(snapshot: Snapshot | null, key: string, fallback: number): number {
  const text = settingText(snapshot, key).trim();
  const value = text === '' ? NaN : Number(text);
  return Number.isFinite(value) ? value : fallback;
}

function BounceChart() {
  const { snapshot, t, lang } = useApp();
  const pct = new Intl.NumberFormat([lang], { maximumFractionDigits: 1 });
  const rows = bounceRows(snapshot, t('chart_bounce_flat'));
  const threshold = settingNumber(snapshot, 'bounce_guard_pct', DEFAULT_BOUNCE_PCT);
  const least = settingNumber(snapshot, 'bounce_guard_min', DEFAULT_BOUNCE_MIN);
  const guardOn = settingText(snapshot, 'bounce_guard_on') !== '0';

  const rowH = 30;
  const top = 22;
  const labelW = 150;
  const valueW = 76;
  const H = top + rows.length * rowH + 8;
  const plotW = CHART_W - labelW - valueW;
  const max = Math.min(100, roundUp(Math.max(threshold * 1.5, ...rows.map((r) => r.pct), 1)));
  const x = (p: number) => labelW + (Math.min(p, max) / max) * plotW;
  const clip = (text: string) => (text.length > 17 ? `${text.slice(0, 16)}…` : text);

  return (
    <figure class="chart" id="chart-bounce" aria-labelledby="chart-bounce-title">
      <figcaption id="chart-bounce-title">{t('chart_bounce_title')}</figcaption>
      {rows.length === 0 ? (
        <p class="muted">{t('chart_bounce_empty')}</p>
      ) : (
        <svg
          viewBox={`0 0 ${CHART_W} ${H}`}
          role="img"
          aria-labelledby="chart-bounce-title chart-bounce-guard"
          data-threshold={threshold}
        >
          {rows.map((r, i) => {
            const yMid = top + i * rowH + rowH / 2;
            const over = r.pct >= threshold;
            return (
              <g data-account-id={r.key} data-pct={r.pct} data-n={r.n}>
                <text class="chart-label" x={labelW - 8} y={yMid + 4} text-anchor="end">
                  {clip(r.label)}
                </text>
                <rect class="chart-track" x={labelW} y={yMid - 8} width={plotW} height={16} />
                <rect
                  class={over ? 'chart-bar over' : 'chart-bar'}
                  x={labelW}
                  y={yMid - 8}
                  width={x(r.pct) - labelW}
                  height={16}
                >
                  <title>
                    {t('chart_bounce_bar', { name: r.label, pct: pct.format(r.pct), n: amount(r.n) })}
                  </title>
                </rect>
                <text class="chart-text" x={labelW + plotW + 8} y={yMid + 4}>
                  {t('chart_bounce_value', { pct: pct.format(r.pct), n: amount(r.n) })}
                </text>
              </g>
            );
          })}
          <line
            class="chart-threshold"
            x1={x(threshold)}
            x2={x(threshold)}
            y1={top - 6}
            y2={H - 4}
          />
          <text class="chart-text threshold" x={x(threshold)} y={top - 9} text-anchor="middle">
            {t('chart_bounce_threshold', { pct: pct.format(threshold) })}
          </text>
        </svg>
      )}
      <p class="hint" id="chart-bounce-guard">
        {guardOn
          ? t('chart_bounce_guard', { pct: pct.format(threshold), min: amount(least) })
          : t('chart_bounce_guard_off')}
      </p>
    </figure>
  );
}

export function CampaignTab() {
  const { snapshot, t, lang } = useApp();
  const markets = useMarkets(lang);
  return (
    <section class="campaign">
      <h1>{t('campaign_title')}</h1>
      <div class="campaign-layout">
        <div class="campaign-main">
          <StartPanel markets={markets} />
          <RunPanel />
          <PreparedPanel />
        </div>
        <section class="campaign-log" aria-labelledby="campaign-log-title">
          <h2 id="campaign-log-title">{t('log_title')}</h2>
          <LogList id="campaign-log" snapshot={snapshot} />
        </section>
      </div>
      <div class="charts">
        <DailyChart />
        <BounceChart />
      </div>
    </section>
  );
}
