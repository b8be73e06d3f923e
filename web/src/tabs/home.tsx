// The start tab: what state the program is in and what is still missing before a campaign
// can run. It shows only what the program reports.
import { useApp } from '../context';
import { accountsOf, isActive, preparedMessage } from '../snapshot';
import { clockText, useCountdown } from './campaign';

export function HomeTab() {
  const { snapshot, t, openTab } = useApp();
  const run = snapshot?.run ?? {};
  const seconds = useCountdown();
  const campaign = run.running
    ? run.paused
      ? t('campaign_paused')
      : t('campaign_running')
    : t('campaign_idle');
  // Either an active account with a password, or the SMTP fields of the settings.
  const hasSmtp =
    snapshot?.has_smtp === true ||
    (accountsOf(snapshot) ?? []).some((a) => isActive(a) && a.has_pass === true);
  const keyLine = snapshot?.key_unreadable
    ? t('key_unreadable')
    : snapshot?.has_key
      ? t('key_ready')
      : t('key_missing');

  return (
    <section class="home">
      <h1>{t('home_title')}</h1>
      <p>{t('home_intro')}</p>
      <ul class="status-list">
        <li data-status="campaign">
          {campaign}
          {run.running && seconds !== null && preparedMessage(snapshot) && (
            <>
              {' '}
              {t(run.paused ? 'campaign_countdown_paused' : 'campaign_countdown', {
                time: clockText(seconds),
              })}
            </>
          )}
        </li>
        <li data-status="smtp" class={hasSmtp ? 'good' : 'todo'}>
          {hasSmtp ? t('smtp_ready') : t('smtp_missing')}
        </li>
        <li data-status="key" class={snapshot?.key_unreadable ? 'todo' : undefined}>
          {keyLine}
        </li>
        {typeof snapshot?.encryption === 'string' && snapshot.encryption && (
          <li data-status="encryption">{t('secrets_protected', { name: snapshot.encryption })}</li>
        )}
      </ul>
      {(!hasSmtp || snapshot?.key_unreadable) && (
        <button type="button" onClick={() => openTab('settings')}>
          {t('open_settings')}
        </button>
      )}
    </section>
  );
}
