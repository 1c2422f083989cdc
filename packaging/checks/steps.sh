#!/usr/bin/env bash
# Checks the scheduler of the release and of CI (packaging/steps.sh) by running small runs of
# steps, case by case, each under a mark of this check's own in its environment:
#
#   server-passing, server-failing   a step that leaves a server in a session of its own, and
#                 passes or fails: the server ends with the step
#   hangs         a step that outlives its --timeout: it is stopped, the summary says that it ran
#                 out of time, and the step that needs it does not run
#   nested        a step that is a run of steps, one of which fails: the summary names the inner
#                 step, its log's path and its FAIL: lines
#   japanese      a failing step in Japanese: make's own words are in the C locale, the step's
#                 in the caller's
#
# After each case, no process that it started is left. Then the harness's messages: a script
# that stops with harness_fault inside $(...) still tells a person why, on stderr
# (packaging/windows-manifests.sh given an .msi that is none).
#
# Takes nothing: it makes what it judges, in a work directory of its own. Needs msitools.
#
#   packaging/checks/steps.sh
set -uo pipefail
here=$(dirname "$(realpath "$0")")
# shellcheck source=lib/harness.sh
source "$here/../../lib/harness.sh"
# shellcheck source=packaging/project.sh
source "$here/../project.sh"
root=$(realpath "$here/../..")
readonly seconds_allowed=120

(($# == 0)) || usage ""
work_directory
readonly mark=HALLO_STEPS_CHECK=$$.$EPOCHREALTIME
on_exit() {
    grep -laF -e "$mark" /proc/[0-9]*/environ 2>/dev/null | cut -d/ -f3 | xargs -r kill -KILL
}
# shellcheck disable=SC2016 # the steps are written as they are, for the case's script to run
inner_run='source "$1/packaging/project.sh" && source "$1/packaging/steps.sh" &&
    step inner-passes -- true &&
    step inner-fails -- bash -c "echo \"FAIL: the inner case\"; exit 1" &&
    run_steps "$2"'

# Each case: its name, the status of its run, and what its output holds, each a line of it or
# part of one; "summary:" marks what the summary at its end holds, as indented as it is there.
# The steps themselves follow in case_steps.
cases=(
    "server-passing|0|== serves: passed"
    "server-failing|1|== serves: FAILED (status 3)|summary:   serves"
    "hangs|1|== hangs: RAN OUT OF TIME, stopped after its 2 s|summary:   hangs: ran out of its 2 s, and was stopped|summary:   needs-hangs: did not run, for want of hangs"
    "nested|1|summary:   release|summary:      == inner-fails: FAILED (status 1)|summary:its whole log: $work/nested/inner-logs/inner-fails.log|summary:      FAIL: the inner case"
    "japanese|1|] Error 1|   LC_ALL=ja_JP.UTF-8"
)
# The steps of CASE, as the lines of a script that has sourced steps.sh.
case_steps() { # CASE
    case $1 in
    server-passing) echo "step serves -- bash -c 'setsid sleep 300 </dev/null >/dev/null 2>&1 &'" ;;
    server-failing)
        echo "step serves -- bash -c 'setsid sleep 300 </dev/null >/dev/null 2>&1 & exit 3'"
        ;;
    hangs) printf '%s\n' "step hangs --timeout 2 -- sleep 300" "step needs-hangs hangs -- true" ;;
    nested) printf 'step release -- bash -c %q inner %q %q\n' "$inner_run" "$root" \
        "$work/nested/inner-logs" ;;
    japanese) echo "step fails -- bash -c 'echo \"LC_ALL=\$LC_ALL\"; exit 1'" ;;
    esac
}

locale_of_case() { # CASE: the environment it runs in
    [[ $1 == japanese ]] || return 0
    locale_environment ja_JP.UTF-8 ja "$work/locales" || harness_fault "no Japanese locale"
}

for row in "${cases[@]}"; do
    IFS='|' read -r -a fields <<<"$row"
    name=${fields[0]} expected_status=${fields[1]}
    echo "== $name"
    mkdir -p "$work/locales" "$work/$name" || harness_fault "cannot make $work/$name"
    {
        printf 'source %q/packaging/project.sh && source %q/packaging/steps.sh || exit 2\n' \
            "$root" "$root"
        case_steps "$name"
        printf 'run_steps %q\n' "$work/$name/logs"
    } >"$work/$name/run.sh" || harness_fault "cannot write $work/$name/run.sh"
    locale=$(locale_of_case "$name") || exit 2
    environment=()
    [[ -z $locale ]] || mapfile -t environment <<<"$locale"
    timeout "$seconds_allowed" env "$mark" "${environment[@]}" bash "$work/$name/run.sh" \
        >"$work/$name/output" 2>&1
    status=$?
    output=$(<"$work/$name/output")
    # From the run's own last line that begins its summary: those of inner runs are indented.
    summary=$(tac "$work/$name/output" | sed '/^== FAILED (every step/q' | tac)
    ((status == expected_status)) ||
        fail "$name: the run ended with $status, not $expected_status: $output"
    for line in "${fields[@]:2}"; do
        if [[ $line == summary:* ]]; then
            grep -qF -e "${line#summary:}" <<<"$summary" ||
                fail "$name: the summary does not hold '${line#summary:}': $output"
        else
            grep -qF -e "$line" <<<"$output" || fail "$name: the output does not hold '$line': $output"
        fi
    done
    left=$(grep -laF -e "$mark" /proc/[0-9]*/environ 2>/dev/null | cut -d/ -f3)
    if [[ -n $left ]]; then
        fail "$name: processes of the run are left after it ended:" \
            "$(for pid in $left; do tr '\0' ' ' <"/proc/$pid/cmdline" 2>/dev/null && echo; done)"
        kill -KILL $left 2>/dev/null
    fi
done

echo "== messages"
# An .msi whose Property table cannot be read, among a release's Windows files, as its plan names
# them.
dist=$work/messages
version=$(project_version "$root")
mkdir -p "$dist" && echo "not an installer" >"$dist/hallo-$version-x64.msi" &&
    : >"$dist/hallo-$version-win64.zip" &&
    jq -n --arg version "$version" '{artifacts: [
        {kind: "msi", file: "hallo-\($version)-x64.msi"},
        {kind: "zip", file: "hallo-\($version)-win64.zip"},
        {kind: "scoop", file: "scoop/hallo.json"}, {kind: "winget", file: "winget/hallo.hallo.yaml"}
        ] | map(. + {platform: {system: "windows", processor: "x86_64"}})}' >"$dist/manifest.json" &&
    (cd "$dist" && sha256sum -- * >SHA256SUMS) || harness_fault "cannot write into $dist"
plan=$dist HALLO_BASE_URL=https://downloads.example.org/hallo timeout "$seconds_allowed" \
    bash "$root/packaging/windows-manifests.sh" "$dist" "$work/manifests" \
    >"$work/manifests.out" 2>"$work/manifests.err"
status=$?
((status == 2)) || fail "messages: windows-manifests.sh ended with $status, not 2"
[[ $(<"$work/manifests.err") == *"windows-manifests.sh: "*"hallo-$version-x64.msi"* ]] ||
    fail "messages: windows-manifests.sh did not say on stderr why it stopped:" \
        "stdout: $(<"$work/manifests.out") stderr: $(<"$work/manifests.err")"
finish
