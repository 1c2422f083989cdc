// A release's manifest.json judged against packaging/checks/manifest.schema.json, through
// Debian's ajv found on NODE_PATH, for packaging/checks/signed-release.sh: each fault on a line of
// its own, "fail MESSAGE"; nothing where it is valid.
//
//   node packaging/checks/manifest.mjs SCHEMA MANIFEST
import { readFileSync } from "node:fs";
import { createRequire } from "node:module";

const require = createRequire(import.meta.url);
const Ajv = require("ajv");
const [schemaFile, manifestFile] = process.argv.slice(2);
const ajv = new Ajv({ allErrors: true });
const validate = ajv.compile(JSON.parse(readFileSync(schemaFile, "utf8")));
const fail = (message) => console.log("fail", message.replace(/\n/g, " "));
let manifest;
try {
  manifest = JSON.parse(readFileSync(manifestFile, "utf8"));
} catch (error) {
  fail(`not JSON: ${error.message}`);
  process.exit(0);
}
if (!validate(manifest)) {
  for (const error of validate.errors) {
    fail(`${error.dataPath || "."} ${error.message} ${JSON.stringify(error.params)}`);
  }
}
