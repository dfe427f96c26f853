// Writes context/mcp_tools.json, the catalogue of tools the native side serves, from the page's
// declaration of each tool. Run it (`npm run write:mcp-tools`) after changing a tool.
import { writeFileSync } from "node:fs";
import { fileURLToPath } from "node:url";
import { catalogueText } from "../src/features/aitools/catalogue";

const file = fileURLToPath(new URL("../../context/mcp_tools.json", import.meta.url));
writeFileSync(file, catalogueText());
console.log(`wrote ${file}`);
