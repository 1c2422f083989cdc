#!/usr/bin/env bash
# The version resource of hallo.exe, read back as Windows reads it (by version-info, run under
# the emulator where there is one), must be stored as German and carry the project's version,
# description and copyright.
#
#   version-resource.sh PROGRAM VERSION DESCRIPTION LICENSE VERSION-INFO-COMMAND...
#
# PROGRAM is named relative to the working directory, which the emulator shares.
set -u
# shellcheck source=lib/harness.sh
source "$(dirname "$0")/../lib/harness.sh"

(($# >= 5)) || usage "PROGRAM VERSION DESCRIPTION LICENSE VERSION-INFO-COMMAND..."
program=$1 version=$2 description=$3 license=$4
shift 4

copyright=$(grep -m 1 '^Copyright ' "$license") || harness_fault "$license has no Copyright line"
expected="Language=0407
FILEVERSION=$version.0
PRODUCTVERSION=$version.0
Translation=0407 04b0
FileDescription=$description
FileVersion=$version
InternalName=hallo
LegalCopyright=$copyright
OriginalFilename=hallo.exe
ProductName=hallo
ProductVersion=$version"

if ! actual=$("$@" "$program"); then
    fail "version-info could not read $program"
elif [[ $actual != "$expected" ]]; then
    fail "the version resource of $program differs (< as read, > as expected):"
    diff <(echo "$actual") <(echo "$expected")
fi
finish
