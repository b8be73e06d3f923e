// Small pieces that several tabs share: a button that asks before it acts, the line that reports
// how an action went, and the campaign log.
import type { ComponentChildren } from 'preact';
import { useLayoutEffect, useRef, useState } from 'preact/hooks';
import { useApp } from './context';
import { STATUS_TEXT, type MarketStatus } from './markets';
import { logEntries, type LogEntry, type Snapshot } from './snapshot';
import { serverText, type Translate } from './i18n';

/** What an action left to show: nothing yet, under way, a success text or the refusal text. */
export type Outcome =
  | { kind: 'idle' }
  | { kind: 'busy' }
  | { kind: 'done'; text: string }
  | { kind: 'failed'; text: string };

export const IDLE: Outcome = { kind: 'idle' };

export function OutcomeLine({ outcome, id }: { outcome: Outcome; id?: string }) {
  if (outcome.kind === 'failed') {
    return (
      // The program's refusals may be in another language and direction than the page.
      <p id={id} class="error" role="alert" dir="auto">
        {outcome.text}
      </p>
    );
  }
  return (
    <p id={id} class="outcome" aria-live="polite">
      {outcome.kind === 'done' ? outcome.text : ''}
    </p>
  );
}

interface ConfirmProps {
  /** Used for the buttons' ids: `${id}` opens the question, `${id}-confirm` confirms. */
  id: string;
  label: ComponentChildren;
  question: ComponentChildren;
  confirmLabel: string;
  onConfirm: () => void | Promise<void>;
  disabled?: boolean;
  danger?: boolean;
}

/**
 * A button that first asks. The question stays in the page's flow (no window of its own), so
 * it reads the same with a screen reader and in the narrow desktop window.
 */
export function ConfirmButton(props: ConfirmProps) {
  const { t } = useApp();
  const [asking, setAsking] = useState(false);
  const [busy, setBusy] = useState(false);
  const confirm = async () => {
    setBusy(true);
    try {
      await props.onConfirm();
    } finally {
      setBusy(false);
      setAsking(false);
    }
  };
  return (
    <span class="confirm">
      <button
        type="button"
        id={props.id}
        class={props.danger ? 'danger' : undefined}
        aria-expanded={asking}
        disabled={props.disabled || busy}
        onClick={() => setAsking(!asking)}
      >
        {props.label}
      </button>
      {asking && (
        <span
          class="confirm-question"
          role="group"
          aria-labelledby={`${props.id}-question`}
          onKeyDown={(e) => e.key === 'Escape' && setAsking(false)}
        >
          <span id={`${props.id}-question`}>{props.question}</span>
          <button
            type="button"
            id={`${props.id}-confirm`}
            class={props.danger ? 'danger' : 'primary'}
            disabled={busy}
            onClick={confirm}
          >
            {props.confirmLabel}
          </button>
          <button type="button" disabled={busy} onClick={() => setAsking(false)}>
            {t('cancel')}
          </button>
        </span>
      )}
    </span>
  );
}

/** A whole number for display in the interface language. */
export function useNumber(): (value: number | undefined | null) => string {
  const { lang } = useApp();
  const format = new Intl.NumberFormat([lang]);
  return (value) =>
    typeof value === 'number' && Number.isFinite(value) ? format.format(value) : '0';
}

/**
 * A count as a number for a text with plural forms: the text formats it for the language
 * itself, after choosing the form by it (missing or not a number: 0, as `useNumber` shows it).
 */
export const amount = (value: number | undefined | null): number =>
  typeof value === 'number' && Number.isFinite(value) ? value : 0;

/** The market's status as a coloured word, so that colour is never the only sign. */
export function StatusBadge({ status }: { status: MarketStatus | null }) {
  const { t } = useApp();
  if (!status) return null;
  return (
    <span class={`status status-${status}`} data-status={status}>
      {t(STATUS_TEXT[status])}
    </span>
  );
}

/** A stored UTC time stamp in the interface language and the machine's time zone. */
export function useDateTime(): (stamp: string | null | undefined) => string {
  const { lang } = useApp();
  const format = new Intl.DateTimeFormat([lang], { dateStyle: 'medium', timeStyle: 'short' });
  return (stamp) => {
    if (!stamp) return '';
    const when = new Date(stamp);
    return Number.isNaN(when.getTime()) ? stamp : format.format(when);
  };
}

/**
 * The campaign log as the program keeps it: newest first, each entry with the local time it was
 * written. A line from the program's log catalogue is worded in the page's language by its key
 * and variable parts; a free-text line is shown as the program wrote it.
 */
const logLine = (t: Translate, entry: LogEntry): string =>
  serverText(t, entry.m, typeof entry.kod === 'string' && entry.kod ? `log_${entry.kod}` : null, entry.param);

export function LogList({ id, snapshot }: { id?: string; snapshot: Snapshot | null }) {
  const { t } = useApp();
  const entries = logEntries(snapshot);
  const box = useRef<HTMLOListElement>(null);
  const newest = entries.length > 0 ? `${entries[0].t ?? ''}\u0000${entries[0].m ?? ''}` : '';
  // The newest entry comes first and must stay in view, its top line whole. A box left at the
  // top, or scrolled by less than its first entry, goes back to the top when an entry arrives;
  // one scrolled further down by the reader stays where it was put.
  useLayoutEffect(() => {
    const list = box.current;
    const first = list?.firstElementChild as HTMLElement | null | undefined;
    if (list && first && list.scrollTop > 0 && list.scrollTop < first.offsetHeight) list.scrollTop = 0;
  }, [newest]);
  if (entries.length === 0) {
    return (
      <p id={id} class="muted">
        {t('log_empty')}
      </p>
    );
  }
  return (
    <ol id={id} class="log-entries" ref={box}>
      {entries.map((entry) => (
        <li>
          <time>{entry.t ?? ''}</time> <span dir="auto">{logLine(t, entry)}</span>
        </li>
      ))}
    </ol>
  );
}
