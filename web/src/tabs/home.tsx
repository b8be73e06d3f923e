// The start tab: what state the program is in, and the way to the first campaign as a short
// checklist read from the state snapshot, each step with a button to where it is done. Once
// mail has gone out, today's numbers. It shows only what the program reports.
import { useApp } from '../context';
import { HoldLine } from '../hold';
import type { TextKey } from '../i18n';
import {
  accountsOf,
  isActive,
  listsOf,
  newestSentId,
  preparedMessage,
  runHold,
  settingText,
  type AccountBudget,
  type Snapshot,
} from '../snapshot';
import { useNumber } from '../widgets';
import { clockText, useCountdown } from './campaign';

export type StepState = 'done' | 'todo';

export interface Step {
  key: 'account' | 'list' | 'checked' | 'template' | 'campaign';
  state: StepState;
  /** A sentence saying what is missing, when the step is half done. */
  note?: TextKey;
  tab: string;
}

const STEP_TEXT: Record<Step['key'], TextKey> = {
  account: 'step_account',
  list: 'step_list',
  checked: 'step_checked',
  template: 'step_template',
  campaign: 'step_campaign',
};

const GO_TEXT: Record<string, TextKey> = {
  accounts: 'step_go_accounts',
  lists: 'step_go_lists',
  campaign: 'step_go_campaign',
};

const n = (v: unknown) => (typeof v === 'number' && Number.isFinite(v) ? v : 0);

/** The steps to a first campaign, in order, from what the snapshot holds. */
export function firstCampaignSteps(snapshot: Snapshot | null): Step[] {
  const accounts = (accountsOf(snapshot) ?? []).filter((a) => isActive(a) && a.has_pass === true);
  const tested = accounts.some((a) => typeof a.tested_ok === 'string' && a.tested_ok !== '');
  // The flat SMTP settings still send for those who use them; they have no test record.
  const flat = accounts.length === 0 && snapshot?.has_smtp === true;
  const lists = listsOf(snapshot);
  const withContacts = lists.filter((l) => n(l.stats?.total) > 0);
  const checked = withContacts.some((l) => n(l.stats?.v_none) === 0);
  const partlyChecked = withContacts.some((l) => n(l.stats?.v_none) < n(l.stats?.total));
  const footerOfSettings = settingText(snapshot, 'footer').trim() !== '';
  const template = lists.some(
    (l) =>
      (l.subject_tpl ?? '').trim() !== '' &&
      (l.body_tpl ?? '').trim() !== '' &&
      ((l.footer ?? '').trim() !== '' || footerOfSettings),
  );
  const campaign = snapshot?.run?.running === true || newestSentId(snapshot) !== null;
  return [
    {
      key: 'account',
      state: tested || flat ? 'done' : 'todo',
      note: !tested && accounts.length > 0 ? 'step_account_untested' : undefined,
      tab: 'accounts',
    },
    { key: 'list', state: withContacts.length > 0 ? 'done' : 'todo', tab: 'lists' },
    {
      key: 'checked',
      state: checked ? 'done' : 'todo',
      note: !checked && partlyChecked ? 'step_checked_partly' : undefined,
      tab: 'lists',
    },
    { key: 'template', state: template ? 'done' : 'todo', tab: 'lists' },
    { key: 'campaign', state: campaign ? 'done' : 'todo', tab: 'campaign' },
  ];
}

/** Today's sends against today's allowance, over every account (or the flat settings). */
function todaysBudget(snapshot: Snapshot | null): { sent: number; limit: number } {
  const budgets: AccountBudget[] = [];
  for (const a of accountsOf(snapshot) ?? []) if (isActive(a) && a.budget) budgets.push(a.budget);
  if (budgets.length === 0 && snapshot?.budget_flat) budgets.push(snapshot.budget_flat);
  return {
    sent: budgets.reduce((sum, b) => sum + n(b.sent_today), 0),
    limit: budgets.reduce((sum, b) => sum + n(b.limit), 0),
  };
}

export function HomeTab() {
  const { snapshot, t, openTab } = useApp();
  const num = useNumber();
  const run = snapshot?.run ?? {};
  const seconds = useCountdown();
  const hold = runHold(snapshot);
  const campaign = run.running
    ? run.paused
      ? t('campaign_paused')
      : hold
        ? t('campaign_held')
        : t('campaign_running')
    : t('campaign_idle');
  const keyLine = snapshot?.key_unreadable
    ? t('key_unreadable')
    : snapshot?.has_key
      ? t('key_ready')
      : t('key_missing');
  const steps = firstCampaignSteps(snapshot);
  const next = steps.find((s) => s.state === 'todo');
  const started = steps[steps.length - 1].state === 'done';
  const today = todaysBudget(snapshot);
  const totals = listsOf(snapshot).reduce(
    (sum, l) => ({
      replied: sum.replied + n(l.stats?.replied),
      bounced: sum.bounced + n(l.stats?.bounced),
      unsub: sum.unsub + n(l.stats?.unsub),
    }),
    { replied: 0, bounced: 0, unsub: 0 },
  );

  return (
    <section class="home">
      <h1>{t('home_title')}</h1>
      <p>{t('home_intro')}</p>
      <ul class="status-list">
        <li data-status="campaign" data-held={String(hold !== null)}>
          {campaign}
          {hold && (
            <>
              {' '}
              <HoldLine id="home-hold" hold={hold} />
            </>
          )}
          {run.running && seconds !== null && preparedMessage(snapshot) && (
            <>
              {' '}
              {t(run.paused ? 'campaign_countdown_paused' : 'campaign_countdown', {
                time: clockText(seconds),
              })}
            </>
          )}
        </li>
        <li data-status="key" class={snapshot?.key_unreadable ? 'todo' : undefined}>
          {keyLine}
        </li>
        {typeof snapshot?.encryption === 'string' && snapshot.encryption && (
          <li data-status="encryption">{t('secrets_protected', { name: snapshot.encryption })}</li>
        )}
      </ul>
      {snapshot?.key_unreadable && (
        <button type="button" onClick={() => openTab('settings')}>
          {t('open_settings')}
        </button>
      )}
      {started && (
        <section class="today" aria-labelledby="today-title" id="today">
          <h2 id="today-title">{t('today_title')}</h2>
          <p id="today-sent">
            {today.limit > 0
              ? t('today_sent', { sent: today.sent, limit: num(today.limit) })
              : t('today_sent_nolimit', { sent: num(today.sent) })}
          </p>
          <p id="today-totals">
            {t('today_totals', {
              replied: num(totals.replied),
              bounced: num(totals.bounced),
              unsub: num(totals.unsub),
            })}
          </p>
        </section>
      )}
      <section class="checklist" aria-labelledby="checklist-title">
        <h2 id="checklist-title">{t('checklist_title')}</h2>
        <ol id="checklist">
          {steps.map((step) => (
            <li data-step={step.key} data-state={step.state} class={step.state === 'done' ? 'good' : 'todo'}>
              <span class="visually-hidden">
                {step.state === 'done' ? t('step_done') : t('step_todo')}:{' '}
              </span>
              {t(STEP_TEXT[step.key])}
              {step.note && <span class="hint"> {t(step.note)}</span>}
              {' '}
              <button
                type="button"
                id={`step-${step.key}-go`}
                class={step === next ? 'primary' : undefined}
                onClick={() => openTab(step.tab)}
              >
                {t(GO_TEXT[step.tab])}
              </button>
            </li>
          ))}
        </ol>
      </section>
    </section>
  );
}
