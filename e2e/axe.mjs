// axe-core inside a window of the running app: the accessibility rules a screen reader
// user depends on, checked against what the page really draws.
import { readFile } from 'node:fs/promises';
import { createRequire } from 'node:module';

const require = createRequire(import.meta.url);
let source;

/** The rule sets we hold every window to: WCAG 2.x A and AA, and axe's best practices. */
export const AXE_TAGS = ['wcag2a', 'wcag2aa', 'wcag21a', 'wcag21aa', 'wcag22aa', 'best-practice'];

/**
 * Runs axe-core in the page and answers its violations, each as
 * { id, impact, help, nodes: [{ target, summary }] }. `context` narrows the run to part of the
 * page (a selector), `impacts` keeps only violations of those impacts.
 */
export async function axeViolations(page, { context = 'html', impacts } = {}) {
  source ??= await readFile(require.resolve('axe-core/axe.min.js'), 'utf8');
  const loaded = await page.evaluate(() => typeof window.axe === 'object');
  if (!loaded) await page.evaluate(source);
  const violations = await page.evaluate(
    async (selector, tags) => {
      const result = await window.axe.run(document.querySelector(selector), {
        runOnly: { type: 'tag', values: tags },
        resultTypes: ['violations'],
      });
      return result.violations.map((v) => ({
        id: v.id,
        impact: v.impact,
        help: v.help,
        nodes: v.nodes.map((n) => ({ target: n.target.join(' '), summary: n.failureSummary })),
      }));
    },
    context,
    AXE_TAGS,
  );
  return impacts ? violations.filter((v) => impacts.includes(v.impact)) : violations;
}

/** Violations in words, one line a failing element, for an assertion's message. */
export function describeViolations(violations) {
  return violations
    .flatMap((v) => v.nodes.map((n) => `${v.impact} ${v.id} (${v.help}): ${n.target}\n    ${n.summary}`))
    .join('\n');
}

/** Fails with every critical or serious violation in the page, named. */
export async function assertNoSeriousViolations(page, what, options = {}) {
  const violations = await axeViolations(page, { ...options, impacts: ['critical', 'serious'] });
  if (violations.length > 0) {
    throw new Error(`axe-core in ${what}:\n${describeViolations(violations)}`);
  }
}
