#!/usr/bin/env bash
# Checks the update channel with apt, as its users meet it, in a minimal root of Debian 12 and of
# Debian 13 (mmdebstrap --variant=minbase), or of the suites named; channel-check.sh says what it
# takes and which trees it makes, and how it serves them.
#
#   prerequisites the README's command for what its commands need installs it from the Debian
#                 archive that the root was made from, which apt then no longer reads
#   the README    both of the README's ways through a whole rotation. With the keyring
#                 package, its commands install N, which greets as hallo does; with both
#                 published, apt-get upgrade gets N+1 and the keyring package with both keys;
#                 with after published, apt-get update takes the new InRelease, and apt-get
#                 upgrade gets N+2 and the keyring package with the new key alone; apt-get remove
#                 hallo leaves the channel's files as they were, and purging the keyring package
#                 takes them away. Served first after both, a tree older than the one it read,
#                 apt-get update keeps both's InRelease, with status 0 and no word, and hallo
#                 stays N+1, as SECURITY.md's table of the clients says. By hand, its commands
#                 add the channel and install N; with both published, apt-get upgrade gets N+1,
#                 and its command for a rotation fetches a keyring with both keys; with after
#                 published, apt-get update takes the new InRelease and apt-get upgrade gets N+2.
#                 Had that command not been run, apt-get update fails as the README warns, and
#                 the same command mends it. Then its
#                 commands for the keyring package, over the channel added by hand, install it
#                 without a question, and leave the one source that it brings; over a
#                 hallo.sources that is a symlink to nothing or a folder, apt-get install of the
#                 keyring package (this tree's, made as the release made it) fails, saying why,
#                 installs nothing and leaves no .dpkg-new, and installs once it is moved away
#   refusals      apt-get update, or the download, fails and nothing is installed for each fault
#                 of a table (an index edited after signing, another key, unsigned, a SHA-1
#                 digest, a package swapped), beside the same tree unfaulted, which installs;
#                 each is first's, and its source trusts the old key alone.
#                 Release has no Valid-Until (packaging/repository.sh), and so no expired one is
#                 tried
#   sqv           in Debian 13, its own verifier verifies first's Release.gpg with old, and
#                 refuses a Release.gpg by a key bound with SHA-1
#
# It runs as root, for the roots' mounts.
#
#   packaging/channels/apt/check.sh KEYS DIST_N DIST_N1 DIST_N2 [bookworm | trixie]...
set -uo pipefail
here=$(dirname "$(realpath "$0")")
# shellcheck source=packaging/checks/channel-check.sh
source "$here/../../checks/channel-check.sh"

needs_root "it makes Debian roots and mounts into them"
for tool in gpg node mmdebstrap apt-ftparchive createrepo_c rpm rpmbuild dpkg-deb; do
    command -v "$tool" >/dev/null || harness_fault "no $tool on this machine"
done
(($# >= 4)) || usage "KEYS DIST_N DIST_N1 DIST_N2 [bookworm | trixie]..."
suites=("${@:5}")
((${#suites[@]})) || suites=(bookworm trixie)
declare -A suite_names=([bookworm]="Debian 12" [trixie]="Debian 13")
for suite in "${suites[@]}"; do
    [[ -n ${suite_names[$suite]-} ]] || usage "KEYS DIST_N DIST_N1 DIST_N2 [bookworm | trixie]..."
done
channel_inputs "${@:1:4}"
readme_blocks 7

# The roots are made beside everything else: they wait on the network.
declare -A roots
for suite in "${suites[@]}"; do
    roots[$suite]=$work/$suite
    in_background "root-$suite" debian_root "${roots[$suite]}" "$suite"
done
channel_trees
serve_channel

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

# The environment of a command in a root, as the harness's in_root gives it, run by apt's users
# without questions and in the C locale, and within TIMEOUT seconds.
in_apt_root() { # TIMEOUT ROOT COMMAND...
    timeout "$1" "${root_environment[@]}" LC_ALL=C.UTF-8 DEBIAN_FRONTEND=noninteractive \
        "${root_chroot[@]}" "${@:2}"
}
# Runs a command in ROOT, which reaches the channel through the proxy, and nothing else.
in_root() { # ROOT COMMAND...
    in_apt_root 300 "$1" env http_proxy="$proxy" "${@:2}"
}
# The README's command for what its commands need, which it gives in its text.
prerequisites=$(sed -n '/^## Get every release/,/^## Run it/p' "$source_tree/README.md" |
    tr '\n' ' ' | grep -o '`apt-get update && apt-get install [^`]*`' | tr -d '`')
[[ -n $prerequisites ]] ||
    harness_fault "README.md's section on the update channel names no apt-get install" \
        "of what it needs"
# Runs the README's block NUMBER in ROOT, as root in /tmp. sudo is the shell's own user: sudo
# itself would drop http_proxy from the environment, and reach for the base URL's own port.
readme_in_root() { # ROOT NUMBER VERSION
    in_root "$1" /bin/sh -ec "sudo() { \"\$@\"; }; base=$base version=$3; cd /tmp; ${blocks[$2]}" \
        </dev/null >"$work/readme.log" 2>&1 || {
        fail "the README's block ${blocks[$2]%%$'\n'*}... in $1: $(tail -n 20 "$work/readme.log")"
        return 1
    }
}
installed_version() { # ROOT PACKAGE
    in_root "$1" dpkg-query -W -f='${Version}' "$2" 2>/dev/null
}
apt_faults() { # ROOT NAME
    local root=$1 row name where sources state before statuses=() options
    mkdir -p "$root/etc/apt/hallo-faults" &&
        gpg --batch --export "${key[old]}" >"$root/etc/apt/hallo-faults/old.pgp" ||
        harness_fault "cannot write the old key into $root"
    for row in "${faults[@]}"; do
        name=${row%%:*} where=${row#*:}
        sources=/etc/apt/hallo-faults/$name state=/var/lib/apt/lists-$name
        mkdir -p "$root$sources" "$root$state/partial"
        expected_channel_file hallo.sources "$origin/faults/$name" |
            sed "s|^Signed-By: .*|Signed-By: /etc/apt/hallo-faults/old.pgp|" \
                >"$root$sources/hallo.sources"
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
# Whether apt-get update in ROOT takes after's InRelease, signed by the new key alone, with no
# warning or error, rather than keep the one it had.
takes_after() { # ROOT WHAT
    in_root "$1" apt-get update >"$work/after.log" 2>&1 &&
        ! grep -q -e '^W: ' -e '^E: ' "$work/after.log" &&
        cmp -s "$work/trees/after/apt/dists/$apt_suite/InRelease" \
            "$1"/var/lib/apt/lists/*"${base_path//\//_}"_apt_dists_"$apt_suite"_InRelease ||
        fail "$2: after the rotation, apt-get update does not take the new InRelease:" \
            "$(tail -n 20 "$work/after.log")"
}
# apt in ROOT forgets the indexes it had, and so verifies the next that it fetches.
forget_indexes() { # ROOT
    rm -rf "$1/var/lib/apt/lists" && mkdir -p "$1/var/lib/apt/lists/partial" ||
        harness_fault "cannot empty $1/var/lib/apt/lists"
}
# Whether apt-get upgrade in ROOT gets hallo N+2, and each PACKAGE too, and hallo N+2 greets.
upgrades_to_last() { # ROOT WHAT [PACKAGE...]
    local package
    in_root "$1" apt-get upgrade >"$work/upgrade.log" 2>&1 ||
        fail "$2: apt-get upgrade: $(tail -n 20 "$work/upgrade.log")"
    for package in hallo "${@:3}"; do
        [[ $(installed_version "$1" "$package") == "$last_version" ]] ||
            fail "$2: apt-get upgrade does not get $package $last_version:" \
                "$(tail -n 20 "$work/upgrade.log")"
    done
    greets "$2: hallo $last_version" "${root_chroot[@]}" "$1" /usr/bin/hallo
}
debian_channel() { # SUITE ROOT
    local suite=$1 root=$2 name=${suite_names[$1]} files sources
    echo "APT::Get::Assume-Yes \"true\";" >"$root/etc/apt/apt.conf.d/90non-interactive"
    in_apt_root 600 "$root" /bin/sh -ec "$prerequisites" </dev/null >"$work/prerequisites.log" \
        2>&1 || {
        fail "$name: the README's $prerequisites: $(tail -n 5 "$work/prerequisites.log")"
        return 1
    }
    # apt reads the channel alone: the Debian archive that the root was made from is left out.
    rm -f "$root/etc/apt/sources.list" "$root/etc/apt/sources.list.d/debian.sources"
    publish first
    readme_in_root "$root" 1 "$version" &&
        [[ $(installed_version "$root" hallo) == "$version" ]] ||
        fail "$name: the README's keyring package does not install hallo $version"
    greets "$name: hallo $version" "${root_chroot[@]}" "$root" /usr/bin/hallo
    publish both
    in_root "$root" apt-get update >"$work/upgrade.log" 2>&1 &&
        in_root "$root" apt-get upgrade >>"$work/upgrade.log" 2>&1 ||
        fail "$name: apt-get upgrade: $(tail -n 20 "$work/upgrade.log")"
    [[ $(installed_version "$root" hallo) == "$next_version" &&
        $(installed_version "$root" "$keyring_package") == "$next_version" ]] ||
        fail "$name: apt-get upgrade does not get hallo and $keyring_package $next_version"
    greets "$name: hallo $next_version" "${root_chroot[@]}" "$root" /usr/bin/hallo
    rolled_back "$root" "$name"
    # The keyring package of N+1 carries both keys, and after the rotation the new key alone
    # signs: apt-get update must take the new InRelease, not warn and keep the one it had.
    [[ $(keyring_keys "$root$apt_keyring") == "$both_keys" ]] ||
        fail "$name: the keyring package of $next_version carries not the old key and the new"
    publish after
    takes_after "$root" "$name, with the keyring package"
    upgrades_to_last "$root" "$name, with the keyring package" "$keyring_package"
    [[ $(keyring_keys "$root$apt_keyring") == "${key[new]}" ]] ||
        fail "$name: the keyring package of $last_version carries not the new key alone"
    takes_after "$root" "$name, with the keyring package of $last_version"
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

    echo "-- by hand, through a rotation"
    # As on a machine that has never had the channel.
    forget_indexes "$root"
    publish first
    readme_in_root "$root" 2 "$version" &&
        [[ $(installed_version "$root" hallo) == "$version" ]] ||
        fail "$name: the README's commands by hand do not install hallo $version"
    publish both
    in_root "$root" apt-get update >"$work/upgrade.log" 2>&1 &&
        in_root "$root" apt-get upgrade >>"$work/upgrade.log" 2>&1 &&
        [[ $(installed_version "$root" hallo) == "$next_version" ]] ||
        fail "$name, by hand: apt-get upgrade does not get hallo $next_version:" \
            "$(tail -n 20 "$work/upgrade.log")"
    readme_in_root "$root" 3 "$next_version"
    [[ $(keyring_keys "$root/etc/apt/keyrings/$keyring_package.pgp") == "$both_keys" ]] ||
        fail "$name: the README's command for a rotation fetches not the old key and the new"
    publish after
    takes_after "$root" "$name, by hand"
    upgrades_to_last "$root" "$name, by hand"
    # Had the user not fetched the keyring again during the rotation, it would hold the old key
    # alone: apt-get update fails, as the README warns, and its command for a rotation mends it.
    cp "$work/trees/first/$keyring_package.pgp" "$root/etc/apt/keyrings/" ||
        harness_fault "cannot put first's keyring into $root"
    forget_indexes "$root"
    in_root "$root" apt-get update >"$work/stranded.log" 2>&1 &&
        fail "$name, by hand: with the old key alone, apt-get update takes the new InRelease"
    echo "$name, by hand, with the old key alone: $(grep -m 1 -e '^E: ' -e '^W: ' \
        "$work/stranded.log")"
    readme_in_root "$root" 3 "$last_version"
    [[ $(keyring_keys "$root/etc/apt/keyrings/$keyring_package.pgp") == "${key[new]}" ]] ||
        fail "$name: after the rotation, the README's command fetches not the new key alone"
    takes_after "$root" "$name, by hand, the keyring fetched after the rotation"

    echo "-- the keyring package over the channel added by hand"
    readme_in_root "$root" 1 "$last_version" &&
        [[ $(in_root "$root" dpkg-query -W -f='${Status}' "$keyring_package") == \
            "install ok installed" ]] ||
        fail "$name: the keyring package over the channel added by hand does not install:" \
            "$(tail -n 20 "$work/readme.log")"
    # The one source of the channel that apt reads is the keyring package's.
    sources=$(cd "$root/etc/apt" && grep -rlF -e "$base/apt" sources.list.d | in_c_locale sort |
        grep -E '[.](list|sources)$' | paste -sd ' ')
    [[ $sources == "sources.list.d/${apt_source##*/}" ]] ||
        fail "$name: over the channel added by hand, the sources are $sources," \
            "not the keyring package's: $(ls "$root${apt_source%/*}")"
    diff <(expected_channel_file hallo.sources "$base") "$root$apt_source" >"$work/source.diff" ||
        fail "$name: the keyring package's $apt_source is not expected/channel/hallo.sources:" \
            "$(<"$work/source.diff")"
    in_root "$root" apt-get update >"$work/update.log" 2>&1 &&
        ! grep -q -e '^W: ' -e '^E: ' "$work/update.log" ||
        fail "$name: over the channel added by hand, apt-get update:" \
            "$(tail -n 20 "$work/update.log")"

    echo "-- the keyring package where its source's name is taken by no file"
    keyring_over_no_file "$root" "$name"
}

# Served first after both, a signed tree older than the one that ROOT's apt read last (by the
# Release's Date), as a stale mirror serves it: apt-get update succeeds and says nothing, keeps
# both's InRelease, and hallo stays N+1 through apt-get upgrade; as SECURITY.md's table says of
# the client.
rolled_back() { # ROOT NAME
    local status kept=0 warned=0 verdict said release=apt/dists/$apt_suite/Release
    (($(in_c_locale date -d "$(sed -n 's/^Date: //p' "$work/trees/first/$release")" +%s) <
        $(in_c_locale date -d "$(sed -n 's/^Date: //p' "$work/trees/both/$release")" +%s))) ||
        harness_fault "first's Release is not older than both's: the rolled-back case tells nothing"
    publish first
    in_root "$1" apt-get update >"$work/rollback.log" 2>&1
    status=$?
    cmp -s "$work/trees/both/apt/dists/$apt_suite/InRelease" \
        "$1"/var/lib/apt/lists/*"${base_path//\//_}"_apt_dists_"$apt_suite"_InRelease && kept=1
    grep -q -e '^W: ' -e '^E: ' "$work/rollback.log" && warned=1
    in_root "$1" apt-get upgrade >>"$work/rollback.log" 2>&1 || status=$?
    verdict="takes the older"
    ((kept)) && verdict="keeps the newer"
    ((status == 0 && !warned && kept)) &&
        [[ $(installed_version "$1" hallo) == "$next_version" ]] ||
        fail "$2: served first after both, apt-get update and upgrade: status $status, the" \
            "InRelease kept: $kept, a warning: $warned, hallo $(installed_version "$1" hallo):" \
            "$(tail -n 10 "$work/rollback.log")"
    said=$(rollback_said "apt, $2")
    [[ $said == "$verdict" ]] ||
        fail "$2: SECURITY.md says that apt, served an older tree, '$said'; apt $verdict"
    echo "$2, served first after both: apt $verdict, status $status, warned: $warned"
    publish both
}

# Over a hallo.sources that is no file (a symlink to nothing, a folder), the install of the
# keyring package (this tree's, as the release made it) fails and says why, installs nothing and
# leaves the name as it was and no .dpkg-new beside it; with the name moved away, it installs,
# and apt-get update reads its source.
keyring_over_no_file() { # ROOT NAME
    local root=$1 how status source=$1$apt_source deb=${keyring_package}_${last_version}_all.deb
    in_root "$root" apt-get purge "$keyring_package" >"$work/purge.log" 2>&1 &&
        cp "$work/keyring-made/$deb" "$root/tmp/" ||
        harness_fault "cannot purge $keyring_package in $root: $(tail -n 5 "$work/purge.log")"
    for how in symlink-to-nothing folder; do
        case $how in
        symlink-to-nothing) ln -s /nowhere "$source" ;;
        folder) mkdir "$source" ;;
        esac || harness_fault "cannot make $apt_source a $how in $root"
        in_root "$root" apt-get install "/tmp/$deb" >"$work/no-file.log" 2>&1
        status=$?
        ((status != 0)) && grep -qF "$apt_source is there, and is no file" "$work/no-file.log" ||
            fail "$2: over a $how at $apt_source, apt-get install of the keyring package:" \
                "status $status, $(ls -A "${source%/*}" | tr "\n" " "):" \
                "$(tail -n 5 "$work/no-file.log")"
        [[ $(in_root "$root" dpkg-query -W -f='${Status}' "$keyring_package" 2>/dev/null) != \
            "install ok installed" && ! -e $source.dpkg-new && ! -L $source.dpkg-new ]] ||
            fail "$2: over a $how at $apt_source, the keyring package is installed," \
                "or leaves ${apt_source##*/}.dpkg-new: $(ls -A "${source%/*}" | tr "\n" " ")"
        case $how in
        symlink-to-nothing) [[ -L $source && $(readlink "$source") == /nowhere ]] ;;
        folder) [[ -d $source && ! -L $source ]] ;;
        esac || fail "$2: over a $how at $apt_source, the keyring package's install changes it"
        echo "$2, over a $how: $(grep -m 1 -F "$keyring_package: " "$work/no-file.log")"
        rm -rf "$source"
    done
    in_root "$root" apt-get install "/tmp/$deb" >"$work/no-file.log" 2>&1 &&
        diff <(expected_channel_file hallo.sources "$base") "$source" >>"$work/no-file.log" &&
        in_root "$root" apt-get update >>"$work/no-file.log" 2>&1 &&
        ! grep -q -e '^W: ' -e '^E: ' "$work/no-file.log" ||
        fail "$2: with $apt_source moved away, the keyring package does not install, or apt" \
            "does not read its source: $(tail -n 10 "$work/no-file.log")"
}

# The keyring package of N+2 as this tree makes it, made as the release made it: channel-keys.sh
# holds it to be the release's own, bytes for bytes.
mkdir "$work/keyring-made" &&
    SOURCE_DATE_EPOCH=$(sed -n 's/^Source-Date-Epoch: //p' \
        "$last/$(manifest_files "$last" '.kind == "tools-record"')") HALLO_BASE_URL=$base \
        HALLO_SIGNING_KEY=${key[new]} HALLO_TRIAL_KEYS=$keys_folder/named-new HALLO_SIGNATURES=$last \
        plan=$last \
        bash "$project_root/packaging/keyring-packages.sh" "$last_version" "$work/keyring-made" \
        >"$work/keyring-made.log" 2>&1 ||
    harness_fault "keyring-packages.sh cannot make $last_version's: $(<"$work/keyring-made.log")"
for suite in "${suites[@]}"; do
    waited "root-$suite" || harness_fault "no $suite root: $(tail -n 5 \
        "$work/mmdebstrap-$suite.log")"
    root_mounts "${roots[$suite]}"
    echo "== ${suite_names[$suite]}"
    debian_channel "$suite" "${roots[$suite]}"
done

if [[ -n ${roots[trixie]-} ]]; then
    echo "== sqv, Debian 13's verifier"
    trixie=${roots[trixie]}
    mkdir "$trixie/tmp/sqv"
    gpg --batch --quiet --passphrase '' --cert-digest-algo SHA1 \
        --quick-gen-key "sha1-bound <sha1-bound@example.org>" rsa3072 sign 3y 2>"$work/gpg.log" ||
        harness_fault "gpg cannot make a key bound with SHA-1: $(<"$work/gpg.log")"
    gpg --batch --export "=sha1-bound <sha1-bound@example.org>" >"$trixie/tmp/sqv/sha1-bound.pgp"
    cp "$work/trees/first/apt/dists/$apt_suite"/{Release,Release.gpg} "$trixie/tmp/sqv/" &&
        gpg --batch --export "${key[old]}" >"$trixie/tmp/sqv/old.pgp" ||
        harness_fault "cannot copy first's Release and the old key"
    gpg --batch --quiet --local-user "=sha1-bound <sha1-bound@example.org>" --digest-algo SHA512 \
        --armor --detach-sign --output "$trixie/tmp/sqv/sha1-bound.gpg" "$trixie/tmp/sqv/Release" ||
        harness_fault "gpg cannot sign with the key bound with SHA-1"
    in_root "$trixie" sqv --keyring /tmp/sqv/old.pgp /tmp/sqv/Release.gpg /tmp/sqv/Release \
        >"$work/sqv.log" 2>&1 || fail "sqv does not verify Release.gpg: $(<"$work/sqv.log")"
    in_root "$trixie" sqv --keyring /tmp/sqv/sha1-bound.pgp /tmp/sqv/sha1-bound.gpg \
        /tmp/sqv/Release >"$work/sqv.log" 2>&1 &&
        fail "sqv verifies a Release.gpg by a key bound with SHA-1"
    echo "sqv refuses the key bound with SHA-1: $(tail -n 1 "$work/sqv.log")"
fi
finish
