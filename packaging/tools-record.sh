#!/usr/bin/env bash
# Writes the record of how a release was made to stdout, after Debian's .buildinfo: the source,
# its commit and SOURCE_DATE_EPOCH, the machine's distribution and architecture, the checksums of
# the release's files, and, for each preset, the Debian packages of every tool and library that
# made a byte of its packages, each with its version as the package itself gives it. It names
# nothing of who built it, where or when, so that the record reproduces as the packages do.
#
#   packaging/tools-record.sh VERSION COMMIT DIST PRESET...    from the root of the source tree
#   packaging/tools-record.sh --query BUILD_DIRECTORY          before it is configured
#
# A preset's tools are read from its build directory, through CMake's File API, whose query
# --query writes: the compiler and the tools that its cache names (strip, readelf, resource
# compiler, the packaging tools), the compiler's own parts, and every file that hallo's link read,
# as the linker listed them in its dependency file (cmake/tools-record.cmake). The tools of the
# release itself follow: git and gzip for the source archive, the signing tools where it is
# signed, and those that write the container image where it has one.
set -uo pipefail
# shellcheck source=packaging/project.sh
source "$(dirname "$0")/project.sh"
readonly query=.cmake/api/v1/query/client-hallo/query.json replies=.cmake/api/v1/reply
if [[ ${1-} == --query ]]; then
    (($# == 2)) || usage "--query BUILD_DIRECTORY"
    mkdir -p "$(dirname "$2/$query")" && cat >"$2/$query" <<'QUERY'
{"requests": [{"kind": "toolchains", "version": 1}, {"kind": "codemodel", "version": 2},
              {"kind": "cache", "version": 2}]}
QUERY
    exit
fi
(($# >= 3)) || usage "VERSION COMMIT DIST PRESET..."
version=$1 commit=$2 dist=$3
shift 3

# The File API's reply of KIND in BUILD_DIRECTORY, as a path.
reply() { # BUILD_DIRECTORY KIND
    local index
    index=$(find "$1/$replies" -name 'index-*.json' 2>/dev/null | in_c_locale sort | tail -n 1)
    [[ -n $index ]] && echo "$1/$replies/$(jq -er --arg kind "$2" \
        '.reply["client-hallo"]["query.json"].responses[] | select(.kind == $kind) | .jsonFile' \
        "$index")"
}

# The files of the tools and libraries that made PRESET's packages, one a line.
preset_files() { # PRESET
    local build cache toolchains codemodel compiler target program inputs linker
    build=$(build_directory "$1") || return
    cache=$(reply "$build" cache) && toolchains=$(reply "$build" toolchains) &&
        codemodel=$(reply "$build" codemodel) ||
        harness_fault "no reply of CMake's File API in $build:" \
            "configure it after packaging/tools-record.sh --query $build"
    command -v cmake cpack
    jq -r '.entries[] | select(.name | IN("CMAKE_STRIP", "CMAKE_READELF", "CMAKE_RC_COMPILER",
        "GZIP_EXECUTABLE", "CPACK_HALLO_STRIP_NONDETERMINISM", "CPACK_HALLO_WIXL",
        "CPACK_HALLO_MSIBUILD", "CPACK_HALLO_FAKETIME", "CPACK_HALLO_OSSLSIGNCODE",
        "CPACK_HALLO_WASM_OPT")) |
        .value' "$cache"
    compiler=$(jq -r '.toolchains[] | select(.language == "CXX") | .compiler.path' "$toolchains")
    [[ -x $compiler ]] || harness_fault "no compiler recorded in $build"
    echo "$compiler"
    for part in cc1plus collect2 as; do
        part=$("$compiler" -print-prog-name="$part") && [[ $part == /* ]] && echo "$part"
    done
    target=$build/$replies/$(jq -r '.configurations[0].targets[] | select(.name == "hallo") |
        .jsonFile' "$codemodel")
    program=$build/$(jq -r '.artifacts[0].path' "$target")
    inputs=$(jq -r '.link.commandFragments[].fragment |
        capture("--dependency-file=(?<file>.+)").file' "$target")
    # The dependency file's first rule names every file read; the rest of its words, hallo's own
    # objects and the rule's target, are relative. A linker that writes none traced its inputs
    # instead (cmake/tools-record.cmake), an archive's member as ARCHIVE(MEMBER).
    if [[ -f $inputs ]]; then
        sed '/^$/q' "$inputs" | tr -s ' \\' '\n' | grep '^/'
    elif [[ -f $build/hallo.link.trace ]]; then
        sed 's/(.*//' "$build/hallo.link.trace" | grep '^/'
    else
        harness_fault "hallo's link in $build listed none of its inputs: was it built?"
    fi
    # wasm-ld links WebAssembly; lld names itself in the .comment section of what it links; GNU
    # ld is the compiler's own.
    if [[ $program == *.wasm ]]; then
        command -v wasm-ld
    elif in_c_locale readelf --string-dump=.comment "$program" 2>/dev/null |
        grep -q 'Linker: .*LLD '; then
        command -v ld.lld
    else
        linker=$("$compiler" -print-prog-name=ld)
        [[ $linker == /* ]] || linker=$(command -v "$linker")
        echo "$linker"
    fi
    # What each kind of package is made with, beyond CMake's own generators: those that CPack
    # finds as it packs, on PATH.
    if compgen -G "$build/hallo*.deb" >/dev/null; then
        command -v dpkg-architecture dpkg-shlibdeps dpkg
    fi
    if compgen -G "$build/hallo*.rpm" >/dev/null; then command -v rpmbuild; fi
    if [[ -x $(jq -r '.entries[] | select(.name == "CPACK_HALLO_STRIP_NONDETERMINISM") |
        .value' "$cache") ]]; then
        perl -MFile::StripNondeterminism -e 'print $INC{"File/StripNondeterminism.pm"}, "\n"'
    fi
}

# The packages that hold FILE..., each once as "package (= version)", in name order; a file in no
# package as "FILE (in no package)". dpkg is asked once for all the files, for it reads its whole
# database at each call. It records a file of a merged /usr under the name that its package gave
# it, which may lack the /usr; a diverted file has lines of its diversion too, and a diverted or
# shared file names each of its packages, separated by commas.
packages() { # FILE...
    owners_of "$@" | in_c_locale sort -u
}
owners_of() { # FILE...
    local file path names without_usr=() owners=()
    local -A real owner
    for file; do
        file=$(realpath -e "$file" 2>/dev/null) && real[$file]=1
    done
    ((${#real[@]})) || return 0
    search() { # PATH...: as "OWNERS<tab>PATH", one a line
        in_c_locale dpkg-query --search "$@" 2>/dev/null | grep -v '^diversion ' |
            sed -n 's|^\([^/]*\): \(/.*\)$|\1\t\2|p'
    }
    while IFS=$'\t' read -r names path; do owner[$path]=$names; done < <(search "${!real[@]}")
    for file in "${!real[@]}"; do
        [[ -z ${owner[$file]-} && $file == /usr/* ]] && without_usr+=("${file#/usr}")
    done
    ((${#without_usr[@]})) && while IFS=$'\t' read -r names path; do
        owner[/usr$path]=$names
    done < <(search "${without_usr[@]}")
    for file in "${!real[@]}"; do
        if [[ -n ${owner[$file]-} ]]; then
            IFS=, read -ra names <<<"${owner[$file]// /}"
            owners+=("${names[@]}")
        else
            echo "$file (in no package)"
        fi
    done
    ((${#owners[@]})) || return 0
    in_c_locale dpkg-query --show --showformat='${binary:Package} (= ${Version})\n' "${owners[@]}"
}

echo "Format: 1.0"
echo "Source: hallo"
echo "Version: $version"
echo "Commit: $commit"
echo "Source-Date-Epoch: ${SOURCE_DATE_EPOCH:?the release sets it}"
echo "Build-Architecture: $(in_c_locale dpkg --print-architecture)"
# shellcheck source=/dev/null
echo "Build-Distribution: $(. /etc/os-release && echo "$PRETTY_NAME")"
echo "Checksums-Sha256:"
(cd "$dist" && files_in . | while read -r file; do
    echo " $(sha256sum <"$file" | cut -d' ' -f1) $(stat -c %s "$file") $file"
done)
for preset; do
    list=$(preset_files "$preset") || {
        grep '^HARNESS FAULT' <<<"$list" >&2
        exit 2
    }
    mapfile -t files < <(in_c_locale sort -u <<<"$list")
    echo "Build-Tools-$preset:"
    packages "${files[@]}" | sed 's/^/ /'
done
release_tools=("$(command -v git)" "$(command -v gzip)")
[[ -n ${HALLO_SIGNING_KEY-} ]] && release_tools+=("$(command -v gpg)" "$(command -v rpmsign)")
oci_image=$(dirname "$0")/oci-image.sh
if [[ -f $dist/$(bash "$oci_image" --archive "$version") ]]; then
    mapfile -t -O "${#release_tools[@]}" release_tools < <(bash "$oci_image" --tools)
fi
echo "Release-Tools:"
packages "${release_tools[@]}" | sed 's/^/ /'
