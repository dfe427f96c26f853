// The native layer check (scripts/check-native-layers.mjs): the tree keeps to its table, and a
// copy of the tree with one planted arrow up, sideways, out of the table or hidden behind "../"
// fails with the file, the line and the arrow.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../..');
const script = path.join(root, 'scripts/check-native-layers.mjs');
const summary = /^native layers: (\d+) files, (\d+) includes, (\d+) problems$/m;

function run(tree) {
  const result = spawnSync(process.execPath, [script, tree], { encoding: 'utf8' });
  return { status: result.status, output: result.stdout + result.stderr };
}

// A copy of the folders the check reads, with `change` applied.
function planted(change) {
  const tree = fs.mkdtempSync(path.join(os.tmpdir(), 'native-layers-'));
  for (const dir of ['src', 'context', 'tests', 'bench', 'fuzz']) {
    fs.cpSync(path.join(root, dir), path.join(tree, dir), {
      recursive: true,
      filter: (from) => !from.includes(`${path.sep}node_modules`),
    });
  }
  change(tree);
  return tree;
}

// Puts `line` after the first line of `file` in `tree`.
function plant(tree, file, line) {
  const at = path.join(tree, file);
  const lines = fs.readFileSync(at, 'utf8').split('\n');
  lines.splice(1, 0, line);
  fs.writeFileSync(at, lines.join('\n'));
}

function failsWith(change, expected) {
  const tree = planted(change);
  try {
    const { status, output } = run(tree);
    assert.equal(status, 1, output);
    assert.match(output, expected);
    assert.match(output, summary);
    assert.equal(Number(summary.exec(output)[3]), 1, output);
  } finally {
    fs.rmSync(tree, { recursive: true, force: true });
  }
}

test('the tree keeps to the table', () => {
  const { status, output } = run(root);
  assert.equal(status, 0, output);
  const [, files, includes, problems] = summary.exec(output).map(Number);
  assert.ok(files > 100 && includes > 100, output);
  assert.equal(problems, 0);
});

test('an include pointing up fails', () => {
  failsWith(
    (tree) => plant(tree, 'src/common/xdg.cpp', '#include "framework/core/plugin.hpp"'),
    /^src\/common\/xdg\.cpp:2: common -> framework points up \(floor 1 -> 2\)$/m,
  );
});

test('code in context/ including an area fails', () => {
  failsWith(
    (tree) => plant(tree, 'context/tools/asset_pack.cpp', '#include "common/url.hpp"'),
    /^context\/tools\/asset_pack\.cpp:2: context -> common points up \(floor 0 -> 1\)$/m,
  );
});

test('an include between two areas of one floor fails', () => {
  failsWith(
    (tree) => plant(tree, 'src/mcp/catalogue.cpp', '#include "aitools/plan.hpp"'),
    /^src\/mcp\/catalogue\.cpp:2: mcp -> aitools points sideways \(both on floor 4\)$/m,
  );
});

test('an area the table does not place fails', () => {
  failsWith(
    (tree) => fs.mkdirSync(path.join(tree, 'src/newarea')),
    /^src\/newarea: an area the table does not place$/m,
  );
});

test('an include of an unknown area fails', () => {
  failsWith(
    (tree) => plant(tree, 'src/app/app.cpp', '#include "nowhere/thing.hpp"'),
    /^src\/app\/app\.cpp:2: app -> nowhere: no such area$/m,
  );
});

test('a relative include in src/ fails', () => {
  failsWith(
    (tree) => plant(tree, 'src/common/xdg.cpp', '#include "../framework/core/plugin.hpp"'),
    /^src\/common\/xdg\.cpp:2: "\.\.\/framework\/core\/plugin\.hpp" is relative; name its area instead$/m,
  );
});

test('tests may include any area', () => {
  const tree = planted((t) => plant(t, 'tests/common/url_test.cpp', '#include "main/build_hooks.hpp"'));
  try {
    const { status, output } = run(tree);
    assert.equal(status, 0, output);
  } finally {
    fs.rmSync(tree, { recursive: true, force: true });
  }
});
