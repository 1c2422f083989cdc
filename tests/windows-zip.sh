#!/usr/bin/env bash
# The Windows package as a Windows user opens it: the zip holds hallo.exe, stripped to at most
# 64 KiB, and README.txt and LICENSE.txt with CR LF line endings, nothing else; unpacked into an
# empty directory, hallo.exe runs with nothing beside it and passes the whole behaviour table.
#
#   windows-zip.sh ZIP [EMULATOR...]    e.g. env WINEDEBUG=-all WINEPREFIX=DIR wine
set -u

if (($# < 1)); then
    echo "usage: $0 ZIP [EMULATOR...]" >&2
    exit 2
fi
zip=$(realpath "$1")
here=$(dirname "$(realpath "$0")")
shift
emulator=("$@")
readonly largest_program=65536 seconds_allowed=30

work=$(mktemp -d) && [[ -d $work ]] || {
    echo "mktemp -d made no directory" >&2
    exit 2
}
trap 'rm -rf "$work"' EXIT
failed=0
fail() {
    echo "FAIL: $*"
    failed=1
}

mkdir "$work/unpacked" && cd "$work/unpacked" || exit 2
cmake -E tar xf "$zip" || fail "cannot unpack $zip"
contents=$(LC_ALL=C ls -A)
[[ $contents == $'LICENSE.txt\nREADME.txt\nhallo.exe' ]] ||
    fail "the zip should hold LICENSE.txt, README.txt and hallo.exe; it holds:" $contents

for text in LICENSE.txt README.txt; do
    [[ -f $text ]] || continue
    # A line without CR before its LF, or a last line without any line ending (which $(...)
    # would strip, were it there).
    if LC_ALL=C grep -qv $'\r$' "$text" || [[ -n $(tail -c 1 "$text") ]]; then
        fail "$text has lines that do not end in CR LF"
    fi
done

if [[ -f hallo.exe ]]; then
    size=$(stat -c %s hallo.exe)
    ((size <= largest_program)) || fail "hallo.exe is $size bytes, more than $largest_program"
    # An emulator's first start in a new prefix may speak of itself on stderr; that start is
    # not the program's.
    ((${#emulator[@]})) && timeout "$seconds_allowed" "${emulator[@]}" hallo.exe >/dev/null 2>&1
    bash "$here/behaviour.sh" --every-case crlf little "${emulator[@]}" "$PWD/hallo.exe" ||
        fail "the behaviour table on the unpacked hallo.exe"
fi

if ((failed)); then
    echo "windows-zip.sh: FAILED"
else
    echo "windows-zip.sh: every check passed"
fi
exit "$failed"
