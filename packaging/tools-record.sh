#!/usr/bin/env bash
# Writes the record of how a release was made to stdout, after Debian's .buildinfo: the source,
# its commit and SOURCE_DATE_EPOCH, the machine's distribution and architecture, the checksums of
# the release's files, and, for each preset, the Debian packages of every tool and library that
# made a byte of its packages, each with its version as the package itself gives it. It names
# nothing of who built it, where or when, so that the record reproduces as the packages do.
#
#   packaging/tools-record.sh VERSION COMMIT DIST PRESET...    from the root of the source tree
#
# A preset's tools are read from its build directory: the tools that its cache names (compiler,
# strip, readelf, resource compiler, the packaging tools), the compiler's own parts, and every
# file that its link reads, as the linker itself lists them when the link is run again with
# --trace into a file of its own. The tools of the release itself follow: git and gzip for the
# source archive, the signing tools where it is signed, and those that write the container image
# where it has one.
set -uo pipefail
# shellcheck source=tests/harness.sh
source "$(dirname "$0")/../tests/harness.sh"
(($# >= 3)) || usage "VERSION COMMIT DIST PRESET..."
version=$1 commit=$2 dist=$3
shift 3

# The package that holds FILE, as "package (= version)"; dpkg records a file of a merged /usr
# under the name that the package gave it, which may lack the /usr.
package_of() { # FILE
    local file owner
    file=$(realpath -e "$1" 2>/dev/null) || return 0
    # A diverted file has lines of its diversion too, which name the package that diverts it.
    owner=$({ in_c_locale dpkg-query --search "$file" 2>/dev/null ||
        in_c_locale dpkg-query --search "${file#/usr}" 2>/dev/null; } | grep -v '^diversion ')
    [[ -n $owner ]] || {
        echo "$file (in no package)"
        return 0
    }
    owner=${owner%%: /*}
    # A diverted or shared file names each of its packages, separated by commas.
    for package in ${owner//,/ }; do
        in_c_locale dpkg-query --show --showformat='${binary:Package} (= ${Version})\n' "$package"
    done
}

cache_value() { # BUILD_DIRECTORY NAME
    sed -n "s/^$2:[A-Z]*=//p" "$1/CMakeCache.txt"
}

# The files of the tools and libraries that made PRESET's packages, one a line.
preset_files() { # PRESET
    local build compiler linker link_command
    build=$(build_directory "$1") || return
    command -v cmake cpack
    for name in CMAKE_STRIP CMAKE_READELF CMAKE_RC_COMPILER GZIP_EXECUTABLE \
        CPACK_HALLO_STRIP_NONDETERMINISM CPACK_HALLO_WIXL CPACK_HALLO_MSIBUILD \
        CPACK_HALLO_FAKETIME CPACK_HALLO_OSSLSIGNCODE CPACK_HALLO_WASM_OPT; do
        cache_value "$build" "$name"
    done
    # The compiler that CMake found, or was given.
    compiler=$(sed -n 's/^set(CMAKE_CXX_COMPILER "\(.*\)")$/\1/p' \
        "$build"/CMakeFiles/[0-9]*/CMakeCXXCompiler.cmake)
    [[ -x $compiler ]] || harness_fault "no compiler recorded in $build"
    echo "$compiler"
    for part in cc1plus collect2 as; do
        part=$("$compiler" -print-prog-name="$part") && [[ $part == /* ]] && echo "$part"
    done
    # The link, run again as the build ran it but into a file of its own, lists every file it
    # reads (an archive's member as the archive and the member); the linker's version says which
    # linker the compiler driver chose.
    if [[ -f $build/build.ninja ]]; then
        link_command=$(ninja -C "$build" -t commands hallo | tail -n 1)
    else
        link_command=$(<"$build/CMakeFiles/hallo.dir/link.txt")
    fi || harness_fault "no link command in $build: was it built?"
    [[ "$link_command " =~ \ -o\ hallo(\.exe|\.wasm)?\  ]] ||
        harness_fault "the link command of $build names no -o hallo: $link_command"
    link_again() { # OPTION
        (cd "$build" &&
            in_c_locale bash -c "$(sed "s| -o hallo\(\.exe\)\?\(\.wasm\)\? | -o tools-record.out $1 |" \
                <<<"$link_command ")")
    }
    link_again -Wl,--trace | sed 's/^(\([^)]*\)).*/\1/; s/(.*//' | grep '^/' ||
        harness_fault "the link of $build could not be run again"
    linker=$(link_again -Wl,--version 2>/dev/null)
    # A Windows linker names the file it writes .exe.
    rm -f "$build/tools-record.out" "$build/tools-record.out.exe"
    if [[ $linker == *"LLD "* ]]; then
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
    if [[ -x $(cache_value "$build" CPACK_HALLO_STRIP_NONDETERMINISM) ]]; then
        perl -MFile::StripNondeterminism -e 'print $INC{"File/StripNondeterminism.pm"}, "\n"'
    fi
}

packages() { # FILE...: their packages, each once, in name order
    for file; do package_of "$file"; done | in_c_locale sort -u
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
    mapfile -t files < <(preset_files "$preset" | in_c_locale sort -u)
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
