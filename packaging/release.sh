#!/usr/bin/env bash
# Makes a release, from the root of a clone: each package preset's workflow configures, builds,
# tests and packs, with SOURCE_DATE_EPOCH at the last commit's time, and their packages are
# gathered in dist/, with their SHA-256 sums in dist/SHA256SUMS. A failing preset does not stop
# the others; the last line names every one that failed.
#
#   packaging/release.sh [--no-tests] [PRESET...]    (default: every package preset)
#   packaging/release.sh --list                       the package presets, one a line
#
# --no-tests configures, builds and packs only: what packaging/checks/reproduce.sh builds.
set -uo pipefail
cd "$(dirname "$0")/.." || exit 2

package_presets() {
    cmake --list-presets=package | sed -n 's/^ *"\(.*\)".*/\1/p'
}
if [[ ${1-} == --list ]]; then
    package_presets
    exit
fi

workflow=(cmake --workflow --preset)
if [[ ${1-} == --no-tests ]]; then
    shift
    workflow=(build_and_pack)
fi
build_and_pack() { # PRESET
    cmake --preset "$1" && cmake --build --preset "$1" && cpack --preset "$1"
}
presets=("$@")
if ((!${#presets[@]})); then
    mapfile -t presets < <(package_presets)
fi
SOURCE_DATE_EPOCH=$(git log -1 --format=%ct) || exit 2
export SOURCE_DATE_EPOCH
[[ -z $(git status --porcelain) ]] ||
    echo "release.sh: the work tree has changes that are not committed;" \
        "these packages are not those of $(git rev-parse --short HEAD)" >&2

rm -rf dist && mkdir dist || exit 2
failed=()
for preset in "${presets[@]}"; do
    echo "== $preset"
    # A package left from an earlier run must not pass for this one's.
    rm -f build-"$preset"/hallo[-_]*
    if "${workflow[@]}" "$preset"; then
        # All but the .json that CPack's External generator writes beside the .msi.
        find build-"$preset" -maxdepth 1 -type f -name 'hallo[-_]*' ! -name '*.json' \
            -exec cp {} dist/ \; || failed+=("$preset")
    else
        failed+=("$preset")
    fi
done
(cd dist && find . -maxdepth 1 -type f -printf '%P\n' | LC_ALL=C sort | xargs -r sha256sum) \
    >SHA256SUMS.new && mv SHA256SUMS.new dist/SHA256SUMS
if ((${#failed[@]})); then
    echo "release.sh: FAILED: ${failed[*]}"
    exit 1
fi
echo "release.sh: dist/ holds $(($(wc -l <dist/SHA256SUMS))) packages and their SHA256SUMS"
