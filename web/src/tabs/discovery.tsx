// Finding businesses in open map data and turning them into a new contact list: whether the
// search can work and from which data, the country and a town or region in it, the kinds of
// business, how many would come, and the import, followed by the new list's address check.
// Every refusal of the program is shown as it comes, beside the control that asked for it.
import { useCallback, useEffect, useMemo, useRef, useState } from 'preact/hooks';
import { apiGet, apiPost, type ApiResult } from '../api';
import { failureText, useApp } from '../context';
import { Globe, type GlobePoint } from '../globe';
import { hasOwnText, type Lang, type TextKey } from '../i18n';
import { marketName, serverLang, useMarkets, type MarketMap } from '../markets';
import { listsOf } from '../snapshot';
import { MarketOptions } from './lists';
import { useReasons, useVerifyRun, VerifyPanel } from './list_verify';
import { amount, IDLE, OutcomeLine, useNumber, type Outcome } from '../widgets';

/** A kind of business: its code in the map data and the program's Polish and English labels. */
export interface Category {
  kod: string;
  pl?: string;
  en?: string;
}

interface Country {
  kod: string;
  nazwa?: string;
}

interface DiscoverStatus {
  ok?: boolean;
  reason?: string;
  branze?: Category[];
  kraje?: Country[];
  zrodlo?: string;
  release?: string;
  manifest_zdalny?: string;
  skorowidz_krajow?: number;
  skorowidz_wydanie?: string;
  skorowidz_akt?: string;
}

interface Place {
  id: string;
  name?: string;
  subtype?: string;
  region?: string | null;
  waga?: number;
}

interface PlacesReply {
  ok?: boolean;
  miejsca?: Place[];
  brak_skorowidza?: boolean;
  bbox?: unknown;
  kraj_id?: string | null;
  swiezy?: boolean;
  w_skorowidzu?: number;
}

interface ImportReply {
  ok?: boolean;
  id?: number;
  added?: number;
  skipped?: number;
  dupes?: number;
}

type Box = [number, number, number, number];

/** What is known about the chosen country's places, from the latest suggestions reply. */
interface CountryPlaces {
  country: string;
  missing: boolean;
  fresh: boolean;
  count: number;
  box: Box | null;
}

/** Waiting this long after a keystroke before asking: short enough to follow typing. */
const SUGGEST_DELAY_MS = 90;
/** Waiting this long after a change of the choice before counting again. */
const PREVIEW_DELAY_MS = 200;
/** The most businesses one import takes, until the program's own figure is known. */
const DEFAULT_LIMIT = 20000;

const SUBTYPE_TEXT: Record<string, TextKey> = {
  country: 'discover_subtype_country',
  region: 'discover_subtype_region',
  county: 'discover_subtype_county',
  locality: 'discover_subtype_locality',
};

/**
 * A category's label in the interface language: the program's own in Polish and English, the
 * page's translation by code in the other languages, English where the page has none (a code
 * that a newer list of categories brought).
 */
export function categoryLabel(category: Category, lang: Lang, translate: (key: string) => string) {
  const english = category.en || category.kod;
  if (lang === 'pl') return category.pl || english;
  if (lang === 'en') return english;
  const key = `branza_${category.kod}`;
  return hasOwnText(lang, key) ? translate(key) : english;
}

const isBox = (value: unknown): value is Box =>
  Array.isArray(value) &&
  value.length === 4 &&
  value.every((v) => typeof v === 'number' && Number.isFinite(v));

/**
 * Where the globe should face for a country's box: its middle. A box spanning more than half
 * the world's longitudes is one that reaches across the date line (the whole of the United
 * States, say), whose middle lies far from the country; the market's own point is used then.
 */
function boxCentre(box: Box, fallback: [number, number] | null): [number, number] {
  const [x0, y0, x1, y1] = box;
  const width = x1 >= x0 ? x1 - x0 : x1 + 360 - x0;
  const lat = (y0 + y1) / 2;
  if (width > 180 && fallback) return fallback;
  let lon = x0 + width / 2;
  if (lon > 180) lon -= 360;
  return [lon, lat];
}

function useStatus(lang: Lang) {
  const [status, setStatus] = useState<ApiResult<DiscoverStatus> | null>(null);
  const issued = useRef(0);
  const load = useCallback(async () => {
    const seq = ++issued.current;
    const result = await apiGet<DiscoverStatus>('/api/discover/status');
    if (seq === issued.current) setStatus(result);
  }, []);
  // Asked on every visit; the program's texts change only between Polish and English.
  const key = serverLang(lang);
  useEffect(() => {
    void load();
  }, [key, load]);
  return { status, load };
}

function StatusBox({ status, onReload }: { status: ApiResult<DiscoverStatus>; onReload: () => void }) {
  const { t } = useApp();
  const data = status.data;
  // The status is always answered with 200 and its own `ok`; anything else is no answer.
  if (status.status !== 200 || !data) {
    return (
      <div class="discover-status">
        <p class="error" role="alert" id="discover-reason" data-reason="unreachable">
          {failureText(status, t)}
        </p>
        <button type="button" id="discover-status-reload" onClick={onReload}>
          {t('discover_status_reload')}
        </button>
      </div>
    );
  }
  const remote = data.manifest_zdalny ?? '';
  const manifest =
    remote === ''
      ? t('discover_manifest_builtin')
      : remote === 'ok'
        ? t('discover_manifest_ok')
        : t('discover_manifest_failed', { reason: remote });
  const indexRelease = data.skorowidz_wydanie ?? '';
  const indexCountries = typeof data.skorowidz_krajow === 'number' ? data.skorowidz_krajow : 0;
  return (
    <div class="discover-status">
      {data.ok !== true && (
        <div class="banner warn" role="alert" id="discover-unavailable">
          <strong>{t('discover_unavailable')}</strong>{' '}
          {/* The program's own words, which may be in another language than the page. */}
          <span id="discover-reason" dir="auto">
            {data.reason ?? ''}
          </span>
        </div>
      )}
      <table class="facts discover-facts">
        <tbody>
          <tr>
            <th scope="row">{t('discover_release')}</th>
            <td id="discover-release">
              {data.ok === true && data.release ? <code>{data.release}</code> : t('discover_release_none')}
            </td>
          </tr>
          <tr>
            <th scope="row">{t('discover_manifest')}</th>
            <td id="discover-manifest" dir="auto">
              {manifest}
            </td>
          </tr>
          <tr>
            <th scope="row">{t('discover_index')}</th>
            <td id="discover-index">
              {indexCountries > 0 || indexRelease
                ? t('discover_index_state', {
                    count: amount(indexCountries),
                    release: indexRelease || t('discover_index_no_release'),
                  })
                : t('discover_index_none')}
            </td>
          </tr>
          <tr>
            <th scope="row">{t('discover_index_check')}</th>
            <td id="discover-index-check" dir="auto">
              {data.skorowidz_akt || t('discover_index_check_none')}
            </td>
          </tr>
        </tbody>
      </table>
      <div class="actions">
        <button type="button" id="discover-status-reload" onClick={onReload}>
          {t('discover_status_reload')}
        </button>
      </div>
    </div>
  );
}

/** A town or region typed and picked from the program's suggestions. */
function PlacePicker({
  country,
  chosen,
  onChoose,
  onCountryPlaces,
  reloadKey,
}: {
  country: string;
  chosen: Place | null;
  onChoose: (place: Place | null) => void;
  onCountryPlaces: (info: CountryPlaces) => void;
  /** Changes when the country's places were rebuilt, so the suggestions are asked again. */
  reloadKey: number;
}) {
  const { t } = useApp();
  const [text, setText] = useState('');
  const [suggestions, setSuggestions] = useState<Place[]>([]);
  const [answered, setAnswered] = useState<string | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [open, setOpen] = useState(false);
  const [active, setActive] = useState(-1);
  // Only the answer to the latest question is shown; slower answers to older ones are dropped.
  const issued = useRef(0);
  const timer = useRef<number | undefined>(undefined);

  const ask = useCallback(
    async (phrase: string) => {
      const seq = ++issued.current;
      const query = `country=${encodeURIComponent(country)}&q=${encodeURIComponent(phrase)}`;
      const result = await apiGet<PlacesReply>(`/api/discover/places?${query}`);
      if (seq !== issued.current) return;
      if (!result.ok || !result.data) {
        setError(failureText(result, t));
        setSuggestions([]);
        setAnswered(null);
        return;
      }
      const reply = result.data;
      setError(null);
      const places = Array.isArray(reply.miejsca)
        ? reply.miejsca.filter((p): p is Place => !!p && typeof p.id === 'string')
        : [];
      setSuggestions(places);
      setAnswered(phrase);
      setActive(-1);
      onCountryPlaces({
        country,
        missing: reply.brak_skorowidza === true,
        fresh: reply.swiezy === true,
        count: typeof reply.w_skorowidzu === 'number' ? reply.w_skorowidzu : 0,
        box: isBox(reply.bbox) ? reply.bbox : null,
      });
    },
    [country, t, onCountryPlaces],
  );

  // A new country starts from an empty phrase, which lists the country's regions.
  useEffect(() => {
    window.clearTimeout(timer.current);
    setText('');
    setSuggestions([]);
    setAnswered(null);
    setError(null);
    if (country) void ask('');
    return () => window.clearTimeout(timer.current);
  }, [country]);

  useEffect(() => {
    if (reloadKey > 0 && country) void ask(text);
  }, [reloadKey]);

  const onInput = (value: string) => {
    setText(value);
    setOpen(true);
    if (chosen && value !== chosen.name) onChoose(null);
    window.clearTimeout(timer.current);
    timer.current = window.setTimeout(() => void ask(value), SUGGEST_DELAY_MS);
  };

  const pick = (place: Place) => {
    window.clearTimeout(timer.current);
    setText(place.name ?? '');
    setOpen(false);
    setActive(-1);
    onChoose(place);
  };

  const onKeyDown = (e: KeyboardEvent) => {
    if (e.key === 'ArrowDown') {
      e.preventDefault();
      setOpen(true);
      setActive((i) => Math.min(suggestions.length - 1, i + 1));
    } else if (e.key === 'ArrowUp') {
      e.preventDefault();
      setActive((i) => Math.max(0, i - 1));
    } else if (e.key === 'Enter') {
      if (open && active >= 0 && suggestions[active]) {
        e.preventDefault();
        pick(suggestions[active]);
      }
    } else if (e.key === 'Escape') {
      setOpen(false);
    }
  };

  const shown = open && !chosen && suggestions.length > 0;
  const nothing = open && !chosen && answered !== null && answered.trim() !== '' &&
    answered === text && suggestions.length === 0;

  return (
    <div class="field wide place-picker">
      <label for="discover-place">{t('discover_place')}</label>
      <div class="combo">
      <input
        id="discover-place"
        type="text"
        role="combobox"
        autocomplete="off"
        spellcheck={false}
        value={text}
        disabled={!country}
        aria-expanded={shown}
        aria-controls="discover-suggestions"
        aria-autocomplete="list"
        aria-activedescendant={shown && active >= 0 ? `discover-suggestion-${active}` : undefined}
        aria-describedby="discover-place-hint"
        onInput={(e) => onInput(e.currentTarget.value)}
        onFocus={() => setOpen(true)}
        onBlur={() => setOpen(false)}
        onKeyDown={onKeyDown}
      />
      {shown && (
        <ul class="suggestions" id="discover-suggestions" role="listbox">
          {suggestions.map((place, i) => (
            <li
              id={`discover-suggestion-${i}`}
              role="option"
              aria-selected={i === active}
              data-place-id={place.id}
              class={i === active ? 'active' : undefined}
              // Picked before the field loses its focus and closes the list.
              onMouseDown={(e) => {
                e.preventDefault();
                pick(place);
              }}
            >
              <span class="place-name" dir="auto">
                {place.name ?? ''}
              </span>{' '}
              <span class="hint">
                {place.subtype && SUBTYPE_TEXT[place.subtype]
                  ? t(SUBTYPE_TEXT[place.subtype])
                  : (place.subtype ?? '')}
                {place.region ? ` · ${place.region}` : ''}
              </span>
            </li>
          ))}
        </ul>
      )}
      </div>
      <small id="discover-place-hint" class="hint">
        {chosen
          ? t('discover_place_chosen', { place: chosen.name ?? '' })
          : nothing
            ? t('discover_place_none')
            : t('discover_place_hint')}
      </small>
      {error && (
        <p class="error" role="alert" id="discover-place-error" dir="auto">
          {error}
        </p>
      )}
    </div>
  );
}

/** Building a country's place list once from the map data: slow, so it shows that it works. */
function BuildPlaces({
  country,
  countryName,
  info,
  disabled,
  onBuilt,
}: {
  country: string;
  countryName: string;
  info: CountryPlaces;
  disabled: boolean;
  onBuilt: () => void;
}) {
  const { t } = useApp();
  const num = useNumber();
  const [busy, setBusy] = useState<{ country: string; began: number } | null>(null);
  const [elapsed, setElapsed] = useState(0);
  const [outcome, setOutcome] = useState<{ country: string; outcome: Outcome } | null>(null);

  useEffect(() => {
    if (!busy) return undefined;
    setElapsed(0);
    const tick = window.setInterval(
      () => setElapsed(Math.floor((Date.now() - busy.began) / 1000)),
      1000,
    );
    return () => window.clearInterval(tick);
  }, [busy]);

  const build = async () => {
    const asked = country;
    setBusy({ country: asked, began: Date.now() });
    setOutcome(null);
    const result = await apiPost<{ ile?: number }>('/api/discover/index', { country: asked });
    setBusy(null);
    if (!result.ok || !result.data) {
      setOutcome({ country: asked, outcome: { kind: 'failed', text: failureText(result, t) } });
      return;
    }
    const count = typeof result.data.ile === 'number' ? result.data.ile : 0;
    setOutcome({ country: asked, outcome: { kind: 'done', text: t('discover_built', { count: amount(count) }) } });
    onBuilt();
  };

  const here = busy?.country === country;
  const mine = outcome?.country === country ? outcome.outcome : IDLE;
  return (
    <div class="discover-build" data-missing={info.missing ? 'true' : 'false'}>
      {info.missing ? (
        <p class="banner warn" id="discover-no-index">
          {t('discover_no_index', { country: countryName })}
        </p>
      ) : (
        <p class="hint" id="discover-places-count">
          {t('discover_places_count', { count: amount(info.count) })}
          {!info.fresh && (
            <>
              {' '}
              <span id="discover-stale">{t('discover_stale')}</span>
            </>
          )}
        </p>
      )}
      {(info.missing || !info.fresh || here) && (
        <div class="actions">
          <button
            type="button"
            id="discover-build"
            class={info.missing ? 'primary' : undefined}
            disabled={disabled || busy !== null}
            aria-describedby="discover-build-state"
            onClick={() => void build()}
          >
            {info.missing ? t('discover_build') : t('discover_rebuild')}
          </button>
          <span id="discover-build-state" class="build-state" aria-live="polite">
            {here && (
              <>
                <span class="spinner" aria-hidden="true" />{' '}
                {t('discover_building', { seconds: num(elapsed) })}
              </>
            )}
          </span>
        </div>
      )}
      <OutcomeLine id="discover-build-result" outcome={mine} />
    </div>
  );
}

type Preview =
  | { kind: 'none' }
  | { kind: 'busy' }
  | { kind: 'ok'; ile: number; limit: number }
  | { kind: 'failed'; text: string };

function usePreview(place: Place | null, codes: string[], onlyEmail: boolean, usable: boolean) {
  const { t } = useApp();
  const [preview, setPreview] = useState<Preview>({ kind: 'none' });
  const issued = useRef(0);
  const key = codes.join(',');
  useEffect(() => {
    const seq = ++issued.current;
    if (!usable || !place || codes.length === 0) {
      setPreview({ kind: 'none' });
      return undefined;
    }
    setPreview({ kind: 'busy' });
    const timer = window.setTimeout(async () => {
      const result = await apiPost<{ ile?: number; limit?: number }>('/api/discover/preview', {
        place: place.id,
        branze: codes,
        tylko_email: onlyEmail,
      });
      if (seq !== issued.current) return;
      if (!result.ok || !result.data) {
        setPreview({ kind: 'failed', text: failureText(result, t) });
        return;
      }
      const ile = typeof result.data.ile === 'number' ? result.data.ile : 0;
      const limit = typeof result.data.limit === 'number' ? result.data.limit : DEFAULT_LIMIT;
      setPreview({ kind: 'ok', ile, limit });
    }, PREVIEW_DELAY_MS);
    return () => window.clearTimeout(timer);
  }, [place?.id, key, onlyEmail, usable]);
  return preview;
}

/**
 * A whole number typed by the user goes as a number; anything else goes as typed, for the
 * program to refuse in its own words. An empty field leaves the program's own maximum.
 */
const limitValue = (value: string): number | string | undefined => {
  if (value.trim() === '') return undefined;
  return /^\s*-?\d+\s*$/.test(value) ? Number(value) : value.trim();
};

export function DiscoveryTab() {
  const { t, lang, snapshot, refresh } = useApp();
  const num = useNumber();
  const { status, load } = useStatus(lang);
  const markets = useMarkets(lang);
  const verify = useVerifyRun();
  const reasons = useReasons();

  const [country, setCountry] = useState('');
  const [place, setPlace] = useState<Place | null>(null);
  const [places, setPlaces] = useState<CountryPlaces | null>(null);
  const [reloadPlaces, setReloadPlaces] = useState(0);
  const [turn, setTurn] = useState(0);
  const [codes, setCodes] = useState<string[]>([]);
  const [onlyEmail, setOnlyEmail] = useState(true);
  const [name, setName] = useState('');
  const [nameEdited, setNameEdited] = useState(false);
  const [source, setSource] = useState('');
  const [sourceEdited, setSourceEdited] = useState(false);
  const [market, setMarket] = useState('');
  const [limit, setLimit] = useState('');
  const [verifyAfter, setVerifyAfter] = useState(true);
  const [importOutcome, setImportOutcome] = useState<Outcome>(IDLE);
  const [newList, setNewList] = useState<number | null>(null);

  const data = status?.status === 200 ? status.data : null;
  const usable = data?.ok === true;
  const categories = useMemo(
    () => (Array.isArray(data?.branze) ? data.branze.filter((b) => b && typeof b.kod === 'string') : []),
    [data],
  );
  const marketData: MarketMap | null = markets.kind === 'ok' ? markets.data : null;
  const countries = useMemo(() => {
    const list = Array.isArray(data?.kraje) ? data.kraje.filter((k) => k && typeof k.kod === 'string') : [];
    const named = list.map((k) => ({
      kod: k.kod,
      name: marketName(k.kod, { name: k.nazwa || k.kod }, lang),
    }));
    const collator = new Intl.Collator([lang]);
    return named.sort((a, b) => collator.compare(a.name, b.name));
  }, [data, lang]);
  const countryName = countries.find((c) => c.kod === country)?.name ?? country;

  // The data-source text follows the program's until the user writes their own.
  const zrodlo = data?.zrodlo ?? '';
  useEffect(() => {
    if (!sourceEdited) setSource(zrodlo);
  }, [zrodlo, sourceEdited]);

  const chooseCountry = (code: string) => {
    setCountry(code);
    setPlace(null);
    setPlaces(null);
    // The country is the usual market of a list found in it.
    if (countries.some((c) => c.kod === code)) setMarket(code);
  };

  const onCountryPlaces = useCallback((info: CountryPlaces) => setPlaces(info), []);

  // The globe turns when the country's extent becomes known or changes, not on every keystroke.
  const boxKey = places?.box ? `${places.country}:${places.box.join(',')}` : '';
  useEffect(() => {
    if (boxKey) setTurn((n) => n + 1);
  }, [boxKey]);

  const label = (category: Category) => categoryLabel(category, lang, (key) => t(key as TextKey));
  const chosenLabels = categories.filter((c) => codes.includes(c.kod)).map(label);

  // A list name made of the place and the kinds of business, until the user writes their own.
  useEffect(() => {
    if (nameEdited) return;
    setName(place ? [place.name ?? '', ...chosenLabels].filter(Boolean).join(' · ') : '');
  }, [place?.id, codes.join(','), lang, nameEdited]);

  const preview = usePreview(place, codes, onlyEmail, usable);

  const toggle = (code: string, on: boolean) =>
    setCodes((prev) => {
      const next = on ? [...prev, code] : prev.filter((c) => c !== code);
      // Kept in the program's order, so that the same choice is always the same request.
      return categories.map((c) => c.kod).filter((c) => next.includes(c));
    });

  const submit = async (event: Event) => {
    event.preventDefault();
    setImportOutcome({ kind: 'busy' });
    const body: Record<string, unknown> = {
      market,
      name,
      place: place?.id ?? '',
      branze: codes,
      tylko_email: onlyEmail,
      source,
      verify: verifyAfter,
    };
    const cap = limitValue(limit);
    if (cap !== undefined) body.limit = cap;
    const result = await apiPost<ImportReply>('/api/discover/import', body);
    if (!result.ok || !result.data) {
      setImportOutcome({ kind: 'failed', text: failureText(result, t) });
      return;
    }
    const reply = result.data;
    await refresh();
    setImportOutcome({
      kind: 'done',
      text: t('import_result', {
        name: name.trim(),
        added: amount(reply.added),
        skipped: amount(reply.skipped),
        dupes: amount(reply.dupes),
      }),
    });
    if (typeof reply.id === 'number') {
      setNewList(reply.id);
      if (verifyAfter) verify.started();
    }
  };

  if (!status) return <p class="muted">{t('loading')}</p>;

  const marketGeo = (code: string): [number, number] | null => {
    const geo = marketData?.[code]?.geo;
    return Array.isArray(geo) && geo.length === 2 ? [geo[0], geo[1]] : null;
  };
  const box = places && places.country === country ? places.box : null;
  const centre = box ? boxCentre(box, marketGeo(country)) : null;
  const points: GlobePoint[] = centre
    ? [{ code: country, name: countryName, status: null, geo: centre }]
    : [];

  const lists = listsOf(snapshot);
  const created = newList !== null ? lists.find((l) => l.id === newList) : undefined;
  const progress = verify.progress;
  const checkedId = progress?.running === true ? progress.list_id : null;
  const checkedElsewhere =
    typeof checkedId === 'number' && checkedId !== newList
      ? (lists.find((l) => l.id === checkedId)?.name ?? `#${checkedId}`)
      : null;

  const limitShown = preview.kind === 'ok' ? preview.limit : DEFAULT_LIMIT;

  return (
    <section class="discovery">
      <h1>{t('discover_title')}</h1>
      <p class="hint">{t('discover_intro')}</p>
      <StatusBox status={status} onReload={() => void load()} />
      {data && (
        <form class="discover-form" onSubmit={submit} noValidate autocomplete="off">
          <div class="discover-layout">
            <div class="discover-where">
              <fieldset>
                <legend>{t('discover_where')}</legend>
                <div class="grid">
                  <div class="field wide">
                    <label for="discover-country">{t('discover_country')}</label>
                    <select
                      id="discover-country"
                      value={country}
                      onChange={(e) => chooseCountry(e.currentTarget.value)}
                    >
                      <option value="">{t('discover_country_choose')}</option>
                      {countries.map((c) => (
                        <option value={c.kod}>{c.name}</option>
                      ))}
                    </select>
                  </div>
                  <PlacePicker
                    country={country}
                    chosen={place}
                    onChoose={setPlace}
                    onCountryPlaces={onCountryPlaces}
                    reloadKey={reloadPlaces}
                  />
                </div>
                {country && places && places.country === country && (
                  <BuildPlaces
                    country={country}
                    countryName={countryName}
                    info={places}
                    disabled={!usable}
                    onBuilt={() => setReloadPlaces((n) => n + 1)}
                  />
                )}
              </fieldset>
            </div>
            <div class="discover-map">
              <Globe
                points={points}
                selected={centre ? country : null}
                turn={turn}
                onSelect={() => setTurn((n) => n + 1)}
                outline={box}
                label={centre ? t('discover_globe_label', { country: countryName }) : t('discover_globe_idle')}
              />
            </div>
          </div>

          <fieldset class="discover-categories">
            <legend>{t('discover_categories')}</legend>
            <p class="hint">{t('discover_categories_hint')}</p>
            <div class="category-grid" role="group" aria-label={t('discover_categories')}>
              {categories.map((c) => (
                <span class="field switch">
                  <input
                    id={`discover-branza-${c.kod}`}
                    type="checkbox"
                    data-code={c.kod}
                    checked={codes.includes(c.kod)}
                    onChange={(e) => toggle(c.kod, e.currentTarget.checked)}
                  />
                  <label for={`discover-branza-${c.kod}`}>{label(c)}</label>
                </span>
              ))}
            </div>
            <span class="field switch">
              <input
                id="discover-only-email"
                type="checkbox"
                checked={onlyEmail}
                onChange={(e) => setOnlyEmail(e.currentTarget.checked)}
              />
              <label for="discover-only-email">{t('discover_only_email')}</label>
            </span>
            <div class="discover-preview" aria-live="polite">
              {preview.kind === 'failed' ? (
                <p class="error" role="alert" id="discover-preview-error" dir="auto">
                  {preview.text}
                </p>
              ) : (
                <p
                  id="discover-preview"
                  data-state={preview.kind}
                  data-count={preview.kind === 'ok' ? String(preview.ile) : ''}
                >
                  {!usable
                    ? t('discover_needs_source')
                    : preview.kind === 'ok'
                      ? preview.ile > preview.limit
                        ? t('discover_preview_over', { count: amount(preview.ile), limit: num(preview.limit) })
                        : t('discover_preview_count', { count: amount(preview.ile), limit: num(preview.limit) })
                      : preview.kind === 'busy'
                        ? t('discover_preview_busy')
                        : t('discover_preview_need')}
                </p>
              )}
            </div>
          </fieldset>

          <fieldset class="discover-import">
            <legend>{t('discover_import_title')}</legend>
            <div class="grid">
              <div class="field">
                <label for="discover-name">{t('import_name')}</label>
                <input
                  id="discover-name"
                  type="text"
                  value={name}
                  onInput={(e) => {
                    setNameEdited(true);
                    setName(e.currentTarget.value);
                  }}
                />
              </div>
              <div class="field">
                <label for="discover-market">{t('import_market')}</label>
                <select
                  id="discover-market"
                  value={market}
                  aria-describedby="discover-market-hint"
                  onChange={(e) => setMarket(e.currentTarget.value)}
                >
                  {market === '' && <option value="">{t('discover_country_choose')}</option>}
                  {marketData ? (
                    <MarketOptions markets={marketData} current={market} />
                  ) : (
                    countries.map((c) => <option value={c.kod}>{c.name}</option>)
                  )}
                </select>
                <small id="discover-market-hint" class="hint">
                  {t('import_market_hint')}
                </small>
              </div>
              <div class="field">
                <label for="discover-limit">{t('discover_limit')}</label>
                <input
                  id="discover-limit"
                  type="text"
                  inputMode="numeric"
                  value={limit}
                  placeholder={num(limitShown)}
                  aria-describedby="discover-limit-hint"
                  onInput={(e) => setLimit(e.currentTarget.value)}
                />
                <small id="discover-limit-hint" class="hint">
                  {t('discover_limit_hint', { limit: num(limitShown) })}
                </small>
              </div>
              <div class="field wide">
                <label for="discover-source">
                  {t('import_source')} <span class="required">{t('required_mark')}</span>
                </label>
                <input
                  id="discover-source"
                  type="text"
                  value={source}
                  aria-required="true"
                  aria-describedby="discover-source-hint"
                  dir="auto"
                  onInput={(e) => {
                    setSourceEdited(true);
                    setSource(e.currentTarget.value);
                  }}
                />
                <small id="discover-source-hint" class="hint">
                  {t('discover_source_hint')}
                </small>
              </div>
            </div>
            <span class="field switch">
              <input
                id="discover-verify"
                type="checkbox"
                checked={verifyAfter}
                onChange={(e) => setVerifyAfter(e.currentTarget.checked)}
              />
              <label for="discover-verify">{t('discover_verify')}</label>
            </span>
            <div class="actions">
              <button
                type="submit"
                id="discover-import"
                class="primary"
                disabled={!usable || !place || codes.length === 0 || importOutcome.kind === 'busy'}
              >
                {t('discover_import')}
              </button>
              {importOutcome.kind === 'busy' && (
                <span class="build-state" aria-live="polite">
                  <span class="spinner" aria-hidden="true" /> {t('discover_importing')}
                </span>
              )}
            </div>
            <OutcomeLine id="discover-import-result" outcome={importOutcome} />
          </fieldset>
        </form>
      )}
      {created && (
        <section class="discover-new-list" aria-labelledby="discover-new-list-title">
          <h2 id="discover-new-list-title" dir="auto">
            {created.name ?? ''}
          </h2>
          <VerifyPanel list={created} run={verify} reasons={reasons} runningListName={checkedElsewhere} />
        </section>
      )}
    </section>
  );
}
