#!/usr/bin/env bash
# Start-up cost of hallo against its peer: the same line printed by a C program with printf, its
# failure told by the exit status (bench/startup-peer.cpp), built in the same build directory by the
# same compiler with the same options and linkage. Each is measured in instructions of one run, as
# callgrind counts them: counts, unlike seconds, do not depend on what else the machine is doing,
# and the two runs share one environment, whose size changes the loader's cost for both alike.
#
# Exits 1 when hallo needs more than 1% over its peer. /bin/true, the floor for a dynamically
# linked program, is printed as a reference only: a static build starts below it.
#
#   bench/startup.sh [BUILD_DIRECTORY]    (default: build)
set -u
# shellcheck source=lib/harness.sh
source "$(dirname "$0")/../lib/harness.sh"

readonly limit=1.01 floor=/bin/true
build=${1:-build}
command -v valgrind >/dev/null || harness_fault "no valgrind on this machine"
for program in "$build/hallo" "$build/startup-peer"; do
    [[ -f $program && -x $program ]] ||
        harness_fault "there is no $program: build first, or name the build directory"
done

instructions() {
    in_c_locale valgrind --tool=callgrind --callgrind-out-file=/dev/null "$@" 2>&1 >/dev/null </dev/null |
        sed -n 's/^==[0-9]*== Collected : \([0-9]*\)$/\1/p'
}
hallo=$(instructions "$build/hallo")
peer=$(instructions "$build/startup-peer")
floor_count=$(instructions "$floor")
[[ -n $hallo && -n $peer && -n $floor_count ]] || harness_fault "callgrind gave no count"

awk -v h="$hallo" -v p="$peer" -v f="$floor_count" -v limit="$limit" -v build="$build" \
    -v floor="$floor" '
BEGIN {
    printf "%12d instructions  %s (%.3f of %s)\n", h, build "/hallo", h / f, floor
    printf "%12d instructions  %s (%.3f of %s)\n", p, build "/startup-peer", p / f, floor
    printf "%12d instructions  %s\n", f, floor
    printf "%12.4f hallo against its peer (limit %s)\n", h / p, limit
    exit h / p > limit
}' || fail "hallo costs more than $limit times its peer to start"
finish
