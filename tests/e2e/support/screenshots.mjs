import { mkdir, writeFile } from 'node:fs/promises';
import path from 'node:path';

/** Where screenshots go: a folder of the build tree, given by CTest. */
export function screenshotDir() {
  return process.env.TOVALK_SCREENSHOTS ?? path.join(process.cwd(), 'screenshots-out');
}

export async function screenshot(page, name) {
  const dir = screenshotDir();
  await mkdir(dir, { recursive: true });
  const file = path.join(dir, `${name}.png`);
  await page.screenshot({ path: file });
  return file;
}

/**
 * Chromium only: records the frames the page paints from now on, as the
 * browser hands them over (its screencast), each with the wall-clock time it
 * was drawn. A screenshot is a round trip that takes up to seconds on a loaded
 * machine; the screencast shows what was on screen at any moment. Returns
 * stop(), which resolves to the frames, oldest first: { at (ms), png }.
 */
export async function recordFrames(page) {
  const session = await page.context().newCDPSession(page);
  const frames = [];
  session.on('Page.screencastFrame', ({ data, metadata, sessionId }) => {
    frames.push({ at: metadata.timestamp * 1000, png: Buffer.from(data, 'base64') });
    session.send('Page.screencastFrameAck', { sessionId }).catch(() => {});
  });
  await session.send('Page.startScreencast', { format: 'png', everyNthFrame: 1 });
  return async () => {
    await session.send('Page.stopScreencast');
    await session.detach();
    return frames;
  };
}

/**
 * The picture on screen at each of `count` moments `interval` ms apart from
 * `began`: the last frame drawn at or before it. Saved as NAME-NN-TIMEms.png;
 * a moment before the first frame gets no picture. Returns the files.
 */
export async function saveFramesAt(frames, { began, interval, count, name }) {
  const dir = screenshotDir();
  await mkdir(dir, { recursive: true });
  const files = [];
  for (let moment = 0; moment < count; moment++) {
    const due = began + moment * interval;
    const shown = frames.filter((frame) => frame.at <= due).at(-1);
    if (!shown) continue;
    const at = String(moment * interval).padStart(4, '0');
    const file = path.join(dir, `${name}-${String(moment).padStart(2, '0')}-${at}ms.png`);
    await writeFile(file, shown.png);
    files.push(file);
  }
  return files;
}
