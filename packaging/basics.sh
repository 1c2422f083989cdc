# shellcheck shell=bash
# What every script of hallo's shares, those that make a release and those that check it: how it
# stops, in its own words, the C locale of the tools it reads, and a work directory of its own.
# packaging/project.sh brings it to the release's scripts, lib/harness.sh to the tests and checks.
#
# A script stops with usage where it is called wrongly, refuse where it will not do what it is
# given, and machine_fault where the machine it runs on, or the script itself, fails it; each
# says why on stderr, after the script's name, so that a person reads it where the script is met
# inside $(...), whose subshell alone then stops. work_directory makes $work, removed at exit after
# on_exit, which a script may define to undo what it did to the machine, and after work_teardown,
# which lib/harness.sh defines to unmount the roots that it mounted there.

# Sourced once, though a check brings it through both lib/harness.sh and packaging/project.sh: a
# second time would undo the functions that were defined since (work_teardown).
[[ -z ${basics_sourced-} ]] || return 0
basics_sourced=1

usage() { # USAGE: stops the script, which was called wrongly
    echo "usage: $0 $*" >&2
    exit 2
}
refuse() { # MESSAGE...: what the script was given cannot be done
    echo "${0##*/}: $*" >&2
    exit 1
}
machine_fault() { # MESSAGE...: the machine, or the script, cannot do it
    echo "${0##*/}: $*" >&2
    exit 2
}

# Runs a tool in the C locale, for every call whose output is read: binutils, dpkg, rpm and the
# rest speak the user's language, and a translated word matches nothing. What a tool only tells
# the user is left in the user's language.
in_c_locale() { # COMMAND...
    LC_ALL=C "$@"
}

on_exit() { :; }
work_teardown() { :; }
work_directory() {
    work=$(mktemp -d) || machine_fault "mktemp -d made no directory (TMPDIR=${TMPDIR-})"
    trap 'on_exit; work_teardown; rm -rf --one-file-system "$work"' EXIT
}

# The Debian packages that hold each PATH, as "OWNERS<tab>PATH" a line (OWNERS as dpkg-query
# gives them, comma-separated), for each PATH that a package holds. A path under /usr that dpkg
# knows only by its name before the merge of /usr (/lib/...) is found by that name, and printed
# as asked.
package_owners() { # PATH...
    local path names without_usr=()
    local -A held=()
    search() {
        in_c_locale dpkg-query --search -- "$@" 2>/dev/null | grep -v '^diversion ' |
            in_c_locale sed -n 's|^\([^/]*\): \(/.*\)$|\1\t\2|p'
    }
    while IFS=$'\t' read -r names path; do
        held[$path]=$names
        printf '%s\t%s\n' "$names" "$path"
    done < <(search "$@")
    for path; do
        [[ -z ${held[$path]-} && $path == /usr/* ]] && without_usr+=("${path#/usr}")
    done
    ((${#without_usr[@]})) || return 0
    search "${without_usr[@]}" | sed 's|\t|\t/usr|'
}
