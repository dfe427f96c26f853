// The web interface as the real program shows it from its embedded assets: the sign-in screen,
// and the settings dialog with its About page, in each of the three languages (chosen through
// the stored language setting, as the account menu's language choice stores it).
import assert from "node:assert/strict";
import { after, before, test } from "node:test";

import { button, click, reload, runMenuCommand, settingsShown, textOf, waitFor } from "./page_ui.mjs";
import { startApp } from "./webdriver.mjs";

let app;
before(async () => {
  app = await startApp();
});
after(async () => {
  await app?.stop();
});

const languages = [
  { locale: "en", settings: "Settings · AI tools", aboutTab: "About", about: "Settings · About Merovant Vistrel", close: "Close" },
  { locale: "es", settings: "Ajustes · Herramientas de IA", aboutTab: "Acerca de", about: "Ajustes · Acerca de Merovant Vistrel", close: "Cerrar" },
  { locale: "pt-BR", settings: "Configurações · Ferramentas de IA", aboutTab: "Sobre", about: "Configurações · Sobre o Merovant Vistrel", close: "Fechar" },
];

const dialogTitle = "//*[@role='dialog']//h2";

const openSettings = () => runMenuCommand(app, "settings", settingsShown(app));

for (const l of languages) {
  test(`sign-in screen, settings and About in ${l.locale}`, async () => {
    await app.execute("localStorage.setItem('desktop.locale', arguments[0]);", [l.locale]);
    await reload(app);
    assert.equal(await app.url(), "vistrel://localhost/index.html");
    // The sign-in screen's own texts are the same in every language.
    await waitFor(app, button("Sign in with Merovant"));
    assert.equal(await textOf(app, "//main[contains(@class,'signin')]//h1"), "Merovant Vistrel");
    assert.equal(await app.execute("return document.documentElement.lang;"), l.locale);

    await openSettings();
    assert.equal(await textOf(app, dialogTitle), l.settings);
    await click(app, button(l.aboutTab));
    await waitFor(app, `${dialogTitle}[normalize-space(.)='${l.about}']`);
    // The page asks the program for its version when the page opens; the answer follows at once.
    const version = "//*[@role='dialog']//h3[@id='about-version']";
    await app.until(async () => (await textOf(app, version)) === "Merovant Vistrel 0.1.69")
      .catch(async (e) => assert.fail(`About shows "${await textOf(app, version)}" (${e.message})`));
    await click(app, `//*[@role='dialog']//button[@aria-label='${l.close}']`);
    await app.until(async () => await app.execute("return document.querySelector('[role=dialog]') === null;"));
  });
}
