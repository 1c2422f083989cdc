#!/usr/bin/env bash
# The version resource of hallo.exe, read back as Windows reads it (by version-info, run under
# the emulator where there is one), must carry the project's version, description and copyright.
#
#   version-resource.sh PROGRAM VERSION DESCRIPTION LICENSE VERSION-INFO-COMMAND...
#
# PROGRAM is named relative to the working directory, which the emulator shares.
set -u

if (($# < 5)); then
    echo "usage: $0 PROGRAM VERSION DESCRIPTION LICENSE VERSION-INFO-COMMAND..." >&2
    exit 2
fi
program=$1 version=$2 description=$3 license=$4
shift 4

copyright=$(grep -m 1 '^Copyright ' "$license") || {
    echo "FAIL: $license has no Copyright line"
    exit 1
}
expected="FILEVERSION=$version.0
PRODUCTVERSION=$version.0
Translation=0407 04b0
FileDescription=$description
FileVersion=$version
InternalName=hallo
LegalCopyright=$copyright
OriginalFilename=hallo.exe
ProductName=hallo
ProductVersion=$version"

actual=$("$@" "$program") || {
    echo "FAIL: version-info could not read $program"
    exit 1
}
if [[ $actual != "$expected" ]]; then
    echo "FAIL: the version resource of $program differs (< as read, > as expected):"
    diff <(echo "$actual") <(echo "$expected")
    exit 1
fi
