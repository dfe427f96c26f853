// The command contract beside the page's bridge: command-contract.json is the file the native
// build writes from its command table, committed byte for byte; commands.generated.ts is the same
// text as a constant, so that TypeScript reads its names and kinds as literal types (an imported
// JSON file would only give `string`).
import { fileURLToPath } from "node:url";

export const CONTRACT_JSON = fileURLToPath(new URL("../src/native/command-contract.json", import.meta.url));
export const CONTRACT_MODULE = fileURLToPath(new URL("../src/native/commands.generated.ts", import.meta.url));

/** The generated module for a contract file's text. */
export function contractModuleText(json: string): string {
  return (
    "// Written by `npm run contract` from command-contract.json, the contract the native build writes\n" +
    "// from its command table. Do not edit: change the table and run it again.\n" +
    `export const COMMAND_CONTRACT = ${json.trimEnd()} as const;\n`
  );
}
