#!/usr/bin/env bash
# Writes the release's bills of materials: for each file of DIST that a user takes for what it
# holds (every package, archive and module; not SHA256SUMS, the signatures or the tools record),
# one SPDX 2.3 document in JSON, <file>.spdx.json, into OUT. Each names the file with its SHA-256;
# hallo, with its version, its licence and its source; and every component that the file's
# programs carry or load, with its version, licence and purl.
#
#   packaging/sbom.sh DIST OUT        the documents of DIST's files, into OUT
#   packaging/sbom.sh --files DIST    the files of DIST that have one, one name a line
#
# The components come from DIST's tools record alone (packaging/tools-record.sh), which names
# every file that each preset's link read, its Debian package and how the program holds it, so
# that a document and the record cannot disagree, and a new target or library needs no word
# here. A package of which the link read code that may be inside the program (an archive, an
# object) is one that the file CONTAINS and that hallo has a STATIC_LINK to; one whose shared
# library the program loads, and a library that it loads from the system it runs on (the DLLs of
# Windows), hallo has a DYNAMIC_LINK to; a package of which the link read no more (a linker
# script, a library left out as not needed) is none. The container image holds the programs of
# the tarballs that it is made of; the source archive holds hallo alone. Each Debian package's
# licence is the first line of packaging/component-licences that matches its name.
#
# Every byte follows from DIST and the tree: the time of each document is SOURCE_DATE_EPOCH as
# the record gives it, and its namespace is made of that and the file's SHA-256. Where
# HALLO_BASE_URL names where the release is published ($HALLO_BASE_URL/releases/<version>/), each
# file and hallo's source archive are given their address there; without it, NOASSERTION, and the
# script says so in one line.
set -uo pipefail
here=$(dirname "$(realpath "$0")")
# shellcheck source=packaging/channel.sh
source "$here/channel.sh"

# Each file of the release but its sums, signatures, record and bills, and the manifests in its
# folders (winget/, scoop/), which name its files rather than carry code.
described_files() { # DIST
    files_in "$1" | grep -v -e '^SHA256SUMS$' -e '\.asc$' -e '\.p7s$' -e '\.spdx\.json$' \
        -e '^hallo-.*-tools-record\.txt$' -e /
}
if [[ ${1-} == --files ]]; then
    (($# == 2)) || usage "--files DIST"
    described_files "$2"
    exit
fi
(($# == 2)) || usage "DIST OUT | --files DIST"
dist=$1 out=$2
mapfile -t records < <(find "$dist" -maxdepth 1 -type f -name 'hallo-*-tools-record.txt')
((${#records[@]} == 1)) || {
    echo "sbom.sh: $dist holds no one hallo-<version>-tools-record.txt" >&2
    exit 2
}
record=${records[0]}
field() { sed -n "s/^$1: //p" "$record"; }
section() { sed -n "/^$1:\$/,/^[^ ]/s/^ //p" "$record"; }
version=$(field Version) commit=$(field Commit) epoch=$(field Source-Date-Epoch)
[[ -n $version && $commit =~ ^[0-9a-f]{40}$ && $epoch =~ ^[0-9]+$ ]] || {
    echo "sbom.sh: the tools record $record names no version, commit and Source-Date-Epoch" >&2
    exit 2
}
created=$(in_c_locale date -u -d "@$epoch" +%Y-%m-%dT%H:%M:%SZ) || exit 2
copyright=$(grep -m 1 '^Copyright' "$here/../LICENSE") || exit 2
base_url=${HALLO_BASE_URL-}
base_url=${base_url%/}
[[ -n $base_url ]] ||
    echo "sbom.sh: no HALLO_BASE_URL, so the bills of materials give no download location"
source_archive=hallo-$version.tar.gz
oci_archive=$(bash "$here/oci-image.sh" --archive "$version") || exit 2

declare -A made_by
while read -r preset; do
    while read -r file; do made_by[$file]=$preset; done < <(section "Files-$preset")
done < <(sed -n 's/^Files-\(.*\):$/\1/p' "$record")

declare -A licences
licence_of() { # PACKAGE
    local pattern expression
    [[ -n ${licences[$1]-} ]] || while read -r pattern expression; do
        [[ -z $pattern || $pattern == \#* ]] && continue
        # shellcheck disable=SC2053 # the pattern is matched as a pattern
        if [[ $1 == $pattern ]]; then
            licences[$1]=$expression
            break
        fi
    done <"$here/component-licences"
    echo "${licences[$1]-NOASSERTION}"
}

# What the link of each preset that made FILE read, one a line as
# "KIND<tab>FILE<tab>NAME<tab>ARCHITECTURE<tab>VERSION<tab>LICENCE": for a file of no package,
# the NAME is its path and the rest empty; for a library loaded from the system, only KIND
# (run-time) and NAME.
link_inputs_of() { # FILE
    local presets=() tarball kind path name architecture release
    case $1 in
    # Neither holds a program: the source, and the update channel's key and source.
    "$source_archive" | "$keyring_package"[-_]*) return ;;
    "$oci_archive")
        while read -r tarball; do
            presets+=("${made_by[${tarball##*/}]-}")
        done < <(bash "$here/oci-image.sh" --inputs "$version" "$dist")
        ;;
    *) presets=("${made_by[$1]-}") ;;
    esac
    for preset in "${presets[@]}"; do
        [[ -n $preset ]] || {
            echo "sbom.sh: the tools record names no preset that made $1" >&2
            return 1
        }
        section "Link-Inputs-$preset"
    done | while read -r kind path name release; do
        if [[ $kind == run-time ]]; then
            printf 'run-time\t\t%s\t\t\tNOASSERTION\n' "$path"
        elif [[ $name == '(in' ]]; then
            printf '%s\t%s\t%s\t\t\tNOASSERTION\n' "$kind" "$path" "$path"
        else
            architecture=${name##*:} name=${name%:*} release=${release#(= } release=${release%)}
            printf '%s\t%s\t%s\t%s\t%s\t%s\n' "$kind" "$path" "$name" "$architecture" "$release" \
                "$(licence_of "$name")"
        fi
    done
}

# The document of one file, from what link_inputs_of gave on stdin.
readonly document='
def id: gsub("[^A-Za-z0-9.-]"; "-");
def address($file):
  if $base == "" then "NOASSERTION" else "\($base)/releases/\($version)/\($file)" end;
def relationship($from; $type; $to):
  {spdxElementId: $from, relationshipType: $type, relatedSpdxElement: $to};
(split("\n") | map(select(length > 0) | split("\t")
  | {kind: .[0], path: .[1], name: .[2], architecture: .[3], version: .[4], licence: .[5]})
  | map(select(.kind != "read"))
  | group_by([.name, .architecture, .version])
  | map(.[0] + {static: any(.[]; .kind == "static"), dynamic: any(.[]; .kind != "static"),
                paths: map(.path | select(length > 0)) | unique})
  | map(. + {SPDXID: (if .kind == "run-time" then "SPDXRef-Library-\(.name | id)"
                      elif .version == "" then "SPDXRef-File-\(.name | id)"
                      else "SPDXRef-Package-deb-\(.name | id)-\(.architecture | id)" end)})
) as $components
| {
  spdxVersion: "SPDX-2.3",
  dataLicense: "CC0-1.0",
  SPDXID: "SPDXRef-DOCUMENT",
  name: $file,
  documentNamespace: "https://spdx.org/spdxdocs/hallo-\($version)/\($file)-\($epoch)-\($sha256)",
  creationInfo: {created: $created, creators: ["Tool: hallo-sbom.sh-\($version)"]},
  packages: ([{
    SPDXID: "SPDXRef-Release",
    name: $file,
    versionInfo: $version,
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
    downloadLocation: address($source),
    sourceInfo:
      "Built from the commit \($commit), whose tracked files the source archive \($source) holds.",
    filesAnalyzed: false,
    primaryPackagePurpose: (if $purpose == "SOURCE" then "SOURCE" else "APPLICATION" end),
    licenseConcluded: "MIT",
    licenseDeclared: "MIT",
    copyrightText: $copyright
  }] + ($components | map({
    SPDXID,
    name: (if .version == "" and .kind != "run-time" then .name | sub(".*/"; "") else .name end),
    downloadLocation: "NOASSERTION",
    filesAnalyzed: false,
    primaryPackagePurpose: "LIBRARY",
    licenseConcluded: .licence,
    licenseDeclared: .licence,
    copyrightText: "NOASSERTION"
  } + if .kind == "run-time" then
    {comment: "Loaded at run time from the system the program runs on, and not in \($file)."}
  elif .version == "" then
    {comment: "The link read \(.paths | join(", ")), of no Debian package."}
  else {
    versionInfo: .version,
    supplier: "Organization: Debian",
    externalRefs: [{referenceCategory: "PACKAGE-MANAGER", referenceType: "purl",
      referenceLocator: "pkg:deb/debian/\(.name | @uri)@\(.version | @uri)?arch=\(.architecture)"}],
    comment: "The link read \(.paths | join(", "))."
  } end))),
  relationships: ([
    relationship("SPDXRef-DOCUMENT"; "DESCRIBES"; "SPDXRef-Release"),
    relationship("SPDXRef-Release"; "CONTAINS"; "SPDXRef-Package-hallo")
  ] + ($components | map(
    if .static then
      relationship("SPDXRef-Release"; "CONTAINS"; .SPDXID),
      relationship("SPDXRef-Package-hallo"; "STATIC_LINK"; .SPDXID)
    else empty end,
    if .dynamic then relationship("SPDXRef-Package-hallo"; "DYNAMIC_LINK"; .SPDXID) else empty end
  )))
}'

work_directory
mapfile -t files < <(described_files "$dist")
for file in "${files[@]}"; do
    [[ ! -e $out/$file.spdx.json ]] || {
        echo "sbom.sh: $out/$file.spdx.json is there already, and not this run's" >&2
        exit 2
    }
    case $file in
    "$source_archive") purpose=SOURCE ;;
    "$oci_archive") purpose=CONTAINER ;;
    *.deb | *.rpm | *.msi) purpose=INSTALL ;;
    *.wasm) purpose=APPLICATION ;;
    *) purpose=ARCHIVE ;;
    esac
    inputs=$(link_inputs_of "$file") || exit 2
    jq -R -s --arg file "$file" --arg version "$version" --arg commit "$commit" \
        --arg epoch "$epoch" --arg created "$created" --arg copyright "$copyright" \
        --arg base "$base_url" --arg source "$source_archive" --arg purpose "$purpose" \
        --arg sha256 "$(sha256sum <"$dist/$file" | cut -d' ' -f1)" "$document" \
        <<<"$inputs" >"$work/$file.spdx.json" || exit 2
done
# All of them or none: a failed run leaves no document that looks finished.
for file in "${files[@]}"; do
    mv "$work/$file.spdx.json" "$out/" || exit 2
done
