#!/usr/bin/env bash
# Holds what the source archive holds, git archive HEAD's files, to REUSE 3.3, as Debian 13's
# reuse judges them (Debian 12 has none), in a minimal root with reuse alone: every file has its
# copyright and licence (REUSE.toml), and every licence its text in LICENSES/, none unused. So a
# file that is committed and not covered fails, whatever the work tree holds. Each text in
# LICENSES/ is also held, byte for byte, to the copy it is taken from (below). Runs as root, for
# the root.
#
#   .ci/reuse.sh
set -u
cd "$(dirname "$0")/.." || exit 2
# shellcheck source=lib/harness.sh
source lib/harness.sh
(($# == 0)) || usage ""
needs_root "it makes a Debian root"
for tool in mmdebstrap git tar; do
    command -v "$tool" >/dev/null || harness_fault "no $tool on this machine"
done

work_directory
root=$work/trixie
debian_root "$root" trixie reuse
mkdir "$root/hallo" && git archive HEAD | tar -x -C "$root/hallo" ||
    harness_fault "cannot copy the source archive's files into $root"

in_root "$root" sh -c 'cd /hallo && reuse lint' >"$work/lint.log" 2>&1 ||
    fail "reuse lint: $(grep -v '^$' "$work/lint.log" | tail -n 40)"

# Each text of LICENSES/ and the copy it is taken from: a path of the tree, or, where it begins
# with /, of the Debian 13 root.
declare -A taken_from=(
    [MIT.txt]=LICENSE
    [Unlicense.txt]=vendor/scoop/LICENSE
    [CC-BY-3.0.txt]=/usr/share/common-licenses/CC-BY-3.0
)
for text in "$root/hallo/LICENSES"/*; do
    name=${text##*/}
    from=${taken_from[$name]-}
    if [[ -z $from ]]; then
        fail "LICENSES/$name: $0 names no copy that it is taken from"
        continue
    fi
    [[ $from == /* ]] && from=$root$from || from=$root/hallo/$from
    cmp -s -- "$from" "$text" || fail "LICENSES/$name is not ${taken_from[$name]}'s text"
done
finish
