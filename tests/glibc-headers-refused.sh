#!/usr/bin/env bash
# A build against musl keeps musl whatever flags its user gives, and stops where the flags name
# another C library's headers. The project is configured in a work directory with the same
# toolchain and target, first with a user's CMAKE_CXX_FLAGS, as a packager's or a preset's, which
# replace the compiler's initial flags, and which must still find musl; then again, in the same
# build directory, with flags that name glibc's header folders, which must stop the configure with
# the build's message instead of building against glibc.
#
#   glibc-headers-refused.sh SOURCE_DIRECTORY TOOLCHAIN_FILE TRIPLET GLIBC_HEADER_FOLDER...
set -u
# shellcheck source=lib/harness.sh
source "$(dirname "$0")/../lib/harness.sh"

(($# >= 4)) || usage "SOURCE_DIRECTORY TOOLCHAIN_FILE TRIPLET GLIBC_HEADER_FOLDER..."
source_directory=$1 toolchain=$2 triplet=$3
shift 3
for folder in "$@"; do
    [[ -d $folder ]] || harness_fault "no folder $folder of glibc's headers (libc6-dev)"
done

work_directory
configure() { # NAME CXX_FLAGS
    timeout 240 cmake -S "$source_directory" -B "$work/build" --toolchain "$toolchain" \
        -DHALLO_TARGET_TRIPLET="$triplet" -DBUILD_TESTING=OFF -DCMAKE_CXX_FLAGS="$2" \
        >"$work/$1.log" 2>&1
}

if ! configure own-flags "-O1 -Wall"; then
    fail "with a user's CMAKE_CXX_FLAGS of its own, the configure failed:"
    tail -n 20 "$work/own-flags.log"
fi

glibc_flags=$(printf -- '-isystem %s ' "$@")
glibc_flags=${glibc_flags% }
if configure glibc-flags "$glibc_flags"; then
    fail "configured again with CMAKE_CXX_FLAGS naming glibc's headers ($glibc_flags)," \
        "it went on"
elif ! grep -q "This build is against musl, yet its <cstdio> is not musl's" \
    "$work/glibc-flags.log"; then
    fail "with CMAKE_CXX_FLAGS naming glibc's headers, the configure failed, but not at the" \
        "check of the C library:"
    tail -n 20 "$work/glibc-flags.log"
fi
finish
