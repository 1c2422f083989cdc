#!/usr/bin/env bash
# Writes the record of how a release was made to stdout, after Debian's .buildinfo: the source,
# its commit and SOURCE_DATE_EPOCH, the machine's distribution and architecture, the checksums of
# the release's files, and, for each preset, the Debian packages of every tool and library that
# made a byte of its packages, each with its version as the package itself gives it. It names
# nothing of who built it, where or when, so that the record reproduces as the packages do.
#
#   packaging/tools-record.sh VERSION COMMIT DIST PRESET...    from the root of the source tree
#                                       (in a step of release.sh, whose plan it reads)
#   packaging/tools-record.sh --query BUILD_DIRECTORY          before it is configured
#
# A preset's tools are read from its build directory, through CMake's File API, whose query
# --query writes: the compiler and the tools that its cache names (strip, readelf, resource
# compiler, the packaging tools), the compiler's own parts, every header that hallo's compile
# read, as its dependency files list them, and every file that hallo's link read, as the linker
# listed them in its dependency file (cmake/tools-record.cmake). The tools of the release itself
# follow: what ran the builds (make), git and gzip for the source archive, the signing tools where
# it is signed, and those that write the container image where it has one.
#
# Each preset also names the files it made (Files-PRESET) and every file that hallo's link read
# (Link-Inputs-PRESET), each with its package and how the program holds it: static, its code may
# be inside (an object, or an archive of which the link took a member, as its map says); dynamic,
# loaded at run time; read, neither; and run-time, a library that the program
# loads and the link had no file of. packaging/sbom.sh makes the bills of materials of these.
#
# The record, line by line: "Field: value"; "Section:", whose lines follow, each indented by one
# space; nothing else. Fields: Format, Source, Version, Commit, Source-Date-Epoch,
# Build-Architecture, Build-Distribution (os-release's PRETTY_NAME) and Build-Distribution-Id
# (its ID-VERSION_ID, as a purl's distro= names it), and, for a trial signed with keys that the
# repository does not name, Trial-Keys (packaging/project.sh's trial_keys_note). Sections, each
# preset's three once each:
#   Checksums-Sha256      " SHA256 SIZE FILE"
#   Build-Tools-PRESET    " package (= version)", a package of one architecture as package:arch
#   Files-PRESET          " FILE", a file of DIST that the preset made
#   Link-Inputs-PRESET    " KIND PATH package:arch (= version)", " KIND PATH (in no package)" or
#                         " run-time NAME"; a file of several packages has a line for each
#   Link-Sources          " package:arch (= version) source (= source version)": the Debian source
#                         package of each package that a Link-Inputs line names, as dpkg knows it
#   Release-Tools         " package (= version)"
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
plan=${plan:?the plan of the release that release.sh makes, which it exports}

# The File API's reply of KIND in BUILD_DIRECTORY, as a path.
reply() { # BUILD_DIRECTORY KIND
    local index
    index=$(find "$1/$replies" -name 'index-*.json' 2>/dev/null | in_c_locale sort | tail -n 1)
    [[ -n $index ]] && echo "$1/$replies/$(jq -er --arg kind "$2" \
        '.reply["client-hallo"]["query.json"].responses[] | select(.kind == $kind) | .jsonFile' \
        "$index")"
}

# hallo's program in BUILD_DIRECTORY and the files that its link read, one a line, as the
# codemodel reply CODEMODEL of the File API names its target.
program_of() { # BUILD_DIRECTORY CODEMODEL
    local target
    target=$1/$replies/$(jq -r '.configurations[0].targets[] | select(.name == "hallo") |
        .jsonFile' "$2") && echo "$1/$(jq -r '.artifacts[0].path' "$target")"
}
files_linked() { # BUILD_DIRECTORY CODEMODEL
    local target inputs
    target=$1/$replies/$(jq -r '.configurations[0].targets[] | select(.name == "hallo") |
        .jsonFile' "$2")
    inputs=$(jq -r '.link.commandFragments[].fragment |
        capture("--dependency-file=(?<file>.+)").file' "$target")
    # The dependency file's first rule names every file read; the rest of its words, hallo's own
    # objects and the rule's target, are relative. A linker that writes none traced its inputs
    # instead (cmake/tools-record.cmake), an archive's member as ARCHIVE(MEMBER).
    if [[ -f $inputs ]]; then
        sed '/^$/q' "$inputs" | tr -s ' \\' '\n' | grep '^/'
    elif [[ -f $1/hallo.link.trace ]]; then
        sed 's/(.*//' "$1/hallo.link.trace" | grep '^/'
    else
        machine_fault "hallo's link in $1 listed none of its inputs: was it built?"
    fi
}

# The archives of which hallo's link in BUILD_DIRECTORY took a member, by their real paths, one a
# line: as its map names them, ARCHIVE(MEMBER), in GNU ld's list of the members that it included
# and in the sections of its memory map, and in each input section of lld's; or, from a linker
# that wrote no map, as its trace names them so.
archives_taken() { # BUILD_DIRECTORY
    local list
    if [[ -f $1/hallo.link.map ]]; then
        list=$1/hallo.link.map
    elif [[ -f $1/hallo.link.trace ]]; then
        list=$1/hallo.link.trace
    else
        machine_fault "hallo's link in $1 wrote no map or trace of the members that it took"
    fi
    # A link may take no archive's member: grep then finds none, and that is no fault.
    { in_c_locale grep -oE '(^|[[:space:]])/[^[:space:]()]*\.a\([^()]*\)' "$list" ||
        (($? == 1)); } |
        sed 's/^[[:space:]]*//; s/(.*//' | in_c_locale sort -u |
        xargs -r -d '\n' realpath -e -- | in_c_locale sort -u
}

# What hallo's link in PRESET read, one a line as "KIND<tab>FILE", in the order of the files'
# real paths: static where code of it may be inside the program (an object, an archive of which
# the link took a member), dynamic
# where the program loads it at run time (a shared library whose soname it needs), read where
# neither (a linker script, an archive of which it took nothing, a shared library left out as not
# needed). Then each library that the
# program loads but no file of the link provides (the DLLs of Windows) as "run-time<tab>NAME".
link_inputs() { # PRESET
    local build codemodel cache program objdump file soname list lines=() files=()
    local -A needed taken
    build=$(build_directory "$1") || return
    codemodel=$(reply "$build" codemodel) && cache=$(reply "$build" cache) ||
        machine_fault "no reply of CMake's File API in $build"
    program=$(program_of "$build" "$codemodel")
    case $program in
    *.exe)
        objdump=$(jq -r '.entries[] | select(.name == "CMAKE_OBJDUMP") | .value' "$cache")
        mapfile -t lines < <(in_c_locale "$objdump" -p "$program" | sed -n 's/^\tDLL Name: //p')
        ;;
    *.wasm) ;;
    *) mapfile -t lines < <(in_c_locale readelf -d "$program" |
        sed -n 's/.*(NEEDED).*\[\(.*\)\]$/\1/p') ;;
    esac
    for soname in "${lines[@]}"; do needed[$soname]=1; done
    mapfile -t files < <(files_linked "$build" "$codemodel" | xargs -r -d '\n' realpath -e -- |
        in_c_locale sort -u)
    list=$(archives_taken "$build") || return
    while read -r file; do [[ -n $file ]] && taken[$file]=1; done <<<"$list"
    for file in "${files[@]}"; do
        case $file in
        *.o | *.obj) printf 'static\t%s\n' "$file" ;;
        *.a) printf '%s\t%s\n' "$([[ -n ${taken[$file]-} ]] && echo static || echo read)" "$file" ;;
        *)
            soname=$(in_c_locale readelf -d "$file" 2>/dev/null |
                sed -n 's/.*(SONAME).*\[\(.*\)\]$/\1/p')
            if [[ -n $soname && -n ${needed[$soname]-} ]]; then
                printf 'dynamic\t%s\n' "$file"
                unset "needed[$soname]"
            else
                printf 'read\t%s\n' "$file"
            fi
            ;;
        esac
    done
    for soname in "${lines[@]}"; do
        [[ -n ${needed[$soname]-} ]] && printf 'run-time\t%s\n' "$soname"
    done
}

# Every file outside the source tree and BUILD_DIRECTORY that the compile of hallo read, one a
# line, as the compiler's dependency files (-MD), which the build keeps beside each object, name
# them: the C++ library's headers and the C library's, of packages that the link may read nothing
# of.
headers_read() { # BUILD_DIRECTORY
    local source build
    source=$(realpath -e .) && build=$(realpath -e -- "$1") || return
    find "$1/CMakeFiles/hallo.dir" -name '*.d' -print0 | in_c_locale sort -z |
        xargs -r -0 cat -- | tr -s ' \\' '\n' | grep '^/' | xargs -r -d '\n' realpath -e -- |
        in_c_locale sort -u | grep -v -F -e "$source/" -e "$build/"
}

# The files of the tools and libraries that made PRESET's packages, one a line.
preset_files() { # PRESET
    local build cache toolchains codemodel compiler program linker kinds
    build=$(build_directory "$1") || return
    cache=$(reply "$build" cache) && toolchains=$(reply "$build" toolchains) &&
        codemodel=$(reply "$build" codemodel) ||
        machine_fault "no reply of CMake's File API in $build:" \
            "configure it after packaging/tools-record.sh --query $build"
    command -v cmake cpack
    jq -r '.entries[] | select(.name | IN("CMAKE_STRIP", "CMAKE_READELF", "CMAKE_RC_COMPILER",
        "GZIP_EXECUTABLE", "CPACK_HALLO_STRIP_NONDETERMINISM", "CPACK_HALLO_WIXL",
        "CPACK_HALLO_MSIBUILD", "CPACK_HALLO_FAKETIME", "CPACK_HALLO_OSSLSIGNCODE",
        "CPACK_HALLO_WASM_OPT")) |
        .value' "$cache"
    compiler=$(jq -r '.toolchains[] | select(.language == "CXX") | .compiler.path' "$toolchains")
    [[ -x $compiler ]] || machine_fault "no compiler recorded in $build"
    echo "$compiler"
    for part in cc1plus collect2 as; do
        part=$("$compiler" -print-prog-name="$part") && [[ $part == /* ]] && echo "$part"
    done
    program=$(program_of "$build" "$codemodel")
    files_linked "$build" "$codemodel"
    headers_read "$build"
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
    kinds=$(in_c_locale jq -r --arg preset "$1" \
        '.artifacts[] | select(.preset == $preset) | .kind' "$plan/manifest.json")
    if grep -qx deb <<<"$kinds"; then
        command -v dpkg-architecture dpkg-shlibdeps dpkg
    fi
    if grep -qx rpm <<<"$kinds"; then command -v rpmbuild; fi
    if [[ -x $(jq -r '.entries[] | select(.name == "CPACK_HALLO_STRIP_NONDETERMINISM") |
        .value' "$cache") ]]; then
        perl -MFile::StripNondeterminism -e 'print $INC{"File/StripNondeterminism.pm"}, "\n"'
    fi
}

# The packages that hold FILE..., each once as "package (= version)", in name order; a file in no
# package as "FILE (in no package)". dpkg is asked once for all the files, for it reads its whole
# database at each call. It records a file of a merged /usr under the name that its package gave
# it, which may lack the /usr; a diverted file has lines of its diversion too, and a diverted or
# shared file names each of its packages, separated by commas. owners_of gives each FILE's real
# path before each of its packages, as "FILE<tab>package (= version)<tab>package:architecture
# (= version)", one a line.
packages() { # FILE...
    owners_of "$@" | cut -f2 | in_c_locale sort -u
}
owners_of() { # FILE...
    local file path names name version pairs=() owners=()
    local -A real owner versions qualified
    # One realpath for all, which passes over a file that is not there.
    while IFS= read -r -d '' file; do
        real[$file]=1
    done < <((($#)) && printf '%s\0' "$@" | xargs -0 realpath -e -z -- 2>/dev/null)
    ((${#real[@]})) || return 0
    while IFS=$'\t' read -r names path; do
        owner[$path]=$names
    done < <(package_owners "${!real[@]}")
    for file in "${!real[@]}"; do
        if [[ -n ${owner[$file]-} ]]; then
            IFS=, read -ra names <<<"${owner[$file]// /}"
            owners+=("${names[@]}")
            for name in "${names[@]}"; do pairs+=("$file"$'\t'"$name"); done
        else
            printf '%s\t%s (in no package)\t(in no package)\n' "$file" "$file"
        fi
    done
    ((${#owners[@]})) || return 0
    while IFS=$'\t' read -r name path version; do
        versions[$name]=$version qualified[$name]=$path
    done < <(in_c_locale dpkg-query --show \
        --showformat='${binary:Package}\t${Package}:${Architecture}\t${Version}\n' "${owners[@]}")
    for file in "${pairs[@]}"; do
        name=${file#*$'\t'}
        printf '%s (= %s)\t%s (= %s)\n' "$file" "${versions[$name]-}" "${qualified[$name]-}" \
            "${versions[$name]-}"
    done
}

echo "Format: 1.0"
echo "Source: hallo"
echo "Version: $version"
echo "Commit: $commit"
echo "Source-Date-Epoch: ${SOURCE_DATE_EPOCH:?the release sets it}"
echo "Build-Architecture: $(in_c_locale dpkg --print-architecture)"
# shellcheck source=/dev/null
echo "Build-Distribution: $(. /etc/os-release && echo "$PRETTY_NAME")"
# shellcheck source=/dev/null
echo "Build-Distribution-Id: $(. /etc/os-release && echo "$ID-$VERSION_ID")"
[[ -z $(trial_keys_note) ]] || echo "Trial-Keys: $(trial_keys_note)"
echo "Checksums-Sha256:"
(cd "$dist" && files_in_nul . | while IFS= read -r -d '' file; do
    printf ' %s %s %s\n' "$(sha256sum <"$file" | cut -d' ' -f1)" "$(stat -c %s -- "$file")" "$file"
done)
# Each preset's tools, then the files that it made, and what its link read, each file with its
# package and how the program holds it (link_inputs), from the same answers of dpkg: what a bill of
# materials of its files reads (packaging/sbom.sh).
declare -A linked=()
for preset; do
    list=$(preset_files "$preset") || exit 2
    mapfile -t files < <(in_c_locale sort -u <<<"$list")
    owned=$(owners_of "${files[@]}")
    echo "Build-Tools-$preset:"
    cut -f2 <<<"$owned" | in_c_locale sort -u | sed 's/^/ /'
    echo "Files-$preset:"
    manifest_files "$plan" '.preset == $preset and .kind != "sbom"' --arg preset "$preset" |
        sed 's|^| |'
    echo "Link-Inputs-$preset:"
    declare -A holders=()
    while IFS=$'\t' read -r file _ line; do holders[$file]+=" $line"$'\n'; done <<<"$owned"
    inputs=$(while IFS=$'\t' read -r kind file; do
        if [[ $kind == run-time ]]; then
            echo " $kind $file"
        else
            printf '%s' "${holders[$file]-" (in no package)"$'\n'}" | sed "s|^ | $kind $file |"
        fi
    done < <(link_inputs "$preset")) || exit 2
    echo "$inputs"
    while read -r package; do linked[$package]=1; done < <(in_c_locale sed -n \
        's/^ [a-z-]* [^ ]* \([^ ]*:[^ ]*\) (= .*/\1/p' <<<"$inputs")
    unset holders
done
# Scanners and Debian's security tracker know a package by its source, whose version may differ
# from the binary's (gcc-mingw-w64's 25.2 builds g++-mingw-w64-i686-win32 12.2.0-14+deb12u1+25.2+b1).
echo "Link-Sources:"
((${#linked[@]})) && in_c_locale dpkg-query --show \
    --showformat='${Package}:${Architecture} (= ${Version}) ${source:Package} (= ${source:Version})\n' \
    "${!linked[@]}" | in_c_locale sort -u | sed 's/^/ /'
release_tools=("$(command -v git)" "$(command -v gzip)")
# What ran each preset's build steps, as CMake found it: make, for the presets' generator.
for preset; do
    cache=$(reply "$(build_directory "$preset")" cache) || exit 2
    release_tools+=("$(jq -r '.entries[] | select(.name == "CMAKE_MAKE_PROGRAM") | .value' \
        "$cache")")
done
[[ -n ${HALLO_SIGNING_KEY-} ]] && release_tools+=("$(command -v gpg)" "$(command -v rpmsign)")
# The provenance's tools, and theirs again where a release made again takes its signature
# (packaging/provenance.sh's HALLO_SIGNATURES).
[[ -n $(manifest_files "$plan" '.kind == "provenance"') ]] &&
    release_tools+=("$(command -v openssl)" "$(command -v jq)")
oci_image=$(dirname "$0")/formats/oci/oci-image.sh
if [[ -n $(manifest_files "$plan" '.kind == "oci"') ]]; then
    mapfile -t -O "${#release_tools[@]}" release_tools < <(bash "$oci_image" --tools)
fi
echo "Release-Tools:"
packages "${release_tools[@]}" | sed 's/^/ /'
