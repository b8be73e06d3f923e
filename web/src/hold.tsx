// Why a running campaign sends nothing right now, as the program reports it in run.hold: which
// kind of hold, its reason (the program's own words by code, or the mail server's own reply
// line as it came), and when sending goes on by itself, in the machine's local time. Shared by
// the Campaign and the Start views, so both say the same.
import { useApp } from './context';
import { serverText, type TextKey, type Translate } from './i18n';
import type { RunHold } from './snapshot';

const TITLE: Record<string, TextKey> = {
  daily_limit: 'hold_daily_limit',
  hours: 'hold_hours',
  retry: 'hold_retry',
  account: 'hold_account',
  account_wait: 'hold_account_wait',
  storage: 'hold_storage',
};

/** What the time of the end says: the limit renews, the hours open, or the next try. */
const UNTIL: Record<string, TextKey> = {
  daily_limit: 'hold_until_daily_limit',
  hours: 'hold_until_hours',
};

/** The hold's reason in the page's language; "" when the program gave none. */
export function holdReason(t: Translate, hold: RunHold): string {
  return serverText(t, hold.reason ?? '', hold.reason_kod, hold.reason_param).trim();
}

/**
 * A UTC time as the local time of this machine: the time alone when it is today, else with
 * its day, so that a limit renewing at midnight reads as tomorrow's date.
 */
export function useLocalWhen(): (stamp: string) => string {
  const { lang } = useApp();
  const timeOnly = new Intl.DateTimeFormat([lang], { hour: '2-digit', minute: '2-digit' });
  const withDay = new Intl.DateTimeFormat([lang], {
    weekday: 'short',
    day: 'numeric',
    month: 'short',
    hour: '2-digit',
    minute: '2-digit',
  });
  return (stamp) => {
    const when = new Date(stamp);
    if (Number.isNaN(when.getTime())) return stamp;
    return when.toDateString() === new Date().toDateString()
      ? timeOnly.format(when)
      : withDay.format(when);
  };
}

interface HoldLines {
  title: string;
  reason: string;
  until: string;
  /** What the user has to do, for a hold that waits for them. */
  action: string;
}

function useHoldLines(hold: RunHold): HoldLines {
  const { t } = useApp();
  const localWhen = useLocalWhen();
  const reason = holdReason(t, hold);
  const until =
    typeof hold.until === 'string' && hold.until !== ''
      ? t(UNTIL[hold.kind] ?? 'hold_until_retry', { time: localWhen(hold.until) })
      : '';
  return {
    title: t(TITLE[hold.kind] ?? 'hold_other'),
    reason: reason === '' ? '' : t('hold_reason', { reason }),
    until,
    action: hold.kind === 'account_wait' ? t('hold_account_wait_fix') : '',
  };
}

/** The hold in full, for the Campaign view; `onAccounts` opens the view where accounts are fixed. */
export function HoldNotice({
  hold,
  id,
  onAccounts,
}: {
  hold: RunHold;
  id: string;
  onAccounts?: () => void;
}) {
  const { t } = useApp();
  const lines = useHoldLines(hold);
  return (
    <div
      id={id}
      class="hold warn-box"
      role="status"
      data-kind={hold.kind}
      data-until={typeof hold.until === 'string' ? hold.until : undefined}
    >
      <p>
        <strong class="hold-title">{lines.title}</strong>
        {lines.reason && (
          <>
            {' '}
            {/* A server's reply line may be in any language and direction. */}
            <span class="hold-reason" dir="auto">
              {lines.reason}
            </span>
          </>
        )}
      </p>
      {lines.until && <p class="hold-until">{lines.until}</p>}
      {lines.action && (
        <p class="hold-action">
          {lines.action}{' '}
          {onAccounts && (
            <button type="button" id={`${id}-accounts`} onClick={onAccounts}>
              {t('step_go_accounts')}
            </button>
          )}
        </p>
      )}
    </div>
  );
}

/** The hold in one line, for the Start view's status list. */
export function HoldLine({ hold, id }: { hold: RunHold; id: string }) {
  const lines = useHoldLines(hold);
  return (
    <span
      id={id}
      class="hold-line"
      data-kind={hold.kind}
      data-until={typeof hold.until === 'string' ? hold.until : undefined}
    >
      <span class="hold-title">{lines.title}</span>
      {lines.reason && (
        <>
          {' '}
          <span class="hold-reason" dir="auto">
            {lines.reason}
          </span>
        </>
      )}
      {lines.until && <> {lines.until}</>}
      {lines.action && <> {lines.action}</>}
    </span>
  );
}
