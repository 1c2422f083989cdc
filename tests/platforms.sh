#!/usr/bin/env bash
# The README's platforms against the table of processors (cmake/processors) and the presets. Each
# processor has the one row in the README's platform table that the table names, which lists its
# RPM (hallo-<version>-1.<uname -m>.rpm) where the table says it gets one, and its tarball
# (hallo-<version>-Linux-<uname -m>.tar.gz) where it has a container image, and neither where not;
# a processor has an image where a preset builds it against musl, and only there, and then a musl
# folder and a linker; no two processors share an elf, which the image's check tells their
# programs apart by; each largest is - or PROGRAM,LAYER; the README has no row of a Linux platform
# that the table lacks; and the README's container images are the table's, in its order. The
# presets, written by hand, are whole: each configure preset has its build, test and workflow
# presets, and one for a Linux processor its package preset.
#
#   platforms.sh SOURCE_DIRECTORY CMAKE
set -uo pipefail
# shellcheck source=lib/harness.sh
source "$(dirname "$0")/../lib/harness.sh"
# shellcheck source=packaging/project.sh
source "$(dirname "$0")/../packaging/project.sh"

(($# == 2)) || usage "SOURCE_DIRECTORY CMAKE"
cd "$1" || harness_fault "no source directory $1"
cmake=$2
readme=README.md

# The README's platform table, one row a line: its platform, a tab, and its packages.
platform_rows() {
    in_c_locale sed -n '/^## Platforms$/,/^## /s/^| \([^|]*[^ |]\) | \([^|]*\) |.*/\1\t\2/p' \
        "$readme" | tail -n +2
}
mapfile -t readme_rows < <(platform_rows)
((${#readme_rows[@]})) || fail "$readme has no platform table under '## Platforms'"

presets_of() { # KIND
    in_c_locale "$cmake" --list-presets="$1" | sed -n 's/^ *"\(.*\)".*/\1/p'
}
# Each configure preset and the triplet that it builds for, one a line; - for none.
targets() {
    local presets preset triplet
    presets=$(presets_of configure) && [[ -n $presets ]] || return
    for preset in $presets; do
        triplet=$(in_c_locale "$cmake" --preset "$preset" -N |
            in_c_locale sed -n 's/^ *HALLO_TARGET_TRIPLET\(:[A-Z]*\)\?="\(.*\)"$/\2/p') ||
            return
        echo "$preset ${triplet:--}"
    done
}
targets=$(targets) || harness_fault "$cmake cannot read the presets"
# The triplets that the presets build for against musl, one a line.
musl=$(awk '$2 ~ /-linux-musl/ { print $2 }' <<<"$targets")
[[ -n $musl ]] || fail "no preset builds against musl"

# A configure preset without its package preset is one that the release leaves out.
declare -A presets_of_kind
for kind in build test package workflow; do
    presets_of_kind[$kind]=" $(presets_of "$kind" | tr '\n' ' ')"
done
while read -r preset triplet; do
    kinds=(build test workflow)
    [[ $triplet == *-linux-* ]] && kinds+=(package)
    for kind in "${kinds[@]}"; do
        [[ ${presets_of_kind[$kind]} == *" $preset "* ]] ||
            fail "CMakePresets.json: the configure preset $preset has no $kind preset"
    done
done <<<"$targets"

images=()
declare -A platforms elf_of
while read -r triplet uname_m _ image rpm linker musl_folder elf largest platform; do
    platforms[$platform]=1
    [[ $largest == - || $largest =~ ^[0-9]+,[0-9]+$ ]] ||
        fail "$platform: the table's largest is $largest, neither - nor PROGRAM,LAYER in bytes"
    [[ $image == - ]] || images+=("linux/$image")
    [[ -z ${elf_of[$elf]-} ]] ||
        fail "$platform: the table gives ${elf_of[$elf]} its elf, $elf, too, and so cannot tell" \
            "their programs apart"
    elf_of[$elf]=$platform
    pattern=^${triplet//\*/musl}$
    if grep -Eq "$pattern" <<<"$musl"; then
        [[ $image != - ]] ||
            fail "$platform: a preset builds $triplet against musl, and the table gives it no image"
        [[ $musl_folder != - && $linker != - ]] ||
            fail "$platform: a preset builds $triplet against musl, and the table names no musl" \
                "folder or no linker for it"
    else
        [[ $image == - ]] ||
            fail "$platform: the table gives it the image linux/$image, and no preset builds it" \
                "against musl"
    fi

    packages=
    for row in "${readme_rows[@]}"; do
        [[ ${row%%$'\t'*} == "$platform" ]] || continue
        [[ -z $packages ]] || fail "$readme has two rows for $platform"
        packages=${row#*$'\t'}
    done
    if [[ -z $packages ]]; then
        fail "$readme's platform table has no row '$platform'"
        continue
    fi
    name="hallo-<version>-1.$uname_m.rpm"
    if [[ $rpm == rpm && $packages != *"\`$name\`"* ]]; then
        fail "$readme: $platform gets an RPM, and its row does not name $name"
    elif [[ $rpm != rpm && $packages == *.rpm\`* ]]; then
        fail "$readme: $platform gets no RPM, and its row names one: $packages"
    fi
    name="hallo-<version>-Linux-$uname_m.tar.gz"
    if [[ $image != - && $packages != *"\`$name\`"* ]]; then
        fail "$readme: $platform has a tarball, and its row does not name $name"
    elif [[ $image == - && $packages == *-Linux-*.tar.gz\`* ]]; then
        fail "$readme: $platform has no tarball, and its row names one: $packages"
    fi
done < <(processors)

for row in "${readme_rows[@]}"; do
    platform=${row%%$'\t'*}
    [[ ${row#*$'\t'} != *.deb\`* || -n ${platforms[$platform]-} ]] ||
        fail "$readme has a row for the Linux platform '$platform', which cmake/processors lacks"
done

listed=$(in_c_locale sed -n '/^## Run it in a container$/,/^## /p' "$readme" |
    grep -o '`linux/[^`]*`' | tr -d '`')
[[ $listed == "$(printf '%s\n' "${images[@]}")" ]] ||
    fail "$readme's container images should be the table's, ${images[*]}, but are:" $listed
finish
