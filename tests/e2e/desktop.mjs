// The stand-in desktop around the program in in-app tests (tools/fake_desktop.cpp on the test's
// session bus): the notification server, the tray host and the launcher badge. It records each
// notification; answers "badges" (the counts set) and "menu" (the tray menu's labels); and
// clicks a notification by its number.
import { spawn } from "node:child_process";
import { createInterface } from "node:readline";

export async function startDesktop() {
  const binary = process.env.VISTREL_FAKE_DESKTOP;
  if (!binary) throw new Error("VISTREL_FAKE_DESKTOP is not set (ctest sets it)");
  const child = spawn(binary, [], { stdio: ["pipe", "pipe", "inherit"] });
  const lines = createInterface({ input: child.stdout });
  const notified = [];
  const answers = [];
  let answered = () => {};
  await new Promise((resolve, reject) => {
    child.once("exit", (code) => reject(new Error(`the stand-in desktop ended (${code})`)));
    lines.on("line", (line) => {
      if (line === "ready") return resolve();
      const message = JSON.parse(line);
      if (message.notify) notified.push(message.notify);
      else {
        answers.push(message);
        answered();
      }
    });
  });
  const ask = async (what) => {
    const got = new Promise((resolve) => (answered = resolve));
    child.stdin.write(`${what}\n`);
    await got;
    return answers.shift()[what];
  };
  return {
    notified,
    click: (n) => child.stdin.write(`click ${n}\n`),
    badges: () => ask("badges"),
    menu: () => ask("menu"),
    stop: () => child.stdin.end(),
  };
}
