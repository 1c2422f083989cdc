#!/usr/bin/env bash
# A tarball judged as its users meet it: it unpacks into one folder named after it; bin/hallo is
# a stripped static-pie executable within largest_program that runs in an empty root holding nothing
# but itself, and passes the whole behaviour table; beside hallo's LICENSE lies LICENSE.musl,
# the notice of the C library linked into it. Runs as root, for chroot.
#
# A tarball for another processor runs under the emulator given instead of in an empty root: with
# no target libraries for it to find (no -L), it shows that the program needs no loader.
#
#   packaging/checks/tarball.sh TARBALL [EMULATOR...]    e.g. qemu-aarch64
set -u
here=$(dirname "$(realpath "$0")")
# shellcheck source=packaging/project.sh
source "$here/../project.sh"

package_check_arguments TARBALL "$@"
tarball=$package
needs_root "it runs hallo in a root of its own"

work_directory
write_greeting lf "$work/greeting"
mkdir "$work/unpacked"
tar -xzf "$tarball" -C "$work/unpacked" || fail "tar -xzf $tarball"
folder=$(basename "$tarball" .tar.gz)
[[ $(ls "$work/unpacked") == "$folder" ]] ||
    fail "the tarball should hold the one folder $folder; it holds:" "$(ls "$work/unpacked")"
for notice in LICENSE LICENSE.musl; do
    [[ -s $work/unpacked/$folder/share/doc/hallo/$notice ]] ||
        fail "the tarball holds no $folder/share/doc/hallo/$notice"
done
program=$work/unpacked/$folder/bin/hallo
if [[ -f $program ]]; then
    file_says=$(in_c_locale file -b "$program")
    [[ $file_says == *static-pie\ linked*stripped* && $file_says != *not\ stripped* ]] ||
        fail "bin/hallo is not a stripped static-pie executable: $file_says"
    size=$(stat -c %s "$program")
    ((size <= largest_program)) || fail "bin/hallo is $size bytes, more than $largest_program"
    if ((${#emulator[@]})); then
        where="under ${emulator[*]}"
        run=("${emulator[@]}" "$program")
    else
        where="in an empty root"
        mkdir "$work/root"
        cp "$program" "$work/root/hallo"
        run=(chroot "$work/root" /hallo)
    fi
    "${run[@]}" >"$work/out" 2>"$work/err" || fail "$where, hallo failed"
    [[ -s $work/err ]] && fail "$where, hallo wrote to stderr: $(<"$work/err")"
    cmp -s "$work/out" "$work/greeting" || fail "$where, hallo wrote $(show_bytes "$work/out")"
    behaviour_table "$program" || fail "the behaviour table on the tarball's bin/hallo"
else
    fail "the tarball holds no $folder/bin/hallo"
fi
finish
