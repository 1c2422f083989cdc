#!/usr/bin/env bash
# Wine's own failure to start a program told apart from the program's, in a prefix of this test's
# own: a loader on PATH in front of Wine's ends the program's first start, or its first two, as
# Wine does now and then, with status 1 and Wine's words, before the program runs.
#
#   Wine failing once: the start is tried again, the behaviour table's case passes with the
#     greeting once, and the prefix's log of start failures holds Wine's words.
#   Wine failing twice: the case stops as a fault of the machine (status 2), in Wine's words.
#   The program failing (hallo with stdout on a full disk, status 1 and nothing on stderr): its
#     status and stderr are the program's, and it is started once.
#
#   wine-start.sh WINE_SH ARCHITECTURE PROGRAM
set -u
here=$(dirname "$(realpath "$0")")
# shellcheck source=lib/harness.sh
source "$here/../lib/harness.sh"

(($# == 3)) || usage "WINE_SH ARCHITECTURE PROGRAM"
wine_sh=$1 architecture=$2 program=$3
readonly seconds_allowed=120
readonly words="err:virtual:virtual_alloc_first_teb wine: failed to map the shared user data: c0000018"

work_directory
prefix=$work/wine
on_exit() { WINEDEBUG=-all WINEPREFIX=$prefix timeout 60 wineserver -k >/dev/null 2>&1; }
emulator=(sh "$wine_sh" "$architecture" "$prefix")

# The loaders in front of Wine's: each start of PROGRAM is counted in $work/starts, and while
# $work/failures holds a number above 0, a start ends as Wine ends it, and the number goes down.
mkdir "$work/bin" || harness_fault "cannot make $work/bin"
for name in wine wine64; do
    real=$(PATH=${PATH:+$PATH:}/usr/lib/wine command -v "$name") || continue
    cat >"$work/bin/$name" <<EOF || harness_fault "cannot write $work/bin/$name"
#!/bin/sh
if [ "\${1-}" = "$program" ]; then
    echo start >>"$work/starts"
    failures=\$(cat "$work/failures")
    if [ "\$failures" -gt 0 ]; then
        echo \$((failures - 1)) >"$work/failures"
        echo "$words" >&2
        exit 1
    fi
fi
exec "$real" "\$@"
EOF
    chmod +x "$work/bin/$name"
done
export PATH=$work/bin:$PATH

plant() { # FAILURES
    echo "$1" >"$work/failures" && : >"$work/starts" || harness_fault "cannot write into $work"
}
starts() {
    wc -l <"$work/starts"
}

# The prefix laid out, and its server started, before anything is planted.
timeout "$seconds_allowed" "${emulator[@]}" "$program" >/dev/null 2>&1 ||
    harness_fault "Wine cannot start $program in a new prefix"

plant 1
output=$(timeout "$seconds_allowed" bash "$here/behaviour.sh" no-arguments crlf little \
    "${emulator[@]}" "$program" 2>&1)
status=$?
((status == 0)) || fail "Wine failing once: the case ended with $status, not 0: $output"
(($(starts) == 2)) || fail "Wine failing once: the program was started $(starts) times, not twice"
grep -qF "$words" "$prefix-start-failures.log" 2>/dev/null ||
    fail "Wine failing once: $prefix-start-failures.log does not hold Wine's words"

plant 2
output=$(timeout "$seconds_allowed" bash "$here/behaviour.sh" no-arguments crlf little \
    "${emulator[@]}" "$program" 2>&1)
status=$?
((status == 2)) || fail "Wine failing twice: the case ended with $status, not 2: $output"
[[ $output == *"HARNESS FAULT"*"not a fault of the program"*"$words"* ]] ||
    fail "Wine failing twice: the case did not say so as the machine's fault, in Wine's words:" \
        "$output"
(($(starts) == 2)) || fail "Wine failing twice: the program was started $(starts) times, not twice"

plant 0
timeout "$seconds_allowed" "${emulator[@]}" "$program" >/dev/full 2>"$work/err"
status=$?
((status == 1)) || fail "the program failing: status $status, not the program's 1"
[[ -s $work/err ]] && fail "the program failing: stderr is not empty: $(<"$work/err")"
(($(starts) == 1)) || fail "the program failing: it was started $(starts) times, not once"
finish
