import { act, cleanup, render, screen } from '@testing-library/preact';
import { afterEach, beforeEach, vi } from 'vitest';
import { App } from '../components/App';
import { PageContext } from '../components/context';
import { PageModel } from '../model/page';
import { FakeCommands, MemoryStorage, TWO_SERVERS } from './fakeCommands';

export interface RenderedPage {
  page: PageModel;
  commands: FakeCommands;
  storage: MemoryStorage;
  stop(): void;
}

let current: RenderedPage | null = null;

/** Fake time for every test of the file, and a clean document after each. */
export function useFakeClock(): void {
  beforeEach(() => {
    vi.useFakeTimers();
  });
  afterEach(() => {
    current?.stop();
    current = null;
    vi.useRealTimers();
  });
}

/** The page the running test rendered last. */
export function lastRendered(): RenderedPage {
  if (!current) throw new Error('no page rendered in this test');
  return current;
}

/** Renders the whole page against fake commands and runs its start-up sequence. */
export async function renderPage(commands = new FakeCommands(), storage = new MemoryStorage()): Promise<RenderedPage> {
  const page = new PageModel(commands, storage, () => Date.now());
  render(
    <PageContext.Provider value={page}>
      <App />
    </PageContext.Provider>,
  );
  let stop = () => {};
  await act(async () => {
    stop = page.start();
  });
  current = {
    page,
    commands,
    storage,
    stop: () => {
      stop();
      cleanup();
    },
  };
  await settle();
  return current;
}

/** Renders the page with the two-server subscription stored; `setup` changes answers first. */
export async function withServers(setup: (c: FakeCommands) => void = () => {}): Promise<RenderedPage> {
  const commands = new FakeCommands().on('getSubscription', async () => TWO_SERVERS);
  setup(commands);
  return renderPage(commands);
}

/** Lets pending answers land and the page redraw, with fake time moved on by `ms`. */
export async function settle(ms = 0): Promise<void> {
  await act(async () => {
    await vi.advanceTimersByTimeAsync(ms);
  });
}

export async function click(element: HTMLElement): Promise<void> {
  await act(async () => {
    element.click();
  });
  await settle();
}

export async function type(element: HTMLInputElement, text: string): Promise<void> {
  await act(async () => {
    element.value = text;
    element.dispatchEvent(new Event('input', { bubbles: true }));
  });
}

export const button = (name: string | RegExp) => screen.getByRole('button', { name });
export const pill = () => screen.getByRole('status');
