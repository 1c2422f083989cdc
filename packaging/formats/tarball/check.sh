#!/usr/bin/env bash
# A tarball judged as its users meet it: it unpacks into one folder named after it, which holds the
# files of packaging/installed-files-static, none of them empty, and nothing else; bin/hallo is a
# stripped static-pie executable within largest_program (or its processor's own largest, in the
# table of processors), of a size within the range that the
# tarball's own README gives for the static programs, that runs in an empty root holding nothing
# but itself, and passes the whole behaviour table; beside hallo's LICENSE lies NOTICES, the notices
# of the code of others that it holds, the C library's among it (checks/notices.sh). Runs as root, for chroot.
#
# A tarball for another processor runs under the emulator given instead of in an empty root: with
# no target libraries for it to find (no -L), it shows that the program needs no loader.
#
#   packaging/formats/tarball/check.sh TARBALL [EMULATOR...]    e.g. qemu-aarch64
set -u
here=$(dirname "$(realpath "$0")")
# shellcheck source=lib/harness.sh
source "$here/../../../lib/harness.sh"
# shellcheck source=packaging/project.sh
source "$here/../../project.sh"
# shellcheck source=packaging/checks/notices.sh
source "$here/../../checks/notices.sh"

package_check_arguments TARBALL "$@"
tarball=$package
needs_root "it runs hallo in a root of its own"
readonly seconds_allowed=120

work_directory
write_greeting lf "$work/greeting"
mkdir "$work/unpacked"
tar -xzf "$tarball" -C "$work/unpacked" || fail "tar -xzf $tarball"
folder=$(basename "$tarball" .tar.gz)
[[ $(ls "$work/unpacked") == "$folder" ]] ||
    fail "the tarball should hold the one folder $folder; it holds:" "$(ls "$work/unpacked")"

# What the folder should hold: the list's files, and the folders they lie in.
expected_contents() {
    local file
    installed_files static | while IFS= read -r file; do
        printf '%s\n' "$file"
        while [[ $file == */* ]]; do
            file=${file%/*}
            printf '%s\n' "$file"
        done
    done | in_c_locale sort -u
}
if [[ -d $work/unpacked/$folder ]]; then
    contents=$(cd "$work/unpacked/$folder" && find . -mindepth 1 -printf '%P\n' | in_c_locale sort)
    difference=$(diff <(expected_contents) - <<<"$contents") ||
        fail "the tarball's $folder should hold what installed-files-static lists, and holds" \
            "otherwise (< missing, > not listed):" $difference
    while IFS= read -r file; do
        [[ ! -f $work/unpacked/$folder/$file || -s $work/unpacked/$folder/$file ]] ||
            fail "the tarball's $folder/$file is empty"
    done < <(installed_files static)
fi

check_notices "$work/unpacked/$folder/share/doc/hallo/NOTICES" \
    "the tarball's $folder/share/doc/hallo/NOTICES" "$tarball"

# The sizes that the README gives for the static programs, in KB of 1000 bytes: each program's
# size, to the nearest KB, lies within them.
readme=$work/unpacked/$folder/share/doc/hallo/README.md
if [[ -f $readme ]]; then
    read -r smallest largest < <(in_c_locale sed -n \
        's/.*linked statically against musl (\([0-9][0-9]*\) to \([0-9][0-9]*\) KB).*/\1 \2/p' \
        "$readme")
    [[ -n ${largest-} ]] ||
        fail "the tarball's README gives no sizes for the static programs, as (N to M KB)"
fi

program=$work/unpacked/$folder/bin/hallo
if [[ -f $program ]]; then
    file_says=$(in_c_locale file -b "$program")
    [[ $file_says == *static-pie\ linked*stripped* && $file_says != *not\ stripped* ]] ||
        fail "bin/hallo is not a stripped static-pie executable: $file_says"
    size=$(stat -c %s "$program")
    read -r largest_here _ < <(largest_of "${folder##*-Linux-}")
    largest_here=${largest_here:-$largest_program}
    ((size <= largest_here)) || fail "bin/hallo is $size bytes, more than $largest_here"
    if [[ -n ${largest-} ]]; then
        kb=$(((size + 500) / 1000))
        ((smallest <= kb && kb <= largest)) ||
            fail "bin/hallo is $size bytes, $kb KB, though the README says $smallest to $largest KB"
    fi
    if ((${#emulator[@]})); then
        where="under ${emulator[*]}"
        run=("${emulator[@]}" "$program")
    else
        where="in an empty root"
        mkdir "$work/root"
        cp "$program" "$work/root/hallo"
        run=(chroot "$work/root" /hallo)
    fi
    timeout "$seconds_allowed" "${run[@]}" >"$work/out" 2>"$work/err" </dev/null ||
        fail "$where, hallo failed, with status $?"
    [[ -s $work/err ]] && fail "$where, hallo wrote to stderr: $(<"$work/err")"
    cmp -s "$work/out" "$work/greeting" || fail "$where, hallo wrote $(show_bytes "$work/out")"
    behaviour_table "$program" || fail "the behaviour table on the tarball's bin/hallo"
else
    fail "the tarball holds no $folder/bin/hallo"
fi
finish
