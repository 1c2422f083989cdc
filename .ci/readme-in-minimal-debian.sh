#!/usr/bin/env bash
# The README's commands, exactly as they stand, on the least a Debian machine can have: a minimal
# root of a Debian release (mmdebstrap --variant=minbase), into which the source tree is copied.
# Its prerequisites, then its block that builds and runs hallo, then its block that builds and
# runs the tests, each as root from the root of the source tree, as the README says: a README that
# drifts from what a fresh machine has fails here. Of the tests, german-locale alone may skip, for
# the README's prerequisites bring no German locale; any other skip fails. Runs as root, for the
# root's mounts.
#
#   .ci/readme-in-minimal-debian.sh [SUITE]    SUITE: a Debian code name; default: this machine's
set -u
cd "$(dirname "$0")/.." || exit 2
# shellcheck source=lib/harness.sh
source lib/harness.sh
(($# <= 1)) || usage "[SUITE]"
suite=${1:-$(. /etc/os-release && echo "$VERSION_CODENAME")}
needs_root "it makes a Debian root and mounts into it"

# The README's section on building from source: its sh blocks, in order, the first three of them
# the prerequisites, the build and run, and the tests.
mapfile -d '' blocks < <(awk '
    /^## / { section = $0 }
    section == "## Build and test from source" && /^```sh$/ { block = ""; inside = 1; next }
    inside && /^```$/ { printf "%s%c", block, 0; inside = 0; next }
    inside { block = block (block == "" ? "" : "\n") $0 }' README.md)
blocks=("${blocks[@]:0:3}")
((${#blocks[@]} == 3)) ||
    harness_fault "README.md's section \"Build and test from source\" does not open with three" \
        "sh blocks"

work_directory
root=$work/root
minimal_debian_root "$root" "$suite"
mkdir "$root/hallo" && git archive HEAD | tar -x -C "$root/hallo" ||
    harness_fault "cannot copy the source tree into $root"

for block in "${blocks[@]}"; do
    echo "== in a minimal $suite root: $block"
    in_root "$root" /bin/sh -ec "cd /hallo && $block" </dev/null 2>&1 | tee "$work/block.log"
    ((PIPESTATUS[0] == 0)) || fail "$block"
done
echo "== in it: $(in_root "$root" cmake --version | head -n 1), $(in_root "$root" g++ --version |
    head -n 1)"
# The last block's skipped tests, as ctest lists them; image-platforms's judge, the OCI image
# format's Debian package, is none of the README's prerequisites.
while IFS= read -r test; do
    [[ $test == german-locale || $test == image-platforms ]] || fail "the test $test was skipped"
done < <(in_c_locale sed -n 's/^[[:space:]]*[0-9]* - \(.*\) (Skipped)$/\1/p' "$work/block.log")
finish
