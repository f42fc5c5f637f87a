import { mkdir } from 'node:fs/promises';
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
