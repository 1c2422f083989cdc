#!/usr/bin/env bash
# Finds a German locale that really takes effect and prints the environment that selects it, one
# NAME=VALUE a line: the system's de_DE.UTF-8, or else one compiled with localedef into DIRECTORY.
# Where there is none, says why on stderr and exits with 77.
#
#   german-locale.sh DIRECTORY
set -u

if (($# != 1)); then
    echo "usage: $0 DIRECTORY" >&2
    exit 2
fi
directory=$1
name=de_DE.UTF-8

# A German locale writes a decimal comma; where the locale is missing, glibc falls back to C,
# which writes a point.
takes_effect() {
    [[ $(env "$@" LC_ALL=$name locale decimal_point 2>/dev/null) == , ]]
}

if takes_effect; then
    printf '%s\n' "LANG=$name" "LC_ALL=$name" LANGUAGE=de
    exit 0
fi
if ! command -v localedef >/dev/null; then
    echo "no $name on this machine, and no localedef to make one" >&2
    exit 77
fi
localedef -c -i de_DE -f UTF-8 "$directory/$name" >"$directory/localedef.log" 2>&1
if ! takes_effect LOCPATH="$directory"; then
    echo "no $name on this machine, and localedef could not make one:" \
        "$(tail -n 1 "$directory/localedef.log")" >&2
    exit 77
fi
printf '%s\n' "LOCPATH=$directory" "LANG=$name" "LC_ALL=$name" LANGUAGE=de
