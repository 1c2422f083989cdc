#!/usr/bin/env bash
# Writes into OUTPUT the notices of others' code that hallo's program holds, those and only those
# that its licences ask: for each Debian package that an archive or object of hallo's link came
# from and whose rule in packaging/component-licences says that its licences ask a notice, its
# copyright file as Debian ships it (/usr/share/doc/PACKAGE/copyright), which reproduces every
# notice that they ask of a binary that carries its code. The packages are those of the link's
# static inputs, the files that packaging/tools-record.sh records as "static"
# (cmake/tools-record.cmake names where the link lists them), so that a library that a new link
# brings brings its notice; a static input that no package holds, a package that no rule names,
# or one without a copyright file, stops it, for then no one knows what its licence asks.
#
#   packaging/notices.sh [--crlf] LINK_LIST OUTPUT    LINK_LIST: hallo.link.d or hallo.link.trace
#   packaging/notices.sh --packages LINK_LIST          the packages of the static inputs, one a
#                                                      line, whatever their rules ask
#
# Each notice starts with the line "==> PACKAGE[, PACKAGE...] <==", naming the packages whose
# copyright file it is, in name order; --crlf ends every line in
# CR LF, as Notepad expects. OUTPUT is written whole or not at all. packaging/checks/notices.sh
# judges what this wrote.
set -uo pipefail
# shellcheck source=packaging/project.sh
source "$(dirname "$0")/project.sh"

crlf='' packages_only=''
if [[ ${1-} == --crlf ]]; then
    crlf=1
    shift
elif [[ ${1-} == --packages ]]; then
    packages_only=1
    shift
    (($# == 1)) || usage "--packages LINK_LIST"
    set -- "$1" ''
fi
(($# == 2)) || usage "[--crlf] LINK_LIST OUTPUT | --packages LINK_LIST"
list=$1 output=$2
[[ -f $list ]] || machine_fault "no $list: hallo's link lists its inputs there"

# The files that the link read, as packaging/tools-record.sh reads them: the dependency file's
# first rule, or the trace's lines, an archive's member as ARCHIVE(MEMBER).
case $list in
*.d) files=$(sed '/^$/q' "$list" | tr -s ' \\' '\n' | grep '^/') ;;
*) files=$(sed 's/(.*//' "$list" | grep '^/') ;;
esac
mapfile -t static < <(xargs -r -d '\n' realpath -e -- <<<"$files" | grep -E '\.(a|o|obj)$' |
    in_c_locale sort -u)
((${#static[@]})) || machine_fault "$list names no archive or object that hallo's link read"

# The package of each file, dpkg asked once for them all, for it reads its whole database at each
# call; a shared file names each of its packages, separated by commas.
declare -A owner=() packages=()
while IFS=$'\t' read -r names path; do
    owner[$path]=$names
done < <(package_owners "${static[@]}")
for file in "${static[@]}"; do
    if [[ -z ${owner[$file]-} ]]; then
        echo "notices.sh: hallo's link read $file, which no Debian package holds, so no notice" \
            "of its licence is known" >&2
        exit 1
    fi
    IFS=, read -ra names <<<"${owner[$file]// /}"
    for name in "${names[@]}"; do packages[${name%%:*}]=1; done
done

if [[ -n $packages_only ]]; then
    printf '%s\n' "${!packages[@]}" | in_c_locale sort
    exit
fi
# Each package's rule, the first in component-licences whose pattern matches its name; a package
# whose licences ask no notice of the code hallo holds is left out.
for name in "${!packages[@]}"; do
    asks=
    read -r asks _ < <(notice_rule "$name")
    case $asks in
    copyright) ;;
    none) unset "packages[$name]" ;;
    *)
        echo "notices.sh: hallo's link took code from $name, for which packaging/component-licences" \
            "has no rule: read its licences and say there which notice they ask" >&2
        exit 1
        ;;
    esac
done

# Packages that share one copyright file (GCC's compilers for one target do) share one notice.
declare -A sharing=()
order=()
while read -r name; do
    copyright=/usr/share/doc/$name/copyright
    if [[ ! -s $copyright ]]; then
        echo "notices.sh: the package $name, of whose code hallo holds some, has no $copyright" >&2
        exit 1
    fi
    copyright=$(realpath -- "$copyright")
    [[ -z ${sharing[$copyright]-} ]] && order+=("$copyright")
    sharing[$copyright]+=${sharing[$copyright]:+, }$name
done < <(((${#packages[@]})) && printf '%s\n' "${!packages[@]}" | in_c_locale sort)
for copyright in "${order[@]}"; do
    printf '==> %s <==\n' "${sharing[$copyright]}"
    cat "$copyright"
    # A notice that lacks its last line ending still ends before the next one starts.
    [[ -n $(tail -c 1 "$copyright") ]] && echo
    echo
done | if [[ -n $crlf ]]; then sed 's/$/\r/'; else cat; fi >"$output.part" &&
    mv "$output.part" "$output" || {
    rm -f "$output.part"
    exit 1
}
