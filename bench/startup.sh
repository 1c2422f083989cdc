#!/usr/bin/env bash
# Start-up cost of hallo against the floor for a dynamically linked program, /bin/true: the
# instructions one run executes, as counted by callgrind. Counts, unlike seconds, do not depend on
# what else the machine is doing, so the two are comparable within one run of this script.
# Exits 1 when a dynamically linked hallo needs more than 2% over /bin/true, or a static one more
# than half of it: with no dynamic loader to run, it has no reason to cost more.
#
#   bench/startup.sh [PROGRAM]    (default: build/hallo)
set -u

program=${1:-build/hallo}
reference=/bin/true

command -v valgrind >/dev/null || {
    echo "valgrind is needed: apt-get install valgrind" >&2
    exit 2
}

instructions() {
    valgrind --tool=callgrind --callgrind-out-file=/dev/null "$@" 2>&1 >/dev/null </dev/null |
        sed -n 's/^==[0-9]*== Collected : \([0-9]*\)$/\1/p'
}

if [[ ! -f $program || ! -x $program ]]; then
    echo "there is no program at $program: build it first, or name it as the first argument" >&2
    exit 2
fi

if readelf -lW "$program" | grep -q '^ *INTERP '; then
    limit=1.02
else
    limit=0.5
fi

hallo_count=$(instructions "$program")
reference_count=$(instructions "$reference")
if [[ -z $hallo_count || -z $reference_count ]]; then
    echo "callgrind gave no count for $program or $reference" >&2
    exit 2
fi

awk -v h="$hallo_count" -v r="$reference_count" -v limit="$limit" -v p="$program" -v ref="$reference" '
BEGIN {
    ratio = h / r
    printf "%12d instructions  %s\n", r, ref
    printf "%12d instructions  %s\n", h, p
    printf "%12.4f ratio (limit %s)\n", ratio, limit
    exit ratio > limit
}'
