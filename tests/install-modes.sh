#!/usr/bin/env bash
# An install under any umask: every folder that the install makes is rwxr-xr-x (755), the program
# 755 and every other file rw-r--r-- (644), as every user of the system must be able to read
# them; a folder that was there before keeps its own mode. Each case installs the build with
# cmake --install under its umask: into a prefix, into one that exists, or below DESTDIR as a
# package stages it, one component after another as CPack installs them.
#
#   install-modes.sh CMAKE BUILD_DIRECTORY PROGRAM [CONFIG]
set -u
# shellcheck source=lib/harness.sh
source "$(dirname "$0")/../lib/harness.sh"

(($# == 3 || $# == 4)) || usage "CMAKE BUILD_DIRECTORY PROGRAM [CONFIG]"
cmake=$1 build=$2 program=$3 config=${4-}
readonly seconds_allowed=120

#   umask  where     components (- for a plain install)
cases=(
    "0077  prefix    -"
    "0077  existing  -"
    "0077  destdir   -"
    "0077  destdir   hallo,hallo-debian"
    "0022  prefix    -"
)

work_directory
config_option=()
[[ -n $config ]] && config_option=(--config "$config")
number=0
for case in "${cases[@]}"; do
    read -r mask where components <<<"$case"
    number=$((number + 1))
    root=$work/$number
    name="umask $mask, $where, components $components"
    destdir=() prefix=$root/prefix kept=
    case $where in
    prefix) ;;
    existing)
        mkdir -p "$prefix" && chmod 700 "$prefix" || harness_fault "cannot make $prefix"
        kept=prefix
        ;;
    destdir) destdir=("DESTDIR=$root/stage") prefix=/usr ;;
    *) harness_fault "unknown case: $case" ;;
    esac
    component_options=()
    if [[ $components == - ]]; then
        component_options=("")
    else
        IFS=, read -r -a names <<<"$components"
        for component in "${names[@]}"; do component_options+=("--component $component"); done
    fi
    for component_option in "${component_options[@]}"; do
        # shellcheck disable=SC2086 # the option and its value are two words
        (umask "$mask" && exec env "${destdir[@]}" timeout "$seconds_allowed" "$cmake" --install \
            "$build" --prefix "$prefix" "${config_option[@]}" $component_option) \
            >"$work/install.log" 2>&1 ||
            fail "$name: cmake --install $component_option exited with $?:" \
                "$(tail -n 20 "$work/install.log")"
    done

    programs=0
    while read -r mode type path; do
        if [[ $path == "$kept" ]]; then
            [[ $mode == 700 ]] || fail "$name: $path was there before, 700, and is now $mode"
            continue
        fi
        case $type in
        d) expected=755 ;;
        f)
            expected=644
            if cmp -s "$program" "$root/$path"; then
                expected=755
                programs=$((programs + 1))
            fi
            ;;
        *) fail "$name: $path is neither a folder nor a file: $type" && continue ;;
        esac
        [[ $mode == "$expected" ]] || fail "$name: $path is $mode, not $expected"
    done < <(find "$root" -mindepth 1 -printf '%m %y %P\n')
    ((programs == 1)) || fail "$name: $programs installed copies of ${program##*/}, not one"
done
finish
