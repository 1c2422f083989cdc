#!/usr/bin/env bash
# Makes the release's keyring packages in DIST, as distributions deliver their own keys: the .deb
# hallo-archive-keyring_<version>_all.deb and the RPM hallo-archive-keyring-<version>-1.noarch.rpm.
# Each installs every key that the repository names (packaging/project.sh's named_keys_folder):
# the OpenPGP keys, which sign the update channel, and the attestation key's public half, which
# the container policy names, whether or not this release is attested, so that an upgrade never
# takes a key away that the repository still names; beside it, packaging/channels/registry/containers/' policy
# entry and registries.d file, under containers/; and the channel's source for apt or dnf, at
# HALLO_BASE_URL. The source is a configuration file, which an upgrade keeps as the user edited
# it. Their files' times are SOURCE_DATE_EPOCH's, so that they are the same bytes from every
# build. The keys are checked first (signing_key_fit), as packaging/release.sh checks them before
# it builds anything.
#
#   packaging/keyring-packages.sh VERSION DIST
#
# The names that it writes in DIST are those of the release's plan (packaging/plan.sh): the
# entries of kind deb and rpm of the package hallo-archive-keyring in $plan/manifest.json, where
# plan is the folder that release.sh exports (or, to make a release's packages again, the release
# itself, whose manifest is its plan with the sums). Without HALLO_BASE_URL, or without
# HALLO_SIGNING_KEY, it makes nothing and says so in one line.
set -uo pipefail
here=$(dirname "$(realpath "$0")")
# shellcheck source=packaging/channel.sh
source "$here/channel.sh"
# shellcheck source=packaging/manifest.sh
source "$here/manifest.sh"

(($# == 2)) || usage "VERSION DIST"
version=$1 dist=$2
if [[ -z ${HALLO_BASE_URL-} ]]; then
    echo "release.sh: no update channel and no keyring packages: no HALLO_BASE_URL"
    exit 0
elif [[ -z ${HALLO_SIGNING_KEY-} ]]; then
    echo "release.sh: no update channel and no keyring packages: no HALLO_SIGNING_KEY"
    exit 0
fi
[[ -n ${SOURCE_DATE_EPOCH-} ]] || usage "VERSION DIST, with SOURCE_DATE_EPOCH set"
base_url_fit "$HALLO_BASE_URL" || exit 2
base_url=$HALLO_BASE_URL
[[ -f ${plan-}/manifest.json ]] ||
    usage "VERSION DIST, with plan the folder whose manifest.json is the release's plan"
# The plan's one name of KIND for the keyring package.
planned() { # KIND
    local names
    names=$(manifest_files "$plan" '.kind == $kind and .package == $package' --arg kind "$1" \
        --arg package "$keyring_package") || exit 2
    [[ -n $names && $names != *$'\n'* ]] ||
        refuse "the plan, $plan/manifest.json, names not one $1 of $keyring_package: $names"
    printf '%s\n' "$names"
}
deb=$(planned deb) && rpm=$(planned rpm) || exit
deb=$dist/$deb rpm=$dist/$rpm
readonly attestation_key=/usr/share/$keyring_package/hallo-attestation.pub
# The container policy's entry and registries.d file, which name that key by this path: the
# package that installs the key brings what makes podman demand it, for SECURITY.md's commands
# to install with the registry's name.
readonly containers=/usr/share/$keyring_package/containers
work_directory
on_exit() { gpgconf --homedir "$work/named" --kill all 2>/dev/null; }
import_named_keys "$work/named" || exit 1
export GNUPGHOME=$work/named
mapfile -t keys < <(fingerprints_in "$GNUPGHOME")
for key in "${keys[@]}"; do
    signing_key_fit "$key" || exit 1
done
attestation_public=$(named_keys_folder)/attestation.pub
[[ -s $attestation_public ]] || attestation_public=
# The staged files: mode from no umask, times the release's.
stage() { # ROOT
    local root=$1
    mkdir -p "$root${apt_keyring%/*}" "$root${apt_source%/*}" "$root${rpm_key%/*}" \
        "$root${rpm_repository%/*}" "$root/usr/share/doc/$keyring_package" &&
        gpg --batch --export --export-options export-minimal "${keys[@]}" >"$root$apt_keyring" &&
        gpg --batch --armor --export --export-options export-minimal "${keys[@]}" \
            >"$root$rpm_key" &&
        apt_source_text "$base_url" >"$root$apt_source" &&
        rpm_repository_text "$base_url" >"$root$rpm_repository" &&
        cp "$here/copyright" "$root/usr/share/doc/$keyring_package/copyright" || return
    if [[ -n $attestation_public ]]; then
        mkdir -p "$root${attestation_key%/*}" &&
            cp "$attestation_public" "$root$attestation_key" || return
    fi
    mkdir -p "$root$containers/registries.d" &&
        cp "$here/channels/registry/containers/policy-hallo.json" "$root$containers/" &&
        cp "$here/channels/registry/containers/registries.d/hallo.yaml" "$root$containers/registries.d/" || return
    find "$root" -type d -exec chmod 0755 {} + && find "$root" -type f -exec chmod 0644 {} + &&
        find "$root" -exec touch --no-dereference --date="@$SOURCE_DATE_EPOCH" {} +
}
summary="OpenPGP keys and source of the hallo update channel"
description="The keys that sign the hallo update channel, and its source, so that the package
manager installs hallo from the channel and upgrades it with each release. A new version of
this package brings a rotated or extended key."
maintainer=$(sed -n 's/^Upstream-Contact: //p' "$here/copyright")
# Each version's one change is the keys it carries, dated with the release.
change="The keys of hallo $version's update channel: ${keys[*]}${HALLO_TRIAL_KEYS:+; $(trial_keys_note)}."

# The .deb: the apt source and keyring alone, with its change log and lintian's overrides.
deb_root=$work/deb
doc=$deb_root/usr/share/doc/$keyring_package overrides=$deb_root/usr/share/lintian/overrides
stage "$deb_root" && rm -r "$deb_root/etc/pki" "$deb_root/etc/yum.repos.d" &&
    mkdir -m 0755 "$deb_root/DEBIAN" "$deb_root/usr/share/lintian" "$overrides" &&
    {
        printf '%s\n\n' "$keyring_package ($version) $apt_suite; urgency=medium"
        fmt -w 76 <<<"$change" | sed -e '1s/^/  * /' -e '2,$s/^/    /'
        printf '\n%s\n' " -- $maintainer  $(LC_ALL=C date -u -R -d "@$SOURCE_DATE_EPOCH")"
    } | gzip -9n >"$doc/changelog.gz" &&
    printf '%s\n' "# The package is there to add the channel: its source is a conffile, which an" \
        "# upgrade keeps as the user edited it and a purge takes away." \
        "$keyring_package: package-installs-apt-sources [${apt_source#/}]" \
        >"$overrides/$keyring_package" &&
    chmod 0644 "$doc/changelog.gz" "$overrides/$keyring_package" &&
    touch --date="@$SOURCE_DATE_EPOCH" "$doc/changelog.gz" "$overrides/$keyring_package" \
        "$overrides" "${overrides%/*}" "$doc" || machine_fault "cannot stage the .deb in $deb_root"
# A source of the channel added by hand is no conffile of this package's, and dpkg would ask
# whether to keep it, where a non-interactive install has no one to answer: this package's source
# takes its place, and the user's is kept beside it as .dpkg-old, which apt does not read. A
# failed install puts it back. Where the source's name is taken by something that is no file (a
# folder, or a symlink that leads to none), dpkg would install this package's source beside it as
# .dpkg-new, which apt does not read either, and say nothing: the install refuses, saying why, for
# the user to move it away, rather than install a channel that apt does not know.
cat >"$deb_root/DEBIAN/preinst" <<END
#!/bin/sh
set -e
if [ "\$1" = install ] && { [ -L $apt_source ] || [ -e $apt_source ]; } &&
    [ ! -f $apt_source ]; then
    echo "$keyring_package: $apt_source is there, and is no file (a folder, or a symlink that" \\
        "leads to none): apt would read no source of the channel. Move it away, and install" \\
        "$keyring_package again." >&2
    exit 1
fi
if [ "\$1" = install ] && [ -z "\$2" ] && [ -f $apt_source ]; then
    mv $apt_source $apt_source.dpkg-old
    echo "$keyring_package: $apt_source, added by hand, is kept as ${apt_source##*/}.dpkg-old;" \\
        "this package's source takes its place, with the key in $apt_keyring."
fi
END
cat >"$deb_root/DEBIAN/postrm" <<END
#!/bin/sh
set -e
if [ "\$1" = abort-install ] && [ -f $apt_source.dpkg-old ] && [ ! -e $apt_source ]; then
    mv $apt_source.dpkg-old $apt_source
fi
END
{
    printf '%s\n' "Package: $keyring_package" "Version: $version" "Architecture: all" \
        "Maintainer: $maintainer" "Section: misc" "Priority: optional" "Multi-Arch: foreign" \
        "Description: $summary"
    fmt -w 78 <<<"$description" | sed 's/^/ /'
} >"$deb_root/DEBIAN/control"
echo "$apt_source" >"$deb_root/DEBIAN/conffiles"
(cd "$deb_root" && find usr etc -type f -print0 | in_c_locale sort -z | xargs -r -0 md5sum --) \
    >"$deb_root/DEBIAN/md5sums"
chmod 0644 "$deb_root"/DEBIAN/* && chmod 0755 "$deb_root"/DEBIAN/{preinst,postrm} &&
    touch --date="@$SOURCE_DATE_EPOCH" "$deb_root"/DEBIAN/* \
        "$deb_root/DEBIAN"
dpkg-deb --root-owner-group -Zxz --build "$deb_root" "$deb.new" >/dev/null &&
    mv "$deb.new" "$deb" || {
    rm -f "$deb.new"
    echo "keyring-packages.sh: dpkg-deb cannot make ${deb##*/}" >&2
    exit 1
}

# The RPM: the dnf repository and key alone, built with rpmbuild from what is staged.
rpm_root=$work/rpm
stage "$rpm_root" && rm -r "$rpm_root/etc/apt" "$rpm_root/usr/share/keyrings" ||
    machine_fault "cannot stage the RPM in $rpm_root"
mkdir -p "$work/rpmbuild" && cat >"$work/keyring.rpm-recipe" <<EOF
Name: $keyring_package
Version: $version
Release: 1
Summary: $summary
License: MIT
Group: System Environment/Base
URL: $base_url
BuildArch: noarch
%description
$(fmt -w 79 <<<"$description")
%install
cp -a $rpm_root/. %{buildroot}/
%files
%license /usr/share/doc/$keyring_package/copyright
%config(noreplace) $rpm_key
${attestation_public:+$attestation_key}
$containers
%config(noreplace) $rpm_repository
%changelog
* $(LC_ALL=C date -u -d "@$SOURCE_DATE_EPOCH" '+%a %b %d %Y') $maintainer - $version-1
$(fmt -w 76 <<<"$change" | sed -e '1s/^/- /' -e '2,$s/^/  /')
EOF
rpmbuild -bb --quiet --define "_topdir $work/rpmbuild" --define "_buildhost hallo" \
    --define "use_source_date_epoch_as_buildtime 1" --define "clamp_mtime_to_source_date_epoch 1" \
    --define "packager $maintainer" --define "__os_install_post %{nil}" \
    --define "_build_id_links none" "$work/keyring.rpm-recipe" >"$work/rpmbuild.log" 2>&1 &&
    cp "$work/rpmbuild/RPMS/noarch/$keyring_package-$version-1.noarch.rpm" "$rpm" || {
    echo "keyring-packages.sh: rpmbuild cannot make the keyring RPM: $(tail -n 5 \
        "$work/rpmbuild.log")" >&2
    exit 1
}
echo "release.sh: the update channel at $base_url, with the keys ${keys[*]}"
