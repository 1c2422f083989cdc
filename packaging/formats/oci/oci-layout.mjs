// The image layout of the release's container image judged as JSON and bytes, for
// packaging/formats/oci/check.sh, against the OCI image format's own JSON schemas (through Debian's
// ajv, found on NODE_PATH). It writes each fault as "fail MESSAGE", each image as
// "image PLATFORM LAYER", and the image index as "index DIGEST", one a line.
//
//   node packaging/formats/oci/oci-layout.mjs LAYOUT SCHEMAS VERSION COMMIT EPOCH [FILE MODE]...
//
// Each FILE is one that every image's layer holds, with its octal MODE; the layer holds them, the
// folders they lie in, and nothing else.
import { createHash } from "node:crypto";
import { readdirSync, readFileSync } from "node:fs";
import { createRequire } from "node:module";
import { dirname, join } from "node:path";
import { gunzipSync } from "node:zlib";

const [layout, schemas, version, commit, epochText, ...files] = process.argv.slice(2);
const epoch = Number(epochText);
const created = new Date(epoch * 1000).toISOString().replace(/\.\d+Z$/, "Z");
const fail = (message) => console.log("fail", message.replace(/\n/g, " "));
const show = (value) => JSON.stringify(value);
// A value as JSON with its keys in order, so that two documents compare as their values do.
const canonical = (value) =>
  Array.isArray(value) ? `[${value.map(canonical).join(",")}]`
  : value && typeof value === "object"
    ? `{${Object.keys(value).sort().map((key) => `${show(key)}:${canonical(value[key])}`)}}`
    : show(value);
// Whether a value says something: not absent, false, zero, nor an empty text, list or map.
const said = (value) =>
  Boolean(value) && !(typeof value === "object" && Object.keys(value).length === 0);

// The schemas name each other by file name, relative to ids that differ from file to file: each
// is given its file's name as its one id, and the ids within it, which only name, are dropped.
const Ajv = createRequire(import.meta.url)("ajv");
const ajv = new Ajv({ schemaId: "id", meta: false, validateSchema: false, allErrors: true });
const base = "https://opencontainers.org/schema/image/";
const withoutIds = (node) => {
  if (node && typeof node === "object") {
    delete node.id;
    Object.values(node).forEach(withoutIds);
  }
  return node;
};
for (const file of readdirSync(schemas).filter((name) => name.endsWith(".json"))) {
  const schema = withoutIds(JSON.parse(readFileSync(join(schemas, file), "utf8")));
  ajv.addSchema({ ...schema, id: base + file });
}
const validate = (value, schemaFile, what) => {
  const validator = ajv.getSchema(base + schemaFile);
  if (!validator(value)) {
    for (const error of validator.errors) {
      fail(`${what} against ${schemaFile}: ${error.message} at ${error.dataPath || "."}`);
    }
  }
};

const read = (path, what) => {
  try {
    return readFileSync(join(layout, path));
  } catch (error) {
    fail(`${what}: ${error.message}`);
    return null;
  }
};
const blobPath = (descriptor) => join("blobs", ...descriptor.digest.split(":"));
const blob = (descriptor, what) => {
  const [algorithm, digest] = String(descriptor.digest ?? "").split(":");
  const data = algorithm === "sha256" && digest ? read(blobPath(descriptor), what) : null;
  if (data === null) {
    fail(`${what}: no sha256 blob ${descriptor.digest}`);
  } else if (createHash("sha256").update(data).digest("hex") !== digest) {
    fail(`${what}: the blob ${digest} is not what its name says`);
  } else if (data.length !== descriptor.size) {
    fail(`${what}: ${data.length} bytes, but its descriptor says ${descriptor.size}`);
  }
  return data;
};
const documentOf = (data, schemaFile, what) => {
  let value;
  try {
    value = JSON.parse(data.toString("utf8"));
  } catch (error) {
    fail(`${what} is no JSON: ${error.message}`);
    return {};
  }
  validate(value, schemaFile, what);
  return value;
};
const platformName = (platform) =>
  [platform.os, platform.architecture, platform.variant].filter(Boolean).join("/");

// The members of an uncompressed ustar archive: name, type, mode, owner, group and time.
const tarMembers = (tar) => {
  const members = [];
  const field = (header, start, length) =>
    header.subarray(start, start + length).toString("latin1").replace(/\0.*$/s, "");
  const number = (header, start, length) => parseInt(field(header, start, length).trim(), 8);
  for (let offset = 0; offset + 512 <= tar.length; ) {
    const header = tar.subarray(offset, offset + 512);
    if (header.every((byte) => byte === 0)) break;
    const prefix = field(header, 345, 155);
    members.push({
      name: (prefix ? `${prefix}/` : "") + field(header, 0, 100).replace(/\/$/, ""),
      type: field(header, 156, 1) || "0",
      mode: number(header, 100, 8),
      uid: number(header, 108, 8),
      gid: number(header, 116, 8),
      mtime: number(header, 136, 12),
    });
    offset += 512 + Math.ceil(number(header, 124, 12) / 512) * 512;
  }
  return members;
};

const run = () => {
  documentOf(read("oci-layout", "oci-layout") ?? "", "image-layout-schema.json", "oci-layout");
  const top = documentOf(read("index.json", "index.json") ?? "", "image-index-schema.json",
                         "index.json");
  const tops = top.manifests ?? [];
  if (tops.length !== 1 || tops[0].mediaType !== "application/vnd.oci.image.index.v1+json") {
    fail(`index.json should name one image index; it names ${show(tops)}`);
    return;
  }
  const name = tops[0].annotations?.["org.opencontainers.image.ref.name"];
  if (name !== `hallo:${version}`) fail(`index.json names the image ${name}, not hallo:${version}`);
  console.log("index", tops[0].digest);
  const index = documentOf(blob(tops[0], "the image index") ?? "", "image-index-schema.json",
                           "the image index");

  const annotations = {
    "org.opencontainers.image.created": created,
    "org.opencontainers.image.revision": commit,
    "org.opencontainers.image.title": "hallo",
    "org.opencontainers.image.version": version,
  };
  const judgeAnnotations = (given, what) => {
    for (const [key, value] of Object.entries(annotations)) {
      if (given[key] !== value) fail(`${what}: ${key} is ${show(given[key])}, not ${show(value)}`);
    }
    for (const key of ["licenses", "description"].map((name) => `org.opencontainers.image.${name}`)) {
      if (!said(given[key])) fail(`${what} has no ${key}`);
    }
  };
  judgeAnnotations(index.annotations ?? {}, "the image index");

  // Each file, and each folder it lies in, as a tar type (0 a file, 5 a folder) and a mode.
  const expectedMembers = {};
  for (let i = 0; i + 1 < files.length; i += 2) {
    expectedMembers[files[i]] = ["0", parseInt(files[i + 1], 8)];
    for (let folder = dirname(files[i]); folder !== "."; folder = dirname(folder)) {
      expectedMembers[folder] = ["5", 0o755];
    }
  }
  const expectedNames = Object.keys(expectedMembers).sort();
  const images = new Map();
  for (const descriptor of index.manifests ?? []) {
    const platform = platformName(descriptor.platform ?? {});
    const what = `the ${platform} image`;
    if (images.has(platform)) fail(`two images for ${platform}`);
    const manifest = documentOf(blob(descriptor, `${what}'s manifest`) ?? "",
                                "image-manifest-schema.json", `${what}'s manifest`);
    judgeAnnotations(manifest.annotations ?? {}, `${what}'s manifest`);
    const config = documentOf(blob(manifest.config ?? {}, `${what}'s config`) ?? "",
                              "config-schema.json", `${what}'s config`);
    if (platformName(config) !== platform) fail(`${what}'s config is for ${platformName(config)}`);
    if (config.created !== created) fail(`${what} was created ${config.created}, not ${created}`);
    const settings = config.config ?? {};
    if (show(settings.Entrypoint) !== show(["/hallo"])) {
      fail(`${what}'s entry point is ${show(settings.Entrypoint)}, not ["/hallo"]`);
    }
    const user = String(settings.User ?? "").split(":")[0];
    if (["", "0", "root"].includes(user)) fail(`${what} runs as root (User ${show(settings.User)})`);
    for (const unwanted of ["Labels", "Cmd"]) {
      if (said(settings[unwanted])) {
        fail(`${what}'s config has ${unwanted}: ${show(settings[unwanted])}`);
      }
    }
    if (said(config.history)) fail(`${what}'s config has a history: ${show(config.history)}`);
    const layers = manifest.layers ?? [];
    if (layers.length !== 1 ||
        layers[0].mediaType !== "application/vnd.oci.image.layer.v1.tar+gzip") {
      fail(`${what} should have one gzip layer; it has ${show(layers)}`);
      continue;
    }
    const compressed = blob(layers[0], `${what}'s layer`);
    if (compressed === null) continue;
    const layer = gunzipSync(compressed);
    const diffIds = config.rootfs?.diff_ids;
    if (show(diffIds) !== show([`sha256:${createHash("sha256").update(layer).digest("hex")}`])) {
      fail(`${what}'s config names the layers ${show(diffIds)}, not its layer's digest`);
    }
    const members = tarMembers(layer);
    const names = members.map((member) => member.name);
    if (show(names) !== show(expectedNames)) {
      fail(`${what}'s layer should hold ${show(expectedNames)}, in that order: ${show(names)}`);
    }
    for (const member of members) {
      const [type, mode] = expectedMembers[member.name] ?? ["-", 0];
      if (member.type !== type || member.mode !== mode) {
        fail(`${what}'s ${member.name} is of tar type ${member.type} and mode` +
             ` ${member.mode.toString(8)}, not ${type} and ${mode.toString(8)}`);
      }
      if (![0, 65534].includes(member.uid) || ![0, 65534].includes(member.gid)) {
        fail(`${what}'s ${member.name} is owned by ${member.uid}:${member.gid}`);
      }
      if (member.mtime !== epoch) {
        fail(`${what}'s ${member.name} has the time ${member.mtime}, not ${epoch}`);
      }
    }
    images.set(platform, [manifest.config, layers[0]]);
    console.log("image", platform, blobPath(layers[0]));
  }

  // Docker 20.10 loads each image by its config and layer, under a tag of its platform's.
  const legacy = JSON.parse(read("manifest.json", "manifest.json") ?? "[]");
  const wanted = [...images].map(([platform, [config, layer]]) => ({
    Config: blobPath(config),
    Layers: [blobPath(layer)],
    RepoTags: [`hallo:${version}-${platform.replace(/\//g, "-")}`],
  }));
  const inOrder = (entries) => [].concat(entries).map(canonical).sort().join();
  if (inOrder(legacy) !== inOrder(wanted)) {
    fail(`manifest.json does not name each image's config, layer and tag: ${show(legacy)}`);
  }
};
run();
