#!/usr/bin/env bash
# Why a processor's row in the table of processors (cmake/processors) names bfd, the target's GNU
# ld, as the linker of its static program: lld cannot link it, or links one that does not work.
# hallo linked by lld as the build links it otherwise (the build's hallo-lld, built here alone)
# must fail to link, or, run under the emulator, fail to write its line or to end with 0. Once lld
# links a program that works, this fails, and the row can name lld.
#
#   lld-unusable.sh CMAKE BUILD_DIRECTORY PROGRAM [EMULATOR...]
#
# PROGRAM is where hallo-lld is built; the EMULATOR runs it.
set -u
# shellcheck source=lib/harness.sh
source "$(dirname "$0")/../lib/harness.sh"

(($# >= 3)) || usage "CMAKE BUILD_DIRECTORY PROGRAM [EMULATOR...]"
cmake=$1 build=$2 program=$3
emulator=("${@:4}")
work_directory
readonly seconds_allowed=60

timeout 300 "$cmake" --build "$build" --target hallo-lld >"$work/link.log" 2>&1
status=$?
((status != 124)) || harness_fault "the build of hallo-lld took more than 300 s"
if ((status)); then
    echo "lld cannot link it:"
    grep -i -m 5 'error' "$work/link.log" || tail -n 5 "$work/link.log"
    finish
fi
write_greeting lf "$work/greeting"
timeout "$seconds_allowed" "${emulator[@]}" "$program" >"$work/out" 2>"$work/err" </dev/null
status=$?
if ((status == 0)) && cmp -s "$work/out" "$work/greeting" && [[ ! -s $work/err ]]; then
    fail "lld links a program that works: the processor's row can name lld as its linker"
else
    echo "lld links a program that fails: exit status $status, stdout: $(show_bytes "$work/out")"
fi
finish
