#!/usr/bin/env bash
# CMake reads CXXFLAGS from the environment and never CPPFLAGS, where dpkg-buildflags puts
# -D_FORTIFY_SOURCE=2. A packager who exports those flags and runs a plain cmake gets a program
# that is not fortified and passes every test, since the build adds no flag over a packager's: the
# configure must say which flags of CPPFLAGS it was not given, and be silent where CXXFLAGS holds
# them, as debhelper passes them. Each row configures a build directory of its own, as CMake
# reads CXXFLAGS only into a new one.
#
#   unread-cppflags.sh SOURCE_DIRECTORY CMAKE GENERATOR CXX_COMPILER
set -u
# shellcheck source=lib/harness.sh
source "$(dirname "$0")/../lib/harness.sh"

(($# == 4)) || usage "SOURCE_DIRECTORY CMAKE GENERATOR CXX_COMPILER"
source_directory=$1 cmake=$2 generator=$3 compiler=$4
readonly seconds_allowed=300
readonly dpkg_cppflags="-Wdate-time -D_FORTIFY_SOURCE=2"

# One row a packager's environment: name, CPPFLAGS, CXXFLAGS, and the flags of CPPFLAGS that the
# configure must name as not given ('' where it must say nothing).
table() {
    row dpkg-buildflags "$dpkg_cppflags" "-g -O2" "$dpkg_cppflags"
    row debhelper "$dpkg_cppflags" "-g -O2 $dpkg_cppflags" ''
    row one-not-given "$dpkg_cppflags" "-g -O2 -D_FORTIFY_SOURCE=2" "-Wdate-time"
    row no-cppflags '' "-g -O2" ''
}

readonly warning="CPPFLAGS is set, yet CMake does not read it"
work_directory
row() { # NAME CPPFLAGS CXXFLAGS UNREAD
    local log=$work/$1.log said
    timeout "$seconds_allowed" env CPPFLAGS="$2" CXXFLAGS="$3" "$cmake" -S "$source_directory" \
        -B "$work/$1" -G "$generator" -DCMAKE_CXX_COMPILER="$compiler" -DBUILD_TESTING=OFF \
        >"$log" 2>&1 || {
        fail "$1: configuring failed: $(tail -n 20 "$log")"
        return
    }
    # CMake wraps its warnings' lines.
    said=$(in_c_locale tr -s '\n ' '  ' <"$log")
    if [[ -n $4 && $said != *"$warning, and none of the flags that this build was given holds $4."* ]]
    then
        fail "$1: with CPPFLAGS='$2' and CXXFLAGS='$3', the configure does not say that it was" \
            "not given $4. It said: $(grep -A 6 'CMake Warning' "$log" || echo nothing)"
    elif [[ -z $4 && $said == *"$warning"* ]]; then
        fail "$1: with CPPFLAGS='$2' and CXXFLAGS='$3', the configure warns of CPPFLAGS:" \
            "$(grep -A 6 'CMake Warning' "$log")"
    fi
}
table
finish
