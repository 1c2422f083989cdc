#!/usr/bin/env bash
# Checks the update channel with Debian's dnf in an installroot (--noplugins; gpgcheck and
# repo_gpgcheck on for the channel), as its users meet it; channel-check.sh says what it takes and
# which trees it makes, and how it serves them. The README's commands install the keyring package
# and N; through the rotation, dnf upgrade --refresh gets N+1 and its keyring package, with both
# keys, and then N+2 and its keyring package, with the new key alone, each of which greets; the
# README's hallo.repo is the keyring package's; a table of faults is refused, and nothing
# installed, beside the same repository unfaulted, which installs.
#
# It runs as root, for dnf's mount namespace.
#
#   packaging/checks/channel-dnf.sh KEYS DIST_N DIST_N1 DIST_N2
set -uo pipefail
here=$(dirname "$(realpath "$0")")
# shellcheck source=packaging/checks/channel-check.sh
source "$here/channel-check.sh"

needs_root "dnf runs in a mount namespace of its own"
for tool in gpg node dnf rpm rpmbuild rpmsign createrepo_c apt-ftparchive dpkg-deb unshare; do
    command -v "$tool" >/dev/null || harness_fault "no $tool on this machine"
done
channel_inputs "$@"
readme_blocks 6
channel_trees
serve_channel

rpm_root=$work/rpm-root
mkdir -p "$rpm_root/etc/pki" "$work/etc-upper" "$work/etc-work"
# dnf reads a repository's file:// gpgkey outside the installroot, so it runs in a mount
# namespace of its own, where /etc is this machine's overlaid and /etc/pki is the root's: the
# machine's own /etc is untouched.
in_dnf() { # COMMAND...
    http_proxy=$proxy timeout 300 unshare --mount -- sh -ec 'mount --make-rprivate /
        mount -t overlay overlay -o "lowerdir=/etc,upperdir=$1,workdir=$2" /etc
        mkdir -p /etc/pki && mount --bind "$3/etc/pki" /etc/pki
        shift 3 && exec "$@"' - "$work/etc-upper" "$work/etc-work" "$rpm_root" "$@"
}
dnf_options=(--installroot="$rpm_root" --noplugins --assumeyes --releasever=1
    --setopt=install_weak_deps=False)
# An empty root has no C library for dnf to resolve hallo's needs against: this package stands in
# for the distribution's glibc, providing its capabilities that hallo needs, and nothing else.
rpm_of_n=$this/hallo-$version-1.x86_64.rpm
{
    printf '%s\n' "Name: hallo-check-stand-in-for-glibc" "Version: 1" "Release: 1" \
        "Summary: Stands in for glibc in a check" "License: MIT" "BuildArch: noarch"
    in_c_locale rpm -qp --requires "$rpm_of_n" 2>/dev/null | grep -v '^rpmlib(' |
        sed 's/^/Provides: /'
    printf '%s\n' "%description" "The C library's capabilities alone, for a check." "%files"
} >"$work/stand-in.rpm-recipe"
rpmbuild -bb --quiet --define "_topdir $work/stand-in" "$work/stand-in.rpm-recipe" \
    >"$work/stand-in.log" 2>&1 && rpm --root "$rpm_root" --initdb &&
    rpm --root "$rpm_root" -i --nodeps "$work"/stand-in/RPMS/noarch/*.rpm 2>>"$work/stand-in.log" ||
    harness_fault "cannot install the stand-in for glibc: $(<"$work/stand-in.log")"
rpm_version() { in_c_locale rpm --root "$rpm_root" -q --qf '%{VERSION}' "$1" 2>/dev/null; }

echo "== the README's commands"
publish first
mkdir "$work/downloads"
in_dnf bash -ec "sudo() { \"\$@\"; }
    dnf() { command dnf $(printf '%q ' "${dnf_options[@]}")\"\$@\"; }
    base=$base version=$version; cd $work/downloads; ${blocks[4]}" </dev/null \
    >"$work/dnf.log" 2>&1 ||
    fail "dnf, the README's block: $(tail -n 20 "$work/dnf.log")"
[[ $(rpm_version hallo) == "$version" ]] || fail "dnf does not install hallo $version"
greets "dnf: hallo $version, run here" "$rpm_root/usr/bin/hallo"
# The README's hallo.repo is the keyring package's.
diff <(echo "${blocks[5]//\$base/$base}") "$rpm_root$rpm_repository" >"$work/repo.diff" ||
    fail "the README's hallo.repo is not the keyring package's: $(<"$work/repo.diff")"
# The keys in a file of armoured keys, their fingerprints sorted on one line.
armoured_keys() { # FILE
    in_c_locale gpg --batch --with-colons --show-keys "$1" 2>/dev/null |
        sed -n 's/^fpr:*\([0-9A-F]*\):$/\1/p' | in_c_locale sort | xargs
}
# Publishes TREE, and dnf upgrade --refresh gets hallo and the keyring package of VERSION, which
# carries KEYS, and hallo greets.
upgrades_to() { # TREE VERSION KEYS
    publish "$1"
    in_dnf dnf "${dnf_options[@]}" upgrade --refresh >"$work/dnf.log" 2>&1 ||
        fail "dnf upgrade, $1 published: $(tail -n 20 "$work/dnf.log")"
    [[ $(rpm_version hallo) == "$2" && $(rpm_version "$keyring_package") == "$2" ]] ||
        fail "dnf upgrade does not get hallo and $keyring_package $2:" \
            "$(tail -n 20 "$work/dnf.log")"
    [[ $(armoured_keys "$rpm_root$rpm_key") == "$3" ]] ||
        fail "the keyring package of $2 carries $(armoured_keys "$rpm_root$rpm_key"), not $3"
    greets "dnf: hallo $2, run here" "$rpm_root/usr/bin/hallo"
}
upgrades_to both "$next_version" "$(printf '%s\n' "${key[old]}" "${key[new]}" | in_c_locale sort |
    xargs)"
upgrades_to after "$last_version" "${key[new]}"
in_dnf dnf "${dnf_options[@]}" remove hallo >"$work/dnf.log" 2>&1 ||
    fail "dnf remove hallo: $(tail -n 20 "$work/dnf.log")"

echo "== refusals"
# The faults dnf must refuse, each a copy of first's RPM repository with one fault planted, whose
# metadata dnf checks with the old key alone, which signed first.
gpg --batch --armor --export "${key[old]}" >"$work/old.asc" ||
    harness_fault "cannot export the old key"
rpm_faults=(good repomd-edited signature-missing other-key unsigned-rpm rpm-swapped)
for name in "${rpm_faults[@]}"; do
    repository=$work/www/rpm-faults/$name
    mkdir -p "${repository%/*}" && cp -R "$work/trees/first/rpm" "$repository" ||
        harness_fault "cannot copy first"
    rpm_file=$repository/hallo-$version-1.x86_64.rpm
    case $name in
    good) ;;
    repomd-edited) sed -i 's|<revision>|<revision>1|' "$repository/repodata/repomd.xml" ;;
    signature-missing) rm "$repository/repodata/repomd.xml.asc" ;;
    other-key)
        gpg --batch --yes --quiet --local-user "${key[stranger]}" --armor --detach-sign \
            --output "$repository/repodata/repomd.xml.asc" "$repository/repodata/repomd.xml"
        ;;
    unsigned-rpm)
        # Indexed unsigned, and the metadata signed again: only the package's own check is left.
        rpmsign --delsign "$rpm_file" >/dev/null &&
            createrepo_c --quiet --no-database "$repository" >/dev/null &&
            gpg --batch --yes --quiet --local-user "${key[old]}" --armor --detach-sign \
                --output "$repository/repodata/repomd.xml.asc" "$repository/repodata/repomd.xml"
        ;;
    rpm-swapped) cp "$next/hallo-$next_version-1.x86_64.rpm" "$rpm_file" ;;
    esac || harness_fault "cannot plant the fault $name"
    mkdir -p "$work/reposdir-$name" &&
        sed -e "s|^baseurl=.*|baseurl=$origin/rpm-faults/$name|" \
            -e "s|^gpgkey=.*|gpgkey=file://$work/old.asc|" "$rpm_root$rpm_repository" \
            >"$work/reposdir-$name/hallo.repo" || harness_fault "cannot write hallo.repo for $name"
    before=$(rpm --root "$rpm_root" -qa | in_c_locale sort)
    in_dnf dnf "${dnf_options[@]}" --setopt=reposdir="$work/reposdir-$name" \
        --setopt=cachedir="$work/dnf-cache-$name" install hallo >"$work/dnf.log" 2>&1
    status=$?
    if [[ $name == good ]]; then
        ((!status)) && [[ $(rpm_version hallo) == "$version" ]] ||
            fail "dnf: the unfaulted repository does not install: $(tail -n 20 "$work/dnf.log")"
        in_dnf dnf "${dnf_options[@]}" remove hallo >/dev/null 2>&1
        continue
    fi
    ((status)) || fail "dnf takes the fault $name: $(tail -n 10 "$work/dnf.log")"
    [[ $(rpm --root "$rpm_root" -qa | in_c_locale sort) == "$before" ]] ||
        fail "dnf: the fault $name changed what is installed"
    echo "dnf refuses $name: $(grep -m 1 -i -e 'error' "$work/dnf.log")"
done
finish
