# shellcheck shell=bash
# The scheduler of the release and of CI: GNU make runs their steps side by side, as many at once
# as the machine has CPUs, each once the steps it needs have passed; a failing step stops only
# those that need it (make -k -j --output-sync=target). Each step's whole output is kept in a log
# of its own, all in one folder whose path is said first; each step says how long it took, the
# CPU time it took, and when it ended in the run, a failed one shows every FAIL: line of its log
# and its last lines, and the end names every step that failed or could not run, with the steps
# that failed in a run of steps inside it (the release in CI's), their logs and their FAIL: lines.
#
# Whatever ends a step, every process that it started ends with it: each carries the step's mark
# in its environment, servers and other sessions too (but for one started with an environment
# emptied, as env -i does), and when the step's command ends, or its time runs out, what carries
# the mark is stopped. A step has the seconds of steps_default_timeout
# unless it names its own; one that runs out is stopped and named as such. On INT or TERM, every
# process of every step is stopped at once, and the script exits, which runs its EXIT trap.
#
#   step NAME [--timeout SECONDS] [NEEDS...] -- COMMAND...   a step: its name, its time, the
#                                                            steps it needs, its command
#   run_steps LOGS                       runs every step, logs into LOGS; fails where one did
#
# A COMMAND runs in bash, and may call the script's functions and read the variables that it
# exports. Fd 9, where the script holds a lock on it, is inherited by make and by every step, so
# that the lock is held for as long as any process of the run lives, even once the script itself
# is killed. Make speaks in the C locale; the steps in the caller's. Sourced after
# packaging/basics.sh, which packaging/project.sh and lib/harness.sh bring.

# Generous: the longest step, CI's release, takes a few minutes.
readonly steps_default_timeout=1800
steps=()
declare -A step_needs=() step_command=() step_timeout=()
step() { # NAME [--timeout SECONDS] [NEEDS...] -- COMMAND...
    local name=$1 needs=() timeout=$steps_default_timeout
    shift
    if [[ ${1-} == --timeout ]]; then
        [[ ${2-} =~ ^[1-9][0-9]*$ ]] ||
            machine_fault "the step $name has --timeout '${2-}', not a number of seconds"
        timeout=$2
        shift 2
    fi
    while (($#)) && [[ $1 != -- ]]; do
        needs+=("$1")
        shift
    done
    (($# > 1)) || machine_fault "the step $name has no -- COMMAND"
    [[ -n $name && $name != *[[:space:]:%\$#=/\\]* ]] ||
        machine_fault "'$name' cannot name a step: no spaces, and none of : % \$ # = / \\"
    [[ -z ${step_command[$name]+set} ]] || machine_fault "two steps are named $name"
    steps+=("$name")
    step_needs[$name]=${needs[*]}
    step_timeout[$name]=$timeout
    step_command[$name]=$(printf '%q ' "${@:2}")
}

# One step, as make runs it: its output into its log, and its status beside it. The command runs
# in a bash of its own that carries the step's mark, in the caller's locale, and SECONDS at most;
# then every process that carries the mark is stopped.
run_step() { # NAME SECONDS COMMAND...
    local name=$1 seconds=$2 log=$steps_logs/$1.log started=$EPOCHSECONDS status took command
    local mark=$steps_mark$1: clock ended
    shift 2
    local locale=(-u LC_ALL)
    [[ $steps_caller_lc_all == set:* ]] && locale=("LC_ALL=${steps_caller_lc_all#set:}")
    # The steps' own builds run make with their own flags, not with those of this one.
    env -u MAKEFLAGS -u MFLAGS -u MAKELEVEL "${locale[@]}" HALLO_STEPS="$HALLO_STEPS$name:" \
        bash -c '"$@"' "$name" "$@" >"$log" 2>&1 &
    command=$!
    sleep "$seconds" &
    clock=$!
    wait -n -p ended "$command" "$clock"
    status=$?
    if [[ $ended == "$clock" ]]; then
        echo "$seconds" >"$steps_logs/$name.timed-out"
        stop_marked "$mark"
        wait "$command"
        status=124
    else
        kill "$clock" 2>/dev/null
        stop_marked "$mark"
    fi
    wait "$clock" 2>/dev/null
    echo "$status" >"$steps_logs/$name.status" || status=1
    # The CPU time of every process of the step that was waited for (times' second line, this
    # shell's children's), which is what the step costs a machine of few CPUs; in the C locale,
    # whose decimal point awk reads.
    in_c_locale times >"$steps_logs/$name.times"
    took="$((EPOCHSECONDS - started)) s ($(awk 'NR == 2 {
        total = 0
        for (i = 1; i <= 2; i++) { split($i, t, /[ms]/); total += t[1] * 60 + t[2] }
        printf "%d", total + 0.5 }' "$steps_logs/$name.times") s of CPU)"
    took+=", ended at $((EPOCHSECONDS - steps_started)) s"
    if ((status == 0)); then
        echo "== $name: passed in $took"
        tail -n 2 "$log" | sed 's/^/   /'
        return 0
    fi
    if [[ -f $steps_logs/$name.timed-out ]]; then
        echo "== $name: RAN OUT OF TIME, stopped after its $seconds s, $took; its whole log: $log"
    else
        echo "== $name: FAILED (status $status) after $took; its whole log: $log"
    fi
    grep -a -e 'FAIL:' -e 'HARNESS FAULT' "$log"
    echo "   its last lines:"
    tail -n 15 "$log" | sed 's/^/   /'
    return 1
}

# The processes that carry MARK in their environment: a step's (the run's mark and the step's
# name), or the run's. A step that starts a session of its own (a server, a nested run) is
# reached too.
steps_session='' steps_mark=''
marked_processes() { # MARK
    grep -laF -e "$1" /proc/[0-9]*/environ 2>/dev/null | cut -d/ -f3
}
# TERM to every process that carries MARK, then KILL to those still there 5 s later.
stop_marked() { # MARK
    local tries
    for ((tries = 0; tries < 50; tries++)); do
        [[ -n $(marked_processes "$1") ]] || return 0
        ((tries)) || marked_processes "$1" | xargs -r kill -TERM 2>/dev/null
        sleep 0.1
    done
    marked_processes "$1" | xargs -r kill -KILL 2>/dev/null
}
signal_steps() { # SIGNAL
    kill "-$1" -- "-$steps_session" 2>/dev/null
    marked_processes "$steps_mark" | xargs -r kill "-$1" 2>/dev/null
}
stop_steps() { # STATUS
    trap '' INT TERM
    if [[ -n $steps_session ]]; then
        echo "== stopping every step"
        signal_steps TERM
        local tries
        for ((tries = 0; tries < 50; tries++)); do
            kill -0 -- "-$steps_session" 2>/dev/null || [[ -n $(marked_processes "$steps_mark") ]] ||
                break
            sleep 0.1
        done
        signal_steps KILL
        wait "$steps_session" 2>/dev/null
    fi
    exit "$1"
}

run_steps() { # LOGS
    local name need makefile failed=() failed_logs=() blocked index
    # Absolute, for a run of steps inside a step names its logs to the run around it.
    steps_logs=$(realpath -m -- "$1")
    mkdir -p "$steps_logs" || machine_fault "cannot make $steps_logs"
    makefile=$steps_logs/steps.mk
    {
        echo "SHELL := $BASH"
        echo ".PHONY: all ${steps[*]}"
        echo "all: ${steps[*]}"
        for name in "${steps[@]}"; do
            for need in ${step_needs[$name]}; do
                [[ -n ${step_command[$need]+set} ]] ||
                    machine_fault "the step $name needs $need, which is no step"
            done
            echo "$name: ${step_needs[$name]}"
            printf '\t@run_step %s %s %s\n' "$name" "${step_timeout[$name]}" \
                "${step_command[$name]//\$/\$\$}"
        done
    } >"$makefile" || machine_fault "cannot write $makefile"
    echo "== every step's whole log is in $steps_logs"
    steps_started=$EPOCHSECONDS
    steps_mark=":$$.$EPOCHREALTIME:"
    # The functions find the project's files through its root.
    steps_caller_lc_all=${LC_ALL+set:$LC_ALL}
    export steps_logs steps_started steps_mark steps_caller_lc_all project_root
    local functions
    mapfile -t functions < <(compgen -A function)
    export -f "${functions[@]}"
    # In a session of its own, whose processes are stopped together. A script's background job is
    # not a process group's leader, so setsid makes the session without a fork: $! is make's. Make
    # and the steps take INT as a terminal's commands do, not ignore it as a background job does.
    HALLO_STEPS=${HALLO_STEPS-}$steps_mark setsid env --default-signal=INT,QUIT \
        LC_ALL=C make -k -j"$(nproc)" --output-sync=target --no-print-directory -f "$makefile" all &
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
            failed_logs+=('')
        elif [[ -f $steps_logs/$name.timed-out ]]; then
            failed+=("$name: ran out of its $(<"$steps_logs/$name.timed-out") s, and was stopped")
            failed_logs+=("$steps_logs/$name.log")
        elif [[ $(<"$steps_logs/$name.status") != 0 ]]; then
            failed+=("$name")
            failed_logs+=("$steps_logs/$name.log")
        fi
    done
    ((${#failed[@]})) || return 0
    echo "== FAILED (every step's whole log is in $steps_logs):"
    for index in "${!failed[@]}"; do
        echo "   ${failed[index]}"
        [[ -n ${failed_logs[index]} ]] || continue
        # What a run of steps inside this one said of its own failed steps, in the words of
        # run_step: each step's line with its log, and the FAIL: lines that follow it.
        grep -a -e '^== [^ ]*: FAILED' -e '^== [^ ]*: RAN OUT OF TIME' -e '^FAIL:' \
            -e '^HARNESS FAULT' "${failed_logs[index]}" | sed 's/^/      /'
    done
    return 1
}
trap 'stop_steps 130' INT
trap 'stop_steps 143' TERM
