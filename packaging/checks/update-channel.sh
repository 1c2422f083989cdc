#!/usr/bin/env bash
# Checks the update channel with the real clients, as its users meet it. It makes throw-away
# OpenPGP keys, serves a folder over HTTP on 127.0.0.1 (serve.mjs, stopped at exit), and makes two
# signed releases of the Linux package presets with the channel at that server: version N from a
# clone of the current commit, signed by the old key, and N+1 from a scratch clone bumped with
# packaging/bump-version.sh, signed by the old key with the new one beside it, as a rotation
# begins (SECURITY.md). packaging/repository.sh makes the channel's trees from them:
#
#   first    N alone, signed by the old key
#   both     N and N+1, signed by the old key and the new
#   after    N and N+1, signed by the new key alone, once the rotation is done
#
# Then:
#   the keys          packaging/keyring-packages.sh refuses an RSA key of 2048 bits, a key bound
#                     with SHA-1, one that never expires and one that expires within a year, and
#                     makes nothing; it takes an Ed25519 key of three years
#   complete          the APT indexes list every Debian architecture of the linux-<architecture>
#                     presets, the RPM metadata every processor of the release's RPMs, and every
#                     package's SHA-256 in them is its line in its release's SHA256SUMS
#   reproducible      made again from copies elsewhere, under another umask, time zone, locale and
#                     a later clock, the trees' indexes and the keyring packages are the same bytes
#   Debian 12 and 13  in a minimal root of each (mmdebstrap --variant=minbase, with curl), the
#                     README's commands with the keyring package install N, which greets as hallo
#                     does; with both published, apt-get upgrade gets N+1 and the keyring package
#                     with both keys, and with after published apt-get update takes the new
#                     InRelease; apt-get remove hallo leaves the channel's files as they were,
#                     and purging the keyring package takes them away; the README's commands by
#                     hand add the channel again and install hallo
#   APT's refusals    apt-get update, or the download, fails and nothing is installed for each
#                     fault of a table (an index edited after signing, another key, unsigned, a
#                     SHA-1 digest, a package swapped), beside the same tree unfaulted, which
#                     installs. Release has no Valid-Until (packaging/repository.sh), and so no
#                     expired one is tried
#   sqv               Debian 13's own verifier verifies first's Release.gpg with the old key, and
#                     refuses a Release.gpg by a key bound with SHA-1
#   dnf               Debian's dnf in an installroot (--noplugins; gpgcheck and repo_gpgcheck on
#                     for the channel) installs the keyring package and N as the README says, and
#                     dnf upgrade --refresh gets N+1; the README's hallo.repo is the keyring
#                     package's; a table of faults is refused, and nothing installed
#
# It runs as root, for the roots' mounts and dnf's namespace.
#
#   packaging/checks/update-channel.sh
set -uo pipefail
here=$(dirname "$(realpath "$0")")
# shellcheck source=packaging/channel.sh
source "$here/../channel.sh"

needs_root "it makes Debian roots and mounts into them"
source_tree=$(git -C "$here" rev-parse --show-toplevel) || harness_fault "not in a git clone"
for tool in gpg node mmdebstrap dnf rpm rpmbuild rpmsign createrepo_c apt-ftparchive dpkg-deb \
    faketime unshare; do
    command -v "$tool" >/dev/null || harness_fault "no $tool on this machine"
done
mapfile -t linux < <(cd "$source_tree" && presets_of package | grep '^linux-')
((${#linux[@]})) || harness_fault "no linux-* package presets"
work_directory
chmod 755 "$work"
expected=$work/greeting
write_greeting lf "$expected"

# The two Debian roots are made beside everything else: they wait on the network.
declare -A roots=([bookworm]=$work/bookworm [trixie]=$work/trixie)
declare -A root_makers
for suite in "${!roots[@]}"; do
    (debian_root "${roots[$suite]}" "$suite" curl) &
    root_makers[$suite]=$!
done

echo "== the keys"
export GNUPGHOME=$work/gnupg
mkdir -m 700 "$GNUPGHOME" || harness_fault "cannot make $GNUPGHOME"
declare -A key
new_key() { # NAME ALGORITHM EXPIRY [GPG OPTION...]
    gpg --batch --quiet --passphrase '' "${@:4}" --quick-gen-key "$1 <$1@example.org>" "$2" \
        sign "$3" 2>>"$work/gpg.log" || harness_fault "gpg cannot make a key: $(<"$work/gpg.log")"
    key[$1]=$(in_c_locale gpg --batch --with-colons --list-keys "=$1 <$1@example.org>" 2>/dev/null |
        sed -n 's/^fpr:*\([0-9A-F]*\):$/\1/p' | head -n 1)
    [[ -n ${key[$1]} ]] || harness_fault "gpg made no key $1"
    gpg --batch --export "${key[$1]}" >"$work/$1.pgp"
}
new_key old ed25519 3y
new_key new ed25519 3y
new_key stranger ed25519 3y
new_key sha1-bound rsa3072 3y --cert-digest-algo SHA1
new_key rsa2048 rsa2048 3y
new_key forever ed25519 never
new_key soon ed25519 30d
for name in old sha1-bound rsa2048 forever soon; do
    mkdir "$work/keyring-$name"
    SOURCE_DATE_EPOCH=1 HALLO_BASE_URL=http://127.0.0.1 HALLO_SIGNING_KEY=${key[$name]} \
        bash "$here/../keyring-packages.sh" 0.0.1 "$work/keyring-$name" >"$work/keyring.log" 2>&1
    status=$? made=$(find "$work/keyring-$name" -type f | wc -l)
    if [[ $name == old ]]; then
        ((!status && made == 2)) ||
            fail "an Ed25519 key of three years is refused: $(<"$work/keyring.log")"
    else
        ((status && !made)) || fail "the key $name is taken, and $made packages made"
        grep -q 'cannot sign the channel' "$work/keyring.log" ||
            fail "the key $name is refused without the reason: $(<"$work/keyring.log")"
    fi
done

echo "== the server"
mkdir "$work/www" "$work/trees"
node "$here/serve.mjs" "$work/www" "$work/port" 2>"$work/serve.log" &
server=$!
on_exit() {
    kill "$server" 2>/dev/null && wait "$server"
    unmount_roots
}
for _ in $(seq 100); do
    [[ -s $work/port ]] && break
    kill -0 "$server" 2>/dev/null || harness_fault "the server ended: $(<"$work/serve.log")"
    sleep 0.1
done
[[ -s $work/port ]] || harness_fault "the server does not listen after 10 s"
base=http://127.0.0.1:$(<"$work/port")/channel
# Publishes the tree NAME at the base URL, as the publisher's web server would.
publish() { ln -sfn "$work/trees/$1" "$work/www/channel"; }

echo "== the releases N and N+1 of ${linux[*]}, with the channel at $base"
this=$work/this/hallo next=$work/next/hallo
version=$(project_version "$source_tree")
next_version=${version%.*}.$((${version##*.} + 1))
git clone --quiet --no-hardlinks "$source_tree" "$this" &&
    git clone --quiet --no-hardlinks "$source_tree" "$next" &&
    (cd "$next" && bash packaging/bump-version.sh "$next_version" "The next release." &&
        git -c user.name=hallo -c user.email=hallo@example.org \
            commit --quiet -am "$next_version") ||
    harness_fault "cannot make the clones"
(cd "$this" && HALLO_BASE_URL=$base HALLO_SIGNING_KEY=${key[old]} \
    bash packaging/release.sh --no-tests "${linux[@]}") >"$work/this.log" 2>&1 &
this_release=$!
(cd "$next" && HALLO_BASE_URL=$base HALLO_SIGNING_KEY=${key[old]} \
    HALLO_OTHER_SIGNING_KEY=${key[new]} bash packaging/release.sh --no-tests "${linux[@]}") \
    >"$work/next.log" 2>&1 &
next_release=$!
wait "$this_release" || harness_fault "the release N failed: $(tail -n 30 "$work/this.log")"
wait "$next_release" || harness_fault "the release N+1 failed: $(tail -n 30 "$work/next.log")"
grep -h '^release.sh: the update channel' "$work/this.log" "$work/next.log"

tree() { # NAME KEY [OTHER_KEY] -- DIST...
    local name=$1 signing=$2 other=
    shift 2
    [[ $1 == -- ]] || { other=$1 && shift; }
    HALLO_SIGNING_KEY=$signing HALLO_OTHER_SIGNING_KEY=$other \
        bash "$here/../repository.sh" "$work/trees/$name" "${@:2}" >"$work/tree-$name.log" 2>&1 ||
        harness_fault "repository.sh cannot make $name: $(<"$work/tree-$name.log")"
}
tree first "${key[old]}" -- "$this/dist"
tree both "${key[old]}" "${key[new]}" -- "$this/dist" "$next/dist"
tree after "${key[new]}" -- "$this/dist" "$next/dist"
cat "$work/tree-both.log"
echo "the tree of N and N+1 takes $(du -sk "$work/trees/both" | cut -f1) KiB"

echo "== complete"
both=$work/trees/both
mapfile -t architectures < <(printf '%s\n' "${linux[@]#linux-}" | in_c_locale sort)
release_file=$both/apt/dists/$apt_suite/Release
[[ $(sed -n 's/^Architectures: //p' "$release_file") == "${architectures[*]}" ]] ||
    fail "Release lists $(grep '^Architectures:' "$release_file"), not ${architectures[*]}"
unwanted=(-e '^MD5Sum:' -e '^SHA1:' -e '^Valid-Until:')
grep -q "${unwanted[@]}" "$release_file" &&
    fail "Release has MD5, SHA-1 or Valid-Until: $(grep "${unwanted[@]}" "$release_file")"
grep -qx 'Acquire-By-Hash: yes' "$release_file" || fail "Release has no Acquire-By-Hash: yes"
# Every package's SHA-256 as an index gives it, NAME SUM a line.
for architecture in "${architectures[@]}"; do
    packages=$both/apt/dists/$apt_suite/$apt_component/binary-$architecture/Packages
    grep -q "^Package: hallo$" "$packages" || fail "binary-$architecture lists no hallo"
    grep -q "^Package: $keyring_package$" "$packages" ||
        fail "binary-$architecture lists no $keyring_package"
    grep -q -e '^MD5sum:' -e '^SHA1:' "$packages" && fail "binary-$architecture has MD5 or SHA-1"
    awk '/^Filename:/ { n = split($2, p, "/"); name = p[n] } /^SHA256:/ { print name, $2 }' \
        "$packages" >>"$work/indexed.apt"
done
{
    cat "$work/indexed.apt"
    zcat "$both"/rpm/repodata/*-primary.xml.gz | sed -n \
        -e 's|.*<checksum type="sha256" pkgid="YES">\([0-9a-f]*\)</checksum>.*|\1|p' \
        -e 's|.*<location href="\([^"]*\)"/>.*|\1|p' | paste -d ' ' - - | awk '{ print $2, $1 }'
} | in_c_locale sort -u >"$work/indexed"
# And as the releases' SHA256SUMS give them.
for dist in "$this/dist" "$next/dist"; do
    grep -E '\.(deb|rpm)$' "$dist/SHA256SUMS" | awk '{ print $2, $1 }'
done | in_c_locale sort -u >"$work/summed"
diff "$work/summed" "$work/indexed" >"$work/sums.diff" ||
    fail "the indexes' SHA-256 sums are not the SHA256SUMS': $(<"$work/sums.diff")"
processors=$(zcat "$both"/rpm/repodata/*-primary.xml.gz | sed -n 's|.*<arch>\(.*\)</arch>.*|\1|p' |
    grep -vx noarch | in_c_locale sort -u | xargs)
wanted=$(sed -n 's/.*\.\([a-z0-9_]*\)\.rpm$/\1/p' "$this/dist/SHA256SUMS" | grep -vx noarch |
    in_c_locale sort -u | xargs)
[[ -n $processors && $processors == "$wanted" ]] ||
    fail "the RPM metadata lists the processors '$processors', the release's RPMs '$wanted'"

echo "== reproducible"
# The indexes: every file of the trees but the signatures.
indexes() { (cd "$1" && find . -type f ! -name InRelease ! -name "*.gpg" ! -name "*.asc" \
    ! -name "$keyring_package.*" |
    in_c_locale sort | xargs sha256sum); }
mkdir "$work/elsewhere" && cp -R "$this/dist" "$work/elsewhere/this" &&
    cp -R "$next/dist" "$work/elsewhere/next" || harness_fault "cannot copy the releases"
(
    umask 0002
    cd "$work/elsewhere" &&
        env -u HALLO_SIGNING_KEY -u HALLO_OTHER_SIGNING_KEY TZ=GMT-14 LC_ALL=C.UTF-8 \
            NO_FAKE_STAT=1 faketime -f +400d bash "$here/../repository.sh" again this next
) >"$work/again.log" 2>&1 || fail "repository.sh, again: $(<"$work/again.log")"
diff <(indexes "$both") <(indexes "$work/elsewhere/again") >"$work/again.diff" ||
    fail "the indexes made again differ: $(head -n 20 "$work/again.diff")"
mkdir "$work/elsewhere/keyrings" "$work/keyrings"
SOURCE_DATE_EPOCH=$(git -C "$this" log -1 --format=%ct) HALLO_BASE_URL=$base \
    HALLO_SIGNING_KEY=${key[old]} bash "$here/../keyring-packages.sh" "$version" "$work/keyrings" \
    >"$work/keyrings.log" 2>&1 || fail "keyring-packages.sh: $(<"$work/keyrings.log")"
(
    umask 0002
    env TZ=GMT-14 LC_ALL=C.UTF-8 SOURCE_DATE_EPOCH="$(git -C "$this" log -1 --format=%ct)" \
        HALLO_BASE_URL=$base HALLO_SIGNING_KEY=${key[old]} faketime -f +400d \
        bash "$here/../keyring-packages.sh" "$version" "$work/elsewhere/keyrings"
) >"$work/keyrings-again.log" 2>&1 ||
    fail "keyring-packages.sh, again: $(<"$work/keyrings-again.log")"
for package in "$work"/elsewhere/keyrings/*; do
    cmp -s "$package" "$work/keyrings/${package##*/}" || fail "${package##*/} made again differs"
done
cmp -s "$work/keyrings/${keyring_package}_${version}_all.deb" \
    "$this/dist/${keyring_package}_${version}_all.deb" ||
    fail "the release's ${keyring_package}_${version}_all.deb is not the one made again"

echo "== the faults' trees"
# Each a copy of first with one fault planted, published at its own URL: NAME, and where the
# client refuses it (update or download).
faults=(good:none index-edited:update packages-edited:update other-key:update unsigned:update
    sha1-digest:update package-swapped:download)
suite_of() { echo "$work/www/faults/$1/apt/dists/$apt_suite"; }
resign() { # TREE_SUITE GPG_OPTION...
    gpg --batch --yes --quiet "${@:2}" --armor --clearsign --output "$1/InRelease" "$1/Release" &&
        gpg --batch --yes --quiet "${@:2}" --armor --detach-sign --output "$1/Release.gpg" \
            "$1/Release"
}
mkdir -p "$work/www/faults"
for row in "${faults[@]}"; do
    name=${row%%:*}
    cp -R "$work/trees/first" "$work/www/faults/$name" || harness_fault "cannot copy first"
    dir=$(suite_of "$name")
    case $name in
    good) ;;
    index-edited) sed -i 's/^Label: hallo$/Label: hallO/' "$dir/InRelease" "$dir/Release" ;;
    packages-edited)
        for packages in "$dir"/"$apt_component"/binary-*/Packages; do
            sed -i "s/^Version: $version\$/Version: $version.1/" "$packages"
            gzip -9n <"$packages" >"$packages.gz" && xz -9 <"$packages" >"$packages.xz"
            for hashed in "${packages%/*}"/by-hash/*/*; do
                cp "$packages" "$hashed"
            done
        done
        ;;
    other-key) resign "$dir" --local-user "${key[stranger]}" --digest-algo SHA512 ;;
    unsigned) rm "$dir/InRelease" "$dir/Release.gpg" ;;
    sha1-digest) resign "$dir" --local-user "${key[old]}" --digest-algo SHA1 ;;
    package-swapped)
        # Another real package in the place of hallo's: the arm64 one for the amd64 one.
        pool=$work/www/faults/$name/apt/pool/$apt_component/h/hallo
        cp "$pool/hallo_${version}_arm64.deb" "$pool/hallo_${version}_amd64.deb"
        ;;
    esac || harness_fault "cannot plant the fault $name"
done

echo "== Debian 12 and 13"
declare -A suite_names=([bookworm]="Debian 12" [trixie]="Debian 13")
in_root() { # ROOT COMMAND...
    timeout 300 chroot "$1" /usr/bin/env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/root \
        LC_ALL=C.UTF-8 DEBIAN_FRONTEND=noninteractive "${@:2}"
}
# The README's sh blocks of its section on the update channel, in order: the URL and version,
# Debian's with the keyring package, Debian's by hand, Fedora's.
mapfile -d '' blocks < <(awk '
    /^## / { section = $0 }
    section ~ /^## Get every release/ && /^```(sh|ini)$/ { block = ""; inside = 1; next }
    inside && /^```$/ { printf "%s%c", block, 0; inside = 0; next }
    inside { block = block (block == "" ? "" : "\n") $0 }' "$this/README.md")
((${#blocks[@]} == 5)) ||
    harness_fault "README.md's section on the update channel has not its five blocks"
# Runs the README's block NUMBER in ROOT, as root in /tmp, sudo being the shell's own user.
readme_in_root() { # ROOT NUMBER VERSION
    in_root "$1" /bin/sh -ec "sudo() { \"\$@\"; }; base=$base version=$3; cd /tmp; ${blocks[$2]}" \
        </dev/null >"$work/readme.log" 2>&1 || {
        fail "the README's block ${blocks[$2]%%$'\n'*}... in $1: $(tail -n 20 "$work/readme.log")"
        return 1
    }
}
# Whether hallo in ROOT greets: the exact bytes, an empty stderr, status 0.
greets() { # WHAT PROGRAM...
    local status
    timeout 10 "${@:2}" >"$work/out" 2>"$work/err" </dev/null
    status=$?
    ((status == 0)) && cmp -s "$expected" "$work/out" && [[ ! -s $work/err ]] ||
        fail "$1: status $status, stdout $(show_bytes "$work/out"), stderr $(<"$work/err")"
}
installed_version() { # ROOT PACKAGE
    in_root "$1" dpkg-query -W -f='${Version}' "$2" 2>/dev/null
}
apt_faults() { # ROOT NAME
    local root=$1 row name where sources state before statuses=() options
    for row in "${faults[@]}"; do
        name=${row%%:*} where=${row#*:}
        sources=/etc/apt/hallo-faults/$name state=/var/lib/apt/lists-$name
        mkdir -p "$root$sources" "$root$state/partial"
        apt_source_text "${base%/channel}/faults/$name" >"$root$sources/hallo.sources"
        options=(-o Dir::Etc::SourceList=/dev/null -o "Dir::Etc::SourceParts=$sources"
            -o "Dir::State::Lists=$state")
        in_root "$root" apt-get clean
        before=$(in_root "$root" dpkg-query -W -f='${Package} ${Version} ${Status}\n')
        in_root "$root" apt-get "${options[@]}" update >"$work/fault.log" 2>&1
        statuses=($?)
        in_root "$root" apt-get "${options[@]}" install hallo >>"$work/fault.log" 2>&1
        statuses+=($?)
        case $where in
        none)
            ((!statuses[0] && !statuses[1])) &&
                [[ $(installed_version "$root" hallo) == "$version" ]] ||
                fail "$2: the unfaulted tree does not install: $(tail -n 20 "$work/fault.log")"
            in_root "$root" apt-get remove hallo >/dev/null 2>&1
            ;;
        update | download)
            if [[ $where == update ]] && ((!statuses[0])); then
                fail "$2: apt-get update takes the fault $name: $(tail -n 10 "$work/fault.log")"
            elif [[ $where == download ]] && ((!statuses[1])); then
                fail "$2: apt-get install takes the fault $name: $(tail -n 10 "$work/fault.log")"
            fi
            [[ $(in_root "$root" dpkg-query -W -f='${Package} ${Version} ${Status}\n') == \
                "$before" ]] || fail "$2: the fault $name changed what is installed"
            echo "$2 refuses $name: $(grep -m 1 -e '^E: ' -e '^W: ' "$work/fault.log")"
            ;;
        esac
    done
}
debian_channel() { # SUITE ROOT
    local suite=$1 root=$2 name=${suite_names[$1]} files
    # apt reads the channel alone: the Debian archive that the root was made from is left out.
    rm -f "$root/etc/apt/sources.list" "$root/etc/apt/sources.list.d/debian.sources"
    echo "APT::Get::Assume-Yes \"true\";" >"$root/etc/apt/apt.conf.d/90non-interactive"
    publish first
    readme_in_root "$root" 1 "$version" &&
        [[ $(installed_version "$root" hallo) == "$version" ]] ||
        fail "$name: the README's keyring package does not install hallo $version"
    greets "$name: hallo $version" chroot "$root" /usr/bin/hallo
    publish both
    in_root "$root" apt-get update >"$work/upgrade.log" 2>&1 &&
        in_root "$root" apt-get upgrade >>"$work/upgrade.log" 2>&1 ||
        fail "$name: apt-get upgrade: $(tail -n 20 "$work/upgrade.log")"
    [[ $(installed_version "$root" hallo) == "$next_version" &&
        $(installed_version "$root" "$keyring_package") == "$next_version" ]] ||
        fail "$name: apt-get upgrade does not get hallo and $keyring_package $next_version"
    greets "$name: hallo $next_version" chroot "$root" /usr/bin/hallo
    # The keyring package of N+1 carries both keys, and after the rotation the new key alone
    # signs: apt-get update must take the new InRelease, not warn and keep the one it had.
    [[ $(in_c_locale gpg --batch --with-colons --show-keys "$root$apt_keyring" 2>/dev/null |
        sed -n 's/^fpr:*\([0-9A-F]*\):$/\1/p' | in_c_locale sort | xargs) == \
        "$(printf '%s\n' "${key[old]}" "${key[new]}" | in_c_locale sort | xargs)" ]] ||
        fail "$name: the keyring package of $next_version carries not the old key and the new"
    publish after
    in_root "$root" apt-get update >"$work/after.log" 2>&1 &&
        ! grep -q -e '^W: ' -e '^E: ' "$work/after.log" &&
        cmp -s "$work/trees/after/apt/dists/$apt_suite/InRelease" \
            "$root"/var/lib/apt/lists/*_channel_apt_dists_"$apt_suite"_InRelease ||
        fail "$name: after the rotation, apt-get update does not take the new InRelease:" \
            "$(tail -n 20 "$work/after.log")"
    files=$(cd "$root" && sha256sum ".$apt_keyring" ".$apt_source")
    in_root "$root" apt-get remove hallo >"$work/remove.log" 2>&1 ||
        fail "$name: apt-get remove hallo: $(tail -n 20 "$work/remove.log")"
    [[ -z $(installed_version "$root" hallo) && ! -e $root/usr/bin/hallo ]] ||
        fail "$name: apt-get remove leaves hallo"
    [[ $(cd "$root" && sha256sum ".$apt_keyring" ".$apt_source") == "$files" ]] ||
        fail "$name: apt-get remove hallo changes the channel's files"
    apt_faults "$root" "$name"
    in_root "$root" apt-get purge "$keyring_package" >"$work/purge.log" 2>&1 ||
        fail "$name: apt-get purge $keyring_package: $(tail -n 20 "$work/purge.log")"
    [[ ! -e $root$apt_keyring && ! -e $root$apt_source ]] ||
        fail "$name: apt-get purge $keyring_package leaves its files"
    readme_in_root "$root" 2 "$next_version" &&
        [[ $(installed_version "$root" hallo) == "$next_version" ]] ||
        fail "$name: the README's commands by hand do not install hallo $next_version"
}
for suite in bookworm trixie; do
    wait "${root_makers[$suite]}" || harness_fault "no $suite root: $(tail -n 5 \
        "$work/mmdebstrap-$suite.log")"
    root_mounts "${roots[$suite]}"
    echo "-- ${suite_names[$suite]}"
    debian_channel "$suite" "${roots[$suite]}"
done

echo "== sqv, Debian 13's verifier"
trixie=${roots[trixie]}
mkdir "$trixie/tmp/sqv"
cp "$work/trees/first/apt/dists/$apt_suite"/{Release,Release.gpg} "$work/old.pgp" \
    "$work/sha1-bound.pgp" "$trixie/tmp/sqv/"
gpg --batch --quiet --local-user "${key[sha1-bound]}" --digest-algo SHA512 --armor \
    --detach-sign --output "$trixie/tmp/sqv/sha1-bound.gpg" "$trixie/tmp/sqv/Release" ||
    harness_fault "gpg cannot sign with the key bound with SHA-1"
in_root "$trixie" sqv --keyring /tmp/sqv/old.pgp /tmp/sqv/Release.gpg /tmp/sqv/Release \
    >"$work/sqv.log" 2>&1 || fail "sqv does not verify Release.gpg: $(<"$work/sqv.log")"
in_root "$trixie" sqv --keyring /tmp/sqv/sha1-bound.pgp /tmp/sqv/sha1-bound.gpg /tmp/sqv/Release \
    >"$work/sqv.log" 2>&1 && fail "sqv verifies a Release.gpg by a key bound with SHA-1"
echo "sqv refuses the key bound with SHA-1: $(tail -n 1 "$work/sqv.log")"

echo "== dnf"
rpm_root=$work/rpm-root
mkdir -p "$rpm_root/etc/pki" "$work/etc-upper" "$work/etc-work"
# dnf reads a repository's file:// gpgkey outside the installroot, so it runs in a mount
# namespace of its own, where /etc is this machine's overlaid and /etc/pki is the root's: the
# machine's own /etc is untouched.
in_dnf() { # COMMAND...
    timeout 300 unshare --mount -- sh -ec 'mount --make-rprivate /
        mount -t overlay overlay -o "lowerdir=/etc,upperdir=$1,workdir=$2" /etc
        mkdir -p /etc/pki && mount --bind "$3/etc/pki" /etc/pki
        shift 3 && exec "$@"' - "$work/etc-upper" "$work/etc-work" "$rpm_root" "$@"
}
dnf_options=(--installroot="$rpm_root" --noplugins --assumeyes --releasever=1
    --setopt=install_weak_deps=False)
# An empty root has no C library for dnf to resolve hallo's needs against: this package stands in
# for the distribution's glibc, providing its capabilities that hallo needs, and nothing else.
rpm_of_n=$this/dist/hallo-$version-1.x86_64.rpm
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
publish first
in_dnf bash -ec "sudo() { \"\$@\"; }
    dnf() { command dnf $(printf '%q ' "${dnf_options[@]}")\"\$@\"; }
    base=$base version=$version; ${blocks[3]}" </dev/null >"$work/dnf.log" 2>&1 ||
    fail "dnf, the README's block: $(tail -n 20 "$work/dnf.log")"
[[ $(rpm_version hallo) == "$version" ]] || fail "dnf does not install hallo $version"
greets "dnf: hallo $version, run here" "$rpm_root/usr/bin/hallo"
# The README's hallo.repo is the keyring package's.
diff <(echo "${blocks[4]//\$base/$base}") "$rpm_root$rpm_repository" >"$work/repo.diff" ||
    fail "the README's hallo.repo is not the keyring package's: $(<"$work/repo.diff")"
publish both
in_dnf dnf "${dnf_options[@]}" upgrade --refresh >"$work/dnf.log" 2>&1 ||
    fail "dnf upgrade: $(tail -n 20 "$work/dnf.log")"
[[ $(rpm_version hallo) == "$next_version" && $(rpm_version "$keyring_package") == \
    "$next_version" ]] ||
    fail "dnf upgrade does not get hallo and $keyring_package $next_version:" \
        "$(tail -n 20 "$work/dnf.log")"
greets "dnf: hallo $next_version, run here" "$rpm_root/usr/bin/hallo"
in_dnf dnf "${dnf_options[@]}" remove hallo >"$work/dnf.log" 2>&1 ||
    fail "dnf remove hallo: $(tail -n 20 "$work/dnf.log")"

# The faults dnf must refuse, each a copy of first's RPM repository with one fault planted.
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
    rpm-swapped) cp "$next/dist/hallo-$next_version-1.x86_64.rpm" "$rpm_file" ;;
    esac || harness_fault "cannot plant the fault $name"
    sed "s|^baseurl=.*|baseurl=${base%/channel}/rpm-faults/$name|" "$rpm_root$rpm_repository" \
        >"$work/hallo-$name.repo"
    mkdir -p "$work/reposdir-$name" && mv "$work/hallo-$name.repo" "$work/reposdir-$name/hallo.repo"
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
