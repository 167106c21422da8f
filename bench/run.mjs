// Runs every benchmark, one after another: each *.bench.mjs script in this folder and each
// *_bench executable the host build made. Each prints its figures as ratios against a
// baseline measured side by side in the same run.
//
// `--quick` (run by `make test`) runs each with the fewest repeats, only to prove that it
// still runs to the end and prints its figures: a benchmark that stopped running fails.
// Any other argument keeps only the benchmarks whose names hold it.
import { spawnSync } from 'node:child_process';
import { existsSync, readdirSync } from 'node:fs';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';

const here = dirname(fileURLToPath(import.meta.url));
const buildDir = resolve(process.env.BUILD_DIR ?? join(here, '..', 'build'));
const quick = process.argv.includes('--quick');
const only = process.argv.slice(2).filter((arg) => arg !== '--quick');
/** Every benchmark states its result as a ratio: "1.23x" or "1.23×". */
const FIGURE = /\d\.\d+ ?[x×]/;

const scripts = readdirSync(here)
  .filter((name) => name.endsWith('.bench.mjs'))
  .map((name) => ({ name, command: process.execPath, args: [join(here, name)] }));
const benchBin = join(buildDir, 'bench');
const executables = existsSync(benchBin)
  ? readdirSync(benchBin)
      .filter((name) => name.endsWith('_bench'))
      .map((name) => ({ name, command: join(benchBin, name), args: [] }))
  : [];
if (quick && executables.length === 0) {
  console.log(`no benchmark executables in ${benchBin}: configure the build with -DDAYSTACK_BUILD_BENCH=ON`);
  process.exit(1);
}

let failed = 0;
const QUICK_LIMIT_MS = 5 * 60 * 1000;

for (const bench of [...executables, ...scripts].sort((a, b) => a.name.localeCompare(b.name))) {
  if (only.length > 0 && !only.some((word) => bench.name.includes(word))) continue;
  console.log(`\n== ${bench.name}`);
  const started = performance.now();
  const result = spawnSync(bench.command, bench.args, {
    // Quick runs keep the output to check it for figures; full runs show it as it comes.
    stdio: ['ignore', quick ? 'pipe' : 'inherit', 'inherit'],
    encoding: 'utf8',
    // A quick run that has not ended after minutes has hung: it fails instead of holding the tests up.
    timeout: quick ? QUICK_LIMIT_MS : undefined,
    killSignal: 'SIGKILL',
    env: {
      ...process.env,
      BUILD_DIR: buildDir,
      DAYSTACK_EXECUTABLE: join(buildDir, 'daystack'),
      DAYSTACK_BENCH_QUICK: quick ? '1' : '0',
    },
  });
  if (quick) process.stdout.write(result.stdout ?? '');
  if (result.status !== 0) {
    console.log(`${bench.name} failed (${result.status ?? result.signal})`);
    failed = 1;
  } else if (quick && !FIGURE.test(result.stdout ?? '')) {
    console.log(`${bench.name} printed no ratio ("1.23x")`);
    failed = 1;
  } else if (quick) {
    console.log(`${bench.name} ran to the end in ${((performance.now() - started) / 1000).toFixed(1)} s`);
  }
}
process.exit(failed);
