// The shape of GET /api/state as far as the page relies on it. Every member is optional:
// the program grows new members over time and older ones may be missing, and the page must
// keep working either way.

export interface LogEntry {
  t?: string;
  m?: string;
}

export interface RunState {
  running?: boolean;
  paused?: boolean;
  list_id?: number | null;
  remaining?: number;
  current?: unknown;
  log?: LogEntry[];
}

export interface Snapshot {
  settings?: Record<string, unknown>;
  run?: RunState;
  has_key?: boolean;
  key_unreadable?: boolean;
  has_smtp?: boolean;
  encryption?: string;
  [member: string]: unknown;
}

/** A setting as text; settings are text on the server, but be lenient about what arrives. */
export function settingText(snapshot: Snapshot | null, key: string): string {
  const value = snapshot?.settings?.[key];
  if (value === undefined || value === null) return '';
  return typeof value === 'string' ? value : String(value);
}

export function logEntries(snapshot: Snapshot | null): LogEntry[] {
  const log = snapshot?.run?.log;
  return Array.isArray(log) ? log.filter((e) => e !== null && typeof e === 'object') : [];
}
