// A stand-in test for tests/e2e/run.sh's own check: notes the room it runs in, then ends or,
// with VISTREL_ROOM_HANG set, waits until it is killed.
import { writeFileSync } from "node:fs";
import { test } from "node:test";

test("notes its room", async () => {
  writeFileSync(process.env.VISTREL_ROOM_NOTE, `${process.env.HOME}\n${process.env.DISPLAY}\n`);
  if (process.env.VISTREL_ROOM_HANG) await new Promise(() => setInterval(() => {}, 1000));
});
