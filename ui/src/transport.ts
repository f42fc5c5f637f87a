// The wire between the page and the application. Both backends answer
// `POST /ipc/COMMAND` on the page's own origin with a JSON object body:
// 200 carries the result, any other status a JSON string with the message.
// The dev host also wants the session token (it arrives in the page URL);
// the window's own scheme needs none.

export type EventHandler = (payload: unknown) => void;

declare global {
  interface Window {
    /** Called by the window backend to deliver an application event. */
    __TOVALK_EVENT__?: (name: string, payload: unknown) => void;
    /** Optional settings the window backend injects before the page runs. */
    __TOVALK__?: { ipcBase?: string; token?: string };
  }
}

function sessionToken(): string | null {
  const injected = window.__TOVALK__?.token;
  if (injected) return injected;
  return new URLSearchParams(window.location.search).get('token');
}

function ipcBase(): string {
  return window.__TOVALK__?.ipcBase ?? '/ipc/';
}

/** The application could not be reached at all. */
export const NO_CONNECTION = 'Нет связи с приложением. Попробуйте ещё раз.';
/** The application answered, but not in a form the page understands. */
export const UNREADABLE_ANSWER = 'Приложение ответило непонятно. Попробуйте ещё раз.';

// The application's failures are JSON strings with a Russian text; anything
// else (a proxy's page, a library's words) would reach the user in English.
async function messageOf(response: Response): Promise<string> {
  try {
    const parsed: unknown = JSON.parse(await response.text());
    if (typeof parsed === 'string' && parsed !== '') return parsed;
  } catch {
    // Not JSON, or the body broke off.
  }
  return UNREADABLE_ANSWER;
}

/** Sends one command and resolves with its JSON result or rejects with its message. */
export async function invokeRaw<T>(command: string, args: Record<string, unknown> = {}): Promise<T> {
  const headers: Record<string, string> = { 'Content-Type': 'application/json' };
  const token = sessionToken();
  if (token) headers.Authorization = `Bearer ${token}`;
  let response: Response;
  try {
    response = await fetch(ipcBase() + command, {
      method: 'POST',
      headers,
      body: JSON.stringify(args),
    });
  } catch {
    throw NO_CONNECTION;
  }
  if (!response.ok) throw await messageOf(response);
  try {
    return (await response.json()) as T;
  } catch {
    throw UNREADABLE_ANSWER;
  }
}

const handlers = new Map<string, Set<EventHandler>>();
let eventSource: EventSource | null = null;

function deliver(name: string, payload: unknown): void {
  for (const handler of handlers.get(name) ?? []) handler(payload);
}

// The window delivers events by calling this function; it must exist before
// the first event, whether or not anything listens yet.
window.__TOVALK_EVENT__ = deliver;

function attachEventSource(name: string): void {
  // Only the dev host streams events; in the window they arrive through
  // `__TOVALK_EVENT__`, and its event path answers 404.
  const token = sessionToken();
  if (window.__TOVALK__ || !token || typeof EventSource === 'undefined') return;
  if (!eventSource) eventSource = new EventSource(`/events?token=${encodeURIComponent(token)}`);
  eventSource.addEventListener(name, (event) => {
    const data = (event as MessageEvent<string>).data;
    let payload: unknown = null;
    try {
      payload = data === undefined || data === '' ? null : JSON.parse(data);
    } catch {
      payload = null;
    }
    deliver(name, payload);
  });
}

/** Subscribes to an application event; returns the function that unsubscribes. */
export function listenRaw(name: string, handler: EventHandler): () => void {
  let set = handlers.get(name);
  if (!set) {
    set = new Set();
    handlers.set(name, set);
    attachEventSource(name);
  }
  set.add(handler);
  return () => {
    set.delete(handler);
  };
}
