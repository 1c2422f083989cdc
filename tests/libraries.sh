#!/usr/bin/env bash
# What hallo needs from the system at run time, read from its file header and import table.
# A Linux build needs the C library alone: no C++ runtime to load, so it starts as fast as a C
# program. A Windows build is a 32-bit console program that imports only the system's own DLLs,
# so it starts on a bare Windows with nothing beside it.
#
#   libraries.sh OBJDUMP PROGRAM
set -u

if (($# != 2)); then
    echo "usage: $0 OBJDUMP PROGRAM" >&2
    exit 2
fi
objdump=$1 program=$2

headers=$("$objdump" -p "$program") || exit 1
failed=0
fail() {
    echo "FAIL: $*"
    failed=1
}

case $headers in
*"file format elf"*)
    libraries=$(awk '$1 == "NEEDED" { print $2 }' <<<"$headers")
    [[ -n $libraries ]] || fail "no libraries needed at all: not the dynamically linked build"
    while read -r library; do
        [[ $library == libc.so.* ]] || fail "needs $library, beyond the C library"
    done <<<"$libraries"
    ;;
*"file format pei-i386"*)
    grep -Eq '^Magic[[:space:]]+010b' <<<"$headers" || fail "not a PE32 (32-bit) image"
    grep -Eq '^Subsystem[[:space:]]+0+3[[:space:]]+\(Windows CUI\)' <<<"$headers" ||
        fail "not a console program: $(grep '^Subsystem' <<<"$headers")"
    libraries=$(sed -n 's/^[[:space:]]*DLL Name: //p' <<<"$headers")
    [[ -n $libraries ]] || fail "imports no DLL at all, not even the C runtime"
    while read -r library; do
        case ${library,,} in
        kernel32.dll | msvcrt.dll | ucrtbase.dll | api-ms-win-crt-*.dll) ;;
        *) fail "imports $library, which a bare Windows does not have" ;;
        esac
    done <<<"$libraries"
    ;;
*)
    fail "neither a Linux ELF nor a 32-bit Windows executable:"
    head -n 3 <<<"$headers"
    ;;
esac
exit "$failed"
