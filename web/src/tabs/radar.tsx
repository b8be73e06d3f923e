// Regulatory news inside the Markets view: the program reads its fixed list of trusted sources
// on request and answers the newest entries with the markets they concern. Entries open in the
// user's own browser as plain links; the page itself never fetches them.
import { useState } from 'preact/hooks';
import { apiPost } from '../api';
import { failureText, useApp } from '../context';
import { marketName, type MarketMap } from '../markets';
import { useDateTime } from '../widgets';

export interface RadarItem {
  title: string;
  link: string;
  published: string | null;
  markets: string[];
  source: string;
  source_id: string;
}

export interface RadarResult {
  scanned_at: string;
  items: RadarItem[];
  per_market: Record<string, number>;
  sources_total: number;
  sources_ok: number;
  sources_reached: number;
  sources_failed: string[];
  window_days: number;
}

/** A cached result younger than this is what the program answers again, unless forced. */
export const RADAR_FRESH_MINUTES = 30;

function isResult(value: unknown): value is RadarResult {
  const v = value as Partial<RadarResult> | null;
  return (
    !!v &&
    typeof v.scanned_at === 'string' &&
    Array.isArray(v.items) &&
    typeof v.per_market === 'object' &&
    Array.isArray(v.sources_failed)
  );
}

/** Minutes since `stamp` (ISO text), or null when it cannot be read. */
export function ageMinutes(stamp: string, now: number = Date.now()): number | null {
  const at = new Date(stamp).getTime();
  return Number.isNaN(at) ? null : (now - at) / 60000;
}

/** Only web addresses become links; anything else is shown as text. */
function ItemLink({ href, children }: { href: string; children: string }) {
  if (!/^https?:\/\//i.test(href)) return <span dir="auto">{children}</span>;
  return (
    <a href={href} target="_blank" rel="noopener noreferrer" dir="auto">
      {children}
    </a>
  );
}

export function RadarPanel({
  markets,
  result,
  onResult,
}: {
  markets: MarketMap;
  result: RadarResult | null;
  onResult: (r: RadarResult) => void;
}) {
  const { t, lang } = useApp();
  const when = useDateTime();
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [market, setMarket] = useState('');

  const scan = async (force: boolean) => {
    setBusy(true);
    setError(null);
    const reply = await apiPost<RadarResult>('/api/radar/scan', force ? { force: true } : {});
    setBusy(false);
    if (!reply.ok || !isResult(reply.data)) {
      setError(failureText(reply, t));
      return;
    }
    onResult(reply.data);
  };

  const age = result ? ageMinutes(result.scanned_at) : null;
  const fresh = age !== null && age < RADAR_FRESH_MINUTES;
  const name = (code: string) => (markets[code] ? marketName(code, markets[code], lang) : code);
  const tagged = result
    ? Object.keys(result.per_market).sort((a, b) => name(a).localeCompare(name(b), lang))
    : [];
  const shown = result
    ? result.items.filter((item) => market === '' || item.markets.includes(market))
    : [];

  return (
    <section class="radar" aria-labelledby="radar-title">
      <h2 id="radar-title">{t('radar_title')}</h2>
      <p class="hint">{t('radar_intro')}</p>
      <div class="actions">
        <button type="button" id="radar-scan" disabled={busy} onClick={() => scan(false)}>
          {t('radar_scan')}
        </button>
        {fresh && (
          <button type="button" id="radar-force" disabled={busy} onClick={() => scan(true)}>
            {t('radar_force')}
          </button>
        )}
        {busy && (
          <span class="muted" role="status">
            {t('radar_scanning')}
          </span>
        )}
      </div>
      {error && (
        <p class="error" role="alert" id="radar-error" dir="auto">
          {error}
        </p>
      )}
      {result && (
        <div id="radar-result">
          <p id="radar-summary">
            {t('radar_scanned_at', { when: when(result.scanned_at) })}{' '}
            {t('radar_sources', {
              reached: result.sources_reached,
              total: result.sources_total,
              ok: result.sources_ok,
            })}
          </p>
          {fresh && <p class="hint">{t('radar_fresh_hint', { minutes: RADAR_FRESH_MINUTES })}</p>}
          {result.sources_failed.length > 0 && (
            <p id="radar-failed" class="warn">
              {t('radar_failed', { sources: result.sources_failed.join(', ') })}
            </p>
          )}
          <label class="inline-field">
            {t('radar_filter')}
            <select
              id="radar-market"
              value={market}
              onChange={(e) => setMarket(e.currentTarget.value)}
            >
              <option value="">{t('radar_filter_all', { count: result.items.length })}</option>
              {tagged.map((code) => (
                <option value={code}>
                  {`${name(code)} (${result.per_market[code]})`}
                </option>
              ))}
            </select>
          </label>
          {shown.length === 0 ? (
            <p class="muted" id="radar-empty">
              {t('radar_none')}
            </p>
          ) : (
            <ol class="radar-items" id="radar-items">
              {shown.map((item) => (
                <li data-source={item.source_id} data-markets={item.markets.join(' ')}>
                  <ItemLink href={item.link}>{item.title}</ItemLink>
                  <span class="radar-meta">
                    {item.source} ·{' '}
                    {item.published ? (
                      <time dateTime={item.published}>{when(item.published)}</time>
                    ) : (
                      t('radar_undated')
                    )}
                    {item.markets.map((code) => (
                      <span class="badge radar-tag" title={name(code)}>
                        {code}
                      </span>
                    ))}
                  </span>
                </li>
              ))}
            </ol>
          )}
        </div>
      )}
    </section>
  );
}
