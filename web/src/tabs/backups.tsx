// Copies of the database: the program's own daily and safety copies and those the user asks
// for, and restoring one. A restore first copies the state it replaces, so it can be undone.
import { useEffect, useState } from 'preact/hooks';
import { apiGet, apiPost } from '../api';
import { failureText, useApp } from '../context';
import type { TextKey } from '../i18n';
import { ConfirmButton, IDLE, OutcomeLine, type Outcome } from '../widgets';

interface BackupRecord {
  name: string;
  size?: number;
  ts?: string;
}

interface BackupsReply {
  backups?: BackupRecord[];
  dir?: string;
  keep?: number;
}

/** What made a copy, read from the tag in its name. */
function kindOf(name: string): TextKey {
  if (name.includes('-przed-przywroceniem')) return 'backup_kind_restore';
  if (name.includes('-przed-migracja')) return 'backup_kind_migration';
  if (name.includes('-reczna')) return 'backup_kind_manual';
  return 'backup_kind_daily';
}

function useSize(): (bytes: number | undefined) => string {
  const { lang } = useApp();
  return (bytes) => {
    if (typeof bytes !== 'number' || !Number.isFinite(bytes)) return '';
    const units = ['byte', 'kilobyte', 'megabyte', 'gigabyte'] as const;
    let value = bytes;
    let unit = 0;
    while (value >= 1024 && unit < units.length - 1) {
      value /= 1024;
      unit += 1;
    }
    return new Intl.NumberFormat([lang], {
      style: 'unit',
      unit: units[unit],
      unitDisplay: 'short',
      maximumFractionDigits: unit === 0 ? 0 : 1,
    }).format(value);
  };
}

const records = (reply: BackupsReply | null | undefined): BackupRecord[] =>
  Array.isArray(reply?.backups)
    ? reply.backups.filter((b) => b !== null && typeof b === 'object' && typeof b.name === 'string')
    : [];

export function BackupsTab() {
  const { t, refresh } = useApp();
  const size = useSize();
  const [info, setInfo] = useState<BackupsReply | null>(null);
  const [loadError, setLoadError] = useState<string | null>(null);
  const [outcome, setOutcome] = useState<Outcome>(IDLE);

  const load = async () => {
    const result = await apiGet<BackupsReply>('/api/backups');
    if (result.ok && result.data) {
      setInfo(result.data);
      setLoadError(null);
    } else {
      setLoadError(failureText(result, t));
    }
  };

  useEffect(() => {
    void load();
  }, []);

  const create = async () => {
    setOutcome({ kind: 'busy' });
    const result = await apiPost<{ name?: string; backups?: BackupRecord[] }>(
      '/api/backups/create',
    );
    if (!result.ok || !result.data) {
      setOutcome({ kind: 'failed', text: failureText(result, t) });
      return;
    }
    const made = result.data;
    setInfo((prev) => ({ ...prev, backups: records(made) }));
    setOutcome({ kind: 'done', text: t('backup_made', { name: made.name ?? '' }) });
  };

  const restore = async (name: string) => {
    setOutcome({ kind: 'busy' });
    const result = await apiPost<{ name?: string }>('/api/backups/restore', { name });
    if (!result.ok) {
      setOutcome({ kind: 'failed', text: failureText(result, t) });
      return;
    }
    setOutcome({ kind: 'done', text: t('backup_restored', { name }) });
    // Lists, history and settings are all the restored ones now.
    await Promise.all([refresh(), load()]);
  };

  const list = records(info);
  const busy = outcome.kind === 'busy';

  return (
    <section class="backups">
      <h1>{t('backups_title')}</h1>
      {info && (
        <p>
          {t('backups_intro', { dir: info.dir ?? '', keep: info.keep ?? 7 })}
        </p>
      )}
      <div class="actions">
        <button type="button" id="backup-create" class="primary" disabled={busy} onClick={create}>
          {t('backup_create')}
        </button>
        <OutcomeLine id="backup-result" outcome={outcome} />
      </div>
      {loadError && (
        <p class="error" role="alert">
          {loadError}
        </p>
      )}
      {info && list.length === 0 && <p class="muted">{t('backups_empty')}</p>}
      {list.length > 0 && (
        <div class="table-scroll">
          <table class="backup-list">
            <thead>
              <tr>
                <th scope="col">{t('backup_col_name')}</th>
                <th scope="col">{t('backup_col_kind')}</th>
                <th scope="col">{t('backup_col_when')}</th>
                <th scope="col" class="number">
                  {t('backup_col_size')}
                </th>
                <th scope="col" />
              </tr>
            </thead>
            <tbody>
              {list.map((b, i) => (
                <tr data-backup={b.name}>
                  <td>
                    <code>{b.name}</code>
                  </td>
                  <td>{t(kindOf(b.name))}</td>
                  <td>{b.ts ?? ''}</td>
                  <td class="number">{size(b.size)}</td>
                  <td>
                    <ConfirmButton
                      id={`backup-${i}-restore`}
                      label={t('backup_restore')}
                      question={t('backup_restore_question', { name: b.name })}
                      confirmLabel={t('backup_restore_confirm')}
                      disabled={busy}
                      onConfirm={() => restore(b.name)}
                    />
                  </td>
                </tr>
              ))}
            </tbody>
          </table>
        </div>
      )}
    </section>
  );
}
