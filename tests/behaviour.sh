#!/usr/bin/env bash
# hallo as a shell sees it. Each case starts the built program as its own process, with standard
# input, standard output, the environment and the arguments arranged as a shell arranges them, and
# checks the bytes it wrote and the status it ended with.
#
#   behaviour.sh --list             the names of the cases, one a line
#   behaviour.sh --every-case LINE_ENDING BYTE_ORDER COMMAND...
#                                   runs every case, each as below; a skipped case fails here
#   behaviour.sh CASE LINE_ENDING BYTE_ORDER COMMAND...
#                                   runs one case. LINE_ENDING is lf or crlf; BYTE_ORDER, little or
#                                   big, is the program's, for the locale it is given; COMMAND is
#                                   the program, or an emulator followed by the program
set -u
# shellcheck source=lib/harness.sh
source "$(dirname "$0")/../lib/harness.sh"

# Every run is bounded: hallo must end at once, so one that waits for input fails the case instead
# of hanging the suite.
readonly seconds_allowed=30

many_arguments=()
for ((i = 1; i <= 3000; i++)); do many_arguments+=("$i"); done

# One row a case: name, stdin, stdout, environment, expected status, then the arguments.
#   stdin:       null (/dev/null), closed, fifo (a FIFO whose writer stays open and never writes)
#   stdout:      file, pipe, twice (two runs, each into a file of its own), closed, full (/dev/full),
#                reader-gone (a pipe whose reader has closed it before the start, SIGPIPE ignored),
#                read-only (a file open for reading alone, as 1<FILE opens it),
#                terminal (a pseudo-terminal, which must receive the line in one piece)
#   environment: inherited, empty (env -i, the emulator's own variables aside), german (a German
#                locale that exists, made if need be)
# Wherever stdout can be read back it must hold exactly the greeting; stderr must always be empty.
table() {
    row no-arguments           null   file        inherited 0
    row several-arguments      null   file        inherited 0 eins zwei drei
    row empty-arguments        null   file        inherited 0 '' '' ''
    row option-words           null   file        inherited 0 --help -h --version -V --
    row printf-directives      null   file        inherited 0 '%s%n' '%d %x %p' '%%' '%999999d'
    row non-utf8-bytes         null   file        inherited 0 $'\xff\xfe' $'\xc3\x28' $'\x80' $'\e[31m'
    row thousands-of-arguments null   file        inherited 0 "${many_arguments[@]}"
    row stdout-pipe            null   pipe        inherited 0
    row second-run-same-bytes  null   twice       inherited 0
    row empty-environment      null   file        empty     0
    row german-locale          null   file        german    0
    row stdin-closed           closed file        inherited 0
    row stdin-silent-fifo      fifo   file        inherited 0
    row stdout-closed          null   closed      inherited 1
    row stdout-full            null   full        inherited 1
    row stdout-reader-gone     null   reader-gone inherited 1
    row stdout-read-only       null   read-only   inherited 1
    row stdout-terminal        null   terminal    inherited 0
}

# Where no German locale can be had, the case that needs one is skipped (CTest's SKIP_RETURN_CODE).
skip() {
    echo "SKIP: $*"
    exit 77
}

# Why a case cannot apply to PROGRAM's platform, where it cannot; it is then reported as skipped,
# with the reason, and --every-case passes it by.
not_applicable() { # CASE PROGRAM
    case $1 in
    stdout-closed)
        wasm_module "$2" &&
            echo "a WASI module writes to the descriptors its runtime hands it, and Node, which" \
                "runs it here, opens /dev/null as any of descriptors 0 to 2 that it finds closed" \
                "at its start: the module is never given a closed stdout"
        ;;
    esac
}

# The variables that configure an emulator, not the program, as NAME=VALUE: Wine's (WINEPREFIX,
# WINEDEBUG and the rest) and qemu's (QEMU_LD_PREFIX and the rest). Emptied with the program's,
# Wine would lay out a prefix in the user's home and speak on stderr. An emulator hands its own
# environment on to the program, so under one the case empties all else.
emulator_variables() {
    local name
    for name in $(compgen -e); do
        [[ $name == WINE* || $name == QEMU_* ]] && printf '%s\n' "$name=${!name}"
    done
}

expect_greeting() {
    if ! cmp -s "$1" "$work/greeting"; then
        fail "$2 is not exactly the greeting. It holds:"
        show_bytes "$1"
        echo "Expected:"
        show_bytes "$work/greeting"
    fi
}

# Starts the command with stdin arranged as the row says; the caller arranges stdout and stderr.
start() {
    case $stdin in
    null) "${command[@]}" </dev/null ;;
    closed) "${command[@]}" <&- ;;
    fifo) "${command[@]}" <"$work/fifo" 3>&- ;;
    esac
}

# Runs one row. stdin and command are local here but seen by start, which is called from here.
run_case() {
    local stdin=$2 stdout=$3 environment=$4 expected_status=$5
    shift 5
    local command=("${program[@]}" "$@")
    case $environment in
    inherited) ;;
    empty)
        local kept=()
        ((${#program[@]} == 1)) || mapfile -t kept < <(emulator_variables)
        command=(env -i "${kept[@]}" "${command[@]}")
        ;;
    german)
        local german
        mkdir "$work/locales" || harness_fault "cannot make $work/locales"
        german=$(german_locale "$work/locales" "$byte_order" 2>"$work/locale-error")
        case $? in
        0) ;;
        77) skip "$(<"$work/locale-error")" ;;
        *) harness_fault "no German locale: $(<"$work/locale-error")" ;;
        esac
        mapfile -t german <<<"$german"
        command=(env "${german[@]}" "${command[@]}")
        ;;
    esac
    command=(timeout "$seconds_allowed" "${command[@]}")
    if [[ $stdin == fifo ]]; then
        mkfifo "$work/fifo" || harness_fault "cannot make the FIFO $work/fifo"
        # Held open for reading and writing, so that opening it for the program does not block
        # and a read from it waits for ever.
        exec 3<>"$work/fifo"
    fi

    local status
    case $stdout in
    file)
        start >"$work/out" 2>"$work/err"
        status=$?
        ;;
    pipe)
        start 2>"$work/err" | cat >"$work/out"
        status=${PIPESTATUS[0]}
        ;;
    twice)
        start >"$work/first" 2>"$work/err"
        status=$?
        expect_greeting "$work/first" "stdout of the first run"
        if [[ $status == 0 ]]; then
            start >"$work/out" 2>>"$work/err"
            status=$?
        fi
        ;;
    closed)
        start >&- 2>"$work/err"
        status=$?
        ;;
    full)
        start >/dev/full 2>"$work/err"
        status=$?
        ;;
    reader-gone)
        mkfifo "$work/pipe" || harness_fault "cannot make the FIFO $work/pipe"
        # Opening the FIFO for reading and writing first lets the write-only open return at once;
        # closing that first descriptor then leaves a pipe with no reader, before the program runs.
        exec 4<>"$work/pipe" 5>"$work/pipe" 4<&-
        (
            trap '' PIPE
            start >&5 2>"$work/err"
        )
        status=$?
        exec 5>&-
        ;;
    read-only)
        : >"$work/read-only" || harness_fault "cannot make $work/read-only"
        start 1<"$work/read-only" 2>"$work/err"
        status=$?
        [[ -s $work/read-only ]] && fail "the file open for reading alone was written to"
        ;;
    terminal)
        # script(1) runs the command on a pseudo-terminal and copies what the terminal receives.
        # A console may wrap each write in control sequences of its own, so what counts is that
        # the greeting's text arrives unbroken, up to the start of its line ending.
        local quoted text
        printf -v quoted '%q ' "${command[@]}"
        script -qec "$quoted" /dev/null </dev/null >"$work/terminal" 2>"$work/err"
        status=$?
        read -r text <"$work/greeting"
        if ! grep -qaF "${text%$'\r'}"$'\r' "$work/terminal"; then
            fail "the line did not reach the terminal in one piece. The terminal received:"
            show_bytes "$work/terminal"
        fi
        ;;
    esac

    # An emulator that could not start the program, for a fault of the machine, ends with 125 and
    # says so as the harness does.
    local said
    said=$(cat "$work/err" "$work/terminal" 2>/dev/null)
    if [[ $status == 125 && $said == *"HARNESS FAULT in "* ]]; then
        harness_fault "the emulator did not start the program: $said"
    fi
    if [[ $status == 124 ]]; then
        fail "the program did not end within $seconds_allowed seconds"
    elif [[ $status != "$expected_status" ]]; then
        fail "exit status $status, expected $expected_status"
    fi
    if [[ -s $work/err ]]; then
        fail "stderr is not empty. It holds:"
        show_bytes "$work/err"
    fi
    if [[ -e $work/out ]]; then
        expect_greeting "$work/out" stdout
    fi
}

if [[ ${1-} == --list ]]; then
    row() { echo "$1"; }
    table
    exit 0
fi

# Arguments of another shape come, as a rule, from a build directory whose tests were registered
# by an older version of this script: only configuring it again mends that.
if (($# < 4)) || [[ $2 != @(lf|crlf) || $3 != @(little|big) ]]; then
    echo "behaviour.sh cannot run these arguments: $*" >&2
    echo "Where a build directory's tests called it so, they were registered by an older" \
        "version: configure that build directory again (cmake -S . -B BUILD_DIRECTORY)." >&2
    usage "--list | --every-case LINE_ENDING BYTE_ORDER COMMAND... | CASE LINE_ENDING BYTE_ORDER COMMAND..."
fi

if [[ $1 == --every-case ]]; then
    shift
    for case in $(bash "$0" --list); do
        reason=$(not_applicable "$case" "${@: -1}")
        if [[ -n $reason ]]; then
            echo "not applicable: $case: $reason"
            continue
        fi
        output=$(bash "$0" "$case" "$@" 2>&1)
        case $? in
        0) echo "passed: $case" ;;
        77) fail "$case was skipped: $output" ;;
        *) fail "$case:"$'\n'"$output" ;;
        esac
    done
    finish
fi

wanted=$1 line_ending=$2 byte_order=$3
shift 3
program=("$@")
# The program is the last word; what stands before it is an emulator, if any.
[[ -f ${program[-1]} ]] || harness_fault "there is no program at ${program[-1]}: build it first"

reason=$(not_applicable "$wanted" "${program[-1]}")
[[ -z $reason ]] || skip "not applicable: $reason"

work_directory
write_greeting "$line_ending" "$work/greeting"

found=0
row() {
    if [[ $1 == "$wanted" ]]; then
        found=1
        run_case "$@"
    fi
}
table
if ((!found)); then
    echo "no case named $wanted" >&2
    exit 2
fi
finish
