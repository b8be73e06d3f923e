// The market catalogue as the program serves it, and how the page names its entries. The
// program words a market in Polish or English only; the page names the countries in every
// interface language through the browser's own country names, and keeps the program's prose
// (rule, detail) as it comes.
import { useEffect, useState } from 'preact/hooks';
import { apiGet, type ApiResult } from './api';
import type { Lang, TextKey } from './i18n';

export type MarketStatus = 'go' | 'caution' | 'stop';

/** Which list of countries under supervision a market is on. */
export interface SupervisionFlag {
  lista?: string;
  zrodlo?: string;
  sprawdzono?: string;
}

export interface Market {
  name?: string;
  lang?: string;
  status?: string;
  role_only?: boolean;
  rule?: string;
  law?: string;
  effective?: string;
  source?: string;
  detail?: string;
  checked?: string;
  geo?: [number, number] | null;
  nadzor?: SupervisionFlag;
}

export interface RulesInfo {
  source?: string;
  date?: string;
  version?: string;
  checked?: string;
  age_months?: number;
  stale?: boolean;
  age_warning?: string;
  disclaimer?: string;
}

/** The language the program answers in for an interface language. */
export const serverLang = (lang: Lang): 'pl' | 'en' => (lang === 'pl' ? 'pl' : 'en');

export const STATUS_TEXT: Record<MarketStatus, TextKey> = {
  go: 'market_status_go',
  caution: 'market_status_caution',
  stop: 'market_status_stop',
};

export function marketStatus(market: Market | undefined): MarketStatus | null {
  const status = market?.status;
  return status === 'go' || status === 'caution' || status === 'stop' ? status : null;
}

export const SUPERVISION_TEXT: Record<string, TextKey> = {
  sankcje: 'supervision_sankcje',
  sponsor: 'supervision_sponsor',
  czarna: 'supervision_czarna',
  szara: 'supervision_szara',
};

const regionNames = new Map<Lang, Intl.DisplayNames | null>();

function regionNamer(lang: Lang): Intl.DisplayNames | null {
  if (!regionNames.has(lang)) {
    let namer: Intl.DisplayNames | null = null;
    try {
      namer = new Intl.DisplayNames([lang], { type: 'region', fallback: 'none' });
    } catch {
      namer = null;
    }
    regionNames.set(lang, namer);
  }
  return regionNames.get(lang) ?? null;
}

/**
 * The country's name in the interface language; the program's own name where the browser has
 * none.
 */
export function marketName(code: string, market: Market | undefined, lang: Lang): string {
  let name: string | undefined;
  try {
    name = regionNamer(lang)?.of(code);
  } catch {
    name = undefined;
  }
  return name || market?.name || code;
}

export type MarketMap = Record<string, Market>;

/** Codes ordered by their names in the interface language. */
export function sortedCodes(markets: MarketMap, lang: Lang): string[] {
  const collator = new Intl.Collator([lang]);
  return Object.keys(markets).sort((a, b) =>
    collator.compare(marketName(a, markets[a], lang), marketName(b, markets[b], lang)),
  );
}

export type Loaded<T> =
  | { kind: 'loading' }
  | { kind: 'ok'; data: T }
  | { kind: 'failed'; result: ApiResult<unknown> };

function useServerData<T>(path: string, lang: Lang): Loaded<T> {
  const [state, setState] = useState<Loaded<T>>({ kind: 'loading' });
  // The program's texts change only between Polish and English; other switches need no reload.
  const key = serverLang(lang);
  useEffect(() => {
    let current = true;
    void apiGet<T>(path).then((result) => {
      if (!current) return;
      if (result.ok && result.data) setState({ kind: 'ok', data: result.data });
      else setState({ kind: 'failed', result });
    });
    return () => {
      current = false;
    };
  }, [path, key]);
  return state;
}

export const useMarkets = (lang: Lang) => useServerData<MarketMap>('/api/markets', lang);
export const useRulesInfo = (lang: Lang) => useServerData<RulesInfo>('/api/rules-info', lang);
