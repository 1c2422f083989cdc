#!/usr/bin/env bash
# Checks the release's bills of materials (packaging/sbom.sh) as documents and as what they say
# of the files beside them:
#
#   present     every file that has one, by the kind that the manifest gives it, has its
#               <file>.spdx.json, listed in SHA256SUMS, which the manifest names as its sbom and
#               as of kind sbom describing it; and every SPDX document of the release, found by
#               what it holds, not by its name, has its manifest entry, of kind sbom, describing a
#               file of the release (a platform's image's, the container image whose program it
#               holds, of that program's tarball's platform)
#   documents   each is valid against the SPDX 2.3 JSON schema, its licences parse as SPDX
#               expressions, its SPDXIDs are unique, its relationships name its own elements,
#               each purl names its component's name and version, and it holds NTIA's minimum
#               elements: its author and time, and every package's supplier, name, version and a
#               relationship (spdx-document.mjs)
#   contents    each names hallo once, but a keyring package's, which holds no program: that
#               lists each file that the package installs, as dpkg-deb or rpm2cpio unpacks it,
#               with its SHA-256
#   reuse       the source archive's names each file of others' in it, with the licence, holder
#               and SHA-1 that Debian 13's reuse gives it, as it reads the archive's REUSE.toml in
#               a minimal root (so run as root; a root that HALLO_ROOT_CACHE holds is reused)
#   checksums   the SHA-256 of the file that it describes is the file's, recomputed, and its
#               time and namespace are the release's SOURCE_DATE_EPOCH and that checksum
#   versions    each Debian package is named at the version installed
#   sources     each Debian package's purl names its distribution (os-release's ID-VERSION_ID)
#               and, where they differ, its source package and the source's version, as syft
#               writes them, as dpkg-query reads them here; a cross-compiler's package, as
#               generated from a source that its Built-Using names; hallo's own purl, in its
#               publisher's namespace, as dpkg-deb, rpm or the image's index.json read the file;
#               and a document that names Debian's packages names the Debian release
#               (os-release's PRETTY_NAME)
#   licences    each Debian package's declared licence is every licence that its copyright file
#               declares, as read here: for a machine-readable file, the short name of each Files
#               paragraph's licence, as SPDX identifiers (packaging/component-licences) or a
#               LicenseRef- whose text is the file's paragraph of that name; for another, the
#               expression that component-licences reads in the text of its SHA-256, and the text
#               whole, as one LicenseRef- for each text, which the package's comment names; and
#               what is concluded is NOASSERTION or of what is declared
#   components  hallo's links in each file are those that its preset's link read, as read here
#               from the linker's own list and the program's headers, and not from the tools
#               record: a package of which an object was read, or an archive of which the
#               linker's map (or wasm-ld's trace) shows a member taken; each package whose shared
#               library the program loads, as what it was built against; and each library
#               that the program loads, by its soname, of no Debian package, at what the .deb's
#               Depends or the RPM's Requires ask of it. So a glibc package names no musl, and each
#               static tarball, and the container image for each of them, musl. The container
#               image's programs are found in its layers and matched to the tarballs' by content;
#               each platform's image has a document of its own, which names it by its manifest's
#               digest (its SHA-256 too) and the links of its one program alone
#   tools       the tools record names, in each preset's Build-Tools, the package of every header
#               that hallo's compile read, as the compiler's .d files list them and dpkg-query
#               --search owns them, and in Release-Tools the package of the make that ran it
#   records     sbom.sh, run on copies of DIST's files with the tools record made broken (a
#               section deleted, a line of no form), refuses each, with words on stderr, and
#               writes no document
#
# rpm, with the keys that the repository names, queries each RPM without a word on stderr (no
# NOKEY). It judges the release's files as made, and runs nothing of the release's but sbom.sh on
# copies, in "records".
#
#   packaging/checks/sbom.sh DIST PRESET...    from the root of the source tree, the presets that
#                                              made DIST's packages, as built
set -uo pipefail
here=$(dirname "$(realpath "$0")")
# shellcheck source=lib/harness.sh
source "$here/../../lib/harness.sh"
# shellcheck source=packaging/channel.sh
source "$here/../channel.sh"
# shellcheck source=packaging/manifest.sh
source "$here/../manifest.sh"
# shellcheck source=packaging/checks/purl.sh
source "$here/purl.sh"

(($# >= 2)) || usage "DIST PRESET..."
dist=$(realpath -- "$1") || usage "DIST PRESET..."
shift
presets=("$@")
tools=(node jq dpkg-query readelf sha256sum tar)
[[ -f $dist/manifest.json ]] || harness_fault "$dist holds no manifest.json"
# Each file of DIST by its manifest entry: its kind, its package (- for none), and for a bill of
# materials the file that it describes.
declare -A kind_of=() package_of=() describes_of=()
while IFS=$'\t' read -r file kind package describes; do
    kind_of[$file]=$kind package_of[$file]=$package describes_of[$file]=$describes
done < <(in_c_locale jq -r '.artifacts[] | [.file, .kind, .package // "-", .describes // "-"]
    | @tsv' "$dist/manifest.json")
has_kind() { [[ " ${kind_of[*]} " == *" $1 "* ]]; } # KIND
# What a keyring RPM installs.
has_kind rpm && tools+=(rpm2cpio cpio)
# What a package requires of the system, where DIST holds one.
has_kind deb && tools+=(dpkg-deb)
has_kind rpm && tools+=(rpm rpmkeys)
for tool in "${tools[@]}"; do
    command -v "$tool" >/dev/null || harness_fault "no $tool on this machine"
done
readonly node_modules=/usr/share/nodejs
for module in ajv spdx-expression-parse; do
    [[ -d $node_modules/$module ]] ||
        harness_fault "no $module in $node_modules: apt-get install node-$module"
done
mapfile -t records < <(manifest_files "$dist" '.kind == "tools-record"')
((${#records[@]} == 1)) && [[ -f $dist/${records[0]} ]] ||
    harness_fault "the manifest of $dist names no one tools record that it holds"
records[0]=$dist/${records[0]}
version=$(sed -n 's/^Version: //p' "${records[0]}")
epoch=$(sed -n 's/^Source-Date-Epoch: //p' "${records[0]}")
[[ -n $version && -n $epoch ]] || harness_fault "the tools record names no version and time"
work_directory
# rpm checks an RPM's signature as it queries it, and warns NOKEY for a key that its database
# lacks: a database of the check's own holds the keys that the repository names (HALLO_TRIAL_KEYS
# for a trial's), and a query of a named key's RPM says nothing on stderr, which is kept.
rpm_database=()
if has_kind rpm && [[ -s $(named_keys_folder)/release.asc ]]; then
    on_exit() { gpgconf --homedir "$work/named" --kill all 2>/dev/null; }
    import_named_keys "$work/named" && mkdir "$work/rpmdb" ||
        harness_fault "cannot import the named keys"
    for key in $(fingerprints_in "$work/named"); do
        GNUPGHOME=$work/named gpg --batch --armor --export -- "$key" >"$work/key.asc" &&
            rpmkeys --dbpath "$work/rpmdb" --import "$work/key.asc" ||
            harness_fault "rpm cannot import the key $key"
    done
    rpm_database=(--dbpath "$work/rpmdb")
fi
# rpm --query --package of the RPM FILE in DIST, with the options given; what rpm says on stderr,
# a NOKEY above all, is gathered in $work/rpm.log, a fault once the queries are done.
rpm_query() { # FILE OPTION...
    in_c_locale rpm "${rpm_database[@]}" --query --package "${@:2}" -- "$dist/$1" \
        2>>"$work/rpm.log"
}
: >"$work/rpm.log"

echo "== every file has its bill of materials, listed in SHA256SUMS"
# Every file that a user takes for what it holds, whatever the plan says of it: each package, the
# source archive, the container image and the WASI module, by the kinds that the manifest gives
# them; not the accounts, keys and manifests, which hold no program.
mapfile -t described < <(manifest_files "$dist" \
    '.kind | IN("source", "deb", "rpm", "tarball", "oci", "zip", "msi", "wasm")')
((${#described[@]})) || fail "$dist holds no file to describe"
documents=()
for file in "${described[@]}"; do
    if [[ ! -f $dist/$file.spdx.json ]]; then
        fail "no $file.spdx.json beside $file"
        continue
    fi
    documents+=("$dist/$file.spdx.json")
    [[ $(manifest_field "$dist" "$file" sbom) == "$file.spdx.json" &&
        ${kind_of[$file.spdx.json]-} == sbom && ${describes_of[$file.spdx.json]-} == "$file" ]] ||
        fail "the manifest names $file.spdx.json not as the sbom of $file, of kind sbom," \
            "describing it"
    grep -qxF "$(sha256sum <"$dist/$file.spdx.json" | cut -d' ' -f1)  $file.spdx.json" \
        "$dist/SHA256SUMS" || fail "SHA256SUMS does not list $file.spdx.json as it is"
done
# Each platform's image in a container image: one document, listed in SHA256SUMS, that names
# hallo by the purl of its manifest, as the archive's index gives its digest and architecture and
# its layout's index.json the tag, in the package-url standard's canonical form (purl.sh).
# The SPDX documents of DIST, whatever their names: each file that is a JSON object with an
# spdxVersion.
mapfile -t spdx_documents < <(files_in "$dist" | while IFS= read -r file; do
    [[ $(head -c 1 -- "$dist/$file" | tr -d '\0') == '{' ]] &&
        jq -e 'type == "object" and (.spdxVersion | type == "string")' -- "$dist/$file" \
            >/dev/null 2>&1 && echo "$file"
done)
declare -A image_platform_of=() image_digest_of=() image_archive_of=()
for file in "${described[@]}"; do
    [[ ${kind_of[$file]} == oci ]] || continue
    tar -xOf "$dist/$file" index.json >"$work/layout.json" 2>/dev/null ||
        { fail "$file, of kind oci, holds no index.json" && continue; }
    index=$(jq -r '.manifests[0].digest' "$work/layout.json")
    tag=$(jq -r '.manifests[0].annotations["org.opencontainers.image.ref.name"] | sub(".*:"; "")' \
        "$work/layout.json")
    tar -xOf "$dist/$file" "blobs/sha256/${index#sha256:}" >"$work/image-index.json" ||
        { fail "$file holds no image index $index" && continue; }
    while IFS=$'\t' read -r digest architecture platform; do
        wanted="pkg:oci/hallo@$(purl_encode "$digest")?arch=$(purl_encode "$architecture")&tag=$(
            purl_encode "$tag")"
        mapfile -t naming < <(for document in "${spdx_documents[@]}"; do
            jq -e --arg purl "$wanted" 'any(.packages[] | select(.name == "hallo")
                | .externalRefs[]?; .referenceLocator == $purl)' "$dist/$document" >/dev/null &&
                echo "$document"
        done)
        if ((${#naming[@]} != 1)); then
            fail "not one document names the $platform image of $file as $wanted: ${naming[*]:-none}"
            continue
        fi
        image_platform_of[${naming[0]}]=$platform image_digest_of[${naming[0]}]=$digest
        image_archive_of[${naming[0]}]=$file
        documents+=("$dist/${naming[0]}")
        grep -qxF "$(sha256sum <"$dist/${naming[0]}" | cut -d' ' -f1)  ${naming[0]}" \
            "$dist/SHA256SUMS" || fail "SHA256SUMS does not list ${naming[0]} as it is"
    done < <(jq -r '.manifests[] | [.digest, .platform.architecture, ([.platform.os,
        .platform.architecture, .platform.variant // empty] | join("/"))] | @tsv' \
        "$work/image-index.json")
done
# Every document of the release is a manifest's sbom, describing a file of the release, and one
# of a file to describe or a platform's image; every sbom of the manifest is a document.
for document in "${spdx_documents[@]}"; do
    of=${describes_of[$document]-}
    if [[ ${kind_of[$document]-} != sbom || -z ${kind_of[$of]-} || ! -f $dist/$of ]]; then
        fail "$document, a bill of materials, has no manifest entry of kind sbom describing a" \
            "file of $dist"
    elif [[ -n ${image_platform_of[$document]-} ]]; then
        [[ $of == "${image_archive_of[$document]}" ]] || fail "the manifest says that $document" \
            "describes $of, not ${image_archive_of[$document]}, whose image it names"
    elif [[ " ${described[*]} " != *" $of "* || $document != "$of.spdx.json" ]]; then
        fail "$document describes no file that has a bill of materials, nor a platform's image"
    fi
done
for document in $(manifest_files "$dist" '.kind == "sbom"'); do
    [[ " ${spdx_documents[*]} " == *" $document "* ]] ||
        fail "the manifest's $document, of kind sbom, is no SPDX document of $dist"
done

echo "== as SPDX 2.3 documents"
NODE_PATH=$node_modules node "$here/spdx-document.mjs" "$here/../../vendor/spdx-2.3-schema.json" \
    "${documents[@]}" >"$work/documents" || harness_fault "spdx-document.mjs failed"
while read -r message; do fail "$message"; done < <(sed -n 's/^fail //p' "$work/documents")

echo "== hallo, in each file that holds it, and what a keyring package installs"
while read -r _ document count; do
    if [[ ${package_of[${describes_of[$document]-}]-} == "$keyring_package" ]]; then
        ((count == 0)) || fail "$document names hallo, which ${document%.spdx.json} does not hold"
    else
        ((count == 1)) || fail "$document names hallo $count times, not once"
    fi
done < <(grep '^hallo ' "$work/documents")
for file in "${described[@]}"; do
    [[ ${package_of[$file]} == "$keyring_package" && -f $dist/$file.spdx.json ]] || continue
    # What the package installs, as dpkg-deb or rpm unpacks it.
    rm -rf "$work/unpacked" && mkdir "$work/unpacked" ||
        harness_fault "could not make $work/unpacked"
    case ${kind_of[$file]} in
    deb) in_c_locale dpkg-deb --extract "$dist/$file" "$work/unpacked" ;;
    rpm) (cd "$work/unpacked" && rpm2cpio "$dist/$file" | cpio -i -d --quiet) ;;
    *) false ;;
    esac || fail "could not unpack $file, of $keyring_package, of the kind ${kind_of[$file]}"
    installed=$(cd "$work/unpacked" && find . -type f -print0 | xargs -r -0 sha256sum -- |
        sed 's/^\([0-9a-f]*\)  \(.*\)$/\2 \1/' | in_c_locale sort)
    listed=$(awk -v document="$file.spdx.json" '$1 == "file" && $2 == document { print $3, $4 }' \
        "$work/documents" | in_c_locale sort)
    [[ -n $installed && $listed == "$installed" ]] ||
        fail "$file.spdx.json lists the files"$'\n'"$listed"$'\n'"where $file installs" \
            $'\n'"$installed"
done

echo "== the source archive's files, as reuse reads them"
# reuse, Debian 13's (Debian 12 has none), reads the archive's REUSE.toml in a minimal root, as
# .ci/reuse.sh does: each file that it gives a holder other than hallo's is in the document, with
# the same licence, holder and SHA-1, and no other; hallo's own are hallo's, MIT.
source_archive=$(manifest_files "$dist" '.kind == "source" and .package == "hallo"' | head -n 1)
if [[ -n $source_archive && -f $dist/$source_archive.spdx.json ]]; then
    needs_root "it reads the source archive with reuse in a Debian 13 root"
    command -v mmdebstrap >/dev/null || harness_fault "no mmdebstrap on this machine"
    debian_root "$work/trixie" trixie reuse
    mkdir "$work/trixie/hallo" && tar -xzf "$dist/$source_archive" -C "$work/trixie/hallo" ||
        harness_fault "cannot unpack $source_archive into the root"
    timeout 300 "${root_environment[@]}" "${root_chroot[@]}" "$work/trixie" sh -c \
        "cd /hallo/hallo-$version && reuse spdx" >"$work/reuse.spdx" 2>"$work/reuse.log" ||
        harness_fault "reuse spdx failed: $(tail -n 5 "$work/reuse.log")"
    hallo_holder=$(jq -r '.packages[] | select(.name == "hallo") | .copyrightText' \
        "$dist/$source_archive.spdx.json")
    # reuse's tag-value form: each file's FileName, its SHA-1, licences and holders.
    reuse_files=$(awk -v ours="$hallo_holder" '
        function flush() { if (name != "") print name "\t" sha1 "\t" licences "\t" holder
                           name = ""; licences = ""; holder = "" }
        /^FileName: / { flush(); name = substr($0, 11) }
        /^FileChecksum: SHA1: / { sha1 = substr($0, 21) }
        /^LicenseInfoInFile: / { licences = licences (licences == "" ? "" : " ") substr($0, 20) }
        /^FileCopyrightText: / { holder = substr($0, 20); gsub(/<\/?text>/, "", holder) }
        END { flush() }' "$work/reuse.spdx")
    [[ -n $reuse_files ]] || harness_fault "reuse spdx names no file of $source_archive"
    others=$(while IFS=$'\t' read -r name sha1 licences holder; do
        if [[ $hallo_holder == *"$holder" && -n $holder ]]; then
            [[ $licences == MIT ]] ||
                fail "reuse gives hallo's $name the licence $licences, not hallo's MIT"
        else
            printf '%s\t%s\t%s\t%s\n' "$name" "$sha1" "$licences" "$holder"
        fi
    done <<<"$reuse_files" | in_c_locale sort)
    listed=$(jq -r '.files[]? | [.fileName, (.checksums[] | select(.algorithm == "SHA1")
        | .checksumValue), (.licenseInfoInFiles | join(" ")), .copyrightText] | @tsv' \
        "$dist/$source_archive.spdx.json" | in_c_locale sort)
    [[ -n $others && $listed == "$others" ]] ||
        fail "$source_archive.spdx.json names others' files"$'\n'"$listed"$'\n'"where reuse" \
            "reads"$'\n'"$others"
    jq -e '.packages[] | select(.name == "hallo") | .licenseDeclared == "MIT"' \
        "$dist/$source_archive.spdx.json" >/dev/null ||
        fail "$source_archive.spdx.json declares hallo not MIT"
fi

echo "== the checksums"
created=$(in_c_locale date -u -d "@$epoch" +%Y-%m-%dT%H:%M:%SZ)
while read -r document file sha256; do
    if [[ -n ${image_digest_of[$document]-} ]]; then
        # A platform's image is its manifest, whose digest is its SHA-256.
        [[ sha256:$sha256 == "${image_digest_of[$document]}" ]] ||
            fail "$document gives the ${image_platform_of[$document]} image the SHA-256 $sha256," \
                "not its manifest's digest, ${image_digest_of[$document]}"
        file=${image_platform_of[$document]}
    else
        [[ $document == "$file.spdx.json" ]] || fail "$document describes $file"
        [[ -f $dist/$file && $sha256 == "$(sha256sum <"$dist/$file" | cut -d' ' -f1)" ]] ||
            fail "$document gives $file the SHA-256 $sha256, not its own"
    fi
    jq -e --arg created "$created" --arg tail "-$epoch-$sha256" \
        '.creationInfo.created == $created and (.documentNamespace | endswith($tail))' \
        "$dist/$document" >/dev/null ||
        fail "$document is not of $created, or its namespace not of that time and $file's checksum"
done < <(sed -n 's/^describes //p' "$work/documents")

echo "== the versions, as installed"
while read -r _ document _ name architecture release _; do
    [[ $architecture == - ]] && continue
    installed=$(in_c_locale dpkg-query --show --showformat='${Version}' "$name:$architecture" \
        2>/dev/null)
    [[ $release == "$installed" ]] ||
        fail "$document names $name:$architecture $release; installed is ${installed:-none}"
done < <(grep '^component ' "$work/documents")
echo "== the sources, as dpkg knows them"
# shellcheck source=/dev/null
distro=$(. /etc/os-release && echo "$ID-$VERSION_ID")
while read -r _ document _ name architecture release purl; do
    [[ $architecture == - ]] && continue
    IFS=$'\t' read -r source source_version < <(in_c_locale dpkg-query --show \
        --showformat='${source:Package}\t${source:Version}\n' "$name:$architecture")
    # syft's form: the source where its name differs, with its version where that differs; in
    # the package-url standard's canonical form (purl.sh).
    upstream=()
    if [[ $source_version != "$release" ]]; then upstream=("upstream=$source@$source_version")
    elif [[ $source != "$name" ]]; then upstream=("upstream=$source"); fi
    wanted=$(canonical_purl "$name" "$release" "arch=$architecture" "distro=$distro" \
        "${upstream[@]}")
    [[ $purl == "$wanted" ]] || fail "$document names $name:$architecture as $purl, not $wanted"
done < <(grep '^component ' "$work/documents" | in_c_locale sort -u)
# Every purl of every document, whatever its type, as the package-url standard writes it: each
# part decoded and percent-encoded again, the type lowercase, the qualifiers' keys lowercase, those
# with a value sorted by key.
purl_decode() { printf '%b' "${1//%/\\x}"; }
canonical_form() { # PURL
    local rest=${1#pkg:} path query='' subpath='' type name version='' part parts=() pairs=()
    [[ $1 == pkg:* ]] || return 1
    [[ $rest == *'#'* ]] && subpath=${rest#*#} rest=${rest%%#*}
    [[ $rest == *'?'* ]] && query=${rest#*\?} rest=${rest%%\?*}
    path=${rest%/*} name=${rest##*/}
    [[ $name == *@* ]] && version=${name##*@} name=${name%@*}
    type=${path%%/*}
    printf 'pkg:%s' "${type,,}"
    IFS=/ read -ra parts <<<"${path#"$type"}"
    for part in "${parts[@]}"; do
        [[ -n $part ]] && printf '/%s' "$(purl_encode "$(purl_decode "$part")")"
    done
    printf '/%s' "$(purl_encode "$(purl_decode "$name")")"
    [[ -n $version ]] && printf '@%s' "$(purl_encode "$(purl_decode "$version")")"
    IFS='&' read -ra parts <<<"$query"
    for part in "${parts[@]}"; do
        [[ $part == *=?* ]] &&
            pairs+=("${part%%=*}"$'\t'"$(purl_encode "$(purl_decode "${part#*=}")")")
    done
    ((${#pairs[@]})) && printf '?%s' "$(printf '%s\n' "${pairs[@]}" |
        in_c_locale awk -F '\t' '{ print tolower($1) "\t" $2 }' | in_c_locale sort -t $'\t' -k1,1 |
        in_c_locale awk -F '\t' '{ printf "%s%s=%s", (NR > 1 ? "&" : ""), $1, $2 }')"
    [[ -n $subpath ]] && printf '#%s' "$subpath"
    echo
}
while IFS=$'\t' read -r document purl; do
    wanted=$(canonical_form "$purl") || wanted="no purl"
    [[ $purl == "$wanted" ]] ||
        fail "$document.spdx.json gives the purl $purl, whose canonical form is $wanted"
done < <(jq -r '.name as $document | .packages[].externalRefs[]? | select(.referenceType == "purl")
    | [$document, .referenceLocator] | @tsv' "${documents[@]}" | in_c_locale sort -u)
# A cross-compiler's package (of a source cross-toolchain-base, gcc-12-cross and the like) is
# generated from a source that its Built-Using names, as dpkg-query reads it here; and nothing is
# generated from a source that it does not name.
while IFS=$'\t' read -r document name architecture source; do
    [[ $source == *-cross* ]] || continue
    generated=$(jq -r --arg name "$name" '. as $d | .packages[] | select(.name == $name) | .SPDXID
        as $id | $d.relationships[] | select(.spdxElementId == $id and
        .relationshipType == "GENERATED_FROM") | .relatedSpdxElement as $to | $d.packages[]
        | select(.SPDXID == $to) | "\(.name) (= \(.versionInfo))"' "$dist/$document")
    built_using=$(in_c_locale dpkg-query --show --showformat='${Built-Using}' \
        "$name:$architecture" | sed 's/, */\n/g')
    [[ -n $generated ]] || fail "$document names $name, of $source, as generated from no source"
    while read -r line; do
        [[ -z $line ]] || grep -qxF -- "$line" <<<"$built_using" ||
            fail "$document names $name as generated from $line, which its Built-Using does" \
                "not name"
    done <<<"$generated"
done < <(jq -r '.name as $document | .packages[] | select(.supplier == "Organization: Debian"
    and .primaryPackagePurpose == "LIBRARY") | [$document + ".spdx.json", .name,
    (.externalRefs[0].referenceLocator | capture("arch=(?<a>[^&]+)").a)] | @tsv' \
    "${documents[@]}" | while IFS=$'\t' read -r document name architecture; do
        printf '%s\t%s\t%s\t%s\n' "$document" "$name" "$architecture" "$(in_c_locale dpkg-query \
            --show --showformat='${source:Package}' "$name:$architecture")"
    done | in_c_locale sort -u)
# hallo's own purl, as each kind of file names it: a package by the version and architecture that
# dpkg-deb or rpm reads in it, under its publisher's namespace (it is no distribution's); the
# container image by its index's digest and tag, as its layout's index.json gives them; any other
# file as generic, at the release's version.
for file in "${described[@]}"; do
    [[ -f $dist/$file.spdx.json && ${package_of[$file]} != "$keyring_package" ]] || continue
    case ${kind_of[$file]} in
    deb) raw="pkg:deb/hallo/hallo@$(in_c_locale dpkg-deb --field "$dist/$file" Version)?arch=$(
        in_c_locale dpkg-deb --field "$dist/$file" Architecture)" ;;
    rpm) raw=$(rpm_query "$file" --queryformat \
        'pkg:rpm/hallo/hallo@%{VERSION}-%{RELEASE}?arch=%{ARCH}') ;;
    oci)
        raw=$(tar -xOf "$dist/$file" index.json 2>/dev/null | jq -r '.manifests[0] |
            "pkg:oci/hallo@\(.digest)?tag=\(.annotations["org.opencontainers.image.ref.name"]
            | sub(".*:"; ""))"') || raw="no index.json in $file"
        ;;
    *) raw=pkg:generic/hallo@$version ;;
    esac
    wanted=$(canonical_form "$raw")
    purl=$(jq -r '[.packages[] | select(.name == "hallo") | .externalRefs[]? |
        select(.referenceType == "purl") | .referenceLocator] | join(" ")' "$dist/$file.spdx.json")
    [[ $purl == "$wanted" ]] || fail "$file.spdx.json gives hallo the purl '$purl', not $wanted"
done
# shellcheck source=/dev/null
release_name=$(. /etc/os-release && echo "$PRETTY_NAME")
while read -r document; do
    fail "$document names Debian's packages, and not the release they are of: $release_name"
done < <(jq -r --arg release "$release_name" 'select(any(.packages[];
    .supplier == "Organization: Debian")) | select(.creationInfo.comment // "" |
    contains($release) | not) | .name' "${documents[@]}")

# The licence identifiers of an SPDX expression, one a line.
identifiers() { tr '()' '  ' <<<"$1" | tr -s ' ' '\n' | grep -vx -e '' -e AND -e OR -e WITH; }
echo "== the licences, as the copyright files declare them"
# What is concluded of the files linked is NOASSERTION, or of what is declared: a copyright file's
# paragraphs name the source's paths, not the files installed, and so no more can be argued here.
while IFS=$'\t' read -r document name declared concluded; do
    [[ $concluded == NOASSERTION ]] && continue
    extra=$(comm -13 <(identifiers "$declared" | in_c_locale sort -u) \
        <(identifiers "$concluded" | in_c_locale sort -u))
    [[ -z $extra ]] || fail "$document concludes for $name $concluded, beyond what it declares"
done < <(jq -r '.name as $document | .packages[] | select(.supplier == "Organization: Debian") |
    [$document, .name, .licenseDeclared, .licenseConcluded] | @tsv' "${documents[@]}")
# COPYRIGHT with a line of spaces as the empty line that parsers may take it for, and Debian's
# copyright files do (wasi-libc's).
blank() { sed 's/^[[:space:]]*$//' "$1"; }
# The short names of the licences of a machine-readable copyright file's Files paragraphs, one a
# line, lowercase; and, with NAME, the text of each paragraph that gives that licence a text.
short_names() { # COPYRIGHT
    awk 'BEGIN { RS = ""; FS = "\n" }
        { files = 0; licence = ""
          for (i = 1; i <= NF; i++) {
              if ($i ~ /^Files:/) files = 1
              if ($i ~ /^License:/) { licence = $i; sub(/^License:[ \t]*/, "", licence) }
          }
          if (files && licence != "") print tolower(licence) }' <(blank "$1") | sed 's/,//g' |
        while read -r expression; do
            if [[ $expression == *' with '* ]]; then echo "$expression"; else
                tr ' ' '\n' <<<"$expression" | grep -vx -e and -e or -e ''
            fi
        done | in_c_locale sort -u
}
licence_texts() { # COPYRIGHT NAME: each paragraph's text of the licence NAME, one a line
    awk -v name="$2" 'BEGIN { RS = ""; FS = "\n" }
        { inside = 0
          for (i = 1; i <= NF; i++) {
              if ($i ~ /^[^ \t]/) {
                  inside = 0
                  if ($i ~ /^License:/) {
                      licence = $i; sub(/^License:[ \t]*/, "", licence)
                      inside = tolower(licence) == name
                  }
              } else if (inside) {
                  line = $i; sub(/^[ \t]/, "", line); if (line == ".") line = ""; print line
              }
          } }' <(blank "$1") | grep -v '^$'
}
declare -A spdx_of=()
while read -r short id; do spdx_of[${short,,}]=$id; done < <(grep -v -e '^#' -e '^$' \
    "$here/../component-licences")
while IFS=$'\t' read -r document id name architecture declared; do
    copyright=/usr/share/doc/$name/copyright
    [[ -f $copyright ]] || harness_fault "no $copyright on this machine"
    mapfile -t identified < <(identifiers "$declared" | in_c_locale sort -u)
    wanted=()
    if head -n 1 "$copyright" | grep -q '^Format: .*copyright-format/1\.0'; then
        while read -r short; do
            wanted+=("${spdx_of[$short]:-(own) $short}")
        done < <(short_names "$copyright")
    else
        # Its licence, as the reviewed table reads the text of that SHA-256, and the text whole.
        sum=$(sha256sum <"$copyright" | cut -d' ' -f1)
        expression=${spdx_of[sha256:$sum]-}
        if [[ -z $expression ]]; then
            fail "component-licences reads no licence in $name's copyright file, sha256:$sum"
            continue
        fi
        [[ $declared == "$expression" ]] || fail "$document declares $declared for $name, not" \
            "$expression, which component-licences reads in its copyright file"
        wanted=("(whole)")
        mapfile -t -O 1 wanted < <(identifiers "$expression")
    fi
    for identifier in "${identified[@]}"; do
        [[ $identifier == LicenseRef-* ]] || continue
        text=$(jq -r --arg id "$identifier" '.hasExtractedLicensingInfos[]? |
            select(.licenseId == $id) | .extractedText' "$dist/$document.spdx.json")
        [[ -n $text ]] || fail "$document declares $identifier for $name, with no text of it"
    done
    for want in "${wanted[@]}"; do
        case $want in
        "(whole)")
            # One licence of the document is the text whole, whichever packages share it, and
            # the package's comment names it.
            mapfile -t whole < <(jq -r --rawfile text "$copyright" \
                '.hasExtractedLicensingInfos[]? | select(.extractedText == $text) | .licenseId' \
                "$dist/$document.spdx.json")
            comment=$(jq -r --arg id "$id" '.packages[] | select(.SPDXID == $id) | .comment // ""' \
                "$dist/$document.spdx.json")
            for one in "${whole[@]}"; do echo "$sum $one"; done >>"$work/whole-texts"
            ((${#whole[@]} == 1)) && [[ $comment == *"${whole[0]}"* ]] ||
                fail "$document gives $name's whole copyright file as ${#whole[@]} licences" \
                    "(${whole[*]}), not one that its comment names"
            ;;
        "(own) "*)
            short=${want#(own) }
            found=$(jq -r --arg short "$short" '.hasExtractedLicensingInfos[]? |
                select(.name == $short) | .licenseId' "$dist/$document.spdx.json" | head -n 1)
            if [[ -z $found ]] ||
                ! grep -qxF -- "$found" <<<"$(printf '%s\n' "${identified[@]}")"; then
                fail "$document declares for $name no licence $short, which its copyright file does"
                continue
            fi
            missing=$(jq -r --arg id "$found" --arg lines "$(licence_texts "$copyright" "$short")" \
                '.hasExtractedLicensingInfos[] | select(.licenseId == $id) | .extractedText as $text
                | [$lines | split("\n")[] | select(length > 0)
                   | select(. as $line | $text | contains($line) | not)] | first // empty' \
                "$dist/$document.spdx.json")
            [[ -z $missing ]] ||
                fail "$document's $found lacks '$missing' of $name's licence $short"
            ;;
        *)
            grep -qxF -- "$want" <<<"$(printf '%s\n' "${identified[@]}")" ||
                fail "$document declares $declared for $name, without $want, which its" \
                    "copyright file declares"
            ;;
        esac
    done
    for identifier in "${identified[@]}"; do
        [[ $identifier == LicenseRef-* ]] && continue
        printf '%s\n' "${wanted[@]}" | grep -qxF -- "$identifier" ||
            fail "$document declares $identifier for $name, which its copyright file does not"
    done
done < <(jq -r '.name as $document | .packages[] | select(.supplier == "Organization: Debian"
    and .primaryPackagePurpose != "SOURCE") |
    [$document, .SPDXID, .name, (.externalRefs[0].referenceLocator | capture("arch=(?<a>[^&]+)").a),
     .licenseDeclared] | @tsv' "${documents[@]}")
# One whole copyright file, one ID, in every document of the release.
while read -r sum ids; do
    fail "the copyright file sha256:$sum has the IDs $ids in the release's documents"
done < <(in_c_locale sort -u "$work/whole-texts" 2>/dev/null | awk '
    { ids[$1] = ids[$1] " " $2; count[$1]++ }
    END { for (sum in count) if (count[sum] > 1) print sum ids[sum] }')

# The Debian packages that hold FILE..., as "FILE<tab>NAME ARCHITECTURE", one a line; a file of a
# merged /usr under the name that its package gave it, which may lack the /usr.
owners() { # FILE...
    local path name
    local -A found
    ask() { # PATH...
        in_c_locale dpkg-query --search "$@" 2>/dev/null | grep -v '^diversion ' |
            sed -n 's|^\([^/]*\): \(/.*\)$|\1\t\2|p'
    }
    while IFS=$'\t' read -r name path; do found[$path]=$name; done < <(ask "$@")
    local rest=()
    for path; do [[ -z ${found[$path]-} && $path == /usr/* ]] && rest+=("${path#/usr}"); done
    ((${#rest[@]})) && while IFS=$'\t' read -r name path; do found[/usr$path]=$name; done \
        < <(ask "${rest[@]}")
    for path; do
        [[ -n ${found[$path]-} ]] || continue
        for name in ${found[$path]//,/ }; do
            printf '%s\t%s\n' "$path" "$(in_c_locale dpkg-query --show \
                --showformat='${Package} ${Architecture}' "$name")"
        done
    done
}

# The archives of which the link in BUILD_DIRECTORY took a member, by their paths as the link
# named them, one a line: in GNU ld's map, its list of the archive members included (the lines
# that begin "ARCHIVE(MEMBER)", up to the map's next heading); in lld's, whose heading row names
# the columns VMA LMA Size Align Out In Symbol, the input sections' "ARCHIVE(MEMBER):(SECTION)";
# and where the linker wrote no map, wasm-ld's, its trace's lines "ARCHIVE(MEMBER)".
members_taken() { # BUILD_DIRECTORY
    if [[ -f $1/hallo.link.map ]]; then
        in_c_locale awk '
            NR == 1 && $1 == "VMA" && $2 == "LMA" && $6 == "In" { lld = 1; next }
            lld && $5 ~ /\):\(/ { file = $5; sub(/:\([^()]*\)$/, "", file); print file; next }
            lld { next }
            /^Archive member included to satisfy reference by file/ { members = 1; next }
            members && /^[^ \t]/ && !/\(/ { members = 0 }
            members && /^[^ \t]/ { print $1 }' "$1/hallo.link.map"
    elif [[ -f $1/hallo.link.trace ]]; then
        grep '(' "$1/hallo.link.trace"
    else
        harness_fault "hallo's link in $1 left no map or trace of the members that it took"
    fi | sed -n 's/^\(\/.*\.a\)([^()]*)$/\1/p' | in_c_locale sort -u
}

# hallo's links in BUILD_DIRECTORY's program, one a line as "RELATIONSHIP NAME ARCHITECTURE", as
# its link's list of what it read, its map of the archive members that it took, and the program's
# own headers give them: an archive of which it took nothing holds none of the program's code.
expected_components() { # BUILD_DIRECTORY
    local build=$1 program objdump file soname static=() shared=()
    local -A needed
    for program in "$build/hallo" "$build/hallo.exe" "$build/hallo.wasm" ""; do
        [[ -f $program ]] && break
    done
    [[ -n $program ]] || harness_fault "no hallo program in $build"
    case $program in
    *.exe)
        objdump=$(sed -n 's/^CMAKE_OBJDUMP:FILEPATH=//p' "$build/CMakeCache.txt")
        while read -r soname; do needed[$soname]=1; done < <(in_c_locale "$objdump" -p "$program" |
            sed -n 's/^\tDLL Name: //p')
        ;;
    *.wasm) ;;
    *) while read -r soname; do needed[$soname]=1; done < <(in_c_locale readelf -d "$program" |
        sed -n 's/.*(NEEDED).*\[\(.*\)\]$/\1/p') ;;
    esac
    if [[ -f $build/hallo.link.d ]]; then
        sed '/^$/q' "$build/hallo.link.d" | tr -s ' \\' '\n'
    elif [[ -f $build/hallo.link.trace ]]; then
        sed 's/(.*//' "$build/hallo.link.trace"
    else
        harness_fault "hallo's link in $build left no list of what it read"
    fi | grep '^/' | xargs -r -d '\n' realpath -e -- | in_c_locale sort -u >"$work/read"
    while read -r file; do
        case $file in
        *.a | *.o | *.obj) static+=("$file") ;;
        *)
            soname=$(in_c_locale readelf -d "$file" 2>/dev/null |
                sed -n 's/.*(SONAME).*\[\(.*\)\]$/\1/p')
            if [[ -n $soname && -n ${needed[$soname]-} ]]; then
                shared+=("$file")
                echo "DYNAMIC_LINK $soname -"
                owners "$file" | sed "s/^[^\t]*\t\([^ ]*\) \(.*\)/$soname \1:\2/" \
                    >>"$work/loaded-${build##*/}"
                unset "needed[$soname]"
            fi
            ;;
        esac
    done <"$work/read"
    # An archive is linked where the link took a member of it, by its real path.
    local -A taken=()
    while read -r file; do [[ -n $file ]] && taken[$file]=1; done < <(members_taken "$build" |
        xargs -r -d '\n' realpath -e --)
    local linked=()
    for file in "${static[@]}"; do
        [[ $file != *.a || -n ${taken[$file]-} ]] && linked+=("$file")
    done
    static=("${linked[@]}")
    ((${#static[@]})) && owners "${static[@]}" | sed 's/^[^\t]*\t/STATIC_LINK /'
    ((${#shared[@]})) && owners "${shared[@]}" | sed 's/^[^\t]*\t/BUILD_DEPENDENCY_OF /'
    for soname in "${!needed[@]}"; do echo "DYNAMIC_LINK $soname -"; done
}

# The package by which a .deb's Depends names what provides SONAME at run time, as the symbols
# or shlibs file of PACKAGE, whose library the link read, gives it (a cross-compiler's
# libc6-arm64-cross names libc6:arm64), without its architecture; PACKAGE where neither does.
provider() { # SONAME PACKAGE:ARCHITECTURE
    local named
    named=$( (in_c_locale dpkg-query --control-show "$2" symbols 2>/dev/null |
        grep -E '^[^ |*#]' | while read -r library package _; do
            [[ $library == "$1" ]] && echo "$package"
        done
        in_c_locale dpkg-query --control-show "$2" shlibs 2>/dev/null | sed 's/^[^ ]*: //' |
            while read -r library version package _; do
                [[ $library.so.$version == "$1" || $library-$version.so == "$1" ]] &&
                    echo "$package"
            done) | head -n 1)
    named=${named:-$2}
    echo "${named%%:*}"
}

# The links that DOCUMENT names, as expected_components gives them.
named_components() { # DOCUMENT
    awk -v document="$1" '$1 == "component" && $2 == document { print $3, $4, $5 }' \
        "$work/documents" | in_c_locale sort -u
}

echo "== the components, as the links read them"
declare -A expected made_by
for preset in "${presets[@]}"; do
    build=$(build_directory "$preset") || harness_fault "no build of $preset"
    expected[$preset]=$(expected_components "$build" | in_c_locale sort -u)
    while read -r file; do
        file=${file##*/}
        # A file that has no bill, as the notices beside a module, is judged by its own check.
        [[ -f $dist/$file && " ${described[*]} " == *" $file "* ]] || continue
        made_by[$file]=$preset
        named=$(named_components "$file.spdx.json")
        components=$(grep "^component $file.spdx.json " "$work/documents")
        # NTIA's version is a version: a range of them is no component's version.
        while read -r _ _ _ soname _ range _; do
            [[ $range =~ [\<\>=\(\)\ ]|%20 ]] &&
                fail "$file.spdx.json gives the $soname it loads the version '${range//%20/ }'," \
                    "a range"
        done < <(grep '^component [^ ]* DYNAMIC_LINK ' <<<"$components")
        [[ $named == "${expected[$preset]}" ]] ||
            fail "$file.spdx.json names the links" $'\n'"$named"$'\n'"where $preset's link read" \
                $'\n'"${expected[$preset]}"
        case ${kind_of[$file]} in
        deb | rpm)
            grep -q musl <<<"$named" && fail "$file.spdx.json, of a glibc package, names musl"
            grep -q '^DYNAMIC_LINK libc\.so\.' <<<"$named" ||
                fail "$file.spdx.json names no glibc that the program loads"
            if [[ ${kind_of[$file]} == deb ]]; then
                requires=$(in_c_locale dpkg-deb --field "$dist/$file" Depends | sed 's/, */\n/g')
            else
                requires=$(rpm_query "$file" --requires)
            fi
            # What the program loads is the system's: named by what the package requires, of
            # no distribution's package.
            while read -r _ _ _ soname _ range purl; do
                [[ $purl == - ]] || fail "$file.spdx.json names $purl as the $soname it loads"
                if [[ ${kind_of[$file]} == deb ]]; then
                    providers=$(awk -v soname="$soname" '$1 == soname { print $2 }' \
                        "$work/loaded-${build##*/}" | while read -r package; do
                        provider "$soname" "$package"
                    done)
                    required=$(grep -E "^($(paste -sd '|' <<<"$providers"))( |$)" <<<"$requires")
                else
                    required=$(grep -F -e "$soname(" <<<"$requires")
                fi
                required=$(paste -sd , <<<"$required" | sed 's/,/, /g')
                # The range is the package's requirement, said in the comment; the version is
                # the system's, and none is known here.
                said=$(jq -r --arg soname "$soname" '.packages[] | select(.name == $soname) |
                    .comment // ""' "$dist/$file.spdx.json")
                [[ -n $required && $said == *": $required." ]] ||
                    fail "$file.spdx.json says of the $soname it loads '$said'," \
                        "not that $file requires '$required'"
            done < <(grep '^component [^ ]* DYNAMIC_LINK ' <<<"$components")
            ;;
        zip | msi)
            # A Windows program loads Windows' own DLLs, which neither file holds.
            while read -r _ _ _ soname _; do
                supplier=$(jq -r --arg soname "$soname" '.packages[] | select(.name == $soname) |
                    .supplier' "$dist/$file.spdx.json")
                [[ $soname == *.[dD][lL][lL] &&
                    $supplier == "Organization: Microsoft Corporation" ]] ||
                    fail "$file.spdx.json gives the $soname it loads the supplier $supplier," \
                        "not Microsoft, whose Windows provides it"
            done < <(grep '^component [^ ]* DYNAMIC_LINK ' <<<"$components")
            ;;
        tarball)
            grep -q '^STATIC_LINK musl-dev ' <<<"$named" ||
                fail "$file.spdx.json, of a static program, names no musl"
            ;;
        esac
    done < <(manifest_files "$dist" '.preset == $preset and .kind != "sbom"' --arg preset "$preset")
done
# The container image: each file of DIST that is an OCI layout, its programs found in its layers.
declare -A program_of=()
for file in "${described[@]}"; do
    [[ ${kind_of[$file]} == tarball ]] || continue
    sum=$(tar -xzOf "$dist/$file" --wildcards '*/bin/hallo' 2>/dev/null | sha256sum | cut -d' ' -f1)
    [[ -n $sum ]] && program_of[$sum]=$file
done
for oci_archive in "${described[@]}"; do
    # grep reads the whole listing, not only to its first match: under pipefail, tar killed by
    # SIGPIPE while it still lists would fail the test.
    [[ ${kind_of[$oci_archive]} == oci ]] || continue
    tar -tf "$dist/$oci_archive" 2>/dev/null | grep -x oci-layout >/dev/null ||
        { fail "$oci_archive, of kind oci, is no OCI layout" && continue; }
    rm -rf "$work/oci" && mkdir "$work/oci" && tar -xf "$dist/$oci_archive" -C "$work/oci" ||
        harness_fault "could not unpack $oci_archive"
    tarballs=() unknown=()
    for blob in "$work"/oci/blobs/sha256/*; do
        tar -tzf "$blob" 2>/dev/null | grep -x -e hallo -e ./hallo >/dev/null || continue
        sum=$(tar -xzOf "$blob" --wildcards hallo ./hallo 2>/dev/null | sha256sum | cut -d' ' -f1)
        if [[ -n ${program_of[$sum]-} ]]; then tarballs+=("${program_of[$sum]}"); else
            unknown+=("${blob##*/}"); fi
    done
    ((${#tarballs[@]})) || fail "$oci_archive holds no program of a tarball of $dist"
    ((${#unknown[@]})) && fail "$oci_archive holds programs of no tarball of $dist: ${unknown[*]}"
    union=() unnamed=()
    for tarball in "${tarballs[@]}"; do
        preset=${made_by[$tarball]-}
        if [[ -n $preset ]]; then union+=("${expected[$preset]}"); else unnamed+=("$tarball"); fi
    done
    if ((${#unnamed[@]})); then
        echo "NOT COMPARED: $oci_archive holds programs of presets not named here: ${unnamed[*]}"
    else
        image_links=$(printf '%s\n' "${union[@]}" | in_c_locale sort -u)
        named=$(named_components "$oci_archive.spdx.json")
        [[ $named == "$image_links" ]] || fail "$oci_archive.spdx.json names the links" \
            $'\n'"$named"$'\n'"where its programs' links read"$'\n'"$image_links"
        (($(grep -c '^STATIC_LINK musl-dev ' <<<"$named") == ${#tarballs[@]})) ||
            fail "$oci_archive.spdx.json names musl not once for each of its" \
                "${#tarballs[@]} programs"
    fi
done
# Each platform's image: the links of the one program in its manifest's layer, and no other's.
for document in "${!image_digest_of[@]}"; do
    blobs=$work/oci/blobs/sha256
    rm -rf "$work/oci" && mkdir "$work/oci" &&
        tar -xf "$dist/${image_archive_of[$document]}" -C "$work/oci" ||
        harness_fault "could not unpack ${image_archive_of[$document]}"
    layer=$(jq -r '.layers[0].digest | ltrimstr("sha256:")' \
        "$blobs/${image_digest_of[$document]#sha256:}")
    sum=$(tar -xzOf "$blobs/$layer" --wildcards hallo ./hallo 2>/dev/null | sha256sum | cut -d' ' -f1)
    tarball=${program_of[$sum]-}
    preset=${made_by[$tarball]-}
    if [[ -z $tarball ]]; then
        fail "the ${image_platform_of[$document]} image's program is no tarball's of $dist"
    elif [[ $(manifest_field "$dist" "$document" platform) != \
        "$(manifest_field "$dist" "$tarball" platform)" ]]; then
        fail "the manifest gives $document another platform than that of $tarball, whose" \
            "program the ${image_platform_of[$document]} image holds"
    elif [[ -z $preset ]]; then
        echo "NOT COMPARED: $document, of $tarball, of a preset not named here"
    else
        named=$(named_components "$document")
        [[ $named == "${expected[$preset]}" ]] || fail "$document names the links" \
            $'\n'"$named"$'\n'"where the link of its program, $tarball's, read" \
            $'\n'"${expected[$preset]}"
    fi
done

# Signed by a key that the repository names, an RPM is queried without a word on stderr.
[[ ! -s $work/rpm.log ]] ||
    fail "rpm, querying the RPMs, says: $(sort -u "$work/rpm.log" | head -n 3)"

echo "== the tools record names what read each header compiled, and what ran the builds"
# The tools record's section NAME, its packages' names alone, one a line.
record_packages() { # NAME
    awk -v section="$1:" '/^[^ ]/ { inside = $0 == section; next }
        inside { sub(/^ /, ""); sub(/[: ].*/, ""); print }' "${records[0]}" | in_c_locale sort -u
}
for preset in "${presets[@]}"; do
    build=$(build_directory "$preset") || harness_fault "no build of $preset"
    mapfile -t headers < <(find "$build/CMakeFiles/hallo.dir" -name '*.d' -exec cat -- {} + |
        tr -s ' \\' '\n' | grep '^/' | xargs -r -d '\n' realpath -e -- | in_c_locale sort -u |
        grep -v -F -e "$(realpath -e .)/" -e "$(realpath -e -- "$build")/")
    ((${#headers[@]})) || fail "hallo's compile in $build read no header, as its .d files say"
    missing=$(comm -23 <(owners "${headers[@]}" | cut -f2 | cut -d' ' -f1 | in_c_locale sort -u) \
        <(record_packages "Build-Tools-$preset"))
    [[ -z $missing ]] ||
        fail "the tools record's Build-Tools-$preset lacks what the compile read headers of:" \
            $missing
    make_program=$(sed -n 's/^CMAKE_MAKE_PROGRAM:[A-Z]*=//p' "$build/CMakeCache.txt")
    [[ -x $make_program ]] || harness_fault "$build's cache names no CMAKE_MAKE_PROGRAM"
    made_with=$(owners "$(realpath -e -- "$make_program")" | cut -f2 | cut -d' ' -f1)
    [[ -n $made_with ]] && record_packages Release-Tools | grep -qxF -- "$made_with" ||
        fail "the tools record's Release-Tools lacks ${made_with:-$make_program}, which ran" \
            "$preset's build"
done

echo "== a broken tools record, refused"
# Each case: its name, and the sed program that breaks the record. A section that is gone must
# not take its lines into the one before it; a line of no form must not become a component.
first=${presets[0]}
broken_records=(
    "no Link-Inputs-$first|/^Link-Inputs-$first:\$/d"
    "no Files-$first|/^Files-$first:\$/,/^[^ ]/{/^Files-/d;/^ /d}"
    "no Link-Sources|/^Link-Sources:\$/,/^[^ ]/{/^Link-Sources:/d;/^ /d}"
    "a line of junk in Link-Inputs-$first|/^Link-Inputs-$first:\$/a\\ not a line of the record"
    "a field unknown|1i\\Build-Host: somewhere"
    "a line of no form|\$a\\junk"
    "a tool of no form in Build-Tools-$first|/^Build-Tools-$first:\$/a\\ cmake 3.25"
)
record_name=${records[0]##*/}
mkdir "$work/copy" && cp -a "$dist/." "$work/copy/" &&
    manifest_files "$dist" '.kind == "sbom"' | (cd "$work/copy" && xargs -r -d '\n' rm -f --) ||
    harness_fault "could not copy $dist"
for case in "${broken_records[@]}"; do
    name=${case%%|*} program=${case#*|}
    rm -rf "$work/out" && mkdir "$work/out" || harness_fault "could not make $work/out"
    sed "$program" "${records[0]}" >"$work/copy/$record_name"
    cmp -s "${records[0]}" "$work/copy/$record_name" &&
        harness_fault "the case '$name' broke nothing"
    # The release's manifest is its plan with the sums.
    timeout 300 bash "$here/../sbom.sh" "$work/copy" "$work/copy" "$work/out" >/dev/null \
        2>"$work/stderr"
    status=$?
    ((status != 0)) || fail "sbom.sh takes a tools record with $name, and exits 0"
    ((status != 124)) || fail "sbom.sh, given a tools record with $name, ran for 300 s"
    [[ -s $work/stderr ]] || fail "sbom.sh, given a tools record with $name, says nothing on stderr"
    [[ -z $(find "$work/out" -mindepth 1) ]] ||
        fail "sbom.sh, given a tools record with $name, writes documents"
done
finish
