// The shape of GET /api/state as far as the page relies on it. Every member is optional:
// the program grows new members over time and older ones may be missing, and the page must
// keep working either way.

export interface LogEntry {
  t?: string;
  m?: string;
  /** The catalogue key of a line the program words from its log catalogue; absent for free text. */
  kod?: string;
  /** The line's variable parts by name, for the page's own wording of `kod`. */
  param?: Record<string, unknown>;
}

/** The message prepared for sending, as the program holds it (body without the footer). */
export interface PreparedMessage {
  contact_id?: number;
  company?: string;
  email?: string;
  addr_type?: string;
  subject?: string;
  body?: string;
}

/**
 * Why sending cannot go on now although the campaign runs: the daily limit, the working hours,
 * contacts waiting for another try, an account that cannot send (by itself again at `until`, or
 * only after the user fixed it), or a history that could not be written.
 */
export interface RunHold {
  kind: string;
  /** The program's own words or the mail server's whole reply line. */
  reason?: string;
  /** The code the page words the program's own reason by; "" for a server's line. */
  reason_kod?: string;
  reason_param?: Record<string, unknown>;
  /** UTC time when sending goes on by itself; null when it waits for the user. */
  until?: string | null;
}

export interface RunState {
  running?: boolean;
  paused?: boolean;
  list_id?: number | null;
  /** Whole seconds until the prepared message is due; frozen while paused. */
  remaining?: number;
  current?: PreparedMessage | null;
  /** Newest first. */
  log?: LogEntry[];
  /** Null (or absent, from an older program) when sending can go on. */
  hold?: RunHold | null;
}

/** Counters of one list, computed by the program over the list's contacts. */
export interface ListStats {
  total?: number;
  sent?: number;
  pending?: number;
  unsub?: number;
  err?: number;
  role?: number;
  named?: number;
  replied?: number;
  bounced?: number;
  v_ok?: number;
  v_risky?: number;
  v_bad?: number;
  v_none?: number;
  v_stale?: number;
}

export interface ListRow {
  id: number;
  name?: string;
  market?: string;
  source?: string;
  created?: string;
  subject_tpl?: string;
  body_tpl?: string;
  footer?: string;
  read_website?: number | boolean;
  ai_style?: number;
  ai_length?: number;
  account_id?: number | null;
  stats?: ListStats;
}

/** Today's allowance of an account and its recent bounces, as the program computes them. */
export interface AccountBudget {
  limit?: number;
  sent_today?: number;
  left?: number;
  /** 0 when the warm-up is off or over. */
  warmup_day?: number;
  /** 0 when the warm-up is off. */
  warmup_days?: number;
  bounce_pct?: number;
  /** How many recent messages the bounce rate is measured over. */
  bounce_n?: number;
}

/** A sending account as the program lists it for the page (never with its password). */
export interface AccountRow {
  id: number;
  label?: string;
  from_name?: string;
  smtp_host?: string;
  smtp_port?: string | number;
  smtp_user?: string;
  imap_host?: string;
  imap_port?: string | number;
  active?: number | boolean;
  /** Whether a password is stored; the password itself never reaches the page. */
  has_pass?: boolean;
  /** When its connection last passed a test; "" when it has not since its settings changed. */
  tested_ok?: string;
  created?: string;
  budget?: AccountBudget;
}

export interface Snapshot {
  settings?: Record<string, unknown>;
  run?: RunState;
  lists?: ListRow[];
  accounts?: AccountRow[];
  /** The allowance of the flat SMTP settings, reported only while no account exists. */
  budget_flat?: AccountBudget | null;
  /** The latest sent messages, newest first. */
  sent?: { id?: number }[];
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

const hasId = (row: unknown): row is { id: number } =>
  row !== null && typeof row === 'object' && typeof (row as { id?: unknown }).id === 'number';

/** The lists, newest first as the program sends them; malformed rows are left out. */
export function listsOf(snapshot: Snapshot | null): ListRow[] {
  const lists = snapshot?.lists;
  return Array.isArray(lists) ? lists.filter(hasId) : [];
}

/**
 * The sending accounts, or null while the program does not report any: then the page offers
 * no choice of account at all rather than one it cannot fill.
 */
export function accountsOf(snapshot: Snapshot | null): AccountRow[] | null {
  const accounts = snapshot?.accounts;
  return Array.isArray(accounts) ? accounts.filter(hasId) : null;
}

/** Accounts are switched on unless stored as 0 or false. */
export const isActive = (account: AccountRow): boolean =>
  account.active !== false && String(account.active) !== '0';

/** The list the campaign runs on, if one runs (also while paused). */
export function runningListId(snapshot: Snapshot | null): number | null {
  const run = snapshot?.run;
  return run?.running && typeof run.list_id === 'number' ? run.list_id : null;
}

export function newestSentId(snapshot: Snapshot | null): number | null {
  const sent = snapshot?.sent;
  const id = Array.isArray(sent) && sent.length > 0 ? sent[0]?.id : undefined;
  return typeof id === 'number' ? id : null;
}

/** The hold of the running campaign, or null when sending can go on (or nothing runs). */
export function runHold(snapshot: Snapshot | null): RunHold | null {
  const run = snapshot?.run;
  const hold = run?.hold;
  if (run?.running !== true || hold === null || typeof hold !== 'object' || Array.isArray(hold))
    return null;
  return typeof hold.kind === 'string' && hold.kind !== '' ? hold : null;
}

/** The prepared message, or null when there is none (or it is not a record). */
export function preparedMessage(snapshot: Snapshot | null): PreparedMessage | null {
  const current = snapshot?.run?.current;
  return current !== null && typeof current === 'object' && !Array.isArray(current)
    ? current
    : null;
}
