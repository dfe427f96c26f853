// The benchmarks' shared figures and their shell runners: a median never takes the kinder half
// of an even count, and a runner leaves no room folder behind, whether its program ends well or
// not.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

import { comparisonText, median, spread } from '../../bench/figures.mjs';

const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../..');

test('the median of an odd count is its middle value', () => {
  assert.deepEqual(spread([5, 1, 3], 'x'), { median: 3, min: 1, max: 5, count: 3 });
  assert.equal(median([9, 2, 4, 7, 1]), 4);
});

test('an even count takes the middle value less kind to ours', () => {
  // Lower is better (times, memory added, ratios of times): the upper middle.
  assert.equal(spread([1, 2], 'x').median, 2);
  assert.equal(spread([4, 1, 3, 2], 'x').median, 3);
  // More is better (calls a second): the lower middle.
  assert.equal(spread([1, 2], 'x', 'higher').median, 1);
  assert.equal(spread([4, 1, 3, 2], 'x', 'higher').median, 2);
});

test('a comparison prints the ratio run by run with its range', () => {
  const text = comparisonText('open', [100, 300], [100, 100], 'ms');
  assert.match(text, /ours \/ peer median 3\.00x \(1\.00x–3\.00x\) over 2 alternating runs/);
  assert.match(comparisonText('calls', [100, 300], [100, 100], '/s', 2, 'higher'), /ours \/ peer median 1\.00x/);
});

test('a run without a figure stops the benchmark', () => {
  assert.throws(() => spread([], 'the open'), /no runs of the open were measured/);
  assert.throws(() => spread([1, NaN], 'the open'), /the open was not measured in every run/);
});

// The runners make a room under TMPDIR and run the benchmark in it; a build folder without the
// program makes the benchmark fail at once.
for (const runner of ['bench/mcp/page_bench.sh', 'bench/memory/tour.sh']) {
  test(`${runner} leaves no room behind when its benchmark fails`, () => {
    const tmp = fs.mkdtempSync(path.join(os.tmpdir(), 'bench-runner-'));
    const build = path.join(tmp, 'build');
    fs.mkdirSync(build);
    fs.mkdirSync(path.join(tmp, 'rooms'));
    try {
      const run = spawnSync('bash', [path.join(root, runner), build, '1', '2'], {
        env: { ...process.env, TMPDIR: path.join(tmp, 'rooms') },
        encoding: 'utf8',
        timeout: 120_000,
      });
      assert.notEqual(run.status, 0, `${runner} should fail without a program: ${run.stdout}${run.stderr}`);
      assert.deepEqual(fs.readdirSync(path.join(tmp, 'rooms')), []);
    } finally {
      fs.rmSync(tmp, { recursive: true, force: true });
    }
  });
}
