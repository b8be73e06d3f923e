// Sending accounts: each mailbox with its switch, today's allowance, warm-up day and bounce
// rate; adding or changing one, with server settings proposed from the address and a test of
// the login before it is relied on; deleting one; and reading the inboxes now. A stored password
// never comes back to the page: its field is always empty, and empty means "keep it".
import { useEffect, useRef, useState } from 'preact/hooks';
import { apiDelete, apiGet, apiPost } from '../api';
import { failureText, useApp } from '../context';
import { serverText, type Translate } from '../i18n';
import { accountsOf, isActive, type AccountBudget, type AccountRow } from '../snapshot';
import { amount, ConfirmButton, IDLE, OutcomeLine, useNumber, type Outcome } from '../widgets';

/** What the form holds; ports stay text, as the user types them and the program stores them. */
interface Draft {
  id: number | null;
  smtp_user: string;
  label: string;
  from_name: string;
  smtp_host: string;
  smtp_port: string;
  smtp_pass: string;
  imap_host: string;
  imap_port: string;
  active: boolean;
}

type TextField = Exclude<keyof Draft, 'id' | 'active'>;

const EMPTY: Draft = {
  id: null,
  smtp_user: '',
  label: '',
  from_name: '',
  smtp_host: '',
  smtp_port: '465',
  smtp_pass: '',
  imap_host: '',
  imap_port: '993',
  active: true,
};

const asText = (value: unknown): string =>
  typeof value === 'string' ? value : typeof value === 'number' ? String(value) : '';

function draftOf(row: AccountRow): Draft {
  return {
    id: row.id,
    smtp_user: asText(row.smtp_user),
    label: asText(row.label),
    from_name: asText(row.from_name),
    smtp_host: asText(row.smtp_host),
    smtp_port: asText(row.smtp_port),
    smtp_pass: '',
    imap_host: asText(row.imap_host),
    imap_port: asText(row.imap_port),
    active: isActive(row),
  };
}

/**
 * The form after a newer stored record came in: each field the user left as `shown` takes the
 * stored value; a field they changed keeps their value. The password never comes from the
 * program.
 */
function withStored(current: Draft, shown: Draft, stored: Draft): Draft {
  const next: Draft = { ...current };
  const take = <K extends keyof Draft>(key: K) => {
    if (key !== 'smtp_pass' && current[key] === shown[key]) next[key] = stored[key];
  };
  (Object.keys(stored) as (keyof Draft)[]).forEach(take);
  return next;
}

/**
 * The whole record as the program stores it: a field left out would be stored empty, so every
 * field goes along. An empty password leaves the stored one as it is.
 */
function saveBody(draft: Draft): Record<string, unknown> {
  const body: Record<string, unknown> = {
    label: draft.label,
    from_name: draft.from_name,
    smtp_host: draft.smtp_host,
    smtp_port: draft.smtp_port,
    smtp_user: draft.smtp_user,
    smtp_pass: draft.smtp_pass,
    imap_host: draft.imap_host,
    imap_port: draft.imap_port,
    active: draft.active,
  };
  if (draft.id !== null) body.id = draft.id;
  return body;
}

/** With an empty password and an id, the program tests with the stored password. */
function testBody(draft: Draft): Record<string, unknown> {
  const { label: _label, from_name: _fromName, active: _active, ...test } = saveBody(draft);
  return test;
}

const nameOf = (row: AccountRow): string => row.label || row.smtp_user || `#${row.id}`;

interface TestReply {
  message?: string;
  message_kod?: string;
}

/**
 * Runs the connection test and turns its reply into an outcome: the program's own words.
 * `tried` is false when the program refused to try (a field missing), true when a connection
 * was attempted, whatever its outcome.
 */
async function connectionTestOf(
  draft: Draft,
  t: Translate,
): Promise<{ outcome: Outcome; tried: boolean }> {
  const result = await apiPost<TestReply>('/api/accounts/test', testBody(draft));
  const tried = result.status === 200;
  if (!result.ok) return { outcome: { kind: 'failed', text: failureText(result, t) }, tried };
  const reply = result.data;
  return { outcome: { kind: 'done', text: serverText(t, reply?.message, reply?.message_kod) }, tried };
}

async function connectionTest(draft: Draft, t: Translate): Promise<Outcome> {
  return (await connectionTestOf(draft, t)).outcome;
}

function BudgetLines({ id, budget }: { id: string; budget: AccountBudget | undefined }) {
  const { t, lang } = useApp();
  const num = useNumber();
  if (!budget) return null;
  const day = budget.warmup_day ?? 0;
  const days = budget.warmup_days ?? 0;
  const sends = budget.bounce_n ?? 0;
  const pct = new Intl.NumberFormat([lang], { maximumFractionDigits: 1 });
  return (
    <ul class="account-budget">
      <li id={`${id}-budget`}>
        {t('account_budget', {
          sent: num(budget.sent_today),
          limit: amount(budget.limit),
          left: num(budget.left),
        })}
      </li>
      {days > 0 && (
        <li id={`${id}-warmup`}>
          {day > 0
            ? t('account_warmup', { day: num(day), days })
            : t('account_warmup_over')}
        </li>
      )}
      <li id={`${id}-bounces`}>
        {sends > 0
          ? t('account_bounces', { pct: pct.format(budget.bounce_pct ?? 0), n: amount(sends) })
          : t('account_bounces_none')}
      </li>
    </ul>
  );
}

function AccountCard({ row, onEdit }: { row: AccountRow; onEdit: (row: AccountRow) => void }) {
  const { t, refresh } = useApp();
  const [test, setTest] = useState<Outcome>(IDLE);
  const [change, setChange] = useState<Outcome>(IDLE);
  // The switch shows the choice while it is saved, then what was stored.
  const [choice, setChoice] = useState<boolean | null>(null);
  const id = `account-${row.id}`;
  const name = nameOf(row);
  const imap = asText(row.imap_host).trim();

  const runTest = async () => {
    setTest({ kind: 'busy' });
    setTest(await connectionTest(draftOf(row), t));
  };

  const toggle = async (on: boolean) => {
    setChoice(on);
    setChange({ kind: 'busy' });
    const result = await apiPost('/api/accounts', saveBody({ ...draftOf(row), active: on }));
    if (result.ok) await refresh();
    setChoice(null);
    setChange(result.ok ? IDLE : { kind: 'failed', text: failureText(result, t) });
  };

  const remove = async () => {
    setChange({ kind: 'busy' });
    const result = await apiDelete(`/api/accounts/${row.id}`);
    if (!result.ok) {
      setChange({ kind: 'failed', text: failureText(result, t) });
      return;
    }
    setChange(IDLE);
    await refresh();
  };

  return (
    <article class="account-card" data-account-id={row.id} aria-labelledby={`${id}-title`}>
      <header class="list-head">
        <h2 id={`${id}-title`}>{name}</h2>
        {row.label && <span class="email">{row.smtp_user}</span>}
        <span class="field switch">
          <input
            id={`${id}-active`}
            type="checkbox"
            checked={choice ?? isActive(row)}
            disabled={change.kind === 'busy'}
            onChange={(e) => void toggle(e.currentTarget.checked)}
          />
          <label for={`${id}-active`}>{t('account_active')}</label>
        </span>
      </header>
      <dl class="account-facts">
        <div>
          <dt>{t('f_smtp_host')}</dt>
          <dd id={`${id}-smtp`}>
            <code>
              {asText(row.smtp_host)}:{asText(row.smtp_port)}
            </code>
          </dd>
        </div>
        <div>
          <dt>{t('f_imap_host')}</dt>
          <dd id={`${id}-imap`}>
            {imap ? (
              <code>
                {imap}:{asText(row.imap_port)}
              </code>
            ) : (
              t('account_no_imap')
            )}
          </dd>
        </div>
        <div>
          <dt>{t('f_smtp_pass')}</dt>
          <dd id={`${id}-pass`}>{row.has_pass ? t('secret_stored') : t('secret_not_set')}</dd>
        </div>
      </dl>
      <BudgetLines id={id} budget={row.budget} />
      <div class="actions">
        <button type="button" id={`${id}-edit`} onClick={() => onEdit(row)}>
          {t('account_edit')}
        </button>
        <button
          type="button"
          id={`${id}-test`}
          disabled={test.kind === 'busy'}
          onClick={() => void runTest()}
        >
          {test.kind === 'busy' ? t('account_testing') : t('account_test')}
        </button>
        <ConfirmButton
          id={`${id}-delete`}
          danger
          label={t('account_delete')}
          question={t('account_delete_question', { name })}
          confirmLabel={t('account_delete_confirm')}
          disabled={change.kind === 'busy'}
          onConfirm={remove}
        />
      </div>
      <OutcomeLine id={`${id}-test-result`} outcome={test} />
      <OutcomeLine id={`${id}-change-result`} outcome={change} />
    </article>
  );
}

interface AutoconfigReply {
  ok?: boolean;
  source?: string;
  smtp_host?: string;
  smtp_port?: number | string;
  imap_host?: string;
  imap_port?: number | string;
  note?: string;
  guess?: Record<string, unknown>;
  error?: string;
  /** Stable codes of source, note and error, for the page's own words. */
  source_kod?: string;
  note_kod?: string;
  error_kod?: string;
}

interface SaveReply {
  id?: number;
  ta_sama_domena?: string;
  inne_konta?: unknown;
}

interface Found {
  text: string;
  note: string;
  /** The program's explanation when it could only guess. */
  explanation: string;
}

function AccountForm({
  draft,
  setDraft,
  editing,
  session,
  onCancel,
}: {
  draft: Draft;
  setDraft: (update: (prev: Draft) => Draft) => void;
  editing: AccountRow | null;
  /** Changes when the user starts editing another account or gives up: old results go. */
  session: number;
  onCancel: () => void;
}) {
  const { t, refresh } = useApp();
  const [lookup, setLookup] = useState<Outcome>(IDLE);
  const [found, setFound] = useState<Found | null>(null);
  const [test, setTest] = useState<Outcome>(IDLE);
  // The settings the last finished test was made with: its outcome speaks only for them.
  const [testedWith, setTestedWith] = useState<string | null>(null);
  const [askFailedSave, setAskFailedSave] = useState(false);
  const [save, setSave] = useState<Outcome>(IDLE);
  const [warning, setWarning] = useState<string | null>(null);
  const edit = (key: TextField, value: string) => setDraft((prev) => ({ ...prev, [key]: value }));
  const clearResults = () => {
    setLookup(IDLE);
    setFound(null);
    setTest(IDLE);
    setTestedWith(null);
    setAskFailedSave(false);
  };
  useEffect(() => {
    clearResults();
    setSave(IDLE);
    setWarning(null);
  }, [session]);

  const fill = (config: Record<string, unknown>) =>
    setDraft((prev) => {
      const next = { ...prev };
      for (const key of ['smtp_host', 'smtp_port', 'imap_host', 'imap_port'] as const) {
        const value = asText(config[key]);
        if (value !== '') next[key] = value;
      }
      return next;
    });

  const autoconfigure = async () => {
    const email = draft.smtp_user.trim();
    setLookup({ kind: 'busy' });
    setFound(null);
    const result = await apiGet<AutoconfigReply>(
      `/api/autoconfig?email=${encodeURIComponent(email)}`,
    );
    const reply = result.data;
    if (result.ok && reply) {
      fill(reply as Record<string, unknown>);
      setFound({
        text: t('account_autoconfig_found', {
          source: serverText(t, reply.source, reply.source_kod && `source_${reply.source_kod}`),
        }),
        note: serverText(t, reply.note, reply.note_kod),
        explanation: '',
      });
      setLookup(IDLE);
    } else if (result.status === 200 && reply?.guess && typeof reply.guess === 'object') {
      fill(reply.guess);
      setFound({
        text: t('account_autoconfig_guess'),
        note: '',
        explanation: serverText(t, reply.error, reply.error_kod),
      });
      setLookup(IDLE);
    } else {
      setLookup({ kind: 'failed', text: failureText(result, t) });
    }
  };

  const runTest = async () => {
    setTest({ kind: 'busy' });
    setAskFailedSave(false);
    const tested = JSON.stringify(testBody(draft));
    const { outcome, tried } = await connectionTestOf(draft, t);
    setTest(outcome);
    // A test the program would not even try (a field missing) says nothing about a connection.
    setTestedWith(tried ? tested : null);
  };

  const sameAsTested = testedWith !== null && testedWith === JSON.stringify(testBody(draft));

  const store = async () => {
    setAskFailedSave(false);
    setSave({ kind: 'busy' });
    setWarning(null);
    // The program keeps a passed test with the account, so the start view knows it works.
    const body = saveBody(draft);
    if (sameAsTested && test.kind === 'done') body.tested = true;
    const result = await apiPost<SaveReply>('/api/accounts', body);
    if (!result.ok || !result.data) {
      setSave({ kind: 'failed', text: failureText(result, t) });
      return;
    }
    const reply = result.data;
    const domain = typeof reply.ta_sama_domena === 'string' ? reply.ta_sama_domena : '';
    const others = Array.isArray(reply.inne_konta) ? reply.inne_konta.map((n) => String(n)) : [];
    // Saving is never refused for a shared domain; the user is told before it matters.
    if (domain) setWarning(t('account_same_domain', { domain, names: others.join(', ') }));
    await refresh();
    setSave({ kind: 'done', text: t('account_saved') });
    clearResults();
    setTestedWith(null);
    setDraft(() => EMPTY);
  };

  const submit = async (event: Event) => {
    event.preventDefault();
    // Settings that just failed their test are saved only when the user says so.
    if (sameAsTested && test.kind === 'failed') {
      setAskFailedSave(true);
      return;
    }
    await store();
  };

  const field = (key: TextField, label: string, hint?: string, numeric = false) => (
    <div class="field">
      <label for={`account-${key}`}>{label}</label>
      <input
        id={`account-${key}`}
        type="text"
        autocomplete="off"
        spellcheck={false}
        inputMode={numeric ? 'numeric' : undefined}
        value={draft[key]}
        aria-describedby={hint ? `account-${key}-hint` : undefined}
        onInput={(e) => edit(key, e.currentTarget.value)}
      />
      {hint && (
        <small id={`account-${key}-hint`} class="hint">
          {hint}
        </small>
      )}
    </div>
  );

  const storedPass = editing?.has_pass === true;

  return (
    <form class="account-form" onSubmit={submit} noValidate autocomplete="off">
      <fieldset>
        <legend id="account-form-title">
          {editing ? t('account_form_edit', { name: nameOf(editing) }) : t('account_form_new')}
        </legend>
        <div class="grid">
          <div class="field wide">
            <label for="account-smtp_user">{t('f_account_email')}</label>
            <div class="inline-field">
              <input
                id="account-smtp_user"
                type="email"
                autocomplete="off"
                spellcheck={false}
                value={draft.smtp_user}
                onInput={(e) => {
                  edit('smtp_user', e.currentTarget.value);
                  setFound(null);
                }}
              />
              <button
                type="button"
                id="account-autoconfig"
                disabled={draft.smtp_user.trim() === '' || lookup.kind === 'busy'}
                onClick={() => void autoconfigure()}
              >
                {lookup.kind === 'busy' ? t('account_autoconfig_busy') : t('account_autoconfig')}
              </button>
            </div>
            <OutcomeLine id="account-autoconfig-result" outcome={lookup} />
            {found && (
              <div id="account-autoconfig-found" class="found" role="status">
                <p>{found.text}</p>
                {found.explanation && <p dir="auto">{found.explanation}</p>}
                {found.note && (
                  <p class="note" id="account-autoconfig-note" dir="auto">
                    {found.note}
                  </p>
                )}
              </div>
            )}
          </div>
          {field('label', t('f_account_label'), t('hint_account_label'))}
          {field('from_name', t('f_from_name'))}
          {field('smtp_host', t('f_smtp_host'))}
          {field('smtp_port', t('f_smtp_port'), t('hint_smtp_port'), true)}
          <div class="field">
            <label for="account-smtp_pass">{t('f_smtp_pass')}</label>
            <input
              id="account-smtp_pass"
              type="password"
              autocomplete="new-password"
              spellcheck={false}
              value={draft.smtp_pass}
              placeholder={storedPass ? t('secret_stored') : ''}
              aria-describedby="account-smtp_pass-hint"
              onInput={(e) => edit('smtp_pass', e.currentTarget.value)}
            />
            <small id="account-smtp_pass-hint" class="hint">
              {storedPass ? `${t('secret_stored')} · ${t('secret_keep_hint')}` : t('hint_account_pass')}
            </small>
          </div>
          {field('imap_host', t('f_imap_host'), t('hint_imap_host'))}
          {field('imap_port', t('f_imap_port'), undefined, true)}
          <div class="field switch">
            <input
              id="account-active"
              type="checkbox"
              checked={draft.active}
              onChange={(e) => {
                const on = e.currentTarget.checked;
                setDraft((prev) => ({ ...prev, active: on }));
              }}
            />
            <label for="account-active">{t('f_account_active')}</label>
          </div>
        </div>
        <div class="actions">
          <button
            type="button"
            id="account-test"
            disabled={test.kind === 'busy'}
            onClick={() => void runTest()}
          >
            {test.kind === 'busy' ? t('account_testing') : t('account_test')}
          </button>
          <button
            type="submit"
            id="account-save"
            class="primary"
            disabled={save.kind === 'busy'}
          >
            {t('save')}
          </button>
          {editing && (
            <button
              type="button"
              id="account-cancel"
              onClick={onCancel}
            >
              {t('cancel')}
            </button>
          )}
        </div>
        {askFailedSave && (
          <p class="warn-box" role="alert" id="account-save-failed-question">
            {t('account_save_failed_question')}{' '}
            <button type="button" id="account-save-anyway" onClick={() => void store()}>
              {t('account_save_anyway')}
            </button>{' '}
            <button type="button" onClick={() => setAskFailedSave(false)}>
              {t('cancel')}
            </button>
          </p>
        )}
        {/* The program words these in its own language. */}
        <OutcomeLine id="account-test-result" outcome={test} />
        <OutcomeLine id="account-save-result" outcome={save} />
        {warning && (
          <p id="account-same-domain" class="warn-box" role="status">
            {warning}
          </p>
        )}
      </fieldset>
    </form>
  );
}

function ScanNow() {
  const { t, refresh } = useApp();
  const num = useNumber();
  const [outcome, setOutcome] = useState<Outcome>(IDLE);
  const [partial, setPartial] = useState<number>(0);
  const scan = async () => {
    setOutcome({ kind: 'busy' });
    setPartial(0);
    const result = await apiPost<{ count?: number }>('/api/unsub/scan');
    const count = typeof result.data?.count === 'number' ? result.data.count : 0;
    if (result.ok) {
      setOutcome({ kind: 'done', text: t('scan_result', { count: amount(count) }) });
    } else {
      // A scan that failed on one inbox may still have recorded requests from another.
      setOutcome({ kind: 'failed', text: failureText(result, t) });
      setPartial(count);
    }
    await refresh();
  };
  return (
    <fieldset class="scan">
      <legend>{t('scan_title')}</legend>
      <p class="hint">{t('scan_intro')}</p>
      <div class="actions">
        <button
          type="button"
          id="scan-now"
          disabled={outcome.kind === 'busy'}
          onClick={() => void scan()}
        >
          {outcome.kind === 'busy' ? t('scan_busy') : t('scan_button')}
        </button>
      </div>
      <OutcomeLine id="scan-result" outcome={outcome} />
      {partial > 0 && (
        <p id="scan-partial" class="outcome">
          {t('scan_failed_count', { count: num(partial) })}
        </p>
      )}
    </fieldset>
  );
}

export function AccountsTab() {
  const { snapshot, t } = useApp();
  const num = useNumber();
  const accounts = accountsOf(snapshot) ?? [];
  const [draft, setDraftState] = useState<Draft>(EMPTY);
  const [session, setSession] = useState(0);
  const form = useRef<HTMLDivElement>(null);
  const setDraft = (update: (prev: Draft) => Draft) => setDraftState(update);
  const editing = draft.id !== null ? accounts.find((a) => a.id === draft.id) ?? null : null;
  const flat = snapshot?.budget_flat;

  // Counts the starts of editing and the give-ups: a stored record that arrives after the user
  // has moved on to another account, or given up, is not for the form any more.
  const editRound = useRef(0);

  const startEdit = async (row: AccountRow) => {
    const shown = draftOf(row);
    const round = ++editRound.current;
    setDraftState(shown);
    setSession((n) => n + 1);
    form.current?.scrollIntoView({ block: 'start' });
    // The snapshot may be a moment old; the form takes the stored record when it can, but only
    // into the fields the user has not changed meanwhile: what they typed stays.
    const result = await apiGet<{ accounts?: AccountRow[] }>('/api/accounts');
    const fresh = result.data?.accounts?.find((a) => a && a.id === row.id);
    if (!fresh || round !== editRound.current) return;
    setDraftState((prev) => (prev.id === row.id ? withStored(prev, shown, draftOf(fresh)) : prev));
  };

  return (
    <section class="accounts">
      <h1>{t('accounts_title')}</h1>
      <p>{t('accounts_intro')}</p>
      {accounts.length === 0 ? (
        <>
          <p class="muted">{t('accounts_empty')}</p>
          {flat && (
            <p id="accounts-flat">
              {t('accounts_flat', { sent: num(flat.sent_today), limit: amount(flat.limit) })}
            </p>
          )}
        </>
      ) : (
        accounts.map((row) => (
          <AccountCard key={row.id} row={row} onEdit={(r) => void startEdit(r)} />
        ))
      )}
      <div ref={form}>
        <AccountForm
          draft={draft}
          setDraft={setDraft}
          editing={editing}
          session={session}
          onCancel={() => {
            editRound.current += 1;
            setDraftState(EMPTY);
            setSession((n) => n + 1);
          }}
        />
      </div>
      <ScanNow />
    </section>
  );
}
