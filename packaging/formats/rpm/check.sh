#!/usr/bin/env bash
# An RPM judged as its users meet it: rpm -q --changelog shows the change log, every entry,
# in RPM's form, each version its package's release; the package is not relocatable; it marks
# LICENSE as its licence (rpm -qL); the newest glibc it needs is the one README.md names; rpmlint,
# with what the RPM distributions' own configurations add (packaging/rpmlintrc.toml), finds
# nothing but what no build here can clear; it installs into a throw-away root with rpm; the
# installed hallo passes the whole behaviour table, under the emulator given for another
# processor; rpm -e leaves none of its files behind. A signed RPM is judged with the keys that
# the repository names (packaging/project.sh's named_keys_folder) in an rpm database of the
# check's own, as a user who imported them meets it: rpmlint then finds a signature by a key
# that they do not hold.
#
# What rpmlint may still say, and why:
#   no-signature               a release made without a key, or a build's own package
#   no-url-tag                 hallo has no homepage
#   no-manual-page-for-binary  rpmlint 2.4.0 records the manual's section, not the page's name,
#                              and so finds no page for any program; hallo.1.gz is there
#
#   packaging/formats/rpm/check.sh RPM [EMULATOR...]    e.g. qemu-aarch64 -L /usr/aarch64-linux-gnu
set -u
here=$(dirname "$(realpath "$0")")
# shellcheck source=lib/harness.sh
source "$here/../../../lib/harness.sh"
# shellcheck source=packaging/project.sh
source "$here/../../project.sh"

package_check_arguments RPM "$@"
rpm=$package
needs_root "it installs into a root of its own"
readonly unclearable='no-signature|no-url-tag|no-manual-page-for-binary'

work_directory
query() { # FORMAT
    in_c_locale rpm -qp --queryformat "$1" "$rpm"
}

# The change log that the configure converted for this package (packaging/rpm-changelog.cmake),
# found from the CPack configuration of the build that made it: HALLO_PACKAGE_BUILD, where
# packages.sh names it, or else the folder of the package, where CPack left it. rpmbuild expands
# '%', which the conversion doubled, and rpm -q ends each entry with an empty line.
cpack_config=${HALLO_PACKAGE_BUILD:-${rpm%/*}}/CPackConfig.cmake
changelog=$(sed -n 's/^set(CPACK_RPM_CHANGELOG_FILE "\(.*\)")$/\1/p' "$cpack_config")
[[ -f $changelog ]] || harness_fault "no RPM change log named in $cpack_config"
{ sed 's/%%/%/g' "$changelog" && echo; } >"$work/changelog.expected"
in_c_locale rpm -qp --changelog "$rpm" >"$work/changelog"
diff "$work/changelog.expected" "$work/changelog" >"$work/changelog.diff" ||
    fail "rpm -q --changelog is not the change log in RPM's form:" "$(<"$work/changelog.diff")"
release=$(query '%{VERSION}-%{RELEASE}')
[[ $(head -n 1 "$work/changelog") == *" - $release" ]] ||
    fail "the change log's newest entry is not for $release: $(head -n 1 "$work/changelog")"

prefixes=$(query '[%{PREFIXES} ]')
[[ -z $prefixes ]] || fail "the package is relocatable, its prefixes: $prefixes"
licences=$(in_c_locale rpm -qpL "$rpm")
[[ $licences == /usr/share/doc/hallo/LICENSE ]] || fail "rpm -qL lists as licences: $licences"

# What the README says a system needs: the newest version of glibc that the program names.
glibc=$(in_c_locale rpm -qpR "$rpm" | sed -n 's/^libc\.so\.6(GLIBC_\([0-9.]*\)).*/\1/p' |
    in_c_locale sort -V | tail -n 1)
if [[ -n $glibc ]]; then
    said=$(tr -s '\n ' ' ' <"$here/../../../README.md" | grep -o 'glibc [0-9.]*[0-9] or later' |
        in_c_locale sort -u)
    [[ $said == "glibc $glibc or later" ]] ||
        fail "the program needs glibc $glibc; README.md says: $said"
fi

# The named keys, where they name one, in an rpm database that rpmlint reads through the
# macros of a HOME of the check's own; the machine's database is left alone.
mkdir -p "$work/home" "$work/rpmdb" && echo "%_dbpath $work/rpmdb" >"$work/home/.rpmmacros" ||
    harness_fault "cannot make an rpm database in $work"
if [[ -s $(named_keys_folder)/release.asc ]]; then
    in_c_locale rpm --dbpath "$work/rpmdb" --import "$(named_keys_folder)/release.asc" ||
        harness_fault "rpm cannot import $(named_keys_folder)/release.asc"
fi
HOME=$work/home in_c_locale rpmlint -c "$here/../../rpmlintrc.toml" "$rpm" >"$work/rpmlint.log" 2>&1
grep -q 'packages and 0 specfiles checked' "$work/rpmlint.log" ||
    harness_fault "rpmlint did not run: $(tail -n 5 "$work/rpmlint.log")"
while read -r finding; do
    fail "rpmlint: $finding"
done < <(grep -E '^[^ ]+: [EW]: ' "$work/rpmlint.log" | grep -Ev ": [EW]: ($unclearable)( |$)")

root=$work/root
mkdir "$root"
rpm --root "$root" --initdb || harness_fault "rpm --initdb"
if rpm --root "$root" -i --nodeps --ignorearch "$rpm" >"$work/rpm.log" 2>&1; then
    in_c_locale rpm --root "$root" -ql hallo >"$work/files"
    program=$root/usr/bin/hallo
    if [[ -f $program ]]; then
        behaviour_table "$program" || fail "the behaviour table on the installed hallo"
    else
        fail "the package installs no /usr/bin/hallo"
    fi
    rpm --root "$root" -e hallo >"$work/rpm.log" 2>&1 || fail "rpm -e hallo: $(<"$work/rpm.log")"
    while IFS= read -r path; do
        [[ -e $root$path || -L $root$path ]] && fail "rpm -e hallo left $path behind"
    done <"$work/files"
else
    fail "rpm -i $rpm: $(<"$work/rpm.log")"
fi
finish
