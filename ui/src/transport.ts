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

async function messageOf(response: Response): Promise<string> {
  const text = await response.text();
  try {
    const parsed: unknown = JSON.parse(text);
    if (typeof parsed === 'string') return parsed;
  } catch {
    // Not JSON: fall through and show the raw text.
  }
  return text || `HTTP ${response.status}`;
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
  } catch (error) {
    throw error instanceof Error ? error.message : String(error);
  }
  if (!response.ok) throw await messageOf(response);
  return (await response.json()) as T;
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
