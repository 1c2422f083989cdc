// The release's bills of materials judged as documents, for packaging/checks/sbom.sh: each
// against the SPDX 2.3 JSON schema (through Debian's ajv), each licence expression through
// Debian's spdx-expression-parse, both found on NODE_PATH, and what the schema cannot see: every
// SPDXID unique, every relationship between elements of the document, one package described,
// and each component's purl naming its name, version and architecture. It writes each fault as
// "fail DOCUMENT: MESSAGE"; for each document, "describes DOCUMENT FILE SHA256" and each of
// hallo's links, and each package that it was built against (BUILD_DEPENDENCY_OF), as "component
// DOCUMENT RELATIONSHIP NAME ARCHITECTURE VERSION PURL", with - where there is none, and each
// space of the version as %20; how many times it names hallo, "hallo DOCUMENT COUNT"; and each
// file that it lists, "file DOCUMENT PATH SHA256"; one a line. It also holds every document to
// NTIA's minimum elements.
//
//   node packaging/checks/spdx-document.mjs SCHEMA DOCUMENT...
import { readFileSync } from "node:fs";
import { createRequire } from "node:module";
import { basename } from "node:path";

const require = createRequire(import.meta.url);
const Ajv = require("ajv");
const parseLicence = require("spdx-expression-parse");
const [schemaFile, ...documents] = process.argv.slice(2);
const ajv = new Ajv({ allErrors: true });
const validate = ajv.compile(JSON.parse(readFileSync(schemaFile, "utf8")));
const NOT_SAID = new Set(["NOASSERTION", "NONE"]);

for (const path of documents) {
  const name = basename(path);
  const fail = (message) => console.log("fail", `${name}: ${message}`.replace(/\n/g, " "));
  let document;
  try {
    document = JSON.parse(readFileSync(path, "utf8"));
  } catch (error) {
    fail(`not JSON: ${error.message}`);
    continue;
  }
  if (!validate(document)) {
    for (const error of validate.errors) {
      fail(`against the SPDX 2.3 schema: ${error.message} at ${error.dataPath || "."}`);
    }
  }
  const packages = Array.isArray(document.packages) ? document.packages : [];
  const files = Array.isArray(document.files) ? document.files : [];
  const elements = new Map([[document.SPDXID, document]]);
  for (const element of [...packages, ...files]) {
    if (elements.has(element.SPDXID)) fail(`the SPDXID ${element.SPDXID} is not unique`);
    elements.set(element.SPDXID, element);
  }
  for (const element of packages) {
    for (const field of ["licenseConcluded", "licenseDeclared"]) {
      const expression = element[field];
      if (expression === undefined || NOT_SAID.has(expression)) continue;
      try {
        parseLicence(expression);
      } catch (error) {
        fail(`${element.SPDXID}'s ${field} "${expression}" is no SPDX expression:` +
          ` ${error.message}`);
      }
    }
  }
  const relationships = Array.isArray(document.relationships) ? document.relationships : [];
  for (const { spdxElementId: from, relationshipType: type, relatedSpdxElement: to } of
    relationships) {
    for (const end of [from, to]) {
      if (!elements.has(end)) fail(`the relationship ${from} ${type} ${to} names nothing: ${end}`);
    }
  }
  const described = relationships.filter(
    (r) => r.spdxElementId === document.SPDXID && r.relationshipType === "DESCRIBES");
  const file = described.length === 1 ? elements.get(described[0].relatedSpdxElement) : null;
  if (!file) {
    fail(`it describes ${described.length} elements, not one`);
    continue;
  }
  const sha256 = (file.checksums || []).find((c) => c.algorithm === "SHA256");
  if (!sha256) fail(`${file.SPDXID} has no SHA-256`);
  console.log("describes", name, file.packageFileName, sha256 ? sha256.checksumValue : "-");
  // A keyring package holds no hallo: sbom.sh says which documents must name it once.
  const hallo = packages.filter((p) => p.name === "hallo");
  console.log("hallo", name, hallo.length);
  if (hallo.length > 1) {
    fail(`it names hallo ${hallo.length} times`);
    continue;
  }
  // NTIA's minimum elements: who made the document and when, and for every package its supplier,
  // name, version and a unique id (above), each in a relationship.
  const creators = (document.creationInfo || {}).creators || [];
  if (!creators.some((c) => /^(Organization|Person): \S/.test(c))) {
    fail("no Organization or Person among its creators: it names no author");
  }
  if (!/^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ$/.test((document.creationInfo || {}).created || "")) {
    fail("it gives no time of its making");
  }
  const related = new Set(relationships.flatMap((r) => [r.spdxElementId, r.relatedSpdxElement]));
  for (const element of packages) {
    for (const field of ["name", "versionInfo", "supplier"]) {
      if (typeof element[field] !== "string" || element[field] === "") {
        fail(`${element.SPDXID} has no ${field}`);
      }
    }
    if (!related.has(element.SPDXID)) fail(`${element.SPDXID} is in no relationship`);
  }
  for (const element of files) {
    if (!related.has(element.SPDXID)) fail(`${element.SPDXID} is in no relationship`);
    for (const algorithm of ["SHA1", "SHA256"]) {
      if (!(element.checksums || []).some((c) => c.algorithm === algorithm)) {
        fail(`the file ${element.SPDXID} has no ${algorithm}`);
      }
    }
    if (element.fileName !== undefined) {
      console.log("file", name, element.fileName,
        ((element.checksums || []).find((c) => c.algorithm === "SHA256") || {}).checksumValue ||
        "-");
    }
  }
  if (hallo.length === 0) continue;
  // hallo's links, and what it was built against, which relate the other way.
  const links = [
    ...relationships.filter((r) => r.spdxElementId === hallo[0].SPDXID)
      .map((r) => [r.relationshipType, r.relatedSpdxElement]),
    ...relationships.filter((r) => r.relatedSpdxElement === hallo[0].SPDXID &&
      r.relationshipType === "BUILD_DEPENDENCY_OF")
      .map((r) => [r.relationshipType, r.spdxElementId]),
  ];
  for (const [type, id] of links) {
    const component = elements.get(id);
    if (!component) continue;
    const purls = (component.externalRefs || []).filter((ref) => ref.referenceType === "purl");
    let architecture = "-";
    let purl = "-";
    if (component.supplier === "Organization: Debian") {
      purl = purls.length === 1 ? purls[0].referenceLocator : "";
      const parts = /^pkg:deb\/debian\/([^@]+)@([^?]+)\?arch=([a-z0-9]+)(&|$)/.exec(purl);
      if (!parts) {
        fail(`${component.SPDXID} has no one purl of a Debian package: ${purl}`);
      } else {
        architecture = parts[3];
        const [purlName, purlVersion] = [parts[1], parts[2]].map(decodeURIComponent);
        if (purlName !== component.name || purlVersion !== component.versionInfo) {
          fail(`${component.SPDXID}'s purl ${purl} is not of ${component.name}` +
            ` ${component.versionInfo}`);
        }
      }
    } else if (purls.length) {
      purl = purls.map((ref) => ref.referenceLocator).join(",");
    }
    console.log("component", name, type, component.name, architecture,
      (component.versionInfo || "-").replace(/ /g, "%20"), purl || "-");
  }
}
