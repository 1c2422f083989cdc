# shellcheck shell=bash
# What the release, the package checks and CI know of the project: its version, its presets and
# where they build, and the packages a build made. Sourced in place of lib/harness.sh, which it
# brings along.
# shellcheck source=lib/harness.sh
source "$(dirname "${BASH_SOURCE[0]}")/../lib/harness.sh"

# The most bytes that a stripped hallo may take in a package that holds it alone (a tarball, a
# zip): a program that prints one line and needs nothing beside it.
# shellcheck disable=SC2034 # read by the checks that source this file
readonly largest_program=65536

# The version that project() names in a source tree's CMakeLists.txt.
project_version() { # [SOURCE_DIRECTORY]
    sed -n 's/^project(hallo VERSION \([0-9.]*\) .*/\1/p' "${1:-.}/CMakeLists.txt"
}

# The names of the presets of KIND (configure, build, test, package or workflow), one a line, as
# cmake lists them.
presets_of() { # KIND
    in_c_locale cmake --list-presets="$1" | sed -n 's/^ *"\(.*\)".*/\1/p'
}

# Where a configured preset builds, as CTest reads it from the presets.
build_directory() { # PRESET
    local build
    build=$(in_c_locale ctest --preset "$1" -N | sed -n 's/^Test project //p')
    [[ -f $build/CMakeCache.txt ]] || {
        echo "the preset $1 is not configured: no build directory at ${build:-its binaryDir}" >&2
        return 1
    }
    echo "$build"
}

# The files under DIRECTORY, by their paths in it, one a line, in byte order: the order in which
# the release lists its files, those of its folders (winget/, scoop/) among them.
files_in() { # DIRECTORY
    find "$1" -type f -printf '%P\n' | in_c_locale sort
}

# The packages that a build has made, one a line: all it wrote under hallo's name but the
# description of what it staged that CPack's External generator writes beside the .msi.
packages_made_in() { # BUILD_DIRECTORY
    find "$1" -maxdepth 1 -type f -name 'hallo[-_]*' ! -name '*.json' | in_c_locale sort
}
