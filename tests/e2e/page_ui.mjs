// Looking at and using the web interface in the real program the way a person does: elements
// found by their role and visible text, clicked through WebDriver (real pointer events).
import { chmodSync, existsSync, mkdirSync, mkdtempSync, readFileSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";

import { untilPageReady, WAIT_LIMIT_MS } from "./webdriver.mjs";

const W3C_ELEMENT = "element-6066-11e4-a52e-4f735466cecf";

const xpathText = (text) => (text.includes("'") ? `concat('${text.split("'").join(`', "'", '`)}')` : `'${text}'`);

// The element ids of every match of an XPath expression. A render that replaces a match while
// the driver collects them fails the whole find as "stale", which says nothing of what matches:
// the find is made again once that render is done.
export async function findAll(app, xpath) {
  const found = await app.until(
    async () => {
      try {
        return await app.request("POST", "/elements", { using: "xpath", value: xpath });
      } catch (e) {
        if (e.value?.error === "stale element reference") return null;
        throw e;
      }
    },
    { timeoutMs: WAIT_LIMIT_MS, intervalMs: 20 },
  );
  return found.map((e) => e[W3C_ELEMENT]);
}

// Waits for the first element matching `xpath` and answers its id.
export async function waitFor(app, xpath, { timeoutMs = WAIT_LIMIT_MS } = {}) {
  try {
    return await app.until(async () => (await findAll(app, xpath))[0], { timeoutMs, intervalMs: 100 });
  } catch (e) {
    const text = await app.execute("return document.body.innerText;").catch(() => "?");
    throw new Error(`${xpath} did not appear within ${timeoutMs} ms; the page shows:\n${text}`, { cause: e });
  }
}

// The XPath of a button (or menu item) whose whole visible text is `text`.
export const button = (text) =>
  `//*[(self::button or @role='menuitem' or @role='tab') and normalize-space(.)=${xpathText(text)}]`;
// The XPath of any element whose own text is `text`.
export const withText = (text) => `//*[normalize-space(text())=${xpathText(text)}]`;

// What the driver answers when it did not act on the element: it is hidden, covered or moving
// in, or a render replaced it. The page is still drawing the step before; nothing happened, so
// the action is tried again.
const NOT_ACTED = new Set(["element not interactable", "element click intercepted", "stale element reference"]);

// Does `act(id)` on the first element matching `xpath` that is enabled, outside any part of the
// page marked busy, and that the driver can act on: a disabled control takes a click without a
// word and does nothing (a page still busy with the step before), so it is waited for. Answers
// the element's id.
async function actOn(app, xpath, act, { timeoutMs }) {
  let missing;
  const acted = async () => {
    missing = "there";
    for (const id of await findAll(app, xpath)) {
      try {
        if (!(await app.request("GET", `/element/${id}/enabled`))) {
          missing = "enabled";
          return null;
        }
        // A part of the page that says it is busy may still move (the sidebar while the list of
        // app chats is on its way): a click aimed at it now could land on what moves in.
        if (await app.execute("return arguments[0].closest(\"[aria-busy='true']\") !== null;", [{ [W3C_ELEMENT]: id }])) {
          missing = "out of a busy part of the page";
          return null;
        }
        await act(id);
        return id;
      } catch (e) {
        if (!NOT_ACTED.has(e.value?.error)) throw e;
        missing = `ready for it (${e.value.error})`;
      }
    }
    return null;
  };
  try {
    return await app.until(acted, { timeoutMs, intervalMs: 100 });
  } catch (e) {
    if (!e.message.startsWith("condition not met")) throw e;
    const text = await app.execute("return document.body.innerText;").catch(() => "?");
    throw new Error(`${xpath} was not ${missing} within ${timeoutMs} ms; the page shows:\n${text}`, { cause: e });
  }
}

// Clicks the first element matching `xpath` once it is enabled and can take the click.
export async function click(app, xpath, { timeoutMs = WAIT_LIMIT_MS } = {}) {
  await actOn(app, xpath, (id) => app.request("POST", `/element/${id}/click`, {}), { timeoutMs });
}

// Types `text` (WebDriver key codes allowed) into the first field matching `xpath` once it is
// enabled and takes keys; answers the field's id.
export async function typeInto(app, xpath, text, { timeoutMs = WAIT_LIMIT_MS } = {}) {
  return await actOn(app, xpath, (id) => app.request("POST", `/element/${id}/value`, { text }), { timeoutMs });
}

export async function textOf(app, xpath, options) {
  const id = await waitFor(app, xpath, options);
  return await app.request("GET", `/element/${id}/text`);
}

// Waits until the page's visible text includes `text`.
export async function waitForText(app, text, { timeoutMs = WAIT_LIMIT_MS } = {}) {
  try {
    await app.until(async () => await app.execute("return document.body.innerText.includes(arguments[0]);", [text]),
      { timeoutMs, intervalMs: 100 });
  } catch (e) {
    const shown = await app.execute("return document.body.innerText;").catch(() => "?");
    throw new Error(`"${text}" did not appear within ${timeoutMs} ms; the page shows:\n${shown}`, { cause: e });
  }
}

// Reloads the page and waits for the bridge again.
export async function reload(app) {
  await app.request("POST", "/refresh", {});
  await untilPageReady(app);
}

// Shows the page in English after a reload and waits for the signed-in shell's sections.
export async function showSignedInShell(app, { timeoutMs = WAIT_LIMIT_MS } = {}) {
  await app.execute("localStorage.setItem('desktop.locale', 'en');");
  await reload(app);
  await waitFor(app, "//nav[@aria-label='Sections']", { timeoutMs });
}

// The title of the view the window shows, or null.
export const viewTitle = (app) => app.execute("return document.getElementById('view-title')?.textContent ?? null;");

// Sends an application command as the desktop's menus do ("settings" opens the settings
// dialog) until `shown` answers true. The page listens for commands only once it has started,
// so the command is sent again until it shows; every copy sent is then waited for too, since a
// late one would act again after the test went on (opening the settings again turns the dialog
// back to its first page). The copies are counted by a listener of the test's, which the page
// runs in turn with its own.
export async function runMenuCommand(app, command, shown) {
  await app.executeAsync(`const done = arguments[0];
    if (window.__e2eCommands !== undefined) return done(true);
    window.__e2eCommands = 0;
    window.__VISTREL__.listen("menu://command", () => { window.__e2eCommands += 1; }).then(() => done(true), (e) => done(e));`);
  const heard = () => app.execute("return window.__e2eCommands;");
  const before = await heard();
  let sent = 0;
  await app.until(async () => {
    await app.invoke("test_emit", { event: "menu://command", payload: command });
    sent += 1;
    return await shown();
  }, { intervalMs: 250 });
  await app.until(async () => (await heard()) >= before + sent);
}

export const settingsShown = (app) => () => app.execute("return document.querySelector('[role=dialog]') !== null;");

// Keeps the window as pictures "{dir}/{name}[-800]-{theme}.png" in the dark and light themes.
// The window cannot be narrower than 960 (its configured minimum); a narrow shot lays the page
// out 800 wide inside it, to see that the screens fit there too.
export async function keepShots(app, dir, name, { narrow = false } = {}) {
  await app.execute("document.documentElement.style.width = arguments[0];", [narrow ? "800px" : ""]);
  for (const theme of ["dark", "light"]) {
    await app.execute(`document.documentElement.classList.toggle("light", arguments[0] === "light");
      document.documentElement.classList.toggle("dark", arguments[0] === "dark");`, [theme]);
    // Two frames, so the page has painted in its new colours.
    await app.executeAsync("const done = arguments[0]; requestAnimationFrame(() => requestAnimationFrame(() => done()));");
    writeFileSync(`${dir}/${name}${narrow ? "-800" : ""}-${theme}.png`, Buffer.from(await app.request("GET", "/screenshot"), "base64"));
  }
  await app.execute("document.documentElement.style.width = '';");
}

// Puts a recording stand-in for xdg-open first on PATH: `opened()` lists the addresses the
// program handed to the desktop's opener, in order; `opened.calls()` every call's whole argument
// list; `opened.room` the folder it lives in. `then(room)`: shell lines the stand-in runs after
// it noted the call (the address is "$1").
export function recordOpener(name, { then = () => "" } = {}) {
  const room = mkdtempSync(path.join(tmpdir(), `vistrel-e2e-${name}-`));
  const log = path.join(room, "opened");
  const bin = path.join(room, "bin");
  mkdirSync(bin);
  writeFileSync(path.join(bin, "xdg-open"), `#!/bin/sh\nprintf '%s\\n' "$#" "$@" >> '${log}'\n${then(room)}`);
  chmodSync(path.join(bin, "xdg-open"), 0o755);
  process.env.PATH = `${bin}:${process.env.PATH}`;
  // Each call: its number of arguments, then the arguments, a line each.
  const calls = () => {
    const lines = existsSync(log) ? readFileSync(log, "utf8").split("\n").slice(0, -1) : [];
    const out = [];
    for (let i = 0; i < lines.length; ) {
      const n = Number(lines[i]);
      out.push(lines.slice(i + 1, i + 1 + n));
      i += 1 + n;
    }
    return out;
  };
  const opened = () => calls().map((args) => args[0]).filter(Boolean);
  opened.calls = calls;
  opened.room = room;
  return opened;
}
