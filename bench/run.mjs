// Runs every benchmark, one after another: each *.bench.mjs script in this folder and each
// *_bench executable the host build made. Each prints its figures as ratios against a
// baseline measured side by side in the same run.
import { spawnSync } from 'node:child_process';
import { existsSync, readdirSync } from 'node:fs';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';

const here = dirname(fileURLToPath(import.meta.url));
const buildDir = resolve(process.env.BUILD_DIR ?? join(here, '..', 'build'));
const only = process.argv.slice(2);

const scripts = readdirSync(here)
  .filter((name) => name.endsWith('.bench.mjs'))
  .map((name) => ({ name, command: process.execPath, args: [join(here, name)] }));
const benchBin = join(buildDir, 'bench');
const executables = existsSync(benchBin)
  ? readdirSync(benchBin)
      .filter((name) => name.endsWith('_bench'))
      .map((name) => ({ name, command: join(benchBin, name), args: [] }))
  : [];

let failed = 0;
for (const bench of [...executables, ...scripts].sort((a, b) => a.name.localeCompare(b.name))) {
  if (only.length > 0 && !only.some((word) => bench.name.includes(word))) continue;
  console.log(`\n== ${bench.name}`);
  const result = spawnSync(bench.command, bench.args, {
    stdio: 'inherit',
    env: { ...process.env, BUILD_DIR: buildDir, DAYSTACK_EXECUTABLE: join(buildDir, 'daystack') },
  });
  if (result.status !== 0) {
    console.log(`${bench.name} failed (${result.status ?? result.signal})`);
    failed = 1;
  }
}
process.exit(failed);
