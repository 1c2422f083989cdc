#!/usr/bin/env bash
# The ELF package note of a Linux build, and of a copy stripped as the packages strip it (of its
# symbols and of the .comment and .note sections): one note in a .note.package section, owned by
# FDO, of type FDO_PACKAGING_METADATA, whose JSON names the program, the version and the
# processor, NUL-terminated and padded to four bytes.
#
#   package-note.sh READELF STRIP PROGRAM VERSION PROCESSOR
set -u
# shellcheck source=lib/harness.sh
source "$(dirname "$0")/../lib/harness.sh"

(($# == 5)) || usage "READELF STRIP PROGRAM VERSION PROCESSOR"
readelf=$1 strip=$2 program=$3 version=$4 processor=$5
work_directory

check_note() { # PROGRAM WHICH
    local notes size json
    # readelf fails, saying nothing, on a program without notes and on a note that it cannot
    # decode, which it lists all the same.
    in_c_locale "$readelf" --notes "$1" >"$work/notes" 2>"$work/err" || [[ ! -s $work/err ]] ||
        harness_fault "$readelf cannot read $1: $(<"$work/err")"
    # The section's notes, one line each after the line of column names, and the JSON of a
    # packaging metadata note.
    notes=$(sed -n '/^Displaying notes found in: \.note\.package$/,/^$/{/^  [^ ]/p}' \
        "$work/notes" | sed 1d)
    if [[ -z $notes ]]; then
        fail "$2 has no note in a .note.package section"
        return
    fi
    [[ $notes =~ ^\ \ FDO\ +0x([[:xdigit:]]+)[[:space:]]+FDO_PACKAGING_METADATA$ ]] ||
        fail "$2: .note.package holds not one note of FDO's packaging metadata: $notes"
    size=$((16#${BASH_REMATCH[1]:-0}))
    json=$(sed -n '/^Displaying notes found in: \.note\.package$/,/^$/{
        s/^ *Packaging Metadata: //p}' "$work/notes")
    ((size % 4 == 0 && size > ${#json} && size <= ${#json} + 4)) ||
        fail "$2: a description of $size bytes for ${#json} of JSON"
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
