#!/usr/bin/env bash
# Checks that the release packages reproduce: two clones of the current commit, at paths of
# different depths, each build every named preset's package one after the other, with
# SOURCE_DATE_EPOCH at the commit's time, and the packages must be byte-identical.
#
#   packaging/checks/reproduce.sh [PRESET...]    (default: deb tarball)
set -euo pipefail

presets=("$@")
((${#presets[@]})) || presets=(deb tarball)
source_tree=$(git -C "$(dirname "$0")" rev-parse --show-toplevel)
SOURCE_DATE_EPOCH=$(git -C "$source_tree" log -1 --format=%ct)
export SOURCE_DATE_EPOCH

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
clones=("$work/first/hallo" "$work/second/a/deeper/path/hallo")

for clone in "${clones[@]}"; do
    git clone --quiet --no-hardlinks "$source_tree" "$clone"
    for preset in "${presets[@]}"; do
        echo "== $preset in $clone"
        (
            cd "$clone"
            cmake --preset "$preset" && cmake --build --preset "$preset" && cpack --preset "$preset"
        ) >"$clone-$preset.log" 2>&1 || {
            cat "$clone-$preset.log"
            exit 1
        }
    done
    (cd "$clone" && sha256sum build-*/hallo[-_]*.{deb,tar.gz,zip} 2>/dev/null) >"$clone.sums" || true
    # The second build starts in a later second, so that any time it records would differ.
    sleep 1
done

cat "${clones[0]}.sums"
if [[ ! -s ${clones[0]}.sums ]]; then
    echo "no package was made" >&2
    exit 1
fi
if ! diff "${clones[0]}.sums" "${clones[1]}.sums"; then
    echo "the packages differ between the two builds" >&2
    exit 1
fi
echo "both builds made the same bytes"
