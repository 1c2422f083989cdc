#!/usr/bin/env bash
# A static-pie tarball judged as its users meet it: it unpacks into one folder named after it;
# bin/hallo is a stripped static-pie executable for its processor that runs in an empty root
# holding nothing but itself, and passes the whole behaviour table. Runs as root, for chroot.
#
#   packaging/checks/tarball.sh TARBALL
set -u
here=$(dirname "$(realpath "$0")")
# shellcheck source=tests/harness.sh
source "$here/../../tests/harness.sh"

(($# == 1)) || usage TARBALL
tarball=$(realpath "$1")
((EUID == 0)) || harness_fault "it runs hallo in a root of its own: run it as root"

work_directory
write_greeting lf "$work/greeting"
mkdir "$work/unpacked"
tar -xzf "$tarball" -C "$work/unpacked" || fail "tar -xzf $tarball"
folder=$(basename "$tarball" .tar.gz)
[[ $(ls "$work/unpacked") == "$folder" ]] ||
    fail "the tarball should hold the one folder $folder; it holds:" "$(ls "$work/unpacked")"
program=$work/unpacked/$folder/bin/hallo
if [[ -f $program ]]; then
    file_says=$(file -b "$program")
    [[ $file_says == *static-pie\ linked*stripped* && $file_says != *not\ stripped* ]] ||
        fail "bin/hallo is not a stripped static-pie executable: $file_says"
    mkdir "$work/root"
    cp "$program" "$work/root/hallo"
    chroot "$work/root" /hallo >"$work/out" 2>"$work/err" || fail "in an empty root, hallo failed"
    [[ -s $work/err ]] && fail "in an empty root, hallo wrote to stderr: $(<"$work/err")"
    cmp -s "$work/out" "$work/greeting" ||
        fail "in an empty root, hallo wrote $(show_bytes "$work/out")"
    bash "$here/../../tests/behaviour.sh" --every-case lf little "$program" ||
        fail "the behaviour table on the tarball's bin/hallo"
else
    fail "the tarball holds no $folder/bin/hallo"
fi
finish
