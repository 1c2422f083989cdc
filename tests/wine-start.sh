#!/usr/bin/env bash
# Wine's own failure to start a program told apart from the program's, in a prefix of this test's
# own: a loader on PATH in front of Wine's ends the program's first start, or its first two, as
# Wine does now and then, with status 1 and Wine's words, before the program runs; or it lets the
# program run and then writes those words and returns 1, as a program might.
#
#   Wine failing once: the start is tried again, the behaviour table's case passes with the
#     greeting once, and the prefix's log of start failures holds Wine's words.
#   Wine failing twice: the case stops as a fault of the machine (status 2), in Wine's words.
#   The program failing (hallo with stdout on a full disk, status 1 and nothing on stderr): its
#     status and stderr are the program's, and it is started once.
#   The program writing Wine's words once it has run, or once it has printed the greeting (the
#     loader prints it, as the program would, and Wine loads nothing): it is started once, the
#     greeting is there once, and its status and stderr are its own.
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
# $work/failures holds a number above 0, a start ends as Wine ends it, and the number goes down;
# where it holds "after", the program runs, and then the start ends as Wine's would; where it
# holds "printed", the start prints the greeting and then ends as Wine's would.
mkdir "$work/bin" || harness_fault "cannot make $work/bin"
for name in wine wine64; do
    real=$(PATH=${PATH:+$PATH:}/usr/lib/wine command -v "$name") || continue
    cat >"$work/bin/$name" <<EOF || harness_fault "cannot write $work/bin/$name"
#!/bin/sh
if [ "\${1-}" = "$program" ]; then
    echo start >>"$work/starts"
    failures=\$(cat "$work/failures")
    case \$failures in
    0) exec "$real" "\$@" ;;
    after) "$real" "\$@" ;;
    printed) cat "$work/greeting" ;;
    *) echo \$((failures - 1)) >"$work/failures" ;;
    esac
    echo "$words" >&2
    exit 1
fi
exec "$real" "\$@"
EOF
    chmod +x "$work/bin/$name"
done
export PATH=$work/bin:$PATH

plant() { # FAILURES
    echo "$1" >"$work/failures" && : >"$work/starts" && rm -f -- "$prefix-start-failures.log" ||
        harness_fault "cannot write into $work"
}
starts() {
    wc -l <"$work/starts"
}

# The prefix laid out, and its server started, with nothing planted.
plant 0
timeout "$seconds_allowed" "${emulator[@]}" "$program" >/dev/null 2>&1 ||
    harness_fault "Wine cannot start $program in a new prefix"

write_greeting crlf "$work/greeting"
# Each case: its name; what is planted; how the program is run (case: the behaviour table's
# no-arguments case, its output read; file, pipe or full: the program alone, its stdout a file, a
# pipe or a full disk); the status; the starts; what the output holds (case), or stderr, whole.
cases=(
    "Wine failing once|1|case|0|2|*every check passed*"
    "Wine failing twice|2|case|2|2|*HARNESS FAULT*not a fault of the program*$words*"
    "the program failing|0|full|1|1|"
    "the program writing Wine's words|after|file|1|1|$words"
    "the program writing Wine's words to a pipe|after|pipe|1|1|$words"
    "the program printing, then Wine's words|printed|file|1|1|$words"
)
for row in "${cases[@]}"; do
    IFS='|' read -r name planted run expected_status expected_starts expected <<<"$row"
    plant "$planted"
    if [[ $run == case ]]; then
        output=$(timeout "$seconds_allowed" bash "$here/behaviour.sh" no-arguments crlf little \
            "${emulator[@]}" "$program" 2>&1)
        status=$?
        # shellcheck disable=SC2053 # the expected output is a pattern
        [[ $output == $expected ]] || fail "$name: the case did not say '$expected': $output"
    else
        if [[ $run == pipe ]]; then
            timeout "$seconds_allowed" "${emulator[@]}" "$program" 2>"$work/err" | cat >"$work/out"
            status=${PIPESTATUS[0]}
        else
            stdout=$work/out
            [[ $run == full ]] && stdout=/dev/full
            timeout "$seconds_allowed" "${emulator[@]}" "$program" >"$stdout" 2>"$work/err"
            status=$?
        fi
        output=$(<"$work/err")
        [[ $output == "$expected" ]] ||
            fail "$name: stderr holds '$output', not the program's '$expected'"
        [[ $run == full ]] || cmp -s "$work/out" "$work/greeting" ||
            fail "$name: stdout is not the greeting once: $(show_bytes "$work/out")"
    fi
    ((status == expected_status)) || fail "$name: status $status, not $expected_status: $output"
    (($(starts) == expected_starts)) ||
        fail "$name: the program was started $(starts) times, not $expected_starts"
    if [[ $planted == [12] ]]; then
        grep -qF "$words" "$prefix-start-failures.log" 2>/dev/null ||
            fail "$name: $prefix-start-failures.log does not hold Wine's words"
    fi
done
finish
