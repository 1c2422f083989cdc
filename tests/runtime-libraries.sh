#!/usr/bin/env bash
# What hallo needs from the system at run time, read from its file header and import table.
# The binary must be of its target's word size and byte order. A dynamically linked Linux build
# needs the C library alone: no C++ runtime to load, so it starts as fast as a C program. A
# static build against musl needs no library at all and no loader, is still loaded at a random
# address (static-pie), and holds nothing of glibc. A Windows build is a console program (PE32
# for 32-bit x86, PE32+ for x86-64) that imports only the system's own DLLs, so it starts on a
# bare Windows with nothing beside it.
#
#   runtime-libraries.sh OBJDUMP PROGRAM WORD_SIZE BYTE_ORDER dynamic|static-musl
#
# WORD_SIZE (32 or 64) and BYTE_ORDER (little or big) are the target's, as the build knows them;
# the emulator that runs the tests shows that the processor is the right one.
set -u
# shellcheck source=lib/harness.sh
source "$(dirname "$0")/../lib/harness.sh"

(($# == 5)) || usage "OBJDUMP PROGRAM WORD_SIZE BYTE_ORDER dynamic|static-musl"
objdump=$1 program=$2 word_size=$3 byte_order=$4 linkage=$5
case $word_size in
32) pe_magic="010b (PE32)" ;;
64) pe_magic="020b (PE32+)" ;;
*) usage "OBJDUMP PROGRAM 32|64 little|big dynamic|static-musl" ;;
esac

headers=$(in_c_locale "$objdump" -p "$program") || exit 1

case $headers in
*"file format elf"*)
    [[ $(elf_word_size "$program") == "$word_size" && $(elf_byte_order "$program") == "$byte_order" ]] ||
        fail "not a $word_size-bit $byte_order-endian program:" \
            "$(elf_word_size "$program")-bit $(elf_byte_order "$program")-endian"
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
        glibc=$(in_c_locale grep -aoE 'GLIBC_[A-Z0-9_.]+' "$program" | in_c_locale sort -u |
            head -n 3)
        [[ -z $glibc ]] ||
            fail "linked against glibc, not musl: it names" $glibc
        in_c_locale "$objdump" -h "$program" | grep ' \.note\.ABI-tag ' >/dev/null &&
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
    magic=$(in_c_locale sed -n 's/^Magic[[:space:]]*\([0-9a-f]*\)[[:space:]]*\(.*\)/\1 \2/p' \
        <<<"$headers")
    [[ $magic == "$pe_magic" ]] || fail "not a $word_size-bit $pe_magic image: Magic $magic"
    grep -Eq '^Subsystem[[:space:]]+0+3[[:space:]]+\(Windows CUI\)' <<<"$headers" ||
        fail "not a console program: $(grep '^Subsystem' <<<"$headers")"
    libraries=$(sed -n 's/^[[:space:]]*DLL Name: //p' <<<"$headers")
    [[ -n $libraries ]] || fail "imports no DLL at all, not even the C runtime"
    while read -r library; do
        # Windows matches names without case; lowered as in C, where I is the capital of i.
        case $(in_c_locale tr '[:upper:]' '[:lower:]' <<<"$library") in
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
