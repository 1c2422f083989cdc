#!/usr/bin/env bash
# The hardening of an optimised Linux build, read from its ELF headers: a position-independent
# executable (so that it is loaded at a random address), its relocations read-only once they are
# all bound at start-up (GNU_RELRO with BIND_NOW), and the fortified printf, which checks its
# format at run time.
#
#   hardening.sh READELF PROGRAM fortified|plain
#
# plain: printf is not fortified in this build, which is not optimised, or whose compiler cannot
# fortify it in C++; the rest of the hardening is the same in every build.
set -u
# shellcheck source=tests/harness.sh
source "$(dirname "$0")/harness.sh"

(($# == 3)) || usage "READELF PROGRAM fortified|plain"
readelf=$1 program=$2 printf=$3

header=$(in_c_locale "$readelf" -hW "$program") || exit 1
segments=$(in_c_locale "$readelf" -lW "$program") || exit 1
dynamic=$(in_c_locale "$readelf" -dW "$program") || exit 1
symbols=$(in_c_locale "$readelf" -sW "$program") || exit 1

grep -Eq '^ *Type: +DYN ' <<<"$header" && grep -Eq '\(FLAGS_1\).*\<PIE\>' <<<"$dynamic" ||
    fail "not a position-independent executable: $(grep -E '^ *Type:' <<<"$header")"
grep -Eq '^ *GNU_RELRO ' <<<"$segments" || fail "no GNU_RELRO segment: relocations stay writable"
grep -Eq '\(BIND_NOW\)|\(FLAGS\).*\<BIND_NOW\>|\(FLAGS_1\).*\<NOW\>' <<<"$dynamic" ||
    fail "no BIND_NOW: symbols are bound lazily, so the relocations cannot be made read-only"
if [[ $printf == fortified ]]; then
    grep -Eq ' __printf_chk(@|$)' <<<"$symbols" ||
        fail "printf is not fortified: no __printf_chk (compiled without -D_FORTIFY_SOURCE=2 -O?)"
fi
finish
