// Everything the program reports about itself, for problem reports. Fields are listed as the
// program sends them, so a field added on the server shows up here without a page change.
import { useEffect, useState } from 'preact/hooks';
import { apiGet, type ApiResult } from '../api';
import { failureText, useApp } from '../context';
import { hasText, type Translate } from '../i18n';

type About = Record<string, unknown>;

// The fields most asked for in a problem report come first; the rest follow by name.
const FIRST = [
  'version', 'schema', 'schema_expected', 'db_path', 'db_size', 'log_path', 'backup_dir',
  'backups', 'shortcut', 'system', 'server', 'encryption', 'counts',
];

function ordered(data: About): string[] {
  const rank = (name: string) => {
    const i = FIRST.indexOf(name);
    return i < 0 ? FIRST.length : i;
  };
  return Object.keys(data).sort((a, b) => rank(a) - rank(b) || (a < b ? -1 : a > b ? 1 : 0));
}

function label(path: string, t: Translate): string {
  const key = `about_${path.replace(/\./g, '_')}`;
  return hasText(key) ? t(key) : path;
}

function show(value: unknown, t: Translate): string {
  if (value === true) return t('yes');
  if (value === false) return t('no');
  if (value === null || value === undefined || value === '') return '—';
  if (Array.isArray(value)) return value.map((v) => show(v, t)).join(', ');
  if (typeof value === 'object') return JSON.stringify(value);
  return String(value);
}

function Rows({ data, prefix, t }: { data: About; prefix: string; t: Translate }) {
  return (
    <>
      {ordered(data).map((name) => {
          const path = prefix ? `${prefix}.${name}` : name;
          const value = data[name];
          if (value !== null && typeof value === 'object' && !Array.isArray(value)) {
            return (
              <>
                <tr data-about-key={path} class="group">
                  <th scope="rowgroup" colSpan={2}>
                    {label(path, t)}
                  </th>
                </tr>
                <Rows data={value as About} prefix={path} t={t} />
              </>
            );
          }
          return (
            <tr data-about-key={path} class={prefix ? 'nested' : undefined}>
              <th scope="row">{label(path, t)}</th>
              <td>
                <code>{show(value, t)}</code>
              </td>
            </tr>
          );
        })}
    </>
  );
}

export function AboutTab() {
  const { t } = useApp();
  const [result, setResult] = useState<ApiResult<About> | null>(null);
  const [busy, setBusy] = useState(false);

  const load = async () => {
    setBusy(true);
    setResult(await apiGet<About>('/api/about'));
    setBusy(false);
  };

  useEffect(() => {
    void load();
  }, []);

  return (
    <section class="about">
      <h1>{t('about_title')}</h1>
      <p>{t('about_intro')}</p>
      <button type="button" onClick={load} disabled={busy}>
        {t('refresh')}
      </button>
      {result && !result.ok && (
        <p class="error" role="alert">
          {failureText(result, t)}
        </p>
      )}
      {result?.ok && result.data && (
        <table class="facts">
          <tbody>
            <Rows data={result.data} prefix="" t={t} />
          </tbody>
        </table>
      )}
    </section>
  );
}
