// A stand-in test for tests/e2e/run.sh's own check: notes the room it runs in (its home, its
// display and a folder it made in the temporary folder), then ends or, with VISTREL_ROOM_HANG
// set, waits until it is killed.
import { mkdtempSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import { test } from "node:test";

test("notes its room", async () => {
  const made = mkdtempSync(path.join(tmpdir(), "room-probe-"));
  writeFileSync(process.env.VISTREL_ROOM_NOTE, `${process.env.HOME}\n${process.env.DISPLAY}\n${made}\n`);
  if (process.env.VISTREL_ROOM_HANG) await new Promise(() => setInterval(() => {}, 1000));
});
