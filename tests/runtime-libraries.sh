#!/usr/bin/env bash
# What hallo needs from the system at run time, read from its file header and import table.
# The binary must be made for the processor it was built for. A dynamically linked Linux build
# needs the C library alone: no C++ runtime to load, so it starts as fast as a C program. A
# static build against musl needs no library at all and no loader, is still loaded at a random
# address (static-pie), and holds nothing of glibc. A Windows build is a console program (PE32
# for 32-bit x86, PE32+ for x86-64) that imports only the system's own DLLs, so it starts on a
# bare Windows with nothing beside it.
#
#   runtime-libraries.sh OBJDUMP PROGRAM PROCESSOR dynamic|static-musl
#
# OBJDUMP must be the target's own, or one that knows every target, which names the format by its
# machine; PROCESSOR is the build's CMAKE_SYSTEM_PROCESSOR.
set -u
# shellcheck source=tests/harness.sh
source "$(dirname "$0")/harness.sh"

(($# == 4)) || usage "OBJDUMP PROGRAM PROCESSOR dynamic|static-musl"
objdump=$1 program=$2 processor=$3 linkage=$4

# The file format objdump names for each processor's executables, and the PE optional header's
# magic number.
case $processor in
x86_64 | AMD64) format=elf64-x86-64 pe_format=pei-x86-64 pe_magic="020b (PE32+)" ;;
x86 | i?86) format=elf32-i386 pe_format=pei-i386 pe_magic="010b (PE32)" ;;
aarch64) format=elf64-littleaarch64 ;;
arm*) format=elf32-littlearm ;;
s390x) format=elf64-s390 ;;
ppc64le) format=elf64-powerpcle ;;
*)
    harness_fault "no file format known for the executables of $processor"
    ;;
esac

headers=$(in_c_locale "$objdump" -p "$program") || exit 1

case $headers in
*"file format elf"*)
    [[ $headers == *"file format $format"* ]] ||
        fail "not an executable for $processor ($format): $(grep -m 1 'file format' <<<"$headers")"
    libraries=$(awk '$1 == "NEEDED" { print $2 }' <<<"$headers")
    interpreter=$(grep -E '^ *INTERP ' <<<"$headers")
    if [[ $linkage == static-musl ]]; then
        [[ -z $libraries && -z $interpreter ]] ||
            fail "not static: needs a dynamic loader and" $libraries
        flags=$(awk '$1 == "FLAGS_1" { print $2 }' <<<"$headers")
        ((${flags:-0} & 0x08000000)) || # DF_1_PIE
            fail "static, but not position-independent: linked -static, not -static-pie"
        # musl 1.2.3 applies no packed relative relocations: such a program crashes before main.
        grep -Eq '^ +RELR ' <<<"$headers" &&
            fail "its relocations are packed (DT_RELR), which musl's start-up does not apply:" \
                "linked with -z pack-relative-relocs or --pack-dyn-relocs=relr"
        # glibc names itself wherever it is: in the versions of its symbols that a dynamically
        # linked program needs, and in the tunables (GLIBC_TUNABLES) that its static start-up
        # reads. Its start files add the note of the oldest kernel they run on.
        glibc=$(grep -aoE 'GLIBC_[A-Z0-9_.]+' "$program" | sort -u | head -n 3)
        [[ -z $glibc ]] ||
            fail "linked against glibc, not musl: it names" $glibc
        in_c_locale "$objdump" -h "$program" | grep -q ' \.note\.ABI-tag ' &&
            fail "started by glibc's start files, not musl's: it has their .note.ABI-tag"
    elif [[ -z $libraries ]]; then
        fail "a static binary, needing no library at all," \
            "where the dynamically linked build was meant"
    else
        while read -r library; do
            [[ $library == libc.so.* ]] || fail "needs $library, beyond the C library"
        done <<<"$libraries"
    fi
    ;;
*"file format pei-"*)
    [[ $headers == *"file format ${pe_format-}"* && -n ${pe_format-} ]] ||
        fail "not a Windows executable for $processor: $(grep -m 1 'file format' <<<"$headers")"
    magic=$(sed -n 's/^Magic[[:space:]]*\([0-9a-f]*\)[[:space:]]*\(.*\)/\1 \2/p' <<<"$headers")
    [[ $magic == "${pe_magic-}" ]] || fail "not a ${pe_magic-PE} image: Magic $magic"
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
    fail "neither a Linux ELF nor a Windows executable:"
    head -n 3 <<<"$headers"
    ;;
esac
finish
