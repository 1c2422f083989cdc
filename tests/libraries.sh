#!/usr/bin/env bash
# What hallo needs from the system at run time, read from its file header and import table.
# A dynamically linked Linux build needs the C library alone: no C++ runtime to load, so it starts
# as fast as a C program. A static-pie build needs no library at all and is still loaded at a
# random address. A Windows build is a 32-bit console program that imports only the system's own
# DLLs, so it starts on a bare Windows with nothing beside it.
#
#   libraries.sh OBJDUMP PROGRAM dynamic|static-pie
set -u

if (($# != 3)); then
    echo "usage: $0 OBJDUMP PROGRAM dynamic|static-pie" >&2
    exit 2
fi
objdump=$1 program=$2 linkage=$3

headers=$("$objdump" -p "$program") || exit 1
failed=0
fail() {
    echo "FAIL: $*"
    failed=1
}

case $headers in
*"file format elf"*)
    libraries=$(awk '$1 == "NEEDED" { print $2 }' <<<"$headers")
    interpreter=$(grep -E '^ *INTERP ' <<<"$headers")
    if [[ $linkage == static-pie ]]; then
        [[ -z $libraries && -z $interpreter ]] ||
            fail "not static: needs a dynamic loader and" $libraries
        flags=$(awk '$1 == "FLAGS_1" { print $2 }' <<<"$headers")
        ((${flags:-0} & 0x08000000)) || # DF_1_PIE
            fail "static, but not position-independent: linked -static, not -static-pie"
    elif [[ -z $libraries ]]; then
        fail "a static binary, needing no library at all, where the dynamically linked build was meant"
    else
        while read -r library; do
            [[ $library == libc.so.* ]] || fail "needs $library, beyond the C library"
        done <<<"$libraries"
    fi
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
