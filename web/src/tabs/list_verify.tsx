// Checking the addresses of a list: starting and stopping the one background check the program
// runs at a time, following its progress, explaining what each verdict means, and removing the
// addresses found invalid. The check itself never removes anything; removal is asked for apart.
import { useCallback, useEffect, useRef, useState } from 'preact/hooks';
import { apiGet, apiPost, type ApiResult } from '../api';
import { failureText, useApp } from '../context';
import { serverText, type TextKey } from '../i18n';
import type { ListRow } from '../snapshot';
import { amount, ConfirmButton, IDLE, OutcomeLine, useDateTime, useNumber, type Outcome } from '../widgets';

export type VerdictState = 'ok' | 'risky' | 'bad' | 'unchecked';

export const VERDICT_STATES: readonly VerdictState[] = ['ok', 'risky', 'bad', 'unchecked'];

/** The page's words for each verdict, the same as on the list's counters. */
export const VERDICT_TEXT: Record<VerdictState, TextKey> = {
  ok: 'stat_v_ok',
  risky: 'stat_v_risky',
  bad: 'stat_v_bad',
  unchecked: 'stat_v_unchecked',
};

/** The progress of the current or the last check, as GET /api/verify/state reports it. */
export interface VerifyProgress {
  running?: boolean;
  list_id?: number | null;
  done?: number;
  total?: number;
  counts?: Partial<Record<VerdictState, number>>;
  finished_at?: string;
}

/** Reading the progress again this often while a check runs. */
const POLL_MS = 1000;

export interface VerifyRun {
  progress: VerifyProgress | null;
  /** Why the progress could not be read, when the last attempt failed. */
  readError: string | null;
  /** To be called after a start was accepted: follows the new check until it ends. */
  started: () => void;
  /** Reads the progress now. */
  load: () => Promise<void>;
}

/**
 * The one check of the program. It is read when the view opens and followed while it runs;
 * when a check ends, the snapshot is fetched at once so the lists' counters show its verdicts.
 */
export function useVerifyRun(): VerifyRun {
  const { t, refresh } = useApp();
  const [progress, setProgress] = useState<VerifyProgress | null>(null);
  const [readError, setReadError] = useState<string | null>(null);
  const following = useRef(false);
  const alive = useRef(true);
  // Replies can overtake each other; an older reply never replaces a newer one.
  const issued = useRef(0);
  const applied = useRef(0);

  const load = useCallback(async () => {
    const seq = ++issued.current;
    const result: ApiResult<VerifyProgress> = await apiGet<VerifyProgress>('/api/verify/state');
    if (!alive.current || seq < applied.current) return;
    applied.current = seq;
    if (!result.ok || !result.data) {
      setReadError(failureText(result, t));
      return;
    }
    setReadError(null);
    const next = result.data;
    const running = next.running === true;
    if (following.current && !running) void refresh();
    following.current = running;
    setProgress(next);
  }, [refresh, t]);

  useEffect(() => {
    alive.current = true;
    void load();
    return () => {
      alive.current = false;
    };
  }, [load]);

  const running = progress?.running === true;
  useEffect(() => {
    if (!running) return undefined;
    const timer = window.setInterval(() => void load(), POLL_MS);
    return () => window.clearInterval(timer);
  }, [running, load]);

  const started = useCallback(() => {
    // A short check can be over before the first reading: its end must still refresh.
    following.current = true;
    void load();
  }, [load]);

  return { progress, readError, started, load };
}

/** Reason texts by key, in the page's language where it has them, else as the program words them. */
export type Reasons = Record<string, string>;

export type ReasonsLoad =
  | { kind: 'loading' }
  | { kind: 'ok'; reasons: Reasons }
  | { kind: 'failed'; text: string };

export function useReasons(): ReasonsLoad {
  const { t, lang } = useApp();
  const [load, setLoad] = useState<ReasonsLoad>({ kind: 'loading' });
  useEffect(() => {
    let current = true;
    // The program words the reasons in the interface language, so they are read again on a change.
    void apiGet<{ reasons?: unknown }>('/api/verify/reasons').then((result) => {
      if (!current) return;
      const raw = result.data?.reasons;
      if (result.ok && raw && typeof raw === 'object' && !Array.isArray(raw)) {
        const reasons: Reasons = {};
        for (const [key, value] of Object.entries(raw)) {
          // The program words reasons in Polish or English only; the page has its own words.
          if (typeof value === 'string') reasons[key] = serverText(t, value, `reason_${key}`);
        }
        setLoad({ kind: 'ok', reasons });
      } else {
        setLoad({ kind: 'failed', text: failureText(result, t) });
      }
    });
    return () => {
      current = false;
    };
  }, [lang]);
  return load;
}

/**
 * Which verdict each reason goes with. Only the reason's key is stored with a contact, and the
 * program's list of reasons carries the texts alone, so the grouping is kept here; a key this
 * page does not know is still shown, under its own heading.
 */
const REASON_STATE: Record<string, VerdictState> = {
  ok_domain: 'ok',
  ok_domain_mx: 'ok',
  disposable: 'risky',
  no_mx: 'risky',
  syn_empty: 'bad',
  syn_too_long: 'bad',
  syn_at_count: 'bad',
  syn_local_len: 'bad',
  syn_no_dot: 'bad',
  syn_dots: 'bad',
  syn_hyphen: 'bad',
  syn_domain_dot: 'bad',
  syn_local_char: 'bad',
  syn_domain_char: 'bad',
  syn_tld: 'bad',
  junk_placeholder: 'bad',
  junk_tool: 'bad',
  junk_technical: 'bad',
  dead_domain: 'bad',
  dns_unreachable: 'unchecked',
  mx_unreachable: 'unchecked',
};

export function ReasonsExplained({ load, id }: { load: ReasonsLoad; id: string }) {
  const { t } = useApp();
  if (load.kind === 'loading') return <p class="muted">{t('loading')}</p>;
  if (load.kind === 'failed') {
    return (
      <p class="error" role="alert">
        {load.text}
      </p>
    );
  }
  const groups: { state: VerdictState | null; keys: string[] }[] = [
    ...VERDICT_STATES.map((state) => ({ state, keys: [] as string[] })),
    { state: null, keys: [] },
  ];
  // In the order of the checks themselves (form first, the domain last); unknown keys after.
  const known = Object.keys(REASON_STATE).filter((key) => key in load.reasons);
  const unknown = Object.keys(load.reasons).filter((key) => !(key in REASON_STATE));
  for (const key of [...known, ...unknown]) {
    const state = REASON_STATE[key] ?? null;
    groups.find((g) => g.state === state)?.keys.push(key);
  }
  return (
    <div class="verify-reasons" id={id}>
      <p class="hint">{t('verify_reasons_intro')}</p>
      {groups
        .filter((g) => g.keys.length > 0)
        .map((g) => (
          <div class="reason-group" data-verdict={g.state ?? 'other'}>
            <h4>
              {g.state ? (
                <span class={`verdict verdict-${g.state}`}>{t(VERDICT_TEXT[g.state])}</span>
              ) : (
                t('verify_reasons_other')
              )}
            </h4>
            <ul>
              {g.keys.map((key) => (
                // The program's own sentence, which may be in another language than the page.
                <li data-reason={key} dir="auto">
                  {load.reasons[key]}
                </li>
              ))}
            </ul>
          </div>
        ))}
      <p class="hint">{t('verify_unchecked_hint')}</p>
    </div>
  );
}

const count = (value: unknown): number =>
  typeof value === 'number' && Number.isFinite(value) && value > 0 ? value : 0;

/** The bar and the counts of a check on this list, running or finished. */
function Progress({ list, progress }: { list: ListRow; progress: VerifyProgress }) {
  const { t } = useApp();
  const num = useNumber();
  const when = useDateTime();
  const id = (key: string) => `list-${list.id}-verify-${key}`;
  const running = progress.running === true;
  const done = count(progress.done);
  const total = count(progress.total);
  const counts = progress.counts ?? {};
  // Until the program has chosen the addresses, there is no total to measure against.
  const measured = !running || total > 0;

  let line: string;
  if (running) line = t('verify_progress', { done: num(done), total: amount(total) });
  else if (total === 0) line = t('verify_nothing_to_do');
  else if (done < total) line = t('verify_stopped', { done: num(done), total: amount(total) });
  else line = t('verify_finished', { total: amount(total) });

  return (
    <div class="verify-progress" id={id('progress')} data-running={running ? 'true' : 'false'}>
      <progress
        id={id('bar')}
        aria-labelledby={id('line')}
        {...(measured ? { max: Math.max(total, 1), value: total === 0 ? 1 : done } : {})}
      />
      <p role="status">
        <span id={id('line')}>{line}</span>
        {!running && progress.finished_at && (
          <>
            {' '}
            <time dateTime={progress.finished_at}>{when(progress.finished_at)}</time>
          </>
        )}
      </p>
      <dl class="verify-counts">
        {VERDICT_STATES.map((state) => (
          <div class="counter" data-verdict={state}>
            <dt>
              <span class={`verdict verdict-${state}`}>{t(VERDICT_TEXT[state])}</span>
            </dt>
            <dd>{num(count(counts[state]))}</dd>
          </div>
        ))}
      </dl>
    </div>
  );
}

export function VerifyPanel({
  list,
  run,
  reasons,
  runningListName,
}: {
  list: ListRow;
  run: VerifyRun;
  reasons: ReasonsLoad;
  /** The name of the other list being checked now, if another one is. */
  runningListName: string | null;
}) {
  const { t, refresh } = useApp();
  const [all, setAll] = useState(false);
  const [startOutcome, setStartOutcome] = useState<Outcome>(IDLE);
  const [stopOutcome, setStopOutcome] = useState<Outcome>(IDLE);
  const [dropOutcome, setDropOutcome] = useState<Outcome>(IDLE);
  const id = (key: string) => `list-${list.id}-${key}`;
  const progress = run.progress;
  const mine = progress?.list_id === list.id;
  const runningHere = mine && progress?.running === true;
  const bad = count(list.stats?.v_bad);
  const name = list.name ?? '';

  const start = async () => {
    setStartOutcome({ kind: 'busy' });
    setStopOutcome(IDLE);
    const result = await apiPost('/api/verify/start', { list_id: list.id, all });
    if (!result.ok) {
      setStartOutcome({ kind: 'failed', text: failureText(result, t) });
      return;
    }
    setStartOutcome(IDLE);
    run.started();
  };

  const stop = async () => {
    setStopOutcome({ kind: 'busy' });
    const result = await apiPost('/api/verify/stop');
    if (!result.ok) {
      setStopOutcome({ kind: 'failed', text: failureText(result, t) });
      return;
    }
    // The addresses being checked at this moment are finished first; the check ends after them.
    setStopOutcome({ kind: 'done', text: t('verify_stopping') });
    await run.load();
  };

  useEffect(() => {
    if (!runningHere) setStopOutcome(IDLE);
  }, [runningHere]);

  const dropBad = async () => {
    setDropOutcome({ kind: 'busy' });
    const result = await apiPost<{ removed?: number }>('/api/verify/drop-bad', {
      list_id: list.id,
    });
    if (!result.ok || !result.data) {
      setDropOutcome({ kind: 'failed', text: failureText(result, t) });
      return;
    }
    setDropOutcome({
      kind: 'done',
      text: t('verify_drop_result', { count: count(result.data.removed) }),
    });
    await refresh();
  };

  return (
    <section class="list-verify" aria-labelledby={id('verify-title')}>
      <h3 id={id('verify-title')}>{t('verify_title')}</h3>
      <p class="hint">{t('verify_intro')}</p>
      {mine && progress && <Progress list={list} progress={progress} />}
      {!runningHere && runningListName !== null && (
        <p class="hint" id={id('verify-elsewhere')}>
          {t('verify_running_other', { name: runningListName })}
        </p>
      )}
      <div class="actions">
        {runningHere ? (
          <button
            type="button"
            id={id('verify-stop')}
            disabled={stopOutcome.kind !== 'idle' && stopOutcome.kind !== 'failed'}
            onClick={() => void stop()}
          >
            {t('verify_stop')}
          </button>
        ) : (
          <>
            <button
              type="button"
              id={id('verify')}
              class="primary"
              disabled={startOutcome.kind === 'busy'}
              onClick={() => void start()}
            >
              {t('verify_start')}
            </button>
            <span class="field switch">
              <input
                id={id('verify-all')}
                type="checkbox"
                checked={all}
                aria-describedby={id('verify-all-hint')}
                onChange={(e) => setAll(e.currentTarget.checked)}
              />
              <label for={id('verify-all')}>{t('verify_all')}</label>
            </span>
          </>
        )}
      </div>
      {!runningHere && (
        <small id={id('verify-all-hint')} class="hint">
          {t('verify_all_hint')}
        </small>
      )}
      <OutcomeLine id={id('verify-result')} outcome={startOutcome} />
      <OutcomeLine id={id('verify-stop-result')} outcome={stopOutcome} />
      <div class="actions">
        <ConfirmButton
          id={id('drop-bad')}
          danger
          label={t('verify_drop')}
          question={t('verify_drop_question', { count: amount(bad), name })}
          confirmLabel={t('verify_drop_confirm')}
          disabled={bad === 0 || runningHere || dropOutcome.kind === 'busy'}
          onConfirm={dropBad}
        />
      </div>
      <OutcomeLine id={id('drop-bad-result')} outcome={dropOutcome} />
      <details class="verify-explained">
        <summary>{t('verify_reasons_title')}</summary>
        <ReasonsExplained load={reasons} id={id('verify-reasons')} />
      </details>
    </section>
  );
}
