// What every tab may use: the latest state snapshot, the translator for the chosen language,
// and the two ways of changing things that the whole page must hear about at once.
import { createContext } from 'preact';
import { useContext } from 'preact/hooks';
import type { ApiResult } from './api';
import type { Lang, Translate } from './i18n';
import type { Snapshot } from './snapshot';

export interface SettingsReply {
  ok?: boolean;
  footer_warnings?: unknown;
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

/** The text to show for a failed call: the server's own words when it gave any. */
export function failureText(result: ApiResult<unknown>, t: Translate): string {
  if (result.error) return result.error;
  if (result.unreachable) return t('error_unreachable');
  return t('error_status', { status: result.status });
}
