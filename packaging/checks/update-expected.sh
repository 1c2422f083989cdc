#!/usr/bin/env bash
# Writes again, from this tree's scripts, the reviewed texts that the checks hold the generated
# ones to (packaging/checks/expected/), so that a change to what users are given is seen, and
# reviewed, as the git diff that this leaves:
#
#   channel/hallo.sources   the apt source that the keyring .deb installs (packaging/channel.sh)
#   channel/hallo.repo      the dnf repository that the keyring RPM installs
#
# with @BASE_URL@ where the base URL of the release goes, which the checks put in.
#
#   bash packaging/checks/update-expected.sh
set -uo pipefail
here=$(dirname "$(realpath "$0")")
# shellcheck source=packaging/channel.sh
source "$here/../channel.sh"

(($# == 0)) || usage ""
expected=$here/expected
mkdir -p "$expected/channel" &&
    apt_source_text @BASE_URL@ >"$expected/channel/hallo.sources" &&
    rpm_repository_text @BASE_URL@ >"$expected/channel/hallo.repo" ||
    harness_fault "cannot write $expected/channel"
git -C "$here" diff --stat -- "$expected"
