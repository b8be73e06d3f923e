// The markets: what the law of each country says about business e-mail, as the program's
// catalogue has it, how old that knowledge is, which countries are under international
// supervision, and a globe to find them on. A market chosen here can be given to a list.
import { useEffect, useRef, useState } from 'preact/hooks';
import { apiPost } from '../api';
import { failureText, useApp } from '../context';
import type { TextKey } from '../i18n';
import { Globe, type GlobePoint } from '../globe';
import {
  marketName,
  marketStatus,
  serverLang,
  sortedCodes,
  SUPERVISION_TEXT,
  useMarkets,
  useRulesInfo,
  type Market,
  type MarketMap,
  type MarketStatus,
  type RulesInfo,
} from '../markets';
import { listsOf } from '../snapshot';
import { IDLE, OutcomeLine, StatusBadge, type Outcome } from '../widgets';
import { RadarPanel, type RadarResult } from './radar';

type Filter = 'all' | MarketStatus;

/** An outside page: opened in the browser, never fetched by the page, and told nothing. */
function SourceLink({ href, children }: { href: string; children: string }) {
  if (!/^https?:\/\//i.test(href)) return <span>{children}</span>;
  return (
    <a href={href} target="_blank" rel="noopener noreferrer">
      {children}
    </a>
  );
}

function RulesBox({ info }: { info: RulesInfo }) {
  const { t, lang } = useApp();
  return (
    <div class="rules-info">
      {info.stale && info.age_warning && (
        <p
          class="banner warn"
          role="alert"
          id="rules-age-warning"
          lang={serverLang(lang)}
          dir="auto"
        >
          {info.age_warning}
        </p>
      )}
      {info.disclaimer && (
        <p id="rules-disclaimer" lang={serverLang(lang)} dir="auto">
          {info.disclaimer}
        </p>
      )}
      <p class="hint">
        {t('rules_facts', {
          checked: info.checked ?? '',
          version: info.version ?? '',
          months: info.age_months ?? 0,
        })}
      </p>
    </div>
  );
}

function Supervision({ market }: { market: Market }) {
  const { t } = useApp();
  const flag = market.nadzor;
  if (!flag) return null;
  const key = flag.lista ? SUPERVISION_TEXT[flag.lista] : undefined;
  return (
    <div class="supervision" data-supervision={flag.lista ?? ''} role="note">
      <strong>{key ? t(key) : t('supervision_other', { list: flag.lista ?? '' })}</strong>{' '}
      {t('supervision_note')}{' '}
      {flag.sprawdzono && <>{t('supervision_checked', { when: flag.sprawdzono })} </>}
      {flag.zrodlo && <SourceLink href={flag.zrodlo}>{t('supervision_source')}</SourceLink>}
    </div>
  );
}

function AssignToList({ code, name }: { code: string; name: string }) {
  const { t, snapshot, refresh } = useApp();
  const lists = listsOf(snapshot);
  const [chosen, setChosen] = useState<string>('');
  const [outcome, setOutcome] = useState<Outcome>(IDLE);
  if (lists.length === 0) return <p class="hint">{t('market_assign_no_lists')}</p>;
  const listId = chosen || String(lists[0].id);
  const list = lists.find((l) => String(l.id) === listId);
  const assign = async (event: Event) => {
    event.preventDefault();
    setOutcome({ kind: 'busy' });
    const result = await apiPost(`/api/lists/${listId}/market`, { market: code });
    if (!result.ok) {
      setOutcome({ kind: 'failed', text: failureText(result, t) });
      return;
    }
    await refresh();
    setOutcome({
      kind: 'done',
      text: t('market_assigned', { list: list?.name ?? '', market: name }),
    });
  };
  return (
    <form class="assign actions" onSubmit={assign} noValidate>
      <label for="market-assign-list">{t('market_assign_label')}</label>
      <select
        id="market-assign-list"
        value={listId}
        onChange={(e) => setChosen(e.currentTarget.value)}
      >
        {lists.map((l) => (
          <option value={String(l.id)}>
            {l.market === code ? `${l.name ?? ''} ✓` : (l.name ?? '')}
          </option>
        ))}
      </select>
      <button type="submit" id="market-assign" disabled={outcome.kind === 'busy'}>
        {t('market_assign_button')}
      </button>
      <OutcomeLine id="market-assign-result" outcome={outcome} />
    </form>
  );
}

function MarketDetail({ code, market }: { code: string; market: Market }) {
  const { t, lang } = useApp();
  const name = marketName(code, market, lang);
  const prose = serverLang(lang);
  return (
    <section class="market-detail" data-market-detail={code} aria-labelledby="market-detail-title">
      <h2 id="market-detail-title">
        {name} <StatusBadge status={marketStatus(market)} />
      </h2>
      <Supervision market={market} />
      {market.rule && (
        <p class="market-rule" lang={prose} dir="auto">
          {market.rule}
        </p>
      )}
      <dl class="market-facts">
        <div>
          <dt>{t('market_law')}</dt>
          <dd dir="auto">{market.law ?? ''}</dd>
        </div>
        <div>
          <dt>{t('market_effective')}</dt>
          <dd>{market.effective ?? ''}</dd>
        </div>
        <div>
          <dt>{t('market_addresses')}</dt>
          <dd>{market.role_only ? t('market_role_only') : t('market_all_addresses')}</dd>
        </div>
        <div>
          <dt>{t('market_checked')}</dt>
          <dd>{market.checked ?? ''}</dd>
        </div>
      </dl>
      {market.detail && (
        <p class="market-text" lang={prose} dir="auto">
          {market.detail}
        </p>
      )}
      {market.source && (
        <p>
          <SourceLink href={market.source}>{t('market_source')}</SourceLink>
        </p>
      )}
      <AssignToList code={code} name={name} />
    </section>
  );
}

const FILTERS: { value: Filter; label: TextKey }[] = [
  { value: 'all', label: 'markets_filter_all' },
  { value: 'go', label: 'market_status_go' },
  { value: 'caution', label: 'market_status_caution' },
  { value: 'stop', label: 'market_status_stop' },
];

function MarketTable({
  markets,
  codes,
  selected,
  onSelect,
}: {
  markets: MarketMap;
  codes: string[];
  selected: string | null;
  onSelect: (code: string) => void;
}) {
  const { t, lang } = useApp();
  return (
    <div class="table-scroll market-table">
      <table>
        <thead>
          <tr>
            <th scope="col">{t('market_col_name')}</th>
            <th scope="col">{t('market_col_status')}</th>
            <th scope="col">{t('market_law')}</th>
          </tr>
        </thead>
        <tbody>
          {codes.map((code) => {
            const market = markets[code];
            return (
              <tr data-market={code} class={code === selected ? 'chosen' : undefined}>
                <th scope="row">
                  <button
                    type="button"
                    class="link"
                    aria-pressed={code === selected}
                    onClick={() => onSelect(code)}
                  >
                    {marketName(code, market, lang)}
                  </button>
                  {market.nadzor && (
                    <span
                      class="flag"
                      title={t('supervision_marker')}
                      aria-label={t('supervision_marker')}
                    >
                      {' '}⚑
                    </span>
                  )}
                </th>
                <td>
                  <StatusBadge status={marketStatus(market)} />
                </td>
                <td dir="auto">{market.law ?? ''}</td>
              </tr>
            );
          })}
        </tbody>
      </table>
    </div>
  );
}

export function MarketsTab() {
  const { t, lang } = useApp();
  const markets = useMarkets(lang);
  const rules = useRulesInfo(lang);
  const [selected, setSelected] = useState<string | null>(null);
  const [turn, setTurn] = useState(0);
  const [filter, setFilter] = useState<Filter>('all');
  const [radar, setRadar] = useState<RadarResult | null>(null);
  const mapColumn = useRef<HTMLDivElement>(null);
  const fromTable = useRef(false);

  const choose = (code: string) => {
    setSelected(code);
    setTurn((n) => n + 1);
  };

  // A market picked far down the table is shown where the globe is, not out of sight above.
  useEffect(() => {
    if (!fromTable.current) return;
    fromTable.current = false;
    mapColumn.current?.querySelector('svg')?.scrollIntoView({ block: 'nearest' });
  }, [turn]);

  if (markets.kind === 'loading') return <p class="muted">{t('loading')}</p>;
  if (markets.kind === 'failed') {
    return (
      <p class="error" role="alert">
        {failureText(markets.result, t)}
      </p>
    );
  }

  const data = markets.data;
  const all = sortedCodes(data, lang);
  const codes = filter === 'all' ? all : all.filter((c) => marketStatus(data[c]) === filter);
  const points: GlobePoint[] = all.flatMap((code) => {
    const geo = data[code].geo;
    return Array.isArray(geo) && geo.length === 2 && geo.every((v) => typeof v === 'number')
      ? [
          {
            code,
            name: marketName(code, data[code], lang),
            status: marketStatus(data[code]),
            geo: [geo[0], geo[1]],
          },
        ]
      : [];
  });
  const chosen = selected && data[selected] ? selected : null;
  const counts = { go: 0, caution: 0, stop: 0 };
  for (const code of all) {
    const status = marketStatus(data[code]);
    if (status) counts[status] += 1;
  }

  return (
    <section class="markets">
      <h1>{t('markets_title')}</h1>
      {/* The rules are written in Polish and English only; other languages are told once. */}
      {lang !== 'pl' && lang !== 'en' && (
        <p class="hint" id="markets-rules-language">
          {t('markets_rules_english')}
        </p>
      )}
      {rules.kind === 'ok' && <RulesBox info={rules.data} />}
      {rules.kind === 'failed' && (
        <p class="error" role="alert">
          {failureText(rules.result, t)}
        </p>
      )}
      <p id="markets-summary">
        {t('markets_summary', { count: all.length, ...counts })}
      </p>
      <div class="markets-layout">
        <div class="markets-map" ref={mapColumn}>
          <Globe
            points={points}
            selected={chosen}
            turn={turn}
            onSelect={choose}
            news={radar?.per_market ?? null}
            newsTitle={(market, count) => t('radar_globe_point', { market, count })}
            label={
              chosen
                ? t('globe_label_chosen', { market: marketName(chosen, data[chosen], lang) })
                : t('globe_label')
            }
          />
          {radar ? (
            <p class="legend hint" id="radar-legend">
              {t('radar_globe_legend')} <span class="dot news-level-0" />
              <span class="dot news-level-1" />
              <span class="dot news-level-2" />
              <span class="dot news-level-3" />
              <span class="dot news-level-4" />
            </p>
          ) : (
            <p class="legend hint">
              <span class="dot status-go" /> {t('market_status_go')}{' '}
              <span class="dot status-caution" /> {t('market_status_caution')}{' '}
              <span class="dot status-stop" /> {t('market_status_stop')}
            </p>
          )}
          {chosen ? (
            <MarketDetail code={chosen} market={data[chosen]} />
          ) : (
            <p class="hint">{t('markets_choose_hint')}</p>
          )}
        </div>
        <div class="markets-list">
          <label class="inline-field">
            {t('markets_filter')}
            <select
              id="markets-filter"
              value={filter}
              onChange={(e) => setFilter(e.currentTarget.value as Filter)}
            >
              {FILTERS.map((f) => (
                <option value={f.value}>{t(f.label)}</option>
              ))}
            </select>
          </label>
          <MarketTable
            markets={data}
            codes={codes}
            selected={chosen}
            onSelect={(code) => {
              fromTable.current = true;
              choose(code);
            }}
          />
        </div>
      </div>
      <RadarPanel markets={data} result={radar} onResult={setRadar} />
    </section>
  );
}
