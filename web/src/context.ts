// What every tab may use: the latest state snapshot, the translator for the chosen language,
// and the two ways of changing things that the whole page must hear about at once.
import { createContext } from 'preact';
import { useContext } from 'preact/hooks';
import type { ApiResult } from './api';
import { serverText, type Lang, type Translate } from './i18n';
import type { Snapshot } from './snapshot';

export interface SettingsReply {
  ok?: boolean;
  footer_warnings?: unknown;
  footer_warnings_kod?: unknown;
}

/** The footer warnings of a save's reply in the page's language (codes in `footer_warnings_kod`). */
export function footerWarnings(reply: SettingsReply | null | undefined, t: Translate): string[] {
  const texts = Array.isArray(reply?.footer_warnings) ? reply.footer_warnings : [];
  const codes = Array.isArray(reply?.footer_warnings_kod) ? reply.footer_warnings_kod : [];
  return texts.map((text, i) => serverText(t, String(text), codes[i]));
}

export interface AppContextValue {
  snapshot: Snapshot | null;
  lang: Lang;
  t: Translate;
  /** Fetches the state snapshot now (besides the regular polling). */
  refresh: () => Promise<void>;
  /** Posts settings; after a success the snapshot has been refreshed before this resolves. */
  saveSettings: (changes: Record<string, string>) => Promise<ApiResult<SettingsReply>>;
  /** Switches to another tab by its id. */
  openTab: (id: string) => void;
}

export const AppContext = createContext<AppContextValue | null>(null);

export function useApp(): AppContextValue {
  const value = useContext(AppContext);
  if (!value) throw new Error('useApp outside AppContext');
  return value;
}

/**
 * The text to show for a failed call: the server's own words when it gave any, in the page's
 * language when the reply names them by a code the page knows (`error_kod`, `error_param`).
 */
export function failureText(result: ApiResult<unknown>, t: Translate): string {
  const data = result.data as { error_kod?: unknown; error_param?: unknown } | null;
  if (result.error) return serverText(t, result.error, data?.error_kod, data?.error_param);
  if (result.unreachable) return t('error_unreachable');
  return t('error_status', { status: result.status });
}
