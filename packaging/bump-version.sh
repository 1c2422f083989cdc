#!/usr/bin/env bash
# Starts a new release: the two lines that a release changes, and nothing else. The version in
# project() becomes VERSION, and changelog gains an entry for it, dated now, to be
# edited before it is committed.
#
#   packaging/bump-version.sh VERSION [CHANGE]
set -euo pipefail
cd "$(dirname "$0")/.."
# shellcheck source=packaging/basics.sh
source packaging/basics.sh
if (($# < 1)) || [[ ! $1 =~ ^[0-9]+\.[0-9]+\.[0-9]+$ ]]; then
    echo "usage: $0 MAJOR.MINOR.PATCH [CHANGE]" >&2
    exit 2
fi
version=$1 change=${2:-"New release."}
sed -i "s/^project(hallo VERSION [0-9.]* /project(hallo VERSION $version /" CMakeLists.txt
grep -q "^project(hallo VERSION $version " CMakeLists.txt || {
    echo "$0: no project(hallo VERSION ...) line in CMakeLists.txt" >&2
    exit 1
}
maintainer=$(sed -n 's/^ -- \(.*>\)  .*/\1/p' changelog | head -n 1)
{
    printf 'hallo (%s) unstable; urgency=medium\n\n  * %s\n\n -- %s  %s\n\n' \
        "$version" "$change" "$maintainer" "$(in_c_locale date -uR)"
    cat changelog
} >changelog.new
mv changelog.new changelog
