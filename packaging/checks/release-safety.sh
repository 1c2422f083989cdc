#!/usr/bin/env bash
# Checks that the release loses no file and never looks finished when it is not, by making the
# release of one cheap preset for real, case by case:
#
#   absent       into no dist/: it passes, and writes nothing but build directories and dist/
#   read-only    as another user, in a tree whose root it cannot write, with its build
#                directories and an empty dist/ made for it: it passes
#   not-empty    into a dist/ that holds a user's files: it refuses, names them and says how to go
#                on, and every file is left as it was
#   tools-missing  of a Windows preset, with its manifests, on a PATH without msiinfo: it refuses
#                before it builds anything, and names msiinfo and its package, msitools
#   locked       beside a release that runs in the same tree: it refuses, and the first passes
#   killed       beside the steps of a release killed with KILL while its tests run, which go on:
#                it refuses
#   term, int    TERM to the release, or INT to its process group as Ctrl-C sends it, while its
#                tests run: it stops at once, with every process it started, and leaves no
#                SHA256SUMS anywhere, nothing in dist/ and nothing unfinished
#   disk-full    dist/ an empty mount of a file system too small for the release: it fails, and
#                leaves dist/ empty
#   mounted      dist/ an empty mount with room: it passes, and, as nothing that its configure
#                read has changed since the releases before it in the tree, does not configure
#                the build directory again, as CMake's own "Configuring done" in the step's log
#                says
#   failing      a program whose every case fails, after a developer's own configure that
#                changed the cache: it configures again, fails, prints where the step's whole
#                log is, and shows every FAIL: line of that log
#   unplanned    a table of formats that names a package otherwise than its build does: it fails,
#                says which files were made and which planned, and leaves nothing finished
#
# The cases run one after another in one scratch clone of the current commit, and share its build,
# as releases in a developer's tree do; each leaves the tree as it found it, but for the last,
# whose configure the next release would undo. not-empty and tools-missing each have a clone of
# their own, for that no build directory appears in it is what shows they built nothing.
#
# Runs as root, for the mounts and the other user.
#
#   packaging/checks/release-safety.sh [PRESET]    (default: linux-amd64)
set -uo pipefail
here=$(dirname "$(realpath "$0")")
# shellcheck source=lib/harness.sh
source "$here/../../lib/harness.sh"
# shellcheck source=packaging/project.sh
source "$here/../project.sh"

preset=${1:-linux-amd64}
needs_root "it mounts file systems and runs the release as another user"
source_tree=$(git -C "$here" rev-parse --show-toplevel) || harness_fault "not in a git clone"
work_directory
chmod 755 "$work"
mounts=()
on_exit() {
    local mount
    for mount in "${mounts[@]}"; do
        mountpoint -q "$mount" && ! umount "$mount" &&
            echo "HARNESS FAULT: cannot unmount $mount; $work is left as it is" >&2 && exit 2
    done
    ((${#marked[@]})) && kill -KILL "${marked[@]}" 2>/dev/null
    return 0
}

# Every process that carries this check's mark, which each release is started with, in its
# environment; the check's own processes do not.
readonly mark=HALLO_RELEASE_SAFETY=$$.$EPOCHREALTIME
marked=()
marked_processes() {
    mapfile -t marked < <(grep -laF -e "$mark" /proc/[0-9]*/environ 2>/dev/null | cut -d/ -f3)
}
# A fresh clone for CASE, as $clone.
new_clone() { # CASE
    clone=$work/$1/hallo
    git clone --quiet --no-hardlinks "$source_tree" "$clone" || harness_fault "cannot clone"
}
# Begins CASE: its releases' output goes into $log (and $first).
case_named() { # CASE
    echo "== $1"
    log=$work/$1.log first=$work/$1.first.log
}
# Runs the release in $clone, its output into $log; its status is the release's.
release() { # [--tests] [ENV_OR_COMMAND...]: before the release's command line
    local options=(--no-tests)
    if [[ ${1-} == --tests ]]; then
        options=()
        shift
    fi
    (cd "$clone" && timeout 600 env "$mark" "$@" bash packaging/release.sh "${options[@]}" \
        "$preset") >"$log" 2>&1
}
# The top-level names in $clone that git does not track, one a line.
untracked() {
    git -C "$clone" status --porcelain --ignored --untracked-files=normal | cut -c4- |
        sed 's|/.*|/|' | in_c_locale sort -u
}
# Whether $clone/dist holds a whole release, every file listed in its SHA256SUMS.
whole_release() { # CASE
    if [[ ! -f $clone/dist/SHA256SUMS ]]; then
        fail "$1: no dist/SHA256SUMS: $(tail -n 20 "$log")"
        return
    fi
    (cd "$clone/dist" && in_c_locale sha256sum --check --strict --quiet SHA256SUMS) ||
        fail "$1: dist/SHA256SUMS does not check"
    local listed package
    listed=$(cut -c67- "$clone/dist/SHA256SUMS")
    [[ $listed == "$(files_in "$clone/dist" | grep -vx SHA256SUMS)" ]] ||
        fail "$1: dist/ holds other files than its SHA256SUMS lists"
    # Every package that CPack said it made, in the preset's step's log.
    while IFS= read -r package; do
        grep -qxF -e "$package" <<<"$listed" || fail "$1: dist/ lacks $package"
    done < <(in_c_locale sed -n 's|^CPack: - package: .*/\([^/]*\) generated\.$|\1|p' \
        "$clone/build-release/logs/$preset.log" | grep -v '\.json$')
}
# That nothing in $clone may pass for a release, finished or not.
nothing_finished() { # CASE
    local found
    found=$(find "$clone" -path "$clone/.git" -prune -o -name SHA256SUMS -print)
    [[ -z $found ]] || fail "$1: left a SHA256SUMS: $found"
    [[ ! -d $clone/dist || -z $(find "$clone/dist" -mindepth 1 -print -quit) ]] ||
        fail "$1: left dist/ holding $(ls -A "$clone/dist")"
    found=$(find "$clone" -path "$clone/.git" -prune -o -name unfinished -print)
    [[ -z $found ]] || fail "$1: left an unfinished release: $found"
}

# Removes the release that a case made in $clone/dist, as it was before the case.
dist_removed() {
    rm -rf --one-file-system -- "$clone/dist" || harness_fault "cannot remove $clone/dist"
}

new_clone tree
case_named absent
release || fail "absent: the release failed: $(tail -n 20 "$log")"
whole_release absent
stray=$(untracked | grep -vx -e 'dist/' -e 'build-[^/]*/')
[[ -z $stray ]] || fail "absent: the release wrote outside its build directories and dist/: $stray"
# Removed, for the cases after it to see what they write themselves.
(cd "$clone" && sed '/^$/d' <<<"$stray" | xargs -r -d '\n' rm -rf --)
build_directories=$(untracked | grep -x 'build-[^/]*/')
dist_removed

case_named read-only
owner=$(stat -c %u:%g -- "$clone") && mkdir "$clone/dist" "$work/read-only" &&
    (cd "$clone" && sed '/^$/d' <<<"$build_directories" | xargs -r -d '\n' mkdir -p --) &&
    chown -R nobody: "$clone" && chmod a-w "$clone" || harness_fault "cannot lay out $clone"
release runuser -u nobody -- env HOME="$work/read-only" ||
    fail "read-only: the release failed where it could write only its own folders:" \
        "$(grep -a -e 'FAIL' -e 'denied' -e 'release.sh:' "$log" | tail -n 20)"
whole_release read-only
chmod u+w "$clone" && chown -R "$owner" "$clone" || harness_fault "cannot give $clone back"
dist_removed

shared=$clone
case_named not-empty
new_clone not-empty
mkdir -p "$clone/dist/notes" && echo mine >"$clone/dist/my-notes.txt" &&
    echo signed >"$clone/dist/SHA256SUMS.asc" && echo kept >"$clone/dist/notes/kept.txt" ||
    harness_fault "cannot write into $clone/dist"
# What dist/ holds: names, sizes, times and modes, and the bytes of each file.
held() {
    (cd "$clone/dist" && find . -printf '%p %s %T@ %m\n' | in_c_locale sort &&
        find . -type f -exec sha256sum {} + | in_c_locale sort)
}
before=$(held)
release && fail "not-empty: the release went on into a dist/ that is not empty"
after=$(held)
[[ $after == "$before" ]] || fail "not-empty: dist/ was changed: $(diff <(echo "$before") \
    <(echo "$after"))"
for name in my-notes.txt SHA256SUMS.asc notes; do
    grep -q "^  $name\$" "$log" || fail "not-empty: the refusal does not name $name: $(<"$log")"
done
grep -q 'then run again' "$log" || fail "not-empty: the refusal does not say how to go on"
[[ -z $(find "$clone" -maxdepth 1 -name 'build-*') ]] ||
    fail "not-empty: the refused release built: $(find "$clone" -maxdepth 1 -name 'build-*')"

case_named tools-missing
new_clone tools-missing
tools=$work/tools-missing/bin
mkdir "$tools" || harness_fault "cannot make $tools"
IFS=: read -ra folders <<<"$PATH"
for folder in "${folders[@]}"; do
    for tool in "$folder"/*; do
        [[ -x $tool && ! -e $tools/${tool##*/} && ${tool##*/} != msiinfo ]] || continue
        ln -s "$tool" "$tools/${tool##*/}" || harness_fault "cannot link $tool into $tools"
    done
done
(cd "$clone" && PATH=$tools HALLO_BASE_URL=https://downloads.example.org/hallo timeout 600 \
    env "$mark" bash packaging/release.sh --no-tests windows-x64) >"$log" 2>&1
status=$?
((status == 2)) || fail "tools-missing: the release ended with $status, not 2: $(tail "$log")"
grep -q 'needs msiinfo.*msitools' "$log" ||
    fail "tools-missing: the refusal does not name msiinfo and msitools: $(tail "$log")"
[[ -z $(find "$clone" -maxdepth 1 -name 'build-*') ]] ||
    fail "tools-missing: the release built before it refused"
clone=$shared

# Starts the release in $clone for CASE, with its tests, and returns once they run; $pid is
# the release's, in a session of its own and taking INT, as a terminal's shell starts a command
# (not ignoring it, as a script's background job does). It is not run
# under timeout, which would pass a signal on to its whole group: each wait is bounded instead.
running_release() { # CASE
    local tries
    case_named "$1"
    (cd "$clone" && exec env --default-signal=INT "$mark" setsid bash packaging/release.sh \
        "$preset") >"$first" 2>&1 &
    pid=$!
    for ((tries = 0; tries < 1200; tries++)); do
        marked_processes
        ((${#marked[@]})) &&
            [[ -n $(cd /proc && grep -lx ctest "${marked[@]/%//comm}" 2>/dev/null) ]] && return
        kill -0 "$pid" 2>/dev/null || harness_fault "$1: the release ended before its tests ran:" \
            "$(tail -n 20 "$first")"
        sleep 0.1
    done
    harness_fault "$1: the release ran no tests within 120 s"
}
# Waits for the release to end, SECONDS at most, and sets $status to its status; where it has
# not ended, says so and ends it.
ended_within() { # SECONDS WHAT
    local tries
    for ((tries = 0; tries < $1 * 10; tries++)); do
        kill -0 "$pid" 2>/dev/null || break
        sleep 0.1
    done
    if kill -0 "$pid" 2>/dev/null; then
        fail "$2: the release was still running $1 s later"
        kill -KILL -- "-$pid"
    fi
    wait "$pid"
    status=$?
}

running_release locked
release && fail "locked: a second release went on beside a running one"
grep -q 'another release is being made' "$log" ||
    fail "locked: the second release does not say why it refused: $(<"$log")"
ended_within 600 "locked"
((status == 0)) || fail "locked: the first release failed beside the refused one:" \
    "$(tail -n 20 "$first")"
whole_release locked
dist_removed

running_release killed
kill -KILL "$pid"
wait "$pid" 2>/dev/null
release && fail "killed: a release went on beside the steps of one killed with KILL"
grep -q 'another release is being made' "$log" ||
    fail "killed: the second release does not say why it refused: $(<"$log")"
# The killed release's steps, which nothing else stops, are stopped here.
for ((tries = 0; tries < 50; tries++)); do
    marked_processes
    ((${#marked[@]})) || break
    kill -KILL "${marked[@]}" 2>/dev/null
    sleep 0.1
done
((${#marked[@]} == 0)) || harness_fault "killed: the killed release's steps cannot be stopped"
# What the killed release had made, which its EXIT trap would have removed.
rm -rf --one-file-system -- "$clone/build-release/unfinished"

# SIGNAL sent to TARGET (pid: the release; group: its process group) while the tests run.
interrupted() { # CASE SIGNAL TARGET
    local tries
    running_release "$1"
    if [[ $3 == group ]]; then kill "-$2" -- "-$pid"; else kill "-$2" "$pid"; fi
    ended_within 30 "$1: after $2"
    ((status)) || fail "$1: the release ended with status 0 after $2"
    for ((tries = 0; tries < 50; tries++)); do
        marked_processes
        ((${#marked[@]})) || break
        sleep 0.1
    done
    if ((${#marked[@]})); then
        fail "$1: ${#marked[@]} processes of the release were still running 5 s after it" \
            "ended: $(for pid in "${marked[@]}"; do
                { tr '\0' ' ' <"/proc/$pid/cmdline"; } 2>/dev/null
                echo
            done | head -n 10)"
        kill -KILL "${marked[@]}" 2>/dev/null
    fi
    nothing_finished "$1"
}
interrupted term TERM pid
interrupted int INT group

# Makes $clone/dist an empty mount of a tmpfs of SIZE.
mounted_dist() { # SIZE
    mkdir "$clone/dist" && mount -t tmpfs -o "size=$1" tmpfs "$clone/dist" ||
        harness_fault "cannot mount a tmpfs on $clone/dist"
    mounts+=("$clone/dist")
}
# Undoes mounted_dist, and removes the dist/ it made.
unmounted_dist() {
    umount "$clone/dist" && rmdir -- "$clone/dist" || harness_fault "cannot unmount $clone/dist"
    mounts=()
}
# Whether the release configured the build directory, as its step's whole log holds what CMake
# says of a configure, its own or one that cmake --build ran.
configured() {
    grep -aq '^-- Configuring done' "$clone/build-release/logs/$preset.log"
}
# A developer's own configure of the preset, which changes its cache.
developers_configure() {
    (cd "$clone" && cmake --preset "$preset" -DHALLO_SOMETHING=1 >"$work/developer.log" 2>&1) ||
        harness_fault "cannot configure $preset: $(tail "$work/developer.log")"
}
case_named disk-full
mounted_dist 16k
release && fail "disk-full: the release passed into a dist/ with no room for it"
nothing_finished disk-full
grep -q 'No space left on device' "$log" || fail "disk-full: the release does not say what failed"
unmounted_dist
case_named mounted
mounted_dist 16m
release || fail "mounted: the release failed into an empty mount: $(tail -n 20 "$log")"
whole_release mounted
configured && fail "mounted: the release configured $preset's build directory, which nothing" \
    "had changed"
unmounted_dist

case_named failing
developers_configure
sed -i 's/number = 14;/number = 41;/' "$clone/src/hallo.cpp" &&
    grep -q 'number = 41;' "$clone/src/hallo.cpp" ||
    harness_fault "cannot change $clone/src/hallo.cpp"
release --tests && fail "failing: the release passed with a program that prints the wrong line"
configured || fail "failing: the release did not configure $preset's build directory, whose" \
    "cache a developer's configure had changed"
nothing_finished failing
logs=$(sed -n "s/^== every step's whole log is in //p" "$log")
[[ $logs == /* ]] || logs=$clone/$logs
if [[ ! -f $logs/$preset.log ]]; then
    fail "failing: the release names no folder that holds $preset's whole log: $(tail "$log")"
else
    mapfile -t wanted < <(grep -a 'FAIL:' "$logs/$preset.log")
    ((${#wanted[@]} > 15)) || harness_fault "failing: only ${#wanted[@]} FAIL: lines to look for"
    for line in "${wanted[@]}"; do
        grep -qxF -e "$line" "$log" || fail "failing: the release does not show '$line'"
    done
fi
git -C "$clone" checkout --quiet -- src/hallo.cpp || harness_fault "cannot undo the wrong program"

case_named unplanned
# The plan names the .deb otherwise than dpkg's own name for it, which CPack gives it.
sed -i 's/^\(deb .*\)hallo_{version}_{deb-arch}\.deb/\1hallo-{version}-{deb-arch}.deb/' \
    "$clone/packaging/formats/table" && ! git -C "$clone" diff --quiet -- packaging/formats/table ||
    harness_fault "cannot change $clone/packaging/formats/table"
release && fail "unplanned: the release passed, its build making other files than planned"
nothing_finished unplanned
grep -q "made the packages" "$log" ||
    fail "unplanned: the release does not say which files its build made: $(tail "$log")"
git -C "$clone" checkout --quiet -- packaging/formats/table ||
    harness_fault "cannot undo the change to the plan"

finish
