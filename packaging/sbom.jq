# The bill of materials of one file of a release, an SPDX 2.3 document in JSON, as
# packaging/sbom.sh writes it, whose header says what it holds and why. Its input, read whole
# (jq -R -s), is what sbom.sh's link_inputs_of says of the file, one line a file that a link read;
# its arguments: $file, the file's name, $sha256 its SHA-256 and $purpose its SPDX purpose;
# $kind, deb or rpm for a package, whose $requirements are what it Depends on or Requires, a line
# each, and "" for any other file; $version, $commit, $epoch, $created, $distribution and $distro,
# from the tools record; $copyright, LICENSE's line, and $authors, its holder; $base,
# HALLO_BASE_URL or ""; $source, the source archive's name; $table, component-licences as
# {"short name": "SPDX identifier"}; $copyrights, slurped, the copyright file of each Debian
# package that the link read, as {"NAME:ARCHITECTURE": {text, sha256}}; $contents, slurped, what a
# keyring package installs, [{path, kind, sha1, sha256}], and [] for any other file; $embedded,
# slurped, the source that each cross-compiler's package was built from, {"NAME:ARCHITECTURE":
# {source, version}}; $purl, hallo's purl in the file as [TYPE, NAMESPACE, NAME, VERSION,
# {QUALIFIERS}], or null; $image, for one platform's image in the container image, {archive,
# platform}, whose manifest's digest is $sha256, else null; and $others, slurped, the source
# archive's files that are others', [{path, licence, holder, sha1, sha256}], and [] for any other
# file.
#
# A package's declared licence is what its copyright file declares: where the file is
# machine-readable (DEP-5), every licence of its Files paragraphs, each short name as
# component-licences gives its SPDX identifier, or, where it gives none, as a licence of the
# file's own, LicenseRef-SOURCE-NAME, with the text of the file's paragraph of that name; where it
# is not, the expression that component-licences gives the file's text, by its SHA-256, and the
# text whole, as LicenseRef-copyright-SHA256 (its first 16 digits), which the comment names. Which
# of those licences cover the files that the link read, the copyright files cannot say, for their
# paragraphs name the source's paths: the concluded licence is NOASSERTION.
def id: gsub("[^A-Za-z0-9.-]"; "-");
def address($file):
  if $base == "" then "NOASSERTION" else "\($base)/releases/\($version)/\($file)" end;
# A purl in the canonical form that the package-url standard gives: each part percent-encoded (jq's
# @uri keeps only A-Z a-z 0-9 - _ . ~), the qualifiers that have a value sorted by key.
def purl($type; $namespace; $name; $version; $qualifiers):
  "pkg:\($type)/\(if $namespace == "" then "" else "\($namespace | @uri)/" end)"
  + "\($name | @uri)@\($version | @uri)"
  + ([$qualifiers | to_entries[] | select(.value != null and .value != "")] | sort_by(.key)
     | map("\(.key)=\(.value | @uri)") | if length > 0 then "?" + join("&") else "" end);
def relationship($from; $type; $to):
  {spdxElementId: $from, relationshipType: $type, relatedSpdxElement: $to};
# A library that no Debian package is known to supply: one the link read from elsewhere, or one
# that the program loads from the system that it runs on.
def library_of_nobody(name; version; comment): {
  SPDXID, name: name, versionInfo: version, supplier: "NOASSERTION",
  downloadLocation: "NOASSERTION", filesAnalyzed: false, primaryPackagePurpose: "LIBRARY",
  licenseConcluded: "NOASSERTION", licenseDeclared: "NOASSERTION",
  copyrightText: "NOASSERTION", comment: comment
};
def spdx($short): ($short | ascii_downcase) as $key | $table[$key];
# A copyright file as paragraphs, each [{field, value: its first line, text: the lines after}].
def paragraphs:
  [splits("\n([ \t]*\n)+") | select(test("[^ \t\n]"))
   | split("\n") | map(select(startswith("#") | not))
   | reduce .[] as $line ([];
       if $line | test("^[^ \t][^:]*:") then
         . + [{field: ($line | capture("^(?<f>[^:]+):").f | ascii_downcase),
               value: ($line | sub("^[^:]+:[ \t]*"; "") | sub("[ \t]+$"; "")), text: []}]
       elif length > 0 then .[-1].text += [$line | sub("^[ \t]"; "") | sub("^\\.$"; "")]
       else . end)];
def get($field): map(select(.field == $field)) | first;
def text: .text | join("\n");
# The declared licence of the copyright file TEXT of SOURCE, whose SHA-256 is SHA256, and the
# licences of its own.
def declared($source; $sha256):
  . as $text | paragraphs as $paragraphs
  | if ($paragraphs[0] | get("format") | .value // "" | test("copyright-format/1.0"))
    then
      ($paragraphs | map(get("license") | select(. != null))) as $licences
      | ($paragraphs | map(select(get("files") != null) | get("license") | select(. != null)))
        as $files
      | if ($files | length) == 0 then error("\($source)'s copyright file has no licence")
        else . end
      | [$files[] | .value | gsub(","; "") | ascii_downcase
         | if test(" with ") then [.] else [splits("[ \t]+")] end
         | map(if . == "and" then {op: "AND"} elif . == "or" then {op: "OR"}
               else {short: .} end)] as $expressions
      | [$expressions[][] | select(.short) | .short | select(spdx(.) == null)] | unique
      | map(. as $short | {licenseId: "LicenseRef-\($source)-\($short)" | id,
          name: $short,
          extractedText: ([$licences[] | select((.value | ascii_downcase) == $short)
                           | select(.text | length > 0) | text] | unique | join("\n\n")
                          | select(length > 0)
                          // error("\($source)'s copyright file gives no text of \($short)")),
          comment: "As the copyright file of Debian's \($source) gives it."}) as $own
      | {expression: ([$expressions[]
          | map(if .op then .op else (spdx(.short) // "LicenseRef-\($source)-\(.short)" | id) end)
          | if length > 1 then "(\(join(" ")))" else .[0] end] | unique | join(" AND ")),
         own: $own}
    else
      # A policy engine reads an SPDX expression: component-licences gives the one that the text
      # says, by its SHA-256, so that a text that changes is read again. The text is given whole,
      # under one ID for each text, whichever source's it is.
      ("LicenseRef-copyright-\($sha256[:16])") as $whole
      | {expression: ($table["sha256:\($sha256)"]
          // error("component-licences gives no expression of \($source)'s copyright file,"
                   + " sha256:\($sha256), which is not machine-readable: read it, and add one")),
         whole: $whole,
         own: [{licenseId: $whole, name: "A copyright file of Debian's, not machine-readable",
                extractedText: $text,
                comment: "Given whole; its licence, read from it, is the expression declared."}]}
    end;
(split("\n") | map(select(length > 0) | split("\t")
  | {kind: .[0], path: .[1], name: .[2], architecture: .[3], version: .[4], source: .[5],
     source_version: .[6], soname: .[7], provider: .[8]})
  | map(select(.kind != "read"))) as $inputs
| ($inputs | map(select(.version != "" and .kind != "run-time"))
  | group_by([.name, .architecture, .version])
  | map(.[0] as $first
        | $first + {static: any(.[]; .kind == "static"), built: any(.[]; .kind == "dynamic"),
                    paths: map(.path) | unique}
        + ($copyrights[0]["\($first.name):\($first.architecture)"]
           | .sha256 as $sha256 | .text | declared($first.source; $sha256))
        + {SPDXID: "SPDXRef-Package-deb-\(.[0].name | id)-\(.[0].architecture | id)",
           embedded: $embedded[0]["\($first.name):\($first.architecture)"]}))
  as $debian
| ([$debian[] | .embedded | select(. != null)] | unique
  | map(. + {SPDXID: "SPDXRef-Source-\(.source | id)-\(.version | id)"})) as $embedded_sources
| ($inputs | map(select(.version == "" and .kind != "run-time")) | group_by(.name)
  | map(.[0] + {static: true, paths: map(.path) | unique,
                SPDXID: "SPDXRef-File-\(.[0].name | id)"}))
  as $loose
| ($inputs | map(select(.soname != "")) | group_by(.soname)
  | map({soname: .[0].soname, packages: (map(.provider) | unique),
         SPDXID: "SPDXRef-Library-\(.[0].soname | id)"}
        | .soname as $soname | .packages as $packages
        | .requirements = ($requirements | split("\n") | map(select(length > 0))
            | if $kind == "deb" then
                map(select(split("|") | map(sub("^ +"; "") | split(" ")[0]) | any(IN($packages[]))))
              elif $kind == "rpm" then map(select(startswith("\($soname)(")))
              else [] end)
        | if $kind != "" and (.requirements | length) == 0 then
            error("\($file) requires nothing that provides \($soname), which its program loads")
          else . end))
  as $loaded
| ([$debian[].own[]] | group_by(.licenseId) | map(.[0])) as $own
| {
  spdxVersion: "SPDX-2.3",
  dataLicense: "CC0-1.0",
  SPDXID: "SPDXRef-DOCUMENT",
  name: $file,
  documentNamespace: "https://spdx.org/spdxdocs/hallo-\($version)/\($file)-\($epoch)-\($sha256)",
  creationInfo: {created: $created,
    creators: ["Organization: \($authors)", "Tool: hallo-sbom.sh-\($version)"],
    comment:
      "Made on \($distribution) (\($distro)), whose packages are the Debian packages named here."},
  packages: ([{
    SPDXID: "SPDXRef-Release",
    name: $file,
    versionInfo: $version,
    supplier: "Organization: \($authors)",
    packageFileName: $file,
    downloadLocation: address($file),
    filesAnalyzed: false,
    checksums: [{algorithm: "SHA256", checksumValue: $sha256}],
    primaryPackagePurpose: $purpose,
    licenseConcluded: "NOASSERTION",
    licenseDeclared: "NOASSERTION",
    copyrightText: "NOASSERTION"
  }, {
    SPDXID: "SPDXRef-Package-hallo",
    name: "hallo",
    versionInfo: $version,
    supplier: "Organization: \($authors)",
    originator: "Organization: \($authors)",
    downloadLocation: address($source),
    sourceInfo:
      "Built from the commit \($commit), whose tracked files the source archive \($source) holds.",
    filesAnalyzed: false,
    primaryPackagePurpose: (if $purpose == "SOURCE" then "SOURCE" else "APPLICATION" end),
    licenseConcluded: "MIT",
    licenseDeclared: "MIT",
    copyrightText: $copyright
  } + if $purl == null then {} else
    {externalRefs: [{referenceCategory: "PACKAGE-MANAGER", referenceType: "purl",
      referenceLocator: purl($purl[0]; $purl[1]; $purl[2]; $purl[3]; $purl[4])}]} end]
  + ($debian | map({
    SPDXID,
    name,
    versionInfo: .version,
    supplier: "Organization: Debian",
    downloadLocation: "NOASSERTION",
    filesAnalyzed: false,
    sourceInfo:
      "Built from Debian's source package \(.source) \(.source_version), of \($distro).",
    primaryPackagePurpose: "LIBRARY",
    licenseConcluded: "NOASSERTION",
    licenseDeclared: .expression,
    copyrightText: "NOASSERTION",
    externalRefs: [{referenceCategory: "PACKAGE-MANAGER", referenceType: "purl",
      referenceLocator: purl("deb"; "debian"; .name; .version;
        {arch: .architecture, distro: $distro,
         upstream: (if .source_version != .version then "\(.source)@\(.source_version)"
                    elif .source != .name then .source else null end)})}],
    comment: ("The link read \(.paths | join(", "))"
      + (if .whole then "; its copyright file, which is not machine-readable, is \(.whole)"
         else "" end)
      + (if .built then "; the program was built against it, and loads at run time what the"
           + " system that it runs on provides" else "" end)
      + ".")
  })) + ($embedded_sources | map({
    SPDXID,
    name: .source,
    versionInfo: .version,
    supplier: "Organization: Debian",
    downloadLocation: "NOASSERTION",
    filesAnalyzed: false,
    primaryPackagePurpose: "SOURCE",
    licenseConcluded: "NOASSERTION",
    licenseDeclared: "NOASSERTION",
    copyrightText: "NOASSERTION",
    externalRefs: [{referenceCategory: "PACKAGE-MANAGER", referenceType: "purl",
      referenceLocator: purl("deb"; "debian"; .source; .version;
        {arch: "source", distro: $distro})}],
    comment: ("Debian's source package \(.source) \(.version), of which a cross-compiler's"
      + " package named here was built, as the first entry of its change log names it.")
  })) + ($loose | map(library_of_nobody(.name | sub(".*/"; ""); "NOASSERTION";
    "The link read \(.paths | join(", ")), of no Debian package.")))
  # What a program loads from the system is of no version known here: the version is the
  # system's, and what the package requires of it, a range, is said in the comment. Windows' own
  # DLLs are Microsoft's.
  + ($loaded | map(library_of_nobody(.soname; "NOASSERTION";
    "Loaded at run time from the system that the program runs on, and not in \($file): "
      + if (.requirements | length) > 0 then
          "whatever satisfies what \($file) requires of it: \(.requirements | join(", "))."
        else "which version is the system's, and nothing here says." end)
    + if .soname | ascii_downcase | endswith(".dll") then
        {supplier: "Organization: Microsoft Corporation"} else {} end))),
  relationships: ([
    relationship("SPDXRef-DOCUMENT"; "DESCRIBES"; "SPDXRef-Release"),
    relationship("SPDXRef-Release"; "CONTAINS"; "SPDXRef-Package-hallo")
  ] + ($debian + $loose | map(
    if .static then
      relationship("SPDXRef-Release"; "CONTAINS"; .SPDXID),
      relationship("SPDXRef-Package-hallo"; "STATIC_LINK"; .SPDXID)
    else empty end,
    if .built then relationship(.SPDXID; "BUILD_DEPENDENCY_OF"; "SPDXRef-Package-hallo")
    else empty end,
    if .embedded then relationship(.SPDXID; "GENERATED_FROM";
      "SPDXRef-Source-\(.embedded.source | id)-\(.embedded.version | id)")
    else empty end
  )) + ($loaded | map(relationship("SPDXRef-Package-hallo"; "DYNAMIC_LINK"; .SPDXID))))
} + if ($own | length) > 0 then {hasExtractedLicensingInfos: $own} else {} end
# The source archive holds others' files beside hallo's.
| if ($others[0] | length) > 0 then
    .files = [$others[0] | to_entries[] | {
        SPDXID: "SPDXRef-File-\(.key + 1)",
        fileName: .value.path,
        checksums: [{algorithm: "SHA1", checksumValue: .value.sha1},
                    {algorithm: "SHA256", checksumValue: .value.sha256}],
        fileTypes: ["TEXT"],
        licenseConcluded: .value.licence,
        licenseInfoInFiles: [.value.licence],
        copyrightText: .value.holder,
        comment: "Copied unchanged from its authors, as the archive's REUSE.toml says."}]
    | .relationships += [.files[] | relationship("SPDXRef-Release"; "CONTAINS"; .SPDXID)]
  else . end
# A keyring package holds no program, and no hallo: the files that it installs.
| if ($contents[0] | length) > 0 then
    .packages = [.packages[0] + {licenseDeclared: "MIT", copyrightText: $copyright}]
    | .files = [$contents[0] | to_entries[] | {
        SPDXID: "SPDXRef-File-\(.key + 1)",
        fileName: .value.path,
        checksums: [{algorithm: "SHA1", checksumValue: .value.sha1},
                    {algorithm: "SHA256", checksumValue: .value.sha256}],
        fileTypes: [{"openpgp-keys": "OTHER", "attestation-key": "TEXT", source: "TEXT",
                     copyright: "DOCUMENTATION", changelog: "DOCUMENTATION",
                     "lintian-overrides": "TEXT"}[.value.kind] // "OTHER"],
        licenseConcluded: "NOASSERTION",
        copyrightText: "NOASSERTION",
        comment: ({"openpgp-keys": "The OpenPGP public keys that sign the update channel.",
          "attestation-key": ("The attestation key's public half, which signs the provenance"
            + " and the container image, as the container policy names it."),
          source: "The update channel's source, for the package manager, at its base URL.",
          copyright: "The package's copyright file: its files are MIT-licensed, of \($authors).",
          changelog: "The package's change log.",
          "lintian-overrides": "What lintian is told of the package."}[.value.kind]
          // "A file that the package installs.")}]
    | .relationships = [relationship("SPDXRef-DOCUMENT"; "DESCRIBES"; "SPDXRef-Release")]
        + [.files[] | relationship("SPDXRef-Release"; "CONTAINS"; .SPDXID)]
  else . end
# One platform's image is no file: its manifest, by digest, in the archive that it comes in.
| if $image != null then
    .packages[0] |= (del(.packageFileName) + {downloadLocation: address($image.archive),
      comment: ("The \($image.platform) image of \($image.archive), whose manifest's digest is"
        + " sha256:\($sha256): what it names, and no other platform's image.")})
  else . end
