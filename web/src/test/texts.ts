// Every test file's setup: all the page's texts in every language, as a page has them once its
// features and its language loaded.
import { addTexts, loadLocale } from "../i18n/catalogs";
import { featureTexts } from "../app/texts";

for (const texts of featureTexts) addTexts(texts);
await Promise.all([loadLocale("es"), loadLocale("pt-BR")]);
