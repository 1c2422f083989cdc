#!/usr/bin/env bash
# The program must not name the directories it was built in, so that a build from any directory
# gives the same bytes; debug information included.
#
#   no-build-paths.sh PROGRAM DIRECTORY...
set -u
# shellcheck source=lib/harness.sh
source "$(dirname "$0")/../lib/harness.sh"

(($# >= 2)) || usage "PROGRAM DIRECTORY..."
program=$1
shift
for directory in "$@"; do
    if grep -qaF -- "$directory" "$program"; then
        fail "$program names the directory it was built at, $directory:"
        grep -aoF -- "$directory" "$program" | head -n 3
    fi
done
finish
