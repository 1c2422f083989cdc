#!/usr/bin/env bash
# Checks the update channel with Debian's dnf in an installroot (--noplugins; gpgcheck and
# repo_gpgcheck on for the channel), as its users meet it; channel-check.sh says what it takes and
# which trees it makes, and how it serves them. With the keyring package, the README's commands
# install it and N; through the rotation, dnf upgrade --refresh gets N+1 and its keyring package,
# with both keys, and then N+2 and its keyring package, with the new key alone, each of which
# greets. By hand, in a root of its own, the README's commands add the repository and install N,
# dnf upgrade gets N+1, its command for a rotation fetches both keys, and dnf upgrade then gets
# N+2; had that command not been run, dnf refuses the metadata, as the README warns, and the same
# command mends it. The README's hallo.repo is the keyring package's, and both are the reviewed
# expected/channel/hallo.repo (update-expected.sh). A table of faults is refused, and nothing
# installed, beside the same repository unfaulted, which installs. Served
# first after both, a signed tree older than the one it read, dnf takes it, as SECURITY.md's
# table of the clients says: dnf --refresh list shows N alone, with status 0 and no word, dnf
# upgrade keeps N+1, and dnf distro-sync downgrades hallo and the keyring package to N; both
# published again, dnf upgrade gets N+1 again.
#
# It runs as root, for dnf's mount namespace.
#
#   packaging/channels/dnf/check.sh KEYS DIST_N DIST_N1 DIST_N2
set -uo pipefail
here=$(dirname "$(realpath "$0")")
# shellcheck source=packaging/checks/channel-check.sh
source "$here/../../checks/channel-check.sh"

needs_root "dnf runs in a mount namespace of its own"
for tool in gpg node dnf rpm rpmbuild rpmsign createrepo_c apt-ftparchive dpkg-deb unshare; do
    command -v "$tool" >/dev/null || harness_fault "no $tool on this machine"
done
channel_inputs "$@"
readme_blocks 7
channel_trees
serve_channel

# dnf reads a repository's file:// gpgkey outside the installroot, so it runs in a mount
# namespace of its own, where /etc is this machine's overlaid and /etc/pki and /etc/yum.repos.d
# are the root's: what the README's commands write there is the root's, and the machine's own /etc
# is untouched.
in_dnf() { # COMMAND...
    http_proxy=$proxy timeout 300 unshare --mount -- sh -ec 'mount --make-rprivate /
        mount -t overlay overlay -o "lowerdir=/etc,upperdir=$1.etc-upper,workdir=$1.etc-work" /etc
        for folder in pki yum.repos.d; do
            mkdir -p "/etc/$folder" && mount --bind "$1/etc/$folder" "/etc/$folder"
        done
        shift && exec "$@"' - "$rpm_root" "$@"
}
# An empty root has no C library for dnf to resolve hallo's needs against: this package stands in
# for the distribution's glibc, providing its capabilities that hallo needs, and nothing else.
{
    printf '%s\n' "Name: hallo-check-stand-in-for-glibc" "Version: 1" "Release: 1" \
        "Summary: Stands in for glibc in a check" "License: MIT" "BuildArch: noarch"
    in_c_locale rpm -qp --requires "$this/hallo-$version-1.x86_64.rpm" 2>/dev/null |
        grep -v '^rpmlib(' | sed 's/^/Provides: /'
    printf '%s\n' "%description" "The C library's capabilities alone, for a check." "%files"
} >"$work/stand-in.rpm-recipe"
rpmbuild -bb --quiet --define "_topdir $work/stand-in" "$work/stand-in.rpm-recipe" \
    >"$work/stand-in.log" 2>&1 ||
    harness_fault "cannot build the stand-in for glibc: $(<"$work/stand-in.log")"
# Sets rpm_root and dnf_options to work in the root ROOT.
rpm_root_at() { # ROOT
    rpm_root=$1
    dnf_options=(--installroot="$rpm_root" --noplugins --assumeyes --releasever=1
        --setopt=install_weak_deps=False)
}
# Makes the root ROOT, which has nothing but the stand-in and the folders of keys and
# repositories that every Fedora and RHEL has, and works in it.
new_rpm_root() { # ROOT
    rpm_root_at "$1"
    mkdir -p "$rpm_root/etc/pki/rpm-gpg" "$rpm_root/etc/yum.repos.d" "$rpm_root.etc-upper" \
        "$rpm_root.etc-work" && rpm --root "$rpm_root" --initdb &&
        rpm --root "$rpm_root" -i --nodeps "$work"/stand-in/RPMS/noarch/*.rpm \
            2>>"$work/stand-in.log" ||
        harness_fault "cannot install the stand-in for glibc: $(<"$work/stand-in.log")"
}
rpm_version() { in_c_locale rpm --root "$rpm_root" -q --qf '%{VERSION}' "$1" 2>/dev/null; }
# Runs the README's block NUMBER as its user would, in $work/downloads, with dnf in the root.
readme_in_dnf() { # NUMBER VERSION
    mkdir -p "$work/downloads"
    in_dnf bash -ec "sudo() { \"\$@\"; }
        dnf() { command dnf $(printf '%q ' "${dnf_options[@]}")\"\$@\"; }
        base=$base version=$2; cd $work/downloads; ${blocks[$1]}" </dev/null \
        >"$work/dnf.log" 2>&1 || fail "dnf, the README's block ${blocks[$1]%%$'\n'*}...:" \
        "$(tail -n 20 "$work/dnf.log")"
}
# Publishes TREE, and dnf upgrade --refresh gets hallo of VERSION, and each PACKAGE too, and the
# key file holds KEYS, and hallo greets.
upgrades_to() { # WHAT TREE VERSION KEYS [PACKAGE...]
    local package
    publish "$2"
    in_dnf dnf "${dnf_options[@]}" upgrade --refresh >"$work/dnf.log" 2>&1 ||
        fail "$1: dnf upgrade, $2 published: $(tail -n 20 "$work/dnf.log")"
    for package in hallo "${@:5}"; do
        [[ $(rpm_version "$package") == "$3" ]] ||
            fail "$1: dnf upgrade does not get $package $3: $(tail -n 20 "$work/dnf.log")"
    done
    [[ $(keyring_keys "$rpm_root$rpm_key") == "$4" ]] ||
        fail "$1: $rpm_key holds $(keyring_keys "$rpm_root$rpm_key"), not $4"
    greets "$1: hallo $3, run here" "$rpm_root/usr/bin/hallo"
}

echo "== the README's commands, with the keyring package"
new_rpm_root "$work/rpm-root"
publish first
readme_in_dnf 4 "$version"
[[ $(rpm_version hallo) == "$version" ]] || fail "dnf does not install hallo $version"
greets "dnf: hallo $version, run here" "$rpm_root/usr/bin/hallo"
upgrades_to "with the keyring package" both "$next_version" "$both_keys" "$keyring_package"

echo "== a rolled-back channel"
# first after both, as a stale mirror serves it, older by its repomd.xml's revision.
revision() { # TREE
    sed -n 's|.*<revision>\([0-9]*\)</revision>.*|\1|p' "$work/trees/$1/rpm/repodata/repomd.xml"
}
(($(revision first) < $(revision both))) ||
    harness_fault "first's repomd.xml is not older than both's: the rolled-back case tells nothing"
publish first
LC_ALL=C in_dnf dnf "${dnf_options[@]}" --refresh list --available --showduplicates hallo \
    >"$work/rollback.log" 2>&1
status=$?
listed=$(awk '$1 ~ /^hallo[.]/ { sub(/-[^-]*$/, "", $2); print $2 }' "$work/rollback.log" |
    in_c_locale sort -u | xargs)
warned=0
grep -qi -e 'warning' -e 'error' "$work/rollback.log" && warned=1
LC_ALL=C in_dnf dnf "${dnf_options[@]}" upgrade >>"$work/rollback.log" 2>&1 || status=$?
upgraded=$(rpm_version hallo)
LC_ALL=C in_dnf dnf "${dnf_options[@]}" distro-sync >>"$work/rollback.log" 2>&1 || status=$?
verdict="keeps the newer"
[[ $listed == "$version" && $(rpm_version hallo) == "$version" ]] && verdict="takes the older"
((status == 0 && !warned)) && [[ $verdict == "takes the older" && $upgraded == "$next_version" &&
    $(rpm_version "$keyring_package") == "$version" ]] ||
    fail "dnf, served first after both: status $status, a warning: $warned, it lists hallo" \
        "$listed, dnf upgrade leaves hallo $upgraded, dnf distro-sync hallo $(rpm_version hallo)" \
        "and $keyring_package $(rpm_version "$keyring_package"): $(tail -n 10 "$work/rollback.log")"
said=$(rollback_said dnf)
[[ $said == "$verdict" ]] ||
    fail "SECURITY.md says that dnf, served an older tree, '$said'; dnf $verdict"
echo "dnf, served first after both: it lists hallo $listed, and $verdict: distro-sync" \
    "leaves hallo $(rpm_version hallo)"
upgrades_to "with the keyring package, after the rollback" both "$next_version" "$both_keys" \
    "$keyring_package"

upgrades_to "with the keyring package" after "$last_version" "${key[new]}" "$keyring_package"
in_dnf dnf "${dnf_options[@]}" remove hallo >"$work/dnf.log" 2>&1 ||
    fail "dnf remove hallo: $(tail -n 20 "$work/dnf.log")"
keyring_root=$rpm_root

echo "== the README's commands, by hand"
new_rpm_root "$work/rpm-root-by-hand"
publish first
readme_in_dnf 5 "$version"
[[ $(rpm_version hallo) == "$version" ]] || fail "dnf, by hand, does not install hallo $version"
# The README's hallo.repo is the keyring package's.
diff <(sed -n '/<<END$/,/^END$/p' <<<"${blocks[5]//\$base/$base}" | sed '1d;$d') \
    "$keyring_root$rpm_repository" >"$work/repo.diff" ||
    fail "the README's hallo.repo is not the keyring package's: $(<"$work/repo.diff")"
diff <(expected_channel_file hallo.repo "$base") "$keyring_root$rpm_repository" \
    >"$work/repo.diff" ||
    fail "the keyring package's $rpm_repository is not expected/channel/hallo.repo:" \
        "$(<"$work/repo.diff")"
upgrades_to "by hand" both "$next_version" "${key[old]}"
readme_in_dnf 6 "$next_version"
upgrades_to "by hand" after "$last_version" "$both_keys"
# Had the user not fetched the key again during the rotation, the file would hold the old key
# alone: dnf refuses the metadata, as the README warns, and its command for a rotation mends it.
# dnf.conf's skip_if_unavailable, on in Fedora's and Debian's, would pass over the repository it
# refuses with status 0: off, the refusal is the status.
gpg --batch --armor --export "${key[old]}" >"$rpm_root$rpm_key" ||
    harness_fault "cannot write the old key into $rpm_key"
rm -rf "$rpm_root/var/cache/dnf"
in_dnf dnf "${dnf_options[@]}" --setopt=skip_if_unavailable=False upgrade --refresh \
    >"$work/stranded.log" 2>&1 &&
    fail "by hand, with the old key alone, dnf takes the metadata that the new key signed"
echo "dnf, by hand, with the old key alone: $(grep -m 1 -i error "$work/stranded.log")"
readme_in_dnf 6 "$last_version"
[[ $(keyring_keys "$rpm_root$rpm_key") == "${key[new]}" ]] ||
    fail "after the rotation, the README's command fetches not the new key alone"
in_dnf dnf "${dnf_options[@]}" --setopt=skip_if_unavailable=False upgrade --refresh \
    >"$work/dnf.log" 2>&1 ||
    fail "by hand, the key fetched after the rotation: dnf upgrade: $(tail -n 20 "$work/dnf.log")"
rpm_root_at "$keyring_root"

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
