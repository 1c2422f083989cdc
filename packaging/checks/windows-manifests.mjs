// winget's and Scoop's manifests of a release read as their package managers read them, for the
// checks: each winget file parsed as YAML (Debian's js-yaml) and validated against the schema of
// its ManifestType, each .json file against Scoop's, through Debian's ajv (both found on
// NODE_PATH). It writes each fault as "fail MESSAGE" and each document that parsed as
// "document JSON", JSON being {"file": FILE, "document": DOCUMENT}, one a line.
//
//   node packaging/checks/windows-manifests.mjs SCHEMAS FILE...
//
// SCHEMAS holds winget-VERSION/ and scoop/schema.json; a winget file's ManifestVersion must be
// VERSION.
import { readdirSync, readFileSync } from "node:fs";
import { createRequire } from "node:module";
import { basename, join } from "node:path";

const require = createRequire(import.meta.url);
const Ajv = require("ajv");
const yaml = require("js-yaml");

const [schemas, ...files] = process.argv.slice(2);
const fail = (message) => console.log("fail", message.replace(/\n/g, " "));

// winget's schemas name "long" as the format of an integer, which only says how wide it is.
const ajv = new Ajv({ allErrors: true, unknownFormats: ["long"] });
const load = (path) => {
  const schema = JSON.parse(readFileSync(path, "utf8"));
  ajv.addSchema(schema, path);
  return path;
};
const wingetFolder = readdirSync(schemas).find((name) => /^winget-[0-9.]+$/.test(name));
const wingetVersion = wingetFolder.slice("winget-".length);
const wingetSchemas = {}, wingetIds = {};
for (const name of readdirSync(join(schemas, wingetFolder))) {
  const type = /^manifest\.(\w+)\./.exec(name)?.[1];
  if (type && name.endsWith(".json")) {
    wingetSchemas[type] = load(join(schemas, wingetFolder, name));
    wingetIds[type] = JSON.parse(readFileSync(join(schemas, wingetFolder, name), "utf8")).$id;
  }
}
const scoopSchema = load(join(schemas, "scoop", "schema.json"));

const validate = (document, schema, what) => {
  const validator = ajv.getSchema(schema);
  if (!validator(document)) {
    for (const error of validator.errors) {
      fail(`${what} against ${basename(schema)}: ${error.message} at ${error.dataPath || "."}`);
    }
  }
};

for (const file of files) {
  let text, document;
  try {
    text = readFileSync(file, "utf8");
  } catch (error) {
    fail(`${file}: ${error.message}`);
    continue;
  }
  if (file.endsWith(".json")) {
    try {
      document = JSON.parse(text);
    } catch (error) {
      fail(`${file} is no JSON: ${error.message}`);
      continue;
    }
    validate(document, scoopSchema, file);
  } else {
    // winget reads every scalar as its schema types it; the core schema, unlike js-yaml's default,
    // makes no date of a ReleaseDate, which the schema wants as text.
    try {
      document = yaml.load(text, { schema: yaml.CORE_SCHEMA, filename: file });
    } catch (error) {
      fail(`${file} is no YAML: ${error.message}`);
      continue;
    }
    const type = document?.ManifestType;
    if (!wingetSchemas[type]) {
      fail(`${file}: no winget schema for its ManifestType ${JSON.stringify(type)}`);
    } else {
      validate(document, wingetSchemas[type], file);
    }
    // winget-pkgs refuses a manifest of 1.10.0 or later without the header that names its
    // schema: a comment before the document whose "yaml-language-server" is "$schema=" and the
    // schema's own $id, compared without regard to case, as winget's validation compares them.
    const lines = text.split("\n");
    const first = lines.findIndex((line) => line.trim() !== "" && !line.trim().startsWith("#"));
    const header = lines
      .slice(0, first)
      .find((line) => line.trim().startsWith("#") && line.includes("yaml-language-server"));
    const id = wingetIds[type];
    const named = header && /^\s*#\s*yaml-language-server:\s*(\S+)\s*$/.exec(header)?.[1];
    if (!header) {
      fail(`${file}: no schema header, "# yaml-language-server: $schema=${id}"`);
    } else if (!id || named?.toLowerCase() !== `$schema=${id}`.toLowerCase()) {
      fail(`${file}: its schema header ${JSON.stringify(header)} does not name ${id}`);
    }
    if (document?.ManifestVersion !== wingetVersion) {
      fail(`${file}: ManifestVersion ${document?.ManifestVersion}, not ${wingetVersion}`);
    }
  }
  console.log("document", JSON.stringify({ file, document }));
}
