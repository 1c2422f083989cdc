#!/usr/bin/env bash
# The hardening of a Linux build, read from its ELF headers: a position-independent executable (so
# that it is loaded at a random address), its relocations read-only once they are all bound at
# start-up (GNU_RELRO with BIND_NOW), and, where the build's flags fortify printf, the fortified
# printf, which checks its format at run time.
#
#   hardening.sh READELF PROGRAM FORTIFICATION
#
# FORTIFICATION says whether printf is to be fortified: tests/printf-fortification.cpp compiled as
# the program is, whose symbol hallo_printf_fortified or hallo_printf_plain says so; or the word
# fortified, where the flags are known to fortify, as the distributions' recipes' are
# (tests/packagers/build.sh).
set -u
# shellcheck source=lib/harness.sh
source "$(dirname "$0")/../lib/harness.sh"

(($# == 3)) || usage "READELF PROGRAM FORTIFICATION_OBJECT|fortified"
readelf=$1 program=$2
if [[ $3 == fortified ]]; then
    printf=fortified
else
    case $(in_c_locale "$readelf" -sW "$3" | grep -Eo ' hallo_printf_(fortified|plain)$') in
    " hallo_printf_fortified") printf=fortified ;;
    " hallo_printf_plain") printf=plain ;;
    *) harness_fault "$3 says neither hallo_printf_fortified nor hallo_printf_plain" ;;
    esac
fi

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
        fail "printf is not fortified, though the flags fortify it: no __printf_chk"
fi
finish
