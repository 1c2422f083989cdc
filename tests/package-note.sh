#!/usr/bin/env bash
# The ELF package note of a Linux build, and of a copy stripped as the packages strip it (of its
# symbols and of the .comment and .note sections): one note in a .note.package section, owned by
# FDO, of type FDO_PACKAGING_METADATA (0xcafe1a7e), whose JSON names the program, the version and
# the processor. Read from the raw section, in the program's byte order, so that any objcopy will
# do, whether or not its readelf knows the note.
#
#   package-note.sh OBJCOPY STRIP PROGRAM VERSION PROCESSOR
set -u
# shellcheck source=tests/harness.sh
source "$(dirname "$0")/harness.sh"

(($# == 5)) || usage "OBJCOPY STRIP PROGRAM VERSION PROCESSOR"
objcopy=$1 strip=$2 program=$3 version=$4 processor=$5
work_directory

check_note() { # PROGRAM WHICH
    rm -f "$work/note"
    "$objcopy" -O binary --only-section=.note.package "$1" "$work/note" 2>"$work/err" ||
        harness_fault "$objcopy cannot read $1: $(<"$work/err")"
    if [[ ! -s $work/note ]]; then
        fail "$2 has no .note.package section"
        return
    fi
    local header name_size description_size type name json
    read -r name_size description_size type < <(od -An -tu4 -N12 \
        --endian="$(elf_byte_order "$1")" "$work/note")
    name=$(od -An -c -j12 -N4 "$work/note" | tr -d ' ')
    json=$(tail -c +17 "$work/note" | tr -d '\0')
    header="$name_size $description_size $type $name"
    [[ $header == "4 $description_size 3405650558 FDO\\0" ]] ||
        fail "$2: the note's header is '$header', not FDO's packaging metadata"
    ((description_size % 4 == 0 && description_size > ${#json} &&
        $(stat -c %s "$work/note") == 16 + description_size)) ||
        fail "$2: a description of $description_size bytes for ${#json} of JSON in a note of" \
            "$(stat -c %s "$work/note")"
    for field in '"name":"hallo"' "\"version\":\"$version\"" \
        "\"architecture\":\"$processor\""; do
        [[ $json == *"$field"* ]] || fail "$2: the note's JSON, $json, has no $field"
    done
    [[ $json == \{*\} ]] || fail "$2: the note's description is not one JSON object: $json"
}

check_note "$program" "the program"
cp "$program" "$work/stripped" &&
    "$strip" --remove-section=.comment --remove-section=.note "$work/stripped" 2>"$work/err" ||
    harness_fault "$strip cannot strip a copy of $program: $(<"$work/err")"
check_note "$work/stripped" "the stripped program"
finish
