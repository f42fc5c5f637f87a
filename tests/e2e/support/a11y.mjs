// Accessibility checks with axe-core, independent of the browser driver.
// All a check needs is `evaluate(expression)`: a function that runs one
// JavaScript expression in the page and resolves with its value, awaiting it
// when it is a promise. With playwright-core that is
//   (expression) => page.evaluate(expression)
// and over WebDriver
//   (expression) => driver.executeScript(`return ${expression}`).
import { readFile } from 'node:fs/promises';
import { createRequire } from 'node:module';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const here = path.dirname(fileURLToPath(import.meta.url));
// axe-core is a development dependency of the page project.
const requireFromUi = createRequire(path.join(here, '..', '..', '..', 'ui', 'package.json'));
const AXE_FILE = requireFromUi.resolve('axe-core/axe.min.js');

/** The impacts that fail a check; "minor" and "moderate" ones are left to review. */
export const FAILING_IMPACTS = ['serious', 'critical'];

let axeSource = null;

// Runs in the page: the violations as plain data, so that every driver can carry them back.
const RUN_AXE = `window.axe
  .run(document, { resultTypes: ['violations'] })
  .then((result) => JSON.stringify(result.violations.map((v) => ({
    id: v.id,
    impact: v.impact,
    help: v.help,
    nodes: v.nodes.map((n) => ({ target: n.target.join(' '), summary: n.failureSummary })),
  }))))`;

/** The page's violations of every impact: [{ id, impact, help, nodes: [{ target, summary }] }]. */
export async function axeViolations(evaluate) {
  if (!(await evaluate('typeof window.axe === "object"'))) {
    axeSource ??= await readFile(AXE_FILE, 'utf8');
    // The source sets window.axe itself; the trailing value keeps the answer small.
    await evaluate(`${axeSource}\n;true`);
  }
  return JSON.parse(await evaluate(RUN_AXE));
}

/** One readable block per violation: rule, impact, help and each element with its failure. */
export function describeViolations(violations) {
  return violations
    .map((v) => {
      const nodes = v.nodes.map((n) => `    ${n.target}\n      ${(n.summary ?? '').replace(/\n/g, '\n      ')}`);
      return `  [${v.impact}] ${v.id}: ${v.help}\n${nodes.join('\n')}`;
    })
    .join('\n');
}

/**
 * Fails when the page as it is now has a serious or critical violation;
 * `where` names the screen in the message.
 */
export async function expectAccessible(evaluate, where) {
  const failing = (await axeViolations(evaluate)).filter((v) => FAILING_IMPACTS.includes(v.impact));
  if (failing.length > 0) {
    throw new Error(`${where}: ${failing.length} serious or critical accessibility violation(s)\n${describeViolations(failing)}`);
  }
}
