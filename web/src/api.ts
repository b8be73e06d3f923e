// Talks to the program that served this page. The access key travels as an HttpOnly cookie
// set by the program's redirect, so the page never sees or stores it; every call stays on the
// page's own origin.

/** Result of one call: `data` is the parsed JSON reply when there was one. */
export interface ApiResult<T = Record<string, unknown>> {
  ok: boolean;
  status: number;
  data: T | null;
  /** The server's own refusal text (`error` of the reply), shown to the user as it is. */
  error: string | null;
  /** True when the program could not be reached at all (stopped, network error). */
  unreachable: boolean;
}

async function call<T>(method: string, path: string, body?: unknown): Promise<ApiResult<T>> {
  const init: RequestInit = {
    method,
    credentials: 'same-origin',
    cache: 'no-store',
    headers: { Accept: 'application/json' },
  };
  if (body !== undefined) {
    init.headers = { ...init.headers, 'Content-Type': 'application/json' };
    init.body = JSON.stringify(body);
  }
  let response: Response;
  try {
    response = await fetch(path, init);
  } catch {
    return { ok: false, status: 0, data: null, error: null, unreachable: true };
  }
  let data: unknown = null;
  try {
    data = await response.json();
  } catch {
    // Not JSON (for instance the server's own status-500 page): reported by status below.
    data = null;
  }
  const obj = data !== null && typeof data === 'object' && !Array.isArray(data) ? data : null;
  const refusal = obj && (obj as { ok?: unknown }).ok === false;
  const errorText = obj && typeof (obj as { error?: unknown }).error === 'string'
    ? ((obj as { error: string }).error)
    : null;
  if (!response.ok || refusal) {
    return {
      ok: false,
      status: response.status,
      data: obj as T | null,
      error: errorText,
      unreachable: false,
    };
  }
  if (obj === null) {
    return { ok: false, status: response.status, data: null, error: null, unreachable: false };
  }
  return { ok: true, status: response.status, data: obj as T, error: null, unreachable: false };
}

export const apiGet = <T = Record<string, unknown>>(path: string) => call<T>('GET', path);
export const apiPost = <T = Record<string, unknown>>(path: string, body: unknown = {}) =>
  call<T>('POST', path, body);
export const apiDelete = <T = Record<string, unknown>>(path: string) => call<T>('DELETE', path);
