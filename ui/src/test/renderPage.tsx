import { act, cleanup, render, screen } from '@testing-library/preact';
import { vi } from 'vitest';
import { App } from '../components/App';
import { PageContext } from '../components/context';
import { PageModel } from '../model/page';
import { FakeCommands, MemoryStorage } from './fakeCommands';

export interface RenderedPage {
  page: PageModel;
  commands: FakeCommands;
  storage: MemoryStorage;
  stop(): void;
}

/** Renders the whole page against fake commands and runs its start-up sequence. */
export async function renderPage(
  commands = new FakeCommands(),
  storage = new MemoryStorage(),
): Promise<RenderedPage> {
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
  await settle();
  return {
    page,
    commands,
    storage,
    stop: () => {
      stop();
      cleanup();
    },
  };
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
