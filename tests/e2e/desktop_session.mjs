// A person signed in to the real program on the stand-in desktop (desktop.mjs), against the
// web interface's fake platform: the keyring with a session record, the desktop, the platform
// answering the signed-in workflows with nothing, and the window showing the signed-in shell.
//
//   const session = await startDesktopSession({ prepare: ({ platform }) => ... });
//   ... session.app, session.desktop ...
//   await session.stop();
//
// `fakes` names the web interface's module with the fake platform (fake_platform.mjs's
// loadWebModule); `prepare` receives what it exports with the platform, to add the test's own
// answers before the platform starts.
import { startDesktop } from "./desktop.mjs";
import { answerEmpty, loadWebModule, servePlatform } from "./fake_platform.mjs";
import { startKeyring, storeSignedInSession } from "./keyring.mjs";
import { showSignedInShell } from "./page_ui.mjs";
import { startApp } from "./webdriver.mjs";

export async function startDesktopSession({ fakes = "src/test/fakePlatform.ts", prepare = () => {} } = {}) {
  const session = {};
  session.stop = async () => {
    await session.app?.stop();
    await session.platform?.stop();
    session.desktop?.stop();
    session.keyring?.stop();
  };
  try {
    session.keyring = await startKeyring();
    session.desktop = await startDesktop();
    const loaded = await loadWebModule(fakes);
    storeSignedInSession(loaded.fakeJwt);
    session.platform = new loaded.FakePlatform();
    answerEmpty(session.platform);
    await prepare({ platform: session.platform, fakes: loaded });
    await servePlatform(session.platform);
    session.app = await startApp();
    await showSignedInShell(session.app);
    return session;
  } catch (e) {
    await session.stop();
    throw e;
  }
}
