// The page shell: header with tabs, language, theme and power button; the current tab; the
// campaign log (newest first, so the newest line is the one in view). It owns the state polling, so every tab sees the same snapshot.
import { useCallback, useEffect, useLayoutEffect, useMemo, useRef, useState } from 'preact/hooks';
import { apiGet, apiPost, type ApiResult } from './api';
import {
  AppContext,
  failureText,
  useApp,
  type AppContextValue,
  type SettingsReply,
} from './context';
import {
  isRtl,
  languageName,
  LANGS,
  serverText,
  toLang,
  translator,
  type Translate,
} from './i18n';
import { settingText, type Snapshot } from './snapshot';
import { tabById, TABS } from './tabs';
import { mayLeave } from './unsaved';
import { LogList } from './widgets';

const POLL_MS = 2000;

/** How the last state request went: it decides which banner, if any, the page shows. */
type Link =
  | { kind: 'starting' }
  | { kind: 'ok' }
  | { kind: 'lost' }
  | { kind: 'refused'; text: string; code?: unknown }
  /** Refused after this tab had access: the program was started again with a new key. */
  | { kind: 'restarted'; text: string; code?: unknown };

function tabFromHash(): string {
  const id = location.hash.replace(/^#/, '');
  return tabById(id) ? id : TABS[0].id;
}

export function App() {
  const [snapshot, setSnapshot] = useState<Snapshot | null>(null);
  const [link, setLink] = useState<Link>({ kind: 'starting' });
  const [tab, setTab] = useState(tabFromHash);
  const [stopped, setStopped] = useState(false);
  const stoppedRef = useRef(false);
  // Replies can overtake each other; only a reply to a newer request may replace the snapshot.
  const issued = useRef(0);
  const applied = useRef(0);
  // A key that once opened the program and is now refused belongs to an earlier run of it.
  const hadAccess = useRef(false);

  const lang = toLang(settingText(snapshot, 'lang'));
  const theme = settingText(snapshot, 'theme') === 'dark' ? 'dark' : 'light';
  const t = useMemo(() => translator(lang), [lang]);

  const refresh = useCallback(async () => {
    if (stoppedRef.current) return;
    const seq = ++issued.current;
    const result = await apiGet<Snapshot>('/api/state');
    if (stoppedRef.current || seq < applied.current) return;
    applied.current = seq;
    if (result.ok && result.data) {
      hadAccess.current = true;
      setSnapshot(result.data);
      setLink({ kind: 'ok' });
    } else if (result.unreachable) {
      setLink({ kind: 'lost' });
    } else if (result.status === 403) {
      setLink({
        kind: hadAccess.current ? 'restarted' : 'refused',
        text: result.error ?? '',
        code: (result.data as { error_kod?: unknown } | null)?.error_kod,
      });
    } else {
      // A passing server fault: keep showing the last good state and try again.
      setLink({ kind: 'lost' });
    }
  }, []);

  useEffect(() => {
    let timer: number | undefined;
    let cancelled = false;
    const tick = async () => {
      await refresh();
      if (!cancelled && !stoppedRef.current) timer = window.setTimeout(tick, POLL_MS);
    };
    void tick();
    return () => {
      cancelled = true;
      window.clearTimeout(timer);
    };
  }, [refresh]);

  useEffect(() => {
    const onHash = () => setTab(tabFromHash());
    window.addEventListener('hashchange', onHash);
    return () => window.removeEventListener('hashchange', onHash);
  }, []);

  useEffect(() => {
    const root = document.documentElement;
    root.lang = lang;
    root.dir = isRtl(lang) ? 'rtl' : 'ltr';
  }, [lang]);

  useEffect(() => {
    document.documentElement.dataset.theme = theme;
  }, [theme]);

  const saveSettings = useCallback(
    async (changes: Record<string, string>): Promise<ApiResult<SettingsReply>> => {
      const result = await apiPost<SettingsReply>('/api/settings', changes);
      if (result.ok) await refresh();
      return result;
    },
    [refresh],
  );

  const openTab = useCallback(
    (id: string) => {
      if (!tabById(id)) return;
      if (id !== tab && !mayLeave(t('leave_unsaved_question'))) return;
      if (location.hash !== `#${id}`) location.hash = id;
      setTab(id);
    },
    [tab, t],
  );

  const markStopped = useCallback(() => {
    stoppedRef.current = true;
    setStopped(true);
  }, []);

  const context: AppContextValue = { snapshot, lang, t, refresh, saveSettings, openTab };

  if (stopped) {
    return (
      <main class="stopped">
        <p role="status">{t('stopped_message')}</p>
      </main>
    );
  }

  const current = tabById(tab) ?? TABS[0];
  const Current = current.component;

  return (
    <AppContext.Provider value={context}>
      <header class="topbar">
        <span class="brand">{t('app_name')}</span>
        <nav class="tabs" role="tablist" aria-label={t('nav_label')}>
          {TABS.map((def) => (
            <button
              type="button"
              role="tab"
              id={`tab-${def.id}`}
              aria-selected={def.id === current.id}
              aria-controls="panel"
              class={def.id === current.id ? 'tab active' : 'tab'}
              onClick={() => openTab(def.id)}
            >
              {t(def.label)}
            </button>
          ))}
        </nav>
        <div class="tools">
          <LanguageMenu />
          <ThemeSwitch theme={theme} />
          <PowerButton onStopped={markStopped} />
        </div>
      </header>
      <LinkBanner link={link} t={t} />
      <main class="panel">
        <div id="panel" role="tabpanel" aria-labelledby={`tab-${current.id}`}>
          {snapshot ? <Current /> : <p class="muted">{t('loading')}</p>}
        </div>
      </main>
      {current.id !== 'campaign' && <CampaignLog />}
    </AppContext.Provider>
  );
}

function LinkBanner({ link, t }: { link: Link; t: Translate }) {
  if (link.kind === 'lost') {
    return (
      <div class="banner warn" role="alert">
        {t('connection_lost')}
      </div>
    );
  }
  if (link.kind === 'refused') {
    return (
      <div class="banner error" role="alert">
        <strong>{t('access_refused')}</strong> {serverText(t, link.text, link.code)}
      </div>
    );
  }
  if (link.kind === 'restarted') {
    // The program's own words name the shortcut and the window where the new address is.
    return (
      <div class="banner error" role="alert" id="banner-restarted">
        <strong>{t('restarted_title')}</strong> {t('restarted_where')}{' '}
        {serverText(t, link.text, link.code)}
      </div>
    );
  }
  return null;
}

/** Quick switches in the header save at once; a failure is shown next to them. */
function useQuickSave() {
  const { saveSettings, t } = useApp();
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const save = async (changes: Record<string, string>) => {
    setBusy(true);
    setError(null);
    const result = await saveSettings(changes);
    setBusy(false);
    if (!result.ok) setError(failureText(result, t));
  };
  return { busy, error, save };
}

function LanguageMenu() {
  const { lang, t } = useApp();
  const { busy, error, save } = useQuickSave();
  return (
    <label class="tool">
      <span class="visually-hidden">{t('language_label')}</span>
      <select
        id="quick-lang"
        value={lang}
        disabled={busy}
        title={t('language_label')}
        onChange={(e) => void save({ lang: e.currentTarget.value })}
      >
        {LANGS.map((code) => (
          <option value={code} lang={code}>
            {languageName(code)}
          </option>
        ))}
      </select>
      {error && (
        <span class="tool-error" role="alert">
          {error}
        </span>
      )}
    </label>
  );
}

function ThemeSwitch({ theme }: { theme: 'light' | 'dark' }) {
  const { t } = useApp();
  const { busy, error, save } = useQuickSave();
  const next = theme === 'dark' ? 'light' : 'dark';
  return (
    <span class="tool">
      {/* The button names what it does: with the dark theme on, it offers the light one. */}
      <button
        type="button"
        id="theme-switch"
        data-theme-next={next}
        disabled={busy}
        onClick={() => void save({ theme: next })}
      >
        {t(theme === 'dark' ? 'theme_light_switch' : 'theme_dark_switch')}
      </button>
      {error && (
        <span class="tool-error" role="alert">
          {error}
        </span>
      )}
    </span>
  );
}

/** Stopping ends campaigns and scans too, so it asks once before posting. */
function PowerButton({ onStopped }: { onStopped: () => void }) {
  const { t } = useApp();
  const [asking, setAsking] = useState(false);
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const cancelRef = useRef<HTMLButtonElement>(null);
  // Escape closes the question wherever the focus is, and the focus goes back to the button;
  // the question takes the focus when it opens, on the harmless answer. Both are set up in the
  // same task that shows the question, not after the next frame: a key pressed right after the
  // click (typed ahead while the page was busy, or sent at once by an assistive tool) is
  // dispatched before that frame and would otherwise reach neither the listener nor the answer.
  useLayoutEffect(() => {
    if (!asking) return;
    cancelRef.current?.focus();
    const onKey = (e: KeyboardEvent) => {
      if (e.key !== 'Escape') return;
      setAsking(false);
      document.getElementById('power')?.focus();
    };
    document.addEventListener('keydown', onKey);
    return () => document.removeEventListener('keydown', onKey);
  }, [asking]);
  const quit = async () => {
    setBusy(true);
    setError(null);
    const result = await apiPost('/api/quit');
    setBusy(false);
    if (result.ok) onStopped();
    else setError(failureText(result, t));
  };
  return (
    <span class="tool power">
      <button
        type="button"
        id="power"
        class="danger"
        aria-expanded={asking}
        title={t('power_button')}
        onClick={() => setAsking(!asking)}
      >
        <PowerIcon /> <span>{t('power_button')}</span>
      </button>
      {asking && (
        <span class="popover" role="dialog" aria-label={t('power_button')}>
          <span>{t('power_question')}</span>
          <button type="button" id="power-confirm" class="danger" disabled={busy} onClick={quit}>
            {t('power_confirm')}
          </button>
          <button type="button" id="power-cancel" ref={cancelRef} onClick={() => setAsking(false)}>
            {t('cancel')}
          </button>
          {error && (
            <span class="tool-error" role="alert">
              {error}
            </span>
          )}
        </span>
      )}
    </span>
  );
}

// Drawn rather than taken from a font: the power symbol is missing from many system fonts.
function PowerIcon() {
  return (
    <svg class="icon" viewBox="0 0 24 24" width="16" height="16" aria-hidden="true">
      <path
        d="M12 3v9M6.3 6.3a8 8 0 1 0 11.4 0"
        fill="none"
        stroke="currentColor"
        stroke-width="2.2"
        stroke-linecap="round"
      />
    </svg>
  );
}

/** The log beside every other tab; the Campaign tab shows it in its own place. */
function CampaignLog() {
  const { snapshot, t } = useApp();
  return (
    <aside class="log" aria-labelledby="log-title">
      <h2 id="log-title">{t('log_title')}</h2>
      <LogList snapshot={snapshot} />
    </aside>
  );
}
