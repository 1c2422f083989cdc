# shellcheck shell=bash
# The scheduler of the release and of CI: GNU make runs their steps side by side, as many at once
# as the machine has CPUs, each once the steps it needs have passed; a failing step stops only
# those that need it (make -k -j --output-sync=target). Each step's whole output is kept in a log
# of its own, all in one folder whose path is said first; each step says how long it took and
# when it ended in the run, a failed one shows every FAIL: line of its log and its last lines, and
# the end names every step that failed or could not run. On INT or TERM, every process of every
# step is stopped at once, and the script exits, which runs its EXIT trap.
#
#   step NAME [NEEDS...] -- COMMAND...   a step: its name, the steps it needs, its command
#   run_steps LOGS                       runs every step, logs into LOGS; fails where one did
#
# A COMMAND runs in bash, and may call the script's functions and read the variables that it
# exports. Fd 9 is the script's own, for a lock that no step inherits. Sourced after
# lib/harness.sh (or packaging/project.sh).

steps=()
declare -A step_needs=() step_command=()
step() { # NAME [NEEDS...] -- COMMAND...
    local name=$1 needs=()
    shift
    while (($#)) && [[ $1 != -- ]]; do
        needs+=("$1")
        shift
    done
    (($# > 1)) || harness_fault "the step $name has no -- COMMAND"
    [[ -n $name && $name != *[[:space:]:%\$#=/\\]* ]] ||
        harness_fault "'$name' cannot name a step: no spaces, and none of : % \$ # = / \\"
    [[ -z ${step_command[$name]+set} ]] || harness_fault "two steps are named $name"
    steps+=("$name")
    step_needs[$name]=${needs[*]}
    step_command[$name]=$(printf '%q ' "${@:2}")
}

# One step, as make runs it: its output into its log, and its status beside it.
run_step() { # NAME COMMAND...
    local name=$1 log=$steps_logs/$1.log started=$EPOCHSECONDS status took
    shift
    # The steps' own builds run make with their own flags, not with those of this one.
    (unset MAKEFLAGS MFLAGS MAKELEVEL && "$@") >"$log" 2>&1
    status=$?
    echo "$status" >"$steps_logs/$name.status" || status=1
    took="$((EPOCHSECONDS - started)) s, ended at $((EPOCHSECONDS - steps_started)) s"
    if ((status == 0)); then
        echo "== $name: passed in $took"
        tail -n 2 "$log" | sed 's/^/   /'
        return 0
    fi
    echo "== $name: FAILED (status $status) after $took; its whole log: $log"
    grep -a -e 'FAIL:' -e 'HARNESS FAULT' "$log"
    echo "   its last lines:"
    tail -n 15 "$log" | sed 's/^/   /'
    return 1
}

# The processes of the steps: those of make's session, and every one that carries the run's mark
# in its environment, so that a step that starts a session of its own (a server, a nested run) is
# reached too.
steps_session='' steps_mark=''
marked_processes() {
    grep -laF -e "$steps_mark" /proc/[0-9]*/environ 2>/dev/null | cut -d/ -f3
}
signal_steps() { # SIGNAL
    kill "-$1" -- "-$steps_session" 2>/dev/null
    marked_processes | xargs -r kill "-$1" 2>/dev/null
}
stop_steps() { # STATUS
    trap '' INT TERM
    if [[ -n $steps_session ]]; then
        echo "== stopping every step"
        signal_steps TERM
        local tries
        for ((tries = 0; tries < 50; tries++)); do
            kill -0 -- "-$steps_session" 2>/dev/null || [[ -n $(marked_processes) ]] || break
            sleep 0.1
        done
        signal_steps KILL
        wait "$steps_session" 2>/dev/null
    fi
    exit "$1"
}

run_steps() { # LOGS
    local name need makefile failed=() blocked
    steps_logs=$1
    mkdir -p "$steps_logs" || harness_fault "cannot make $steps_logs"
    makefile=$steps_logs/steps.mk
    {
        echo "SHELL := $BASH"
        echo ".PHONY: all ${steps[*]}"
        echo "all: ${steps[*]}"
        for name in "${steps[@]}"; do
            for need in ${step_needs[$name]}; do
                [[ -n ${step_command[$need]+set} ]] ||
                    harness_fault "the step $name needs $need, which is no step"
            done
            echo "$name: ${step_needs[$name]}"
            printf '\t@run_step %s %s\n' "$name" "${step_command[$name]//\$/\$\$}"
        done
    } >"$makefile" || harness_fault "cannot write $makefile"
    echo "== every step's whole log is in $steps_logs"
    steps_started=$EPOCHSECONDS
    steps_mark=":$$.$EPOCHREALTIME:"
    # The harness's functions find its files through its folder.
    export steps_logs steps_started harness_directory
    local functions
    mapfile -t functions < <(compgen -A function)
    export -f "${functions[@]}"
    # In a session of its own, whose processes are stopped together. A script's background job is
    # not a process group's leader, so setsid makes the session without a fork: $! is make's. Make
    # and the steps take INT as a terminal's commands do, not ignore it as a background job does.
    HALLO_STEPS=${HALLO_STEPS-}$steps_mark setsid env --default-signal=INT,QUIT \
        make -k -j"$(nproc)" --output-sync=target --no-print-directory -f "$makefile" all 9<&- &
    steps_session=$!
    wait "$steps_session"
    steps_session=''
    for name in "${steps[@]}"; do
        if [[ ! -f $steps_logs/$name.status ]]; then
            blocked=
            for need in ${step_needs[$name]}; do
                [[ $(cat "$steps_logs/$need.status" 2>/dev/null) == 0 ]] || blocked+=" $need"
            done
            failed+=("$name: did not run${blocked:+, for want of$blocked}")
        elif [[ $(<"$steps_logs/$name.status") != 0 ]]; then
            failed+=("$name")
        fi
    done
    ((${#failed[@]})) || return 0
    echo "== FAILED (every step's whole log is in $steps_logs):"
    printf '   %s\n' "${failed[@]}"
    return 1
}
trap 'stop_steps 130' INT
trap 'stop_steps 143' TERM
