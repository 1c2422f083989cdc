#!/usr/bin/env bash
# Checks the harness's minimal Debian roots (lib/harness.sh's in_root, root_mounts and
# unmount_roots): what a command leaves running in a root ends, and the root is unmounted at exit,
# or the harness says what holds it. Each case in a root of this machine's release, mounted as a
# root that runs containers is, each under a mark of this check's own in its environment:
#
#   in-root       a command run with in_root that leaves daemons behind, each in a session of its
#                 own, holding the root's /dev/null, one deaf to SIGTERM, and ends with status 3:
#                 in_root gives back 3, and none of them outlives it
#   chroot        the same daemons started with a plain chroot: the teardown ends them, says so,
#                 and unmounts; nothing is left mounted in the root
#   holder        a process of this machine's, not in the root, whose working folder is in the
#                 root's /dev and that listens on a socket in the root, as gpg-agent does in a
#                 GNUPGHOME there: the teardown leaves it running, stops with status 2 and names
#                 it, its working folder and its socket
#
# Each teardown runs as the harness runs it at exit, in a script of its own that sources the
# harness. Takes nothing; needs root, for the mounts, and node, which listens on the socket.
#
#   packaging/checks/roots.sh
set -uo pipefail
here=$(dirname "$(realpath "$0")")
# shellcheck source=lib/harness.sh
source "$here/../../lib/harness.sh"
# shellcheck source=packaging/project.sh
source "$here/../project.sh"
tree=$(realpath "$here/../..")
readonly seconds_allowed=60

(($# == 0)) || usage ""
needs_root "the check mounts into a Debian root"
for tool in mmdebstrap node findmnt; do
    command -v "$tool" >/dev/null || harness_fault "no $tool on this machine"
done
work_directory
readonly mark=HALLO_ROOTS_CHECK=$$.$EPOCHREALTIME
marked() { # the processes under the mark, one PID a line
    grep -laF -e "$mark" /proc/[0-9]*/environ 2>/dev/null | cut -d/ -f3
}
on_exit() {
    marked | xargs -r kill -KILL
}
root=$work/root
debian_root "$root"
root_mounts "$root" containers

# The daemons, as a shell's command in the root: one in a session of its own, one that ignores
# SIGTERM besides, each with the root's /dev/null as its input and output.
daemons='setsid -f sleep 600 </dev/null >/dev/null 2>&1
setsid -f sh -c "trap \"\" TERM; sleep 601" </dev/null >/dev/null 2>&1'
# What is left: under the mark, or mounted in the root; each a line, nothing where all is gone.
left() {
    local pid
    for pid in $(marked); do
        echo "process $pid: $(tr '\0' ' ' <"/proc/$pid/cmdline" 2>/dev/null)"
    done
    in_c_locale findmnt -rn -o TARGET | grep -xE "$root(/.*)?" | sed 's/^/mounted: /'
}
# The harness's teardown of the root, as at exit, in a script of its own; its output in
# $work/teardown.out and .err, its status returned.
teardown() {
    timeout "$seconds_allowed" bash -c 'source "$1/lib/harness.sh" && work=$2 &&
        minimal_roots=("$3") && unmount_roots' - "$tree" "$work" "$root" \
        >"$work/teardown.out" 2>"$work/teardown.err"
}

echo "== in-root"
timeout "$seconds_allowed" bash -c 'source "$1/lib/harness.sh" && in_root "${@:2}"' - "$tree" \
    "$root" env "$mark" sh -c "$daemons
exit 3"
status=$?
((status == 3)) || fail "in-root: in_root gave back $status, not the command's 3"
what=$(left | grep '^process')
[[ -z $what ]] || fail "in-root: the daemons outlive in_root: $what"
on_exit

echo "== chroot"
env "$mark" chroot "$root" sh -c "$daemons" || harness_fault "cannot start the daemons in $root"
[[ -n $(marked) ]] || harness_fault "the daemons did not start in $root"
teardown
status=$?
((status == 0)) ||
    fail "chroot: the teardown ended with $status, not 0: $(<"$work/teardown.err")"
what=$(left)
[[ -z $what ]] || fail "chroot: left after the teardown: $what"
grep -q "SIGTERM to what still runs in $root: .*(sleep)" "$work/teardown.err" ||
    fail "chroot: the teardown does not say what it ended: $(<"$work/teardown.err")"
on_exit

echo "== holder"
root_mounts "$root" containers
socket=$root/tmp/holder.socket
(cd "$root/dev" && exec env "$mark" node -e 'require("net").createServer().listen(process.argv[1])' \
    "$socket") &
holder=$!
for ((tries = 0; tries < 100; tries++)); do
    [[ -S $socket ]] && break
    kill -0 "$holder" 2>/dev/null || break
    sleep 0.1
done
[[ -S $socket ]] || harness_fault "node does not listen on $socket"
teardown
status=$?
said=$(<"$work/teardown.err")
((status == 2)) || fail "holder: the teardown ended with $status, not 2: $said"
kill -0 "$holder" 2>/dev/null || fail "holder: the teardown ended a process that is not in the root"
for what in "$holder (node): cwd $root/dev" "$holder (node): fd/[0-9]* socket $socket"; do
    grep -q "$what" <<<"$said" || fail "holder: the teardown does not say \"$what\": $said"
done
echo "the teardown says: $said"
kill "$holder" && wait "$holder"
# The root is unmounted at exit, now that nothing holds it.
finish
