#!/usr/bin/env bash
# Finds a German locale that really takes effect and prints the environment that selects it, one
# NAME=VALUE a line: the system's de_DE.UTF-8, or else one compiled with localedef into DIRECTORY.
# Where there is none, says why on stderr and exits with 77.
#
#   german-locale.sh DIRECTORY [little|big]
#
# The second word is the byte order of the program that is to read the locale (default: this
# machine's). glibc reads compiled locales only in its own byte order, and ignores any other: a
# big-endian program under an emulator needs a locale compiled for it, and the one compiled for
# this machine stands in for it in the check that the locale takes effect.
set -u

if (($# < 1 || $# > 2)); then
    echo "usage: $0 DIRECTORY [little|big]" >&2
    exit 2
fi
directory=$1
if (($(printf '\1\0' | od -An -tu2) == 1)); then
    native=little
else
    native=big
fi
target=${2:-$native}
name=de_DE.UTF-8

# A German locale writes a decimal comma; where the locale is missing, glibc falls back to C,
# which writes a point.
takes_effect() {
    [[ $(env "$@" LC_ALL=$name locale decimal_point 2>/dev/null) == , ]]
}
compile() { # DIRECTORY BYTE_ORDER
    mkdir -p "$1" &&
        localedef -c "--$2-endian" -i de_DE -f UTF-8 "$1/$name" >"$directory/localedef.log" 2>&1
}

if [[ $target == "$native" ]] && takes_effect; then
    printf '%s\n' "LANG=$name" "LC_ALL=$name" LANGUAGE=de
    exit 0
fi
if ! command -v localedef >/dev/null; then
    echo "no $name on this machine, and no localedef to make one" >&2
    exit 77
fi
compile "$directory/native" "$native"
if ! takes_effect LOCPATH="$directory/native"; then
    echo "no $name on this machine, and localedef could not make one:" \
        "$(tail -n 1 "$directory/localedef.log")" >&2
    exit 77
fi
if [[ $target == "$native" ]]; then
    locales=$directory/native
else
    locales=$directory/$target
    compile "$locales" "$target" || {
        echo "localedef could not make $name for a $target-endian program:" \
            "$(tail -n 1 "$directory/localedef.log")" >&2
        exit 77
    }
fi
printf '%s\n' "LOCPATH=$locales" "LANG=$name" "LC_ALL=$name" LANGUAGE=de
