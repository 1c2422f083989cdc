#!/usr/bin/env bash
# The Linux release packages, judged as their users meet them. As root, since it installs the
# Debian package (and removes it again) and runs the static build in a root of its own.
#
#   packages.sh DEB TARBALL
#
# The Debian package: lintian finds nothing, even pedantic; it installs with dpkg; hallo writes the
# greeting; man finds the English page, and the German one under a German locale; both pages
# render without a warning; dpkg -r leaves none of its files behind.
# The tarball: bin/hallo is stripped and static-pie, runs in an empty root directory holding nothing
# but itself, and passes the whole behaviour table.
set -u

if (($# != 2)); then
    echo "usage: $0 DEB TARBALL" >&2
    exit 2
fi
deb=$(realpath "$1") tarball=$(realpath "$2")
here=$(dirname "$(realpath "$0")")
if ((EUID != 0)); then
    echo "$0 installs a package and uses chroot: run it as root" >&2
    exit 2
fi

work=$(mktemp -d) && [[ -d $work ]] || {
    echo "mktemp -d made no directory" >&2
    exit 2
}
trap 'rm -rf "$work"' EXIT
printf 'Hallo, Welt: 14\n' >"$work/greeting"

failed=0
fail() {
    echo "FAIL: $*"
    failed=1
}
# Runs a command that must succeed and stay silent on stderr; its stdout goes to $work/out.
quietly() {
    "$@" >"$work/out" 2>"$work/err" || fail "$* exited with $?: $(<"$work/err")"
    [[ -s $work/err ]] && fail "$* wrote to stderr: $(<"$work/err")"
}

echo "== $deb"
lintian --pedantic --display-info --fail-on error,warning,info "$deb" || fail "lintian"
if dpkg-query -W hallo >/dev/null 2>&1; then
    echo "hallo is installed already; remove it first (dpkg -r hallo)" >&2
    exit 2
fi
dpkg -i "$deb" || fail "dpkg -i $deb"
dpkg-query -L hallo | while read -r path; do [[ -f $path ]] && echo "$path"; done >"$work/files"

quietly hallo
cmp -s "$work/out" "$work/greeting" || fail "hallo wrote $(od -An -c "$work/out")"
quietly man -w hallo
[[ $(<"$work/out") == /usr/share/man/man1/hallo.1.gz ]] || fail "man -w hallo: $(<"$work/out")"
mkdir "$work/locales"
if mapfile -t german < <(bash "$here/german-locale.sh" "$work/locales") && ((${#german[@]})); then
    quietly env "${german[@]}" man -w hallo
    [[ $(<"$work/out") == /usr/share/man/de/man1/hallo.1.gz ]] ||
        fail "man -w hallo under a German locale: $(<"$work/out")"
else
    fail "no German locale to look for the German page with"
fi
for page in /usr/share/man/man1/hallo.1.gz /usr/share/man/de/man1/hallo.1.gz; do
    quietly env MANWIDTH=80 man --warnings -l "$page"
    gzip -dc "$page" >"$work/page"
    quietly groff -ww -z -man "$work/page"
done

dpkg -r hallo || fail "dpkg -r hallo"
while read -r path; do
    [[ -e $path ]] && fail "dpkg -r hallo left $path behind"
done <"$work/files"
[[ -s $work/files ]] || fail "the package installed no files"

echo "== $tarball"
tar -xzf "$tarball" -C "$work" || fail "tar -xzf $tarball"
program=$(echo "$work"/hallo-*/bin/hallo)
if [[ -f $program ]]; then
    file_says=$(file -b "$program")
    [[ $file_says == *static-pie\ linked*stripped* && $file_says != *not\ stripped* ]] ||
        fail "bin/hallo is not a stripped static-pie executable: $file_says"
    mkdir "$work/root"
    cp "$program" "$work/root/hallo"
    quietly chroot "$work/root" /hallo
    cmp -s "$work/out" "$work/greeting" || fail "in an empty root, hallo wrote $(od -An -c "$work/out")"
    bash "$here/behaviour.sh" --every-case lf little "$program" ||
        fail "the behaviour table on the tarball's bin/hallo"
else
    fail "the tarball holds no hallo-*/bin/hallo"
fi

if ((failed)); then
    echo "packages.sh: FAILED"
else
    echo "packages.sh: every check passed"
fi
exit "$failed"
