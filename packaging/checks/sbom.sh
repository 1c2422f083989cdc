#!/usr/bin/env bash
# Checks the release's bills of materials (packaging/sbom.sh) as documents and as what they say
# of the files beside them:
#
#   present     every file that has one has its <file>.spdx.json, listed in SHA256SUMS
#   documents   each is valid against the SPDX 2.3 JSON schema, its licences parse as SPDX
#               expressions, its SPDXIDs are unique, its relationships name its own elements, and
#               each purl names its component's name and version (spdx-document.mjs)
#   checksums   the SHA-256 of the file that it describes is the file's, recomputed, and its
#               time and namespace are the release's SOURCE_DATE_EPOCH and that checksum
#   versions    each Debian package is named at the version installed, with a licence
#   components  hallo's links in each file are those that its preset's link read, as read here
#               from the linker's own list and the program's headers, and not from the tools
#               record: a package of which an archive or object was read, and each library that
#               the program loads, through the package of the shared library the link read, or by
#               its name where the link read none (the DLLs of Windows). So a glibc package names
#               no musl, and each static tarball, and the container image for each of them, musl.
#
#   packaging/checks/sbom.sh DIST PRESET...    from the root of the source tree, the presets that
#                                              made DIST's packages, as built
set -uo pipefail
here=$(dirname "$(realpath "$0")")
# shellcheck source=packaging/project.sh
source "$here/../project.sh"

(($# >= 2)) || usage "DIST PRESET..."
dist=$1
shift
presets=("$@")
for tool in node jq dpkg-query readelf sha256sum; do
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
mapfile -t described < <(bash "$here/../sbom.sh" --files "$dist")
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
while read -r _ document _ name architecture release; do
    [[ $architecture == - ]] && continue
    installed=$(in_c_locale dpkg-query --show --showformat='${Version}' "$name:$architecture" \
        2>/dev/null)
    [[ $release == "$installed" ]] ||
        fail "$document names $name:$architecture $release; installed is ${installed:-none}"
done < <(grep '^component ' "$work/documents")
while read -r document name; do
    fail "$document gives $name no licence: packaging/component-licences knows none"
done < <(jq -r '.name as $document | .packages[] | select(.supplier == "Organization: Debian") |
    select(.licenseConcluded == "NOASSERTION") | "\($document) \(.name)"' "${documents[@]}")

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
    fi | grep '^/' | xargs -r -d '\n' realpath -e | in_c_locale sort -u >"$work/read"
    while read -r file; do
        case $file in
        *.a | *.o | *.obj) static+=("$file") ;;
        *)
            soname=$(in_c_locale readelf -d "$file" 2>/dev/null |
                sed -n 's/.*(SONAME).*\[\(.*\)\]$/\1/p')
            if [[ -n $soname && -n ${needed[$soname]-} ]]; then
                shared+=("$file")
                unset "needed[$soname]"
            fi
            ;;
        esac
    done <"$work/read"
    ((${#static[@]})) && owners "${static[@]}" | sed 's/^[^\t]*\t/STATIC_LINK /'
    ((${#shared[@]})) && owners "${shared[@]}" | sed 's/^[^\t]*\t/DYNAMIC_LINK /'
    for soname in "${!needed[@]}"; do echo "DYNAMIC_LINK $soname -"; done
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
        [[ -f $dist/$file ]] || continue
        made_by[$file]=$preset
        named=$(named_components "$file.spdx.json")
        [[ $named == "${expected[$preset]}" ]] ||
            fail "$file.spdx.json names the links" $'\n'"$named"$'\n'"where $preset's link read" \
                $'\n'"${expected[$preset]}"
        case $file in
        *.deb | *.rpm)
            grep -q musl <<<"$named" && fail "$file.spdx.json, of a glibc package, names musl"
            grep -Eq '^DYNAMIC_LINK libc6(-[a-z0-9]+-cross)? ' <<<"$named" ||
                fail "$file.spdx.json names no glibc that the program loads"
            ;;
        *-Linux-*.tar.gz)
            grep -q '^STATIC_LINK musl-dev ' <<<"$named" ||
                fail "$file.spdx.json, of a static program, names no musl"
            ;;
        esac
    done < <(packages_made_in "$build")
done
oci_archive=$(bash "$here/../oci-image.sh" --archive "$version")
if [[ -f $dist/$oci_archive ]]; then
    mapfile -t tarballs < <(bash "$here/../oci-image.sh" --inputs "$version" "$dist")
    union=() unknown=()
    for tarball in "${tarballs[@]}"; do
        preset=${made_by[${tarball##*/}]-}
        if [[ -n $preset ]]; then union+=("${expected[$preset]}"); else unknown+=("$tarball"); fi
    done
    if ((${#unknown[@]})); then
        echo "NOT COMPARED: $oci_archive holds programs of presets not named here:" \
            "${unknown[*]##*/}"
    else
        wanted=$(printf '%s\n' "${union[@]}" | in_c_locale sort -u)
        named=$(named_components "$oci_archive.spdx.json")
        [[ $named == "$wanted" ]] || fail "$oci_archive.spdx.json names the links" \
            $'\n'"$named"$'\n'"where its programs' links read"$'\n'"$wanted"
        (($(grep -c '^STATIC_LINK musl-dev ' <<<"$named") == ${#tarballs[@]})) ||
            fail "$oci_archive.spdx.json names musl not once for each of its" \
                "${#tarballs[@]} programs"
    fi
fi
finish
