#!/usr/bin/env bash
# Makes the update channel's published tree TREE, a folder that does not exist yet, from one or
# more releases' dist/ folders, so that the last releases stand side by side. Served at the base
# URL that the release's keyring packages name (HALLO_BASE_URL when it was made), it holds
#
#   apt/                    the APT repository: one suite, stable, component main, for every
#                           Debian architecture of the .debs; SHA-256 and SHA-512 only, by-hash,
#                           InRelease and Release.gpg
#   rpm/                    the RPM repository: the RPMs, and repodata/ with repomd.xml.asc
#   releases/VERSION/FILE   every file of each release's dist/, as published, in its folders
#   winget/, scoop/         the manifests of winget (every release's, side by side as winget's
#                           own repository keeps them) and of Scoop (the newest release's)
#   hallo-archive-keyring.pgp, hallo-archive-keyring.asc   the channel's keys, binary and armoured
#
# The indexes' times are SOURCE_DATE_EPOCH's, or else the newest release's, from its tools
# record: made again from the same releases, the indexes are the same bytes, and only the
# signatures differ. Release has no Valid-Until: hallo's releases are few and far between, and a
# Release that must be signed again on a schedule breaks every user's apt-get update the day a
# signing is missed; what a stale mirror can withhold is a newer release, never a changed one.
#
# Signed by the keys of packaging/channel.sh's channel_keys (HALLO_SIGNING_KEY, and during a
# rotation HALLO_OTHER_SIGNING_KEY), each checked first; without HALLO_SIGNING_KEY the indexes are
# made unsigned, and it says so. Every RPM must then be signed already, as release.sh signs them.
#
#   packaging/repository.sh TREE DIST...
set -uo pipefail
here=$(dirname "$(realpath "$0")")
# shellcheck source=packaging/channel.sh
source "$here/channel.sh"

(($# >= 2)) || usage "TREE DIST..."
tree=$1
shift
dists=("$@")
[[ ! -e $tree ]] || {
    echo "repository.sh: $tree exists already: name a new folder" >&2
    exit 2
}
for tool in apt-ftparchive createrepo_c gpg rpm xz gzip; do
    command -v "$tool" >/dev/null || harness_fault "no $tool on this machine"
done
mapfile -t keys < <(channel_keys)
for key in "${keys[@]}"; do
    signing_key_fit "$key" || exit 1
done
((${#keys[@]})) || echo "repository.sh: unsigned indexes: no HALLO_SIGNING_KEY"

# A release's tools record, which names its version and holds its time.
tools_record() { # DIST
    find "$1" -maxdepth 1 -name 'hallo-*-tools-record.txt' | head -n 1
}
release_version() { # DIST
    local record
    record=$(tools_record "$1")
    record=${record##*/hallo-} && echo "${record%-tools-record.txt}"
}
# The newest release's time.
newest='' newest_time=''
for dist in "${dists[@]}"; do
    record=$(tools_record "$dist")
    [[ -n $record ]] || {
        echo "repository.sh: $dist holds no release: no tools record" >&2
        exit 2
    }
    version=$(release_version "$dist")
    if [[ -z $newest || $(printf '%s\n' "$newest" "$version" | sort -V | tail -n 1) == "$version" ]]
    then
        newest=$version
        newest_time=$(sed -n 's/^Source-Date-Epoch: //p' "$record")
    fi
done
export SOURCE_DATE_EPOCH=${SOURCE_DATE_EPOCH:-$newest_time}
[[ $SOURCE_DATE_EPOCH =~ ^[0-9]+$ ]] || harness_fault "no time for the indexes"

# The tree is made beside its place and moved there whole: an interrupted run leaves none.
partial=$tree.partial
[[ ! -e $partial ]] || {
    echo "repository.sh: $partial is left from an earlier run: remove it" >&2
    exit 2
}
mkdir -p "$partial" || exit 2
trap 'rm -rf "$partial"' EXIT
apt=$partial/apt rpm_tree=$partial/rpm
mkdir -p "$apt/pool/$apt_component" "$rpm_tree" || exit 2

# FILE into FOLDER, where a file of the same name must be the same bytes.
gather() { # FILE FOLDER
    local target=$2/${1##*/}
    if [[ -e $target ]]; then
        cmp -s "$1" "$target" && return
        echo "repository.sh: two different ${1##*/} in the releases given" >&2
        return 1
    fi
    cp "$1" "$target" && chmod 0644 "$target" && touch --date="@$SOURCE_DATE_EPOCH" "$target"
}
for dist in "${dists[@]}"; do
    version=$(release_version "$dist")
    while IFS= read -r file; do
        folder=${file%/*}
        [[ $folder != "$file" ]] || folder=
        mkdir -p "$partial/releases/$version/$folder" &&
            gather "$dist/$file" "$partial/releases/$version/$folder" || exit 1
        case $file in
        winget/*)
            mkdir -p "$partial/$folder" && gather "$dist/$file" "$partial/$folder" || exit 1
            ;;
        scoop/*)
            if [[ $version == "$newest" ]]; then
                mkdir -p "$partial/$folder" && gather "$dist/$file" "$partial/$folder" || exit 1
            fi
            ;;
        *.deb)
            package=${file%%_*}
            mkdir -p "$apt/pool/$apt_component/${package:0:1}/$package" &&
                gather "$dist/$file" "$apt/pool/$apt_component/${package:0:1}/$package" || exit 1
            ;;
        *.rpm)
            if ((${#keys[@]})) && [[ $(in_c_locale rpm -qp --nosignature --qf \
                '%{RSAHEADER:pgpsig}%{DSAHEADER:pgpsig}' "$dist/$file" 2>/dev/null) == \
                '(none)(none)' ]]; then
                echo "repository.sh: $dist/$file is not signed" >&2
                exit 1
            fi
            gather "$dist/$file" "$rpm_tree" || exit 1
            ;;
        esac
    done < <(files_in "$dist")
done

# Signs FILE with every key into OUTPUT: --clearsign or --detach-sign.
sign() { # MODE FILE OUTPUT
    ((${#keys[@]})) || return 0
    local users=() key
    for key in "${keys[@]}"; do users+=(--local-user "$key"); done
    gpg --batch --yes --quiet "${users[@]}" --digest-algo SHA512 --armor "$1" --output "$3" "$2"
}
if ((${#keys[@]})); then
    gpg --batch --export --export-options export-minimal "${keys[@]}" \
        >"$partial/$keyring_package.pgp" &&
        gpg --batch --armor --export --export-options export-minimal "${keys[@]}" \
            >"$partial/$keyring_package.asc" || exit 1
fi

# APT: one Packages a Debian architecture, the architecture-independent packages in each.
hashes=(-o APT::FTPArchive::MD5=false -o APT::FTPArchive::SHA1=false
    -o APT::FTPArchive::SHA256=true -o APT::FTPArchive::SHA512=true)
mapfile -t architectures < <(find "$apt/pool" -name '*.deb' ! -name '*_all.deb' -printf '%f\n' |
    sed 's/.*_\([^_]*\)\.deb$/\1/' | in_c_locale sort -u)
((${#architectures[@]})) || {
    echo "repository.sh: the releases given hold no .deb of any architecture" >&2
    exit 1
}
suite=$apt/dists/$apt_suite
for architecture in "${architectures[@]}"; do
    index=$suite/$apt_component/binary-$architecture
    mkdir -p "$index" &&
        (cd "$apt" && in_c_locale apt-ftparchive "${hashes[@]}" --arch "$architecture" \
            packages pool) >"$index/Packages" &&
        gzip -9n <"$index/Packages" >"$index/Packages.gz" &&
        xz -9 <"$index/Packages" >"$index/Packages.xz" || exit 1
    # by-hash: a client mid-update fetches the index that its Release names, whatever has been
    # published since.
    for file in Packages Packages.gz Packages.xz; do
        for algorithm in SHA256 SHA512; do
            mkdir -p "$index/by-hash/$algorithm" || exit 1
            sum=$("${algorithm,,}sum" "$index/$file") && sum=${sum%% *}
            cp "$index/$file" "$index/by-hash/$algorithm/$sum" || exit 1
        done
    done
done
date=$(in_c_locale date -u -R -d "@$SOURCE_DATE_EPOCH")
(cd "$suite" && in_c_locale apt-ftparchive "${hashes[@]}" \
    -o APT::FTPArchive::Release::Origin=hallo -o APT::FTPArchive::Release::Label=hallo \
    -o APT::FTPArchive::Release::Suite="$apt_suite" \
    -o APT::FTPArchive::Release::Codename="$apt_suite" \
    -o APT::FTPArchive::Release::Architectures="${architectures[*]}" \
    -o APT::FTPArchive::Release::Components="$apt_component" \
    -o APT::FTPArchive::Release::Description="hallo's releases" \
    -o APT::FTPArchive::Release::Acquire-By-Hash=yes release .) |
    sed "s/^Date: .*/Date: $date/" >"$partial/Release" && mv "$partial/Release" "$suite/" || exit 1
grep -qx "Date: $date" "$suite/Release" || harness_fault "apt-ftparchive wrote no Date"
sign --clearsign "$suite/Release" "$suite/InRelease" &&
    sign --detach-sign "$suite/Release" "$suite/Release.gpg" || exit 1

# RPM: the metadata at the release's time, without the SQLite databases, whose bytes vary.
(cd "$rpm_tree" && find . -maxdepth 1 -name '*.rpm' -printf '%f\n' | in_c_locale sort) \
    >"$partial/rpms" &&
    createrepo_c --quiet --no-database --workers 1 --revision "$SOURCE_DATE_EPOCH" \
        --set-timestamp-to-revision --pkglist "$partial/rpms" "$rpm_tree" >/dev/null &&
    rm "$partial/rpms" || exit 1
sign --detach-sign "$rpm_tree/repodata/repomd.xml" "$rpm_tree/repodata/repomd.xml.asc" || exit 1
find "$partial" -exec touch --no-dereference --date="@$SOURCE_DATE_EPOCH" {} + &&
    mv "$partial" "$tree" || exit 1
trap - EXIT
echo "repository.sh: $tree holds hallo $(ls "$tree/releases" | tr "\n" " ")for ${architectures[*]}"
