// Writes the command contract beside the page's bridge from the native command table: builds the
// contract the native test build writes (build/test, or VISTREL_BUILD_DIR), copies it to
// src/native/command-contract.json and writes src/native/commands.generated.ts from it. Run it
// (`npm run contract`) after changing a command of the native table (command_table.hpp).
import { execFileSync } from "node:child_process";
import { existsSync, readFileSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { fileURLToPath } from "node:url";
import { CONTRACT_JSON, CONTRACT_MODULE, contractModuleText } from "./contract";

const build = process.env.VISTREL_BUILD_DIR ?? fileURLToPath(new URL("../../build/test", import.meta.url));
if (!existsSync(join(build, "CMakeCache.txt"))) {
  console.error(`no native build at ${build}: build it once with scripts/build.sh test (or name one in VISTREL_BUILD_DIR)`);
  process.exit(1);
}
// The build's own target: it writes the contract again whenever the table's code changed.
execFileSync("cmake", ["--build", build, "--target", "vistrel_command_contract"], { stdio: "inherit" });
const json = readFileSync(join(build, "contract", "command-contract.json"), "utf8");
writeFileSync(CONTRACT_JSON, json);
writeFileSync(CONTRACT_MODULE, contractModuleText(json));
console.log(`wrote ${CONTRACT_JSON} and ${CONTRACT_MODULE}`);
