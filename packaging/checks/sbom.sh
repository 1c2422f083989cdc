#!/usr/bin/env bash
# Checks the release's bills of materials (packaging/sbom.sh) as documents and as what they say
# of the files beside them:
#
#   present     every file that has one has its <file>.spdx.json, listed in SHA256SUMS
#   documents   each is valid against the SPDX 2.3 JSON schema, its licences parse as SPDX
#               expressions, its SPDXIDs are unique, its relationships name its own elements,
#               each purl names its component's name and version, and it holds NTIA's minimum
#               elements: its author and time, and every package's supplier, name, version and a
#               relationship (spdx-document.mjs)
#   checksums   the SHA-256 of the file that it describes is the file's, recomputed, and its
#               time and namespace are the release's SOURCE_DATE_EPOCH and that checksum
#   versions    each Debian package is named at the version installed
#   sources     each Debian package's purl names its distribution (os-release's ID-VERSION_ID)
#               and, where they differ, its source package and the source's version, as syft
#               writes them, as dpkg-query reads them here; and a document that names Debian's
#               packages names the Debian release (os-release's PRETTY_NAME)
#   licences    each Debian package's declared licence is every licence that its copyright file
#               declares, as read here: for a machine-readable file, the short name of each Files
#               paragraph's licence, as SPDX identifiers (packaging/component-licences) or a
#               LicenseRef- whose text is the file's paragraph of that name; for another, the file
#               whole, as a LicenseRef-; and what is concluded is NOASSERTION or of what is
#               declared
#   components  hallo's links in each file are those that its preset's link read, as read here
#               from the linker's own list and the program's headers, and not from the tools
#               record: a package of which an archive or object was read; each package whose
#               shared library the program loads, as what it was built against; and each library
#               that the program loads, by its soname, of no Debian package, at what the .deb's
#               Depends or the RPM's Requires ask of it. So a glibc package names no musl, and each
#               static tarball, and the container image for each of them, musl. The container
#               image's programs are found in its layers and matched to the tarballs' by content.
#   records     sbom.sh, run on copies of DIST's files with the tools record made broken (a
#               section deleted, a line of no form), refuses each, with words on stderr, and
#               writes no document
#
# It judges the release's files as made, and runs nothing of the release's but sbom.sh on copies,
# in "records".
#
#   packaging/checks/sbom.sh DIST PRESET...    from the root of the source tree, the presets that
#                                              made DIST's packages, as built
set -uo pipefail
here=$(dirname "$(realpath "$0")")
# shellcheck source=lib/harness.sh
source "$here/../../lib/harness.sh"
# shellcheck source=packaging/project.sh
source "$here/../project.sh"

(($# >= 2)) || usage "DIST PRESET..."
dist=$1
shift
presets=("$@")
tools=(node jq dpkg-query readelf sha256sum tar)
# What a package requires of the system, where DIST holds one.
compgen -G "$dist/*.deb" >/dev/null && tools+=(dpkg-deb)
compgen -G "$dist/*.rpm" >/dev/null && tools+=(rpm)
for tool in "${tools[@]}"; do
    command -v "$tool" >/dev/null || harness_fault "no $tool on this machine"
done
readonly node_modules=/usr/share/nodejs
for module in ajv spdx-expression-parse; do
    [[ -d $node_modules/$module ]] ||
        harness_fault "no $module in $node_modules: apt-get install node-$module"
done
mapfile -t records < <(find "$dist" -maxdepth 1 -type f -name 'hallo-*-tools-record.txt')
((${#records[@]} == 1)) || harness_fault "$dist holds no one hallo-<version>-tools-record.txt"
version=$(sed -n 's/^Version: //p' "${records[0]}")
epoch=$(sed -n 's/^Source-Date-Epoch: //p' "${records[0]}")
[[ -n $version && -n $epoch ]] || harness_fault "the tools record names no version and time"
work_directory

echo "== every file has its bill of materials, listed in SHA256SUMS"
# Every file that a user takes for what it holds: all but the sums, signatures, tools record and
# the documents themselves, the notices beside a module, the provenance and its bundle, which
# vouch for them all, and its public key, and the manifests in DIST's folders.
mapfile -d '' described < <(find "$dist" -maxdepth 1 -type f ! -name SHA256SUMS ! -name '*.asc' \
    ! -name '*.p7s' ! -name '*.spdx.json' ! -name 'hallo-*-tools-record.txt' \
    ! -name '*-NOTICES.txt' ! -name 'hallo-*.intoto.jsonl' ! -name 'hallo-*.sigstore.json' \
    ! -name hallo-attestation.pub \
    -printf '%f\0' | in_c_locale sort -z)
((${#described[@]})) || fail "$dist holds no file to describe"
documents=()
for file in "${described[@]}"; do
    if [[ ! -f $dist/$file.spdx.json ]]; then
        fail "no $file.spdx.json beside $file"
        continue
    fi
    documents+=("$dist/$file.spdx.json")
    grep -qxF "$(sha256sum <"$dist/$file.spdx.json" | cut -d' ' -f1)  $file.spdx.json" \
        "$dist/SHA256SUMS" || fail "SHA256SUMS does not list $file.spdx.json as it is"
done
for document in "$dist"/*.spdx.json; do
    [[ -e $document && ! -e ${document%.spdx.json} ]] && fail "${document##*/} describes no file"
done

echo "== as SPDX 2.3 documents"
NODE_PATH=$node_modules node "$here/spdx-document.mjs" "$here/../../vendor/spdx-2.3-schema.json" \
    "${documents[@]}" >"$work/documents" || harness_fault "spdx-document.mjs failed"
while read -r message; do fail "$message"; done < <(sed -n 's/^fail //p' "$work/documents")

echo "== the checksums"
created=$(in_c_locale date -u -d "@$epoch" +%Y-%m-%dT%H:%M:%SZ)
while read -r document file sha256; do
    [[ $document == "$file.spdx.json" ]] || fail "$document describes $file"
    [[ -f $dist/$file && $sha256 == "$(sha256sum <"$dist/$file" | cut -d' ' -f1)" ]] ||
        fail "$document gives $file the SHA-256 $sha256, not its own"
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
    # syft's form: the source where its name differs, with its version where that differs.
    wanted=$(jq -rn --arg name "$name" --arg version "$release" --arg arch "$architecture" \
        --arg source "$source" --arg source_version "$source_version" --arg distro "$distro" \
        '"pkg:deb/debian/\($name | @uri)@\($version | @uri)?arch=\($arch)"
        + (if $source_version != $version then "&upstream=\("\($source)@\($source_version)" | @uri)"
           elif $source != $name then "&upstream=\($source | @uri)" else "" end)
        + "&distro=\($distro)"')
    [[ $purl == "$wanted" ]] || fail "$document names $name:$architecture as $purl, not $wanted"
done < <(grep '^component ' "$work/documents" | in_c_locale sort -u)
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
        wanted=("(whole)")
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
            jq -e --rawfile text "$copyright" --arg declared "$declared" \
                '.hasExtractedLicensingInfos[]? | select(.licenseId == $declared) |
                .extractedText == $text' "$dist/$document.spdx.json" >/dev/null ||
                fail "$document declares $declared for $name, not its whole copyright file"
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
done < <(jq -r '.name as $document | .packages[] | select(.supplier == "Organization: Debian") |
    [$document, .SPDXID, .name, (.externalRefs[0].referenceLocator | capture("arch=(?<a>[^&]+)").a),
     .licenseDeclared] | @tsv' "${documents[@]}")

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

# hallo's links in BUILD_DIRECTORY's program, one a line as "RELATIONSHIP NAME ARCHITECTURE", as
# its link's list of what it read and the program's own headers give them.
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
        # A signed release's detached Authenticode signatures hold no program, and so no link.
        [[ $file == *.p7s ]] && continue
        named=$(named_components "$file.spdx.json")
        components=$(grep "^component $file.spdx.json " "$work/documents")
        [[ $named == "${expected[$preset]}" ]] ||
            fail "$file.spdx.json names the links" $'\n'"$named"$'\n'"where $preset's link read" \
                $'\n'"${expected[$preset]}"
        case $file in
        *.deb | *.rpm)
            grep -q musl <<<"$named" && fail "$file.spdx.json, of a glibc package, names musl"
            grep -q '^DYNAMIC_LINK libc\.so\.' <<<"$named" ||
                fail "$file.spdx.json names no glibc that the program loads"
            if [[ $file == *.deb ]]; then
                requires=$(in_c_locale dpkg-deb --field "$dist/$file" Depends | sed 's/, */\n/g')
            else
                requires=$(in_c_locale rpm --query --package --requires "$dist/$file")
            fi
            # What the program loads is the system's: named by what the package requires, of
            # no distribution's package.
            while read -r _ _ _ soname _ range purl; do
                [[ $purl == - ]] || fail "$file.spdx.json names $purl as the $soname it loads"
                if [[ $file == *.deb ]]; then
                    providers=$(awk -v soname="$soname" '$1 == soname { print $2 }' \
                        "$work/loaded-${build##*/}" | while read -r package; do
                        provider "$soname" "$package"
                    done)
                    required=$(grep -E "^($(paste -sd '|' <<<"$providers"))( |$)" <<<"$requires")
                else
                    required=$(grep -F -e "$soname(" <<<"$requires")
                fi
                required=$(paste -sd , <<<"$required" | sed 's/,/, /g')
                [[ ${range//%20/ } == "$required" && -n $required ]] ||
                    fail "$file.spdx.json gives the $soname it loads as '${range//%20/ }'," \
                        "where $file requires '$required'"
            done < <(grep '^component [^ ]* DYNAMIC_LINK ' <<<"$components")
            ;;
        *-Linux-*.tar.gz)
            grep -q '^STATIC_LINK musl-dev ' <<<"$named" ||
                fail "$file.spdx.json, of a static program, names no musl"
            ;;
        esac
    done < <(packages_made_in "$build")
done
# The container image: each file of DIST that is an OCI layout, its programs found in its layers.
declare -A program_of=()
for file in "${described[@]}"; do
    [[ $file == *.tar.gz ]] || continue
    sum=$(tar -xzOf "$dist/$file" --wildcards '*/bin/hallo' 2>/dev/null | sha256sum | cut -d' ' -f1)
    [[ -n $sum ]] && program_of[$sum]=$file
done
for oci_archive in "${described[@]}"; do
    # grep reads the whole listing, not only to its first match: under pipefail, tar killed by
    # SIGPIPE while it still lists would fail the test.
    [[ $oci_archive == *.tar ]] && tar -tf "$dist/$oci_archive" 2>/dev/null |
        grep -x oci-layout >/dev/null ||
        continue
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
mkdir "$work/copy" && cp -a "$dist/." "$work/copy/" && rm -f "$work/copy/"*.spdx.json ||
    harness_fault "could not copy $dist"
for case in "${broken_records[@]}"; do
    name=${case%%|*} program=${case#*|}
    rm -rf "$work/out" && mkdir "$work/out" || harness_fault "could not make $work/out"
    sed "$program" "${records[0]}" >"$work/copy/$record_name"
    cmp -s "${records[0]}" "$work/copy/$record_name" &&
        harness_fault "the case '$name' broke nothing"
    timeout 300 bash "$here/../sbom.sh" "$work/copy" "$work/out" >/dev/null 2>"$work/stderr"
    status=$?
    ((status != 0)) || fail "sbom.sh takes a tools record with $name, and exits 0"
    ((status != 124)) || fail "sbom.sh, given a tools record with $name, ran for 300 s"
    [[ -s $work/stderr ]] || fail "sbom.sh, given a tools record with $name, says nothing on stderr"
    [[ -z $(find "$work/out" -name '*.spdx.json') ]] ||
        fail "sbom.sh, given a tools record with $name, writes documents"
done
finish
