#!/usr/bin/env bash
# A Windows zip judged as a Windows user opens it: it unpacks into one folder named as the zip is,
# which holds the files of packaging/installed-files-windows, nothing else: hallo.exe, stripped,
# within largest_program, and its notes, the project's own, word for word, and the notices of the
# code of others that hallo.exe holds (checks/notices.sh), with the CR LF line endings Notepad
# expects. Unpacked into an empty directory, hallo.exe runs with nothing beside it
# and passes the whole behaviour table.
#
#   packaging/formats/zip/check.sh ZIP [EMULATOR...]    e.g. sh cmake/wine.sh win32 PREFIX
set -u
here=$(dirname "$(realpath "$0")")
# shellcheck source=lib/harness.sh
source "$here/../../../lib/harness.sh"
# shellcheck source=packaging/project.sh
source "$here/../../project.sh"
# shellcheck source=packaging/checks/notices.sh
source "$here/../../checks/notices.sh"

package_check_arguments ZIP "$@"
zip=$package
readonly seconds_allowed=120

work_directory
mkdir "$work/unpacked" && cd "$work/unpacked" || harness_fault "cannot make $work/unpacked"
cmake -E tar xf "$zip" || fail "cannot unpack $zip"
folder=$(basename "$zip" .zip)
contents=$(in_c_locale ls -A)
[[ $contents == "$folder" ]] || fail "the zip should hold the one folder $folder; it holds:" $contents
cd "$folder" 2>/dev/null || finish
contents=$(in_c_locale ls -A)
[[ $contents == "$(installed_files windows)" ]] ||
    fail "the zip should hold $(installed_files windows | tr '\n' ' ')but holds:" $contents

check_line_endings() { # NOTE
    # A line without CR before its LF, or a last line without any line ending (which $(...)
    # would strip, were it there).
    if in_c_locale grep -qv $'\r$' "$1" || [[ -n $(tail -c 1 "$1") ]]; then
        fail "$1 has lines that do not end in CR LF"
    fi
}
check_note() { # NOTE SOURCE
    [[ -f $1 ]] || return
    check_line_endings "$1"
    tr -d '\r' <"$1" | cmp -s - "$2" || fail "$1 is not the text of ${2#"$here/../../../"}"
}
check_note README.txt "$here/../../windows/README.txt"
check_note LICENSE.txt "$here/../../../LICENSE"
[[ -f NOTICES.txt ]] && check_line_endings NOTICES.txt
check_notices NOTICES.txt "the zip's $folder/NOTICES.txt" "$zip"

if [[ -f hallo.exe ]]; then
    size=$(stat -c %s hallo.exe)
    ((size <= largest_program)) || fail "hallo.exe is $size bytes, more than $largest_program"
    # An emulator's first start in a new prefix may speak of itself on stderr; that start is
    # not the program's.
    ((${#emulator[@]})) && timeout "$seconds_allowed" "${emulator[@]}" hallo.exe >/dev/null 2>&1
    behaviour_table "$PWD/hallo.exe" || fail "the behaviour table on the unpacked hallo.exe"
fi
finish
