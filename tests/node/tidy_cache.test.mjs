// The clang-tidy record (scripts/tidy-cache.mjs): a source is checked again when anything its
// result depends on changed since a clean result was stored, and only then. The build is a small
// stand-in: its compile commands and a `ninja` that prints the headers it recorded.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../..');
const script = path.join(root, 'scripts/tidy-cache.mjs');

test('a source is checked again exactly when one of its inputs changed', (t) => {
  const room = fs.mkdtempSync(path.join(os.tmpdir(), 'tidy-cache-'));
  t.after(() => fs.rmSync(room, { recursive: true, force: true }));
  const build = path.join(room, 'build');
  const cache = path.join(room, 'cache');
  const bin = path.join(room, 'bin');
  fs.mkdirSync(build);
  fs.mkdirSync(bin);
  const file = (name, text) => fs.writeFileSync(path.join(room, name), text);
  file('a.cpp', '#include "a.hpp"\n');
  file('a.hpp', 'int a();\n');
  file('b.cpp', 'int b();\n');
  const commands = (flags) =>
    fs.writeFileSync(path.join(build, 'compile_commands.json'), JSON.stringify(['a', 'b'].map((n) => ({
      directory: build, file: path.join(room, `${n}.cpp`), command: `/usr/bin/c++ ${flags} -o ${n}.o -c ${room}/${n}.cpp`,
    }))));
  // The build recorded the headers of a.o; b.o's record is out of date.
  fs.writeFileSync(path.join(build, 'deps.txt'),
    `a.o: #deps 2, deps mtime 1 (VALID)\n    ${room}/a.cpp\n    ../a.hpp\n\n` +
    `b.o: #deps 1, deps mtime 1 (STALE)\n    ${room}/b.cpp\n\n`);
  fs.writeFileSync(path.join(bin, 'ninja'), '#!/bin/sh\nexec cat "$2/deps.txt"\n', { mode: 0o755 });
  const env = { ...process.env, PATH: `${bin}:${process.env.PATH}` };
  const pending = (...args) => {
    const r = spawnSync(process.execPath, [script, 'pending', build, cache, `^${room}/.*\\.cpp$`, ...args], { encoding: 'utf8', env });
    assert.equal(r.status, 0, r.stderr);
    assert.equal(r.stderr.trim(), '2');
    return r.stdout.split('\n').filter(Boolean).map((f) => path.basename(f));
  };
  const store = (names, ...args) => {
    const input = names.map((n) => path.join(room, n)).join('\n');
    const r = spawnSync(process.execPath, [script, 'store', build, cache, ...args], { input, encoding: 'utf8', env });
    assert.equal(r.status, 0, r.stderr);
  };

  commands('-O2');
  assert.deepEqual(pending('-x'), ['a.cpp', 'b.cpp'], 'nothing stored: every source');
  store(['a.cpp', 'b.cpp'], '-x');
  assert.deepEqual(pending('-x'), ['b.cpp'], 'a stale record of headers is no record');
  assert.deepEqual(pending('-y'), ['a.cpp', 'b.cpp'], "clang-tidy's arguments");
  file('a.hpp', 'int a(int);\n');
  assert.deepEqual(pending('-x'), ['a.cpp', 'b.cpp'], 'a header');
  store(['a.cpp'], '-x');
  assert.deepEqual(pending('-x'), ['b.cpp']);
  file('a.cpp', '#include "a.hpp"\nint x;\n');
  assert.deepEqual(pending('-x'), ['a.cpp', 'b.cpp'], 'the source');
  file('a.cpp', '#include "a.hpp"\n');
  assert.deepEqual(pending('-x'), ['b.cpp'], 'the same inputs again');
  commands('-O0');
  assert.deepEqual(pending('-x'), ['a.cpp', 'b.cpp'], 'the compile command');
});
