# shellcheck shell=bash
# Judges the notices of others' code that a release file carries (packaging/notices.sh wrote
# them), for the package checks that source this after the harness: each notice, under its line
# "==> PACKAGE[, PACKAGE...] <==", is word for word the copyright file of the packages it names,
# as this machine's Debian ships it; and, where the release's tools record lies beside the file
# judged, as it does in a release, or HALLO_TOOLS_RECORD names it, as checks/packages.sh does for a
# build's packages, the notices name exactly those packages of which that file's preset's link
# read an archive or an object (its "static" link inputs) whose licences, as the rules of
# packaging/component-licences say, ask a notice: a library that a link brings without its notice
# fails here, and so does a notice that no licence asks, code of a package that no rule names, or a
# notice left out of a package whose Debian copyright file grants no exception that asks none.

# shellcheck source=packaging/manifest.sh
source "$(dirname "${BASH_SOURCE[0]}")/../manifest.sh"

# The packages whose code the program of the release file NAME holds, one a line, in name order, as
# the tools record RECORD gives them: the static link inputs of the preset that made NAME.
packages_held() { # RECORD NAME
    local preset
    preset=$(name=" $2" awk '/^Files-.*:$/ { preset = substr($0, 7, length($0) - 7) }
        /^[^ ]/ && !/^Files-/ { preset = "" } preset != "" && $0 == ENVIRON["name"] {
            print preset; exit }' "$1")
    [[ -n $preset ]] || return 1
    sed -n "/^Link-Inputs-$preset:\$/,/^[^ ]/s/^ static [^ ]* \([^: ]*\)[: ].*/\1/p" "$1" |
        in_c_locale sort -u
}

# What component-licences's rules say of a package's licences, "ASKS [EXPRESSION]" as its header
# has it, from the first rule whose pattern matches NAME; nothing, and false, where none does.
notice_rule() { # NAME
    local pattern rest
    while read -r pattern rest; do
        # shellcheck disable=SC2053 # the pattern is a pattern
        [[ $1 == $pattern ]] && echo "$rest" && return
    done < <(sed -n 's/^#notice //p' "$(dirname "${BASH_SOURCE[0]}")/../component-licences")
    return 1
}

# Sets asked, a global, to the packages whose notices the program of the release file NAME must
# carry, one a line, in name order: those of packages_held whose licences ask one; and waived to
# those whose licences, the rules say, ask none. A package held that no rule names fails; no preset
# that made NAME, false.
notices_asked() { # RECORD NAME
    local held name rule
    asked='' waived=''
    held=$(packages_held "$@") || return
    for name in $held; do
        if ! rule=$(notice_rule "$name"); then
            fail "$2 holds code of $name, of whose licences packaging/component-licences has no rule"
        elif [[ $rule == copyright* ]]; then
            asked+=${asked:+$'\n'}$name
        else
            waived+=${waived:+$'\n'}$name
        fi
    done
}

# The tools record of the release file PACKAGE: the one that the manifest beside it gives, or
# HALLO_TOOLS_RECORD's; nothing where there is neither.
tools_record_of() { # PACKAGE
    local record='' dist
    dist=$(dirname "$1")
    if [[ -f $dist/manifest.json ]]; then
        record=$(manifest_files "$dist" '.kind == "tools-record"') ||
            harness_fault "cannot read the manifest beside $1"
        record=${record:+$dist/$record}
    fi
    record=${record:-${HALLO_TOOLS_RECORD-}}
    [[ -z $record || -f $record ]] || harness_fault "no tools record $record"
    echo "$record"
}

# Judges NOTICES, a file that LABEL names in messages, as a notice of the code that the release
# file PACKAGE holds: RECORD is the tools record beside PACKAGE, if any.
check_notices() { # NOTICES LABEL PACKAGE
    local notices=$1 label=$2 package=$3 record named=() name names header section found
    [[ -f $notices ]] || {
        fail "$label is missing: no notice of the code of others that it holds"
        return
    }
    # Each notice into a file of its own, named by its header, the CR of each line taken off.
    section=$(mktemp -d) || harness_fault "mktemp -d made no directory"
    tr -d '\r' <"$notices" | awk -v dir="$section" '
        /^==> .* <==$/ { file = dir "/" (++n); print substr($0, 5, length($0) - 8) >(dir "/names"); next }
        file == "" { print "text before the first notice" >(dir "/stray"); exit }
        { print >file }'
    [[ -f $section/stray ]] && fail "$label has text before its first \"==> PACKAGE <==\" line"
    local i=0
    while IFS= read -r header; do
        i=$((i + 1))
        IFS=, read -ra names <<<"${header// /}"
        named+=("${names[@]}")
        for name in "${names[@]}"; do
            # notices.sh ends each notice with an empty line.
            if ! sed '$d' "$section/$i" | cmp -s - "/usr/share/doc/$name/copyright"; then
                fail "$label's notice of $name is not the text of /usr/share/doc/$name/copyright"
            fi
        done
    done <"$section/names" 2>/dev/null
    rm -rf "$section"
    record=$(tools_record_of "$package") || exit 2
    if [[ -z $record ]]; then
        ((${#named[@]})) || fail "$label names no package whose notice it holds"
        echo "no tools record beside ${package##*/}: its notices are judged by their text alone"
        return
    fi
    local expected
    notices_asked "$record" "${package##*/}" ||
        fail "${record##*/} names no preset that made ${package##*/}"
    expected=$asked
    # A notice left out for a rule that says none is asked: Debian's own record must grant it, as
    # GCC's runtime library exception does, the one exception that such a program's code has.
    for name in $waived; do
        grep -q 'You have permission to propagate a work of Target Code formed by' \
            "/usr/share/doc/$name/copyright" || fail "$label leaves out the notice of $name, whose" \
            "/usr/share/doc/$name/copyright grants no runtime library exception that asks none"
    done
    found=$( ((${#named[@]})) && printf '%s\n' "${named[@]}" | in_c_locale sort -u)
    [[ $found == "$expected" ]] || fail "$label holds the notices of" ${found:-nothing} \
        "; the licences of the code that ${package##*/} holds ask those of" ${expected:-nothing}
}
