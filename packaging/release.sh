#!/usr/bin/env bash
# Makes a release, from the root of the source tree: each package preset's workflow configures,
# builds, tests and packs, with SOURCE_DATE_EPOCH at the last commit's time, and their packages are
# gathered in dist/, with their SHA-256 sums in dist/SHA256SUMS. The presets run side by side, as
# many at once as the machine has CPUs, each into a log of its own that is shown where it fails. A
# failing preset does not stop the others; the last line names every one that failed.
#
#   packaging/release.sh [--no-tests] [PRESET...]    (default: every package preset)
#   packaging/release.sh --list                       the package presets, one a line
#   packaging/release.sh --build-directory PRESET     where a preset builds and packs
#
# --no-tests configures, builds and packs only: what packaging/checks/reproduce.sh builds.
set -uo pipefail
cd "$(dirname "$0")/.." || exit 2
# shellcheck source=tests/harness.sh
source tests/harness.sh

package_presets() {
    in_c_locale cmake --list-presets=package | sed -n 's/^ *"\(.*\)".*/\1/p'
}
# As CMakePresets.json's binaryDir says.
build_directory() { # PRESET
    echo "build-$1"
}
case ${1-} in
--list)
    package_presets
    exit
    ;;
--build-directory)
    (($# == 2)) || usage "--build-directory PRESET"
    build_directory "$2"
    exit
    ;;
esac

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
logs=$(mktemp -d) || exit 2
trap 'rm -rf "$logs"' EXIT
# One preset, its output into its log, and its result, passed or failed, beside it.
release_preset() { # PRESET
    local build started=$SECONDS
    build=$(build_directory "$1")
    # A package left from an earlier run must not pass for this one's.
    rm -f "$build"/hallo[-_]*
    if "${workflow[@]}" "$1" >"$logs/$1.log" 2>&1; then
        echo "== $1: passed in $((SECONDS - started)) s"
        echo passed >"$logs/$1.result"
    else
        echo "== $1: FAILED after $((SECONDS - started)) s; its last lines:"
        tail -n 40 "$logs/$1.log"
        echo failed >"$logs/$1.result"
    fi
}
for preset in "${presets[@]}"; do
    while (($(jobs -pr | wc -l) >= $(nproc))); do wait -n; done
    release_preset "$preset" &
done
wait

failed=()
for preset in "${presets[@]}"; do
    if [[ $(<"$logs/$preset.result") == passed ]]; then
        # All but the .json that CPack's External generator writes beside the .msi.
        find "$(build_directory "$preset")" -maxdepth 1 -type f -name 'hallo[-_]*' ! -name '*.json' \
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
