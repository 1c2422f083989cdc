#!/usr/bin/env bash
# A Debian package judged as its users meet it: lintian finds nothing, even pedantic and with info
# tags as faults; it installs with dpkg; the installed hallo passes the whole behaviour table;
# man finds the English page, and the German one under a German locale, and both render without a
# warning; dpkg -r leaves none of its files behind; its Installed-Size is what it holds; no licence
# of the code that its program holds asks a notice, for it carries none (checks/notices.sh). Runs as
# root, since it installs the package, and removes it again however it ends.
#
# A package for another processor is not installed: lintian reads it as above, and its program,
# unpacked, passes the behaviour table under the emulator given.
#
#   packaging/formats/deb/check.sh DEB [EMULATOR...]    e.g. qemu-aarch64 -L /usr/aarch64-linux-gnu
set -u
here=$(dirname "$(realpath "$0")")
# shellcheck source=lib/harness.sh
source "$here/../../../lib/harness.sh"
# shellcheck source=packaging/checks/notices.sh
source "$here/../../checks/notices.sh"

package_check_arguments DEB "$@"
deb=$package
needs_root "it installs a package"

work_directory
# Runs a command that must succeed and stay silent on stderr; its stdout goes to $work/out.
quietly() {
    "$@" >"$work/out" 2>"$work/err" || fail "$* exited with $?: $(<"$work/err")"
    [[ -s $work/err ]] && fail "$* wrote to stderr: $(<"$work/err")"
}

# lintian is not to be run as root, so it reads a copy as nobody.
chmod 711 "$work"
install -m 644 "$deb" "$work/${deb##*/}"
runuser -u nobody -- env HOME="$work" lintian --pedantic --display-info \
    --fail-on error,warning,info "$work/${deb##*/}" || fail "lintian"

# It carries no notice of others' code, but hallo's own copyright file: right only while the
# licences of the code that its program holds ask none (checks/notices.sh).
record=$(tools_record_of "$deb")
if [[ -n $record ]]; then
    notices_asked "$record" "${deb##*/}" || fail "${record##*/} names no preset that made ${deb##*/}"
    [[ -z $asked ]] || fail "the licences of the code that ${deb##*/} holds ask the notices of" \
        $asked", which it does not carry"
fi

# The Installed-Size that apt shows, as dpkg-gencontrol counts it from what the package holds: each
# file's size in KiB, rounded up, and 1 for each folder, whatever file system it was made on.
holds=$(in_c_locale dpkg-deb --contents "$deb" |
    awk '/^d/ { kib += 1; next } { kib += int(($3 + 1023) / 1024) } END { print kib }')
installed_size=$(in_c_locale dpkg-deb --field "$deb" Installed-Size)
[[ $installed_size == "$holds" ]] ||
    fail "its Installed-Size is ${installed_size:-missing}, but what it holds comes to $holds KiB"

if ((${#emulator[@]})); then
    dpkg-deb -x "$deb" "$work/root" || fail "dpkg-deb -x $deb"
    program=$work/root/usr/bin/hallo
    if [[ -f $program ]]; then
        behaviour_table "$program" || fail "the behaviour table on the unpacked hallo"
    else
        fail "the package holds no /usr/bin/hallo"
    fi
    finish
fi

dpkg-query -W hallo >/dev/null 2>&1 && harness_fault "hallo is installed already: dpkg -r hallo"
on_exit() { dpkg-query -W hallo >/dev/null 2>&1 && dpkg -r hallo >/dev/null; }
dpkg -i "$deb" >"$work/dpkg.log" || fail "dpkg -i $deb: $(<"$work/dpkg.log")"
in_c_locale dpkg-query -L hallo | while IFS= read -r path; do
    [[ -f $path ]] && printf '%s\n' "$path"
done >"$work/files"
[[ -s $work/files ]] || fail "the package installed no files"

behaviour_table /usr/bin/hallo || fail "the behaviour table on the installed hallo"

quietly in_c_locale man -w hallo
[[ $(<"$work/out") == /usr/share/man/man1/hallo.1.gz ]] || fail "man -w hallo: $(<"$work/out")"
mkdir "$work/locales"
if mapfile -t german < <(german_locale "$work/locales") && ((${#german[@]})); then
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

dpkg -r hallo >"$work/dpkg.log" || fail "dpkg -r hallo: $(<"$work/dpkg.log")"
while IFS= read -r path; do
    [[ -e $path ]] && fail "dpkg -r hallo left $path behind"
done <"$work/files"
finish
