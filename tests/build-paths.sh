#!/usr/bin/env bash
# The program must not name the directories it was built in, so that a build from any directory
# gives the same bytes; debug information included.
#
#   build-paths.sh PROGRAM DIRECTORY...
set -u

if (($# < 2)); then
    echo "usage: $0 PROGRAM DIRECTORY..." >&2
    exit 2
fi
program=$1
shift
failed=0
for directory in "$@"; do
    if grep -qaF -- "$directory" "$program"; then
        echo "FAIL: $program names the directory it was built at, $directory:"
        grep -aoF -- "$directory" "$program" | head -n 3
        failed=1
    fi
done
exit "$failed"
