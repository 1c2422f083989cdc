#!/usr/bin/env bash
# Checks that the release reproduces. Two clones of the current commit each make the release
# (packaging/release.sh) of the presets named, one after the other, the first without its tests,
# and the two dist/ folders must be byte-identical, and identical to the dist/ folders named with
# --same-as. The second build varies what the reproducible-builds project varies, all at once:
#
#   path         a deeper one
#   time         a later second
#   umask        0002 instead of 0022
#   user         nobody instead of root
#   time zone    Etc/GMT-14 instead of Etc/GMT+12
#   locale       French (fr_CH.UTF-8, messages in French) instead of C.UTF-8, the release's
#                tests included: binutils, dpkg and man-db speak French, and whatever reads
#                their words must read them in the C locale
#   host name    another one, in a UTS namespace of its own
#   CPUs         one instead of all
#   file order   directories read in reverse, through disorderfs
#
# The clock is not varied: a preloaded fake clock would come between the tests and the program.
# It runs as root, for the other user, the host name and the FUSE mount. Where a variation cannot
# be had, it says so; under CI (CI set), that is a failure.
#
#   packaging/checks/reproduce.sh [--same-as DIST]... [PRESET...]
#                                                 (default: every package preset)
set -uo pipefail
here=$(dirname "$(realpath "$0")")
# shellcheck source=tests/harness.sh
source "$here/../../tests/harness.sh"

# Inner mode: says how it was called, then makes the release in the current directory.
if [[ ${1-} == --build ]]; then
    shift
    echo "built as $(id -un) under umask $(umask) on $(hostname) with $(nproc) CPU(s)," \
        "TZ=$TZ LC_ALL=$LC_ALL LANGUAGE=${LANGUAGE-}, in $PWD"
    exec bash packaging/release.sh "$@"
fi

others=()
while [[ ${1-} == --same-as ]]; do
    (($# >= 2)) || usage "[--same-as DIST]... [PRESET...]"
    others+=("$(realpath "$2")")
    shift 2
done
presets=("$@")
((EUID == 0)) || harness_fault "it builds as another user and mounts a file system: run it as root"
source_tree=$(git -C "$here" rev-parse --show-toplevel) || harness_fault "not in a git clone"

work_directory
chmod 755 "$work"
not_varied() { # WHAT WHY
    if [[ -n ${CI-} ]]; then
        fail "cannot vary $1: $2"
    else
        echo "NOT VARIED: $1: $2"
    fi
}

first=$work/first/hallo
git clone --quiet --no-hardlinks "$source_tree" "$first" || harness_fault "cannot clone"
echo "== the first build, in $first"
(cd "$first" && env TZ=Etc/GMT+12 LANG=C.UTF-8 LC_ALL=C.UTF-8 bash -c 'umask 0022 && exec "$@"' - \
    bash packaging/checks/reproduce.sh --build --no-tests "${presets[@]}") >"$work/first.log" 2>&1 ||
    harness_fault "the first build failed: $(tail -n 20 "$work/first.log")"
head -n 1 "$work/first.log"
sleep 1

# The second clone lies on a disorderfs view of its folder, which lists every directory in
# reverse; it is nobody's, who builds it.
real=$work/second-real
second=$work/second/a/deeper/path/hallo
mkdir -p "$real" "$work/second" "$work/home"
git clone --quiet --no-hardlinks "$source_tree" "$real/a/deeper/path/hallo" ||
    harness_fault "cannot clone"
chown -R nobody:nogroup "$real" "$work/home"
on_exit() { mountpoint -q "$work/second" && fusermount -u "$work/second"; }
if ! command -v disorderfs >/dev/null; then
    not_varied "file order" "no disorderfs (apt-get install disorderfs)"
    rmdir "$work/second" && ln -s "$real" "$work/second"
elif ! disorderfs --quiet --reverse-dirents=yes --multi-user=yes -o allow_other \
    "$real" "$work/second" 2>"$work/disorderfs.log"; then
    not_varied "file order" "disorderfs cannot mount: $(<"$work/disorderfs.log")"
    rmdir "$work/second" && ln -s "$real" "$work/second"
fi
french=()
mkdir "$work/locales" && chmod 755 "$work/locales"
mapfile -t french < <(locale_environment fr_CH.UTF-8 fr "$work/locales") ||
    not_varied locale "no French locale"

echo "== the second build, in $second"
(cd "$second" && unshare --uts -- bash -c 'hostname another-host && exec "$@"' - \
    taskset -c 0 runuser -u nobody -- env HOME="$work/home" TZ=Etc/GMT-14 "${french[@]}" \
    bash -c 'umask 0002 && exec "$@"' - \
    bash packaging/checks/reproduce.sh --build "${presets[@]}") >"$work/second.log" 2>&1 ||
    harness_fault "the second build failed: $(tail -n 20 "$work/second.log")"
head -n 1 "$work/second.log"

cat "$first/dist/SHA256SUMS"
[[ -s $first/dist/SHA256SUMS ]] || fail "no package was made"
for other in "$second/dist" "${others[@]}"; do
    diff -r "$first/dist" "$other" >/dev/null && continue
    fail "the release in $other differs from the first build's:"
    diff "$first/dist/SHA256SUMS" "$other/SHA256SUMS"
    if command -v diffoscope >/dev/null; then
        while read -r _ package; do
            cmp -s "$first/dist/$package" "$other/$package" ||
                diffoscope --text - "$first/dist/$package" "$other/$package" | head -n 60
        done <"$first/dist/SHA256SUMS"
    fi
done
finish
