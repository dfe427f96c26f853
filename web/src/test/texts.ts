// Every test file's setup: all the page's texts in every language, as a page has them once its
// features and its language loaded. They come straight from the features' folders: through the
// features' entries every test file would load every feature's code (app/texts.test.ts checks
// the entries' texts, app/features.test.ts that every folder's texts have their entry). The texts
// the shell and the features share, the search palette's, the update sheet's, onboarding's, and
// those that come with a dialog or a view (settings, the web places' note, the sidebar's customize
// dialog, the updates' banner, the board's views past the overview and its failures, the account
// menu) come with them.
import { addTexts, loadLocale, type Texts } from "../i18n/catalogs";
import * as shared from "../i18n/shared";
import * as searchTexts from "../features/navigation/searchMessages";
import * as onboardingTexts from "../features/signin/onboardingMessages";
import * as updateSheetTexts from "../features/updates/sheetMessages";
import * as settingsTexts from "../features/settings/settingsMessages";
import * as elsewhereTexts from "../features/navigation/elsewhereMessages";
import * as customizeTexts from "../features/navigation/customizeMessages";
import * as bannerTexts from "../features/updates/bannerMessages";
import * as boardDetailTexts from "../features/board/detailMessages";
import * as boardFailureTexts from "../features/board/failureMessages";
import * as accountMenuTexts from "../app/accountMenuMessages";

addTexts(shared);
addTexts(searchTexts);
addTexts(onboardingTexts);
addTexts(updateSheetTexts);
for (const texts of [settingsTexts, elsewhereTexts, customizeTexts, bannerTexts, boardDetailTexts, boardFailureTexts, accountMenuTexts])
  addTexts(texts);
for (const texts of Object.values(import.meta.glob<Texts>("../features/*/messages.ts", { eager: true }))) addTexts(texts);
await Promise.all([loadLocale("es"), loadLocale("pt-BR")]);
