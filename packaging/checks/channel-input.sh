#!/usr/bin/env bash
# Checks that packaging/repository.sh publishes nothing that it was not vouched for, and never a
# tree that is not whole, given what a throw-away-keys.sh folder KEYS holds and a signed release
# DIST, signed with KEYS's key old (and NEWER_DIST, a later one, where given). Each DIST that a
# case spoils is a copy; KEYS's GNUPGHOME is used in a copy too.
#
#   input      a table of releases spoiled as a publisher or an attacker would hand them over (a
#              byte changed, a listed file gone, a file unlisted, SHA256SUMS or its signature
#              missing or by another key, an RPM changed, unsigned or signed by a key that is not
#              the channel's, the source archive's signature by another key): each is refused,
#              naming the release's file, with nothing made; a channel made unsigned still
#              refuses a changed or missing file
#   names      hostile names, for a file's name is data and never an option or a pattern: in
#              the input table, an unlisted file named -v, -e, --, -f, -n, *, with a leading
#              space, or of two lines that are each a listed file's name, beside an unlisted hallo
#              9.9.9 .deb whose postinst apt would run as root, is refused by its name, with
#              nothing made; a SHA256SUMS with CR LF line ends, one that lists a name with a line
#              break, a listed file under a symlinked folder and a listed file that is a symlink
#              are refused, saying so. A listed file named -n (with its signature beside it), -e,
#              --, -f, -v, * or with a leading space is published, and the tree holds nothing
#              that SHA256SUMS does not list; apt, reading the signed indexes with the key alone,
#              sees the packages of the release as it is, and nothing else. A DIST that is a
#              symlink makes the same tree as the folder it names
#   keys       a table of signing keys that the repository does not name, or not by their full
#              fingerprints, and a repository that names none: each refused, with nothing made
#   base URL   HALLO_BASE_URL, as repository.sh and release.sh are given it: a table of URLs that
#              apt, dnf or winget would choke on is refused, release.sh's before anything is
#              built (in a clone of this tree), keyring-packages.sh's and windows-manifests.sh's
#              with nothing made, and those of a table of good ones are taken
#   tree       TREE/ is made as TREE; a dangling symlink at TREE is refused and left; a TREE that
#              something else makes while the run goes on is left as it was made, with nothing
#              put into it; on a tmpfs of each size from a little less than the tree needs to
#              a little more, the run either fails and leaves nothing, or makes the same indexes
#              as on a roomy disk
#   mid-update (with NEWER_DIST) a tree of DIST and NEWER_DIST made with --previous, the tree of
#              DIST, serves apt-get (on this machine, with folders of its own) that holds the
#              earlier InRelease, where one made without --previous fails it, and holds the RPM
#              metadata that the earlier repomd.xml names; the by-hash files kept go once they
#              were replaced more than the retention period before, and stay within it
#   the tree replaced  (with NEWER_DIST) --previous, a copy of that tree spoilt as a web server's
#              disk may hand it over: signed by another key, an index edited after signing,
#              unsigned, its repomd.xml signed by another key, its kept-indexes edited or
#              unsigned, each refused, naming the signature, with nothing made; a by-hash file or
#              an RPM metadata file that no signed index names, and the times of kept files made
#              later, are taken on no one's word: none is kept, or kept past retention. And DIST
#              made again with an RPM signed again, or a .deb changed, under its version, is
#              refused after the tree that published it, naming each changed file of the tree
#   Scoop      (with NEWER_DIST) a NEWER_DIST without a Scoop manifest leaves DIST's at scoop/,
#              and one with its own puts that there
#
# It runs as root, for the tmpfs.
#
#   packaging/checks/channel-input.sh KEYS DIST [NEWER_DIST]
set -uo pipefail
here=$(dirname "$(realpath "$0")")
# shellcheck source=lib/harness.sh
source "$here/../../lib/harness.sh"
# shellcheck source=packaging/channel.sh
source "$here/../channel.sh"
# The source through which apt reads the channel at BASE_URL, as a user's keyring package
# installs it: the reviewed text of expected/, not the maker's function.
client_source() { # BASE_URL
    base_url=$1 awk '{ gsub(/@BASE_URL@/, ENVIRON["base_url"]) } 1' \
        "$here/expected/channel/hallo.sources"
}
# shellcheck source=packaging/manifest.sh
source "$here/../manifest.sh"

(($# == 2 || $# == 3)) || usage "KEYS DIST [NEWER_DIST]"
keys=$(realpath -- "$1") dist=$(realpath -- "$2") newer=
[[ -z ${3-} ]] || newer=$(realpath -- "$3")
for file in "$keys/old.fpr" "$keys/stranger.fpr" "$keys/gnupg" "$dist/SHA256SUMS.asc" \
    ${newer:+"$newer/SHA256SUMS.asc"}; do
    [[ -e $file ]] || usage "KEYS DIST [NEWER_DIST]: there is no $file"
done
needs_root "the full disk is a tmpfs of its own"
for tool in gpg rpmsign rpmkeys apt-get xmllint git; do
    command -v "$tool" >/dev/null || harness_fault "no $tool on this machine"
done
source_tree=$(git -C "$here" rev-parse --show-toplevel) || harness_fault "not in a git clone"
work_directory
# The agent that gpg starts for the copy of the keys ends with the check.
on_exit() {
    gpgconf --kill all 2>/dev/null
    if mountpoint -q "$work/small"; then umount "$work/small"; fi
}
cp -R "$keys/gnupg" "$work/gnupg" || harness_fault "cannot copy $keys/gnupg"
export GNUPGHOME=$work/gnupg
# The repository names old alone, as it did when N and N+1 were made.
export HALLO_TRIAL_KEYS=$keys/named-old
old=$(<"$keys/old.fpr") stranger=$(<"$keys/stranger.fpr")
unset HALLO_OTHER_SIGNING_KEY HALLO_BASE_URL SOURCE_DATE_EPOCH
repository=$here/../repository.sh

# repository.sh signing with the key old (or with none, where signing is none), its words into
# LOG.
signing=old
channel() { # LOG ARGUMENT...
    local log=$1 key=$old
    shift
    [[ $signing == old ]] || key=''
    HALLO_SIGNING_KEY=$key timeout 300 bash "$repository" "$@" >"$log" 2>&1
}
# Every file of TREE but the signatures, by its sum: the bytes that two runs from the same
# releases make the same.
indexes() { # TREE
    (cd "$1" && find . -type f ! -name InRelease ! -name '*.gpg' ! -name '*.asc' -print0 |
        in_c_locale sort -z | xargs -r -0 sha256sum --)
}
# apt-get or apt-cache (COMMAND) with folders of STATE's own and none of this machine's, the
# channel's source at BASE_URL, checked with the key old alone (or, where signing is none, taken
# unsigned).
apt_of() { # STATE BASE_URL COMMAND ARGUMENT...
    local state=$1 base=$2 trust
    shift 2
    trust="Signed-By: $state/keyring.pgp"
    [[ $signing == old ]] || trust="Trusted: yes"
    if [[ ! -d $state ]]; then
        mkdir -p "$state/lists/partial" "$state/cache/archives/partial" "$state/etc/parts" &&
            : >"$state/status" && cp "$keys/old.pgp" "$state/keyring.pgp" &&
            client_source "$base" | sed "s|^Signed-By: .*|$trust|" \
                >"$state/etc/parts/hallo.sources" || harness_fault "cannot lay out $state"
    fi
    in_c_locale timeout 120 "$@" -o Dir::State="$state" -o Dir::State::Lists="$state/lists" \
        -o Dir::State::status="$state/status" -o Dir::Cache="$state/cache" \
        -o Dir::Etc="$state/etc" -o Dir::Etc::sourcelist=/dev/null \
        -o Dir::Etc::sourceparts="$state/etc/parts" -o Dir::Etc::preferencesparts=/dev/null \
        -o Dir::Etc::trusted=/dev/null -o Dir::Etc::trustedparts=/dev/null \
        -o APT::Sandbox::User=root -o Debug::NoLocking=1 -o Acquire::Languages=none
}
# What apt reads in TREE's signed indexes, as a user's apt-get update with the channel's key
# would (apt_of): each package that it could install and its version, "NAME VERSION" a line,
# sorted; false, with apt's words, where apt-get update fails or warns.
apt_sees() { # TREE
    local state
    state=$(mktemp -d "$work/apt.XXXXXX") && rmdir "$state" || harness_fault "mktemp -d failed"
    apt_of "$state" "file:$1" apt-get update >"$state.log" 2>&1 &&
        ! grep -q '^[WE]: ' "$state.log" || {
        echo "apt-get update fails: $(grep '^[WE]: ' "$state.log" | head -n 3)"
        return 1
    }
    apt_of "$state" "file:$1" apt-cache dumpavail |
        awk '/^Package: / { p = $2 } /^Version: / { print p, $2 }' | in_c_locale sort
}
reference=$work/reference
channel "$work/reference.log" "$reference" "$dist" ||
    harness_fault "repository.sh refuses the release as it is: $(<"$work/reference.log")"
apt_sees "$reference" >"$work/reference.apt" ||
    harness_fault "apt does not read the tree of the release as it is: $(<"$work/reference.apt")"
version=$(manifest_version "$dist") || harness_fault "the manifest of $dist gives no version"

# A copy of DIST to spoil, at $copy, by its real path, as repository.sh names it.
copy_of() { # DIST NAME
    copy=$work/dists/$2
    mkdir -p "$work/dists" && cp -R "$1" "$copy" && copy=$(realpath -e "$copy") ||
        harness_fault "cannot copy $1"
}
# The copy's SHA256SUMS signed with KEY, as it is.
sign_sums() { # KEY
    gpg --batch --yes --quiet --local-user "$1" --armor --detach-sign \
        --output "$copy/SHA256SUMS.asc" "$copy/SHA256SUMS" ||
        harness_fault "cannot sign $copy/SHA256SUMS"
}
# The copy's manifest, its entries those that its SHA256SUMS lists, each with the size and sum of
# its file as it is now: the release's maker's word, given again for the files as they now are.
remanifest() {
    local file sizes=() sums=()
    while IFS= read -r file; do
        sizes+=("$(stat -c %s -- "$copy/$file")") sums+=("$(sha256sum <"$copy/$file" | cut -c1-64)")
    done < <(cut -c67- "$copy/SHA256SUMS" | grep -vx manifest.json)
    cut -c67- "$copy/SHA256SUMS" | grep -vx manifest.json |
        jq -n --slurpfile manifest "$copy/manifest.json" --rawfile files /dev/stdin \
            --args '($files | split("\n") | map(select(. != ""))) as $files |
            ($ARGS.positional | .[:($files | length)]) as $sizes |
            ($ARGS.positional | .[($files | length):]) as $sums |
            [range($files | length) | {key: $files[.], value: {size: ($sizes[.] | tonumber),
                sha256: $sums[.]}}] | from_entries as $now |
            $manifest[0] | .artifacts |= map(select($now[.file]) | . + $now[.file])' \
            "${sizes[@]}" "${sums[@]}" >"$work/manifest.json" &&
        mv "$work/manifest.json" "$copy/manifest.json" ||
        harness_fault "cannot write $copy's manifest again"
}
# The copy's SHA256SUMS made again for its files as they are now, its manifest too, and signed
# with KEY.
vouch() { # KEY
    remanifest
    (cd "$copy" && cut -c67- SHA256SUMS | xargs -r -d '\n' sha256sum --) >"$work/sums" &&
        mv "$work/sums" "$copy/SHA256SUMS" || harness_fault "cannot list $copy's files"
    sign_sums "$1"
}
# The copy with a file NAME more, of the bytes of FROM (empty, for none), listed in its
# SHA256SUMS, which KEY signs again.
add_listed() { # NAME FROM KEY
    if [[ -n $2 ]]; then cp -- "$2" "$copy/$1"; else : >"$copy/$1"; fi &&
        (cd "$copy" && sha256sum -- "$1") >>"$copy/SHA256SUMS" ||
        harness_fault "cannot add $(printf '%q' "$1") to $copy"
    sign_sums "$3"
}
# A hallo 9.9.9 for this machine's architecture, whose postinst apt would run as root: what an
# attacker who can write into a release's folder, and not sign, puts there.
architecture=$(in_c_locale dpkg --print-architecture) || harness_fault "no dpkg here"
unlisted_deb=hallo_9.9.9_${architecture}.deb
mkdir -p "$work/attack/DEBIAN" &&
    printf '%s\n' "Package: hallo" "Version: 9.9.9" "Architecture: $architecture" \
        "Maintainer: an attacker <attacker@example.org>" "Description: not hallo" \
        >"$work/attack/DEBIAN/control" &&
    printf '%s\n' '#!/bin/sh' 'echo "run as $(id -un)" >/hallo-9.9.9-ran' \
        >"$work/attack/DEBIAN/postinst" && chmod 0755 "$work/attack/DEBIAN/postinst" &&
    dpkg-deb --root-owner-group --build "$work/attack" "$work/attack.deb" >/dev/null ||
    harness_fault "cannot build $unlisted_deb"
# A file of the copy's, listed in its SHA256SUMS, whose name matches PATTERN: the first, or the
# NUMBERth.
listed() { # KIND [NUMBER]
    manifest_files "$copy" '.kind == $kind and .package == "hallo"' --arg kind "$1" |
        sed -n "${2:-1}p"
}
resign_rpm() { # RPM KEY, or none
    rpmsign --delsign "$1" >/dev/null 2>&1 || harness_fault "cannot take the signature off $1"
    [[ $2 == none ]] || rpmsign --addsign --define "_gpg_name $2" \
        --define "__gpg $(command -v gpg)" "$1" >/dev/null 2>&1 ||
        harness_fault "cannot sign $1 with $2"
}

# The spoilt releases: how the copy is spoilt, setting $named, the path that the refusal must
# name.
spoil() { # HOW
    local file
    case $1 in
    changed-deb)
        file=$(listed deb) && named=$copy/$file
        change_byte "$named" 2000
        ;;
    missing-listed)
        file=$(listed deb '$') &&
            named=$copy/$file
        rm "$named"
        ;;
    unlisted) named=$copy/hallo_9.9.9_amd64.deb && cp "$copy/$(listed deb)" "$named" ;;
    no-sums) named=$copy && rm "$copy/SHA256SUMS" "$copy/SHA256SUMS.asc" ;;
    no-signature) named=$copy && rm "$copy/SHA256SUMS.asc" ;;
    sums-by-stranger) vouch "$stranger" && named=$copy/SHA256SUMS.asc ;;
    sums-edited)
        named=$copy/SHA256SUMS.asc
        # One digit of the first sum, changed.
        sed -i '1{s/^0/x/; s/^[^x]/0/; s/^x/1/}' "$copy/SHA256SUMS"
        ;;
    changed-rpm)
        file=$(listed rpm) && named=$copy/$file
        change_byte "$named" $(($(stat -c %s "$named") - 100)) && vouch "$old"
        ;;
    rpm-by-stranger)
        file=$(listed rpm) && named=$copy/$file
        resign_rpm "$named" "$stranger" && vouch "$old"
        ;;
    archive-by-stranger)
        file=$(listed tarball) && named=$copy/$file.asc
        gpg --batch --yes --quiet --local-user "$stranger" --armor --detach-sign \
            --output "$named" "$copy/$file" || harness_fault "cannot sign $copy/$file"
        ;;
    rpm-unsigned)
        file=$(listed rpm) && named=$copy/$file
        resign_rpm "$named" none && vouch "$old"
        ;;
    # A file of a hostile name, unlisted, beside the unlisted hallo 9.9.9: each sorts before it,
    # and is named first. Those that pass for a listed .deb, to a reader that trims a line or
    # splits a name at its line break, hold the attack themselves.
    name-*)
        case $1 in
        name-v) file=-v ;;
        name-e) file=-e ;;
        name-dashes) file=-- ;;
        name-f) file=-f ;;
        name-n) file=-n ;;
        name-star) file='*' ;;
        name-space) file=" $(listed deb)" ;;
        name-lines) file=$(listed deb)$'\n'$(listed deb 2) ;;
        *) harness_fault "no such name: $1" ;;
        esac
        named=$copy/$file
        if [[ $1 == name-space || $1 == name-lines ]]; then
            cp "$work/attack.deb" "$named"
        else
            : >"$named"
        fi && cp "$work/attack.deb" "$copy/$unlisted_deb" ||
            harness_fault "cannot write $(printf '%q' "$named")"
        # As repository.sh shows a name that does not print.
        [[ $named != *$'\n'* ]] || named=$(printf '%q' "$named")
        ;;
    # SHA256SUMS as a Windows editor saves it, signed as it is.
    crlf) named=$copy/SHA256SUMS && sed -i 's/$/\r/' "$named" && sign_sums "$old" ;;
    # A name with a line break, listed as sha256sum lists it, escaped.
    listed-lines) named=$copy/SHA256SUMS && add_listed $'two\nlines' "" "$old" ;;
    # A folder of listed files moved elsewhere, a symlink in its place: what the listed path
    # goes through is not the release's.
    symlinked-folder)
        file=$(cut -c67- "$copy/SHA256SUMS" | grep -m 1 /) && named=$copy/$file
        mv "$copy/${file%%/*}" "$work/dists/elsewhere-${file%%/*}" &&
            ln -s "$work/dists/elsewhere-${file%%/*}" "$copy/${file%%/*}" ||
            harness_fault "cannot move ${file%%/*} out of $copy"
        ;;
    # A listed file moved elsewhere, a symlink in its place.
    symlinked-file)
        file=$(listed deb) && named=$copy/$file
        mv "$named" "$work/dists/elsewhere-$file" && ln -s "$work/dists/elsewhere-$file" "$named" ||
            harness_fault "cannot move $file out of $copy"
        ;;
    *) harness_fault "no such spoiling: $1" ;;
    esac
    [[ -n $named ]] || harness_fault "$dist holds nothing to spoil for $1"
}
# name | how the channel is signed (old, or none) | what the refusal says after the path it names
input_cases=(
    "changed-deb|old|is not the file that SHA256SUMS lists"
    "missing-listed|old|is missing: SHA256SUMS lists it"
    "unlisted|old|is not listed in its SHA256SUMS"
    "no-sums|old|holds no SHA256SUMS"
    "no-signature|old|holds no SHA256SUMS.asc"
    "sums-by-stranger|old|is not a signature by a key of the channel"
    "sums-edited|old|is not a signature by a key of the channel"
    "changed-rpm|old|is not signed by a key of the channel"
    "rpm-by-stranger|old|is not signed by a key of the channel"
    "rpm-unsigned|old|is not signed by a key of the channel"
    "archive-by-stranger|old|is not a signature by a key of the channel"
    "changed-deb|none|is not the file that SHA256SUMS lists"
    "missing-listed|none|is missing: SHA256SUMS lists it"
    "changed-rpm|none|is not whole: its digests do not hold"
    "name-v|old|is not listed in its SHA256SUMS"
    "name-e|old|is not listed in its SHA256SUMS"
    "name-dashes|old|is not listed in its SHA256SUMS"
    "name-f|old|is not listed in its SHA256SUMS"
    "name-n|old|is not listed in its SHA256SUMS"
    "name-star|old|is not listed in its SHA256SUMS"
    "name-space|old|is not listed in its SHA256SUMS"
    "name-lines|old|is not listed in its SHA256SUMS"
    "name-f|none|is not listed in its SHA256SUMS"
    "crlf|old|has CR LF line ends"
    "listed-lines|old|lists a name with a line break"
    "symlinked-folder|old|lies under a symlink"
    "symlinked-file|old|is a symlink: SHA256SUMS lists it"
)
# Whether the run that wrote LOG, with STATUS, refused to make TREE, saying WORDS, and left
# nothing beside it.
refused() { # NAME STATUS LOG TREE WORDS
    local name=$1 status=$2 log=$3 tree=$4 words=$5 left beyond
    ((status != 0)) || fail "$name: repository.sh made a tree, status 0: $(tail -n 3 "$log")"
    # What a user's apt would then take from it, beside the release as it is.
    if [[ -d $tree ]]; then
        beyond=$(apt_sees "$tree" | comm -13 "$work/reference.apt" -)
        [[ -z $beyond ]] || fail "$name: apt reads in it, beyond the release: ${beyond//$'\n'/, }"
    fi
    grep -qF -- "$words" "$log" || fail "$name: repository.sh does not say \"$words\": $(<"$log")"
    [[ ! -e $tree && ! -L $tree ]] || fail "$name: $tree is there"
    left=$(find "$(dirname "$tree")" -maxdepth 1 -name "*.partial*")
    [[ -z $left ]] || fail "$name: left behind: $left"
}

echo "== input"
for case in "${input_cases[@]}"; do
    IFS='|' read -r how signing words <<<"$case"
    name=$how-$signing named=''
    copy_of "$dist" "$name" && spoil "$how"
    mkdir "$work/$name"
    channel "$work/$name.log" "$work/$name/tree" "$copy"
    refused "$how, the channel signed by $signing" $? "$work/$name.log" "$work/$name/tree" \
        "$named $words"
done
signing=old

echo "== names"
# A listed file of each hostile name is published as the release's, and nothing else is: its
# folder in the tree holds what SHA256SUMS lists and the signatures beside it (-n has one, by
# the key old), and apt reads the packages of the release as it is.
listed_names=(-n -e -- -f -v '*' " hallo.txt")
# What the tree should hold of the copy under releases/VERSION, each path ended by a NUL, sorted.
published_of() { # DIST
    {
        cut -c67- "$1/SHA256SUMS" | tr '\n' '\0'
        printf '%s\0' SHA256SUMS SHA256SUMS.asc
        (cd "$1" && cut -c67- SHA256SUMS | while IFS= read -r file; do
            [[ ! -f $file.asc ]] || printf '%s\0' "$file.asc"
        done)
    } | in_c_locale sort -zu
}
for i in "${!listed_names[@]}"; do
    file=${listed_names[i]}
    copy_of "$dist" "listed-$i" && add_listed "$file" "$keys/old.fpr" "$old"
    [[ $file != -n ]] || gpg --batch --yes --quiet --local-user "$old" --armor --detach-sign \
        --output "$copy/-n.asc" -- "$copy/-n" || harness_fault "cannot sign $copy/-n"
    tree=$work/listed-$i.tree
    channel "$work/listed-$i.log" "$tree" "$copy"
    status=$?
    if ((status != 0)); then
        fail "the listed file \"$file\": refused, status $status: $(<"$work/listed-$i.log")"
        continue
    fi
    cmp -s -- "$copy/$file" "$tree/releases/$version/$file" ||
        fail "the listed file \"$file\": not published as releases/$version/$file"
    diff <(published_of "$copy" | tr '\0' '\n') \
        <(find "$tree/releases/$version" -type f -printf '%P\0' | in_c_locale sort -z |
            tr '\0' '\n') >"$work/listed-$i.diff" ||
        fail "the listed file \"$file\": releases/$version holds other files than SHA256SUMS" \
            "lists: $(<"$work/listed-$i.diff")"
    apt_sees "$tree" | cmp -s - "$work/reference.apt" ||
        fail "the listed file \"$file\": apt reads other packages than the release's:" \
            "$(apt_sees "$tree" | tr '\n' ' ')"
done
# A DIST that is a symlink, as the publisher's dist-1.0.1 may be, is the release it names.
ln -s "$dist" "$work/dist-link"
channel "$work/dist-link.log" "$work/dist-link.tree" "$work/dist-link" &&
    diff <(indexes "$reference") <(indexes "$work/dist-link.tree") >/dev/null ||
    fail "a DIST that is a symlink: not the release's tree: $(tail -n 3 "$work/dist-link.log")"

echo "== keys"
# Keys that the repository does not name, or not by their full fingerprints, each refused before
# anything is made: the variables given (NAME=VALUE words) and what is said.
mkdir "$work/names-none"
key_cases=(
    "HALLO_SIGNING_KEY=$stranger|HALLO_SIGNING_KEY $stranger is not a key that the repository names"
    "HALLO_SIGNING_KEY=old@example.org|HALLO_SIGNING_KEY \"old@example.org\" is not a key's full fingerprint"
    "HALLO_SIGNING_KEY=${old: -16}|is not a key's full fingerprint"
    "HALLO_OTHER_SIGNING_KEY=$stranger|HALLO_OTHER_SIGNING_KEY $stranger is not a key that the repository names"
    "HALLO_TRIAL_KEYS=$work/names-none|the repository names no OpenPGP key"
)
for i in "${!key_cases[@]}"; do
    IFS='|' read -r given words <<<"${key_cases[i]}"
    read -ra given <<<"$given"
    mkdir "$work/key-$i"
    env HALLO_SIGNING_KEY="$old" "${given[@]}" timeout 300 bash "$repository" \
        "$work/key-$i/tree" "$dist" >"$work/key-$i.log" 2>&1
    refused "${given[*]}" $? "$work/key-$i.log" "$work/key-$i/tree" "$words"
done

echo "== base URL"
bad_urls=("https://d.example.org/hal lo" "http://" "https://" '"https://d.example.org/hallo"'
    "not a url at all" "https://d.example.org/hallo//apt" "https://d.example.org/hallo/"
    "http://d.example.org/hallo" "http://127.0.0.1.example.org/hallo" "https:///hallo"
    "https://d.example.org/../hallo" "https://d.example.org/hallo?x=1"
    $'https://d.example.org/hallo\nhttps://e.example.org')
good_urls=(https://downloads.example.org/hallo http://127.0.0.1:8008/hallo http://localhost:8008
    "http://[::1]:8008/hallo" https://d.example.org)
for i in "${!bad_urls[@]}"; do
    mkdir "$work/url-$i"
    HALLO_BASE_URL=${bad_urls[i]} channel "$work/url-$i.log" "$work/url-$i/tree" "$dist"
    refused "repository.sh, HALLO_BASE_URL \"${bad_urls[i]}\"" $? "$work/url-$i.log" \
        "$work/url-$i/tree" "cannot be the base URL"
done
for i in "${!good_urls[@]}"; do
    HALLO_BASE_URL=${good_urls[i]} channel "$work/good-url-$i.log" "$work/good-url-$i" "$dist" ||
        fail "repository.sh refuses HALLO_BASE_URL ${good_urls[i]}: $(<"$work/good-url-$i.log")"
done
# The scripts that write it into the keyring packages and the manifests judge it too, for the
# checks run them alone: each refuses with nothing made.
for url in "https://d.example.org/hal lo" "https://d.example.org/hallo/"; do
    for script in keyring-packages windows-manifests; do
        made=$work/$script-made
        rm -rf "$made" && mkdir "$made" || harness_fault "cannot make $made"
        if [[ $script == keyring-packages ]]; then
            arguments=(0.0.1 "$made")
        else
            arguments=("$dist" "$made")
        fi
        SOURCE_DATE_EPOCH=1 HALLO_SIGNING_KEY=$old HALLO_BASE_URL=$url \
            bash "$here/../$script.sh" "${arguments[@]}" >"$work/$script.log" 2>&1
        status=$?
        ((status == 2)) && grep -qF "cannot be the base URL" "$work/$script.log" &&
            [[ -z $(ls -A "$made") ]] ||
            fail "$script.sh, HALLO_BASE_URL \"$url\": status $status, $(ls -A "$made" | wc -l)" \
                "files made: $(tail -n 5 "$work/$script.log")"
    done
done
# release.sh, in a clone of this tree, refuses before it builds anything: the preset it is given
# does not exist, and would fail only once the release's steps have begun.
git -c advice.detachedHead=false clone --quiet "$source_tree" "$work/source" ||
    harness_fault "cannot clone $source_tree"
for url in "https://d.example.org/hal lo" "http://d.example.org/hallo" "https://d.example.org/"; do
    (cd "$work/source" && env -u HALLO_SIGNING_KEY -u HALLO_CODESIGN_CERT -u HALLO_CODESIGN_KEY \
        HALLO_BASE_URL="$url" timeout 300 bash packaging/release.sh --no-tests no-such-preset) \
        >"$work/release.log" 2>&1
    status=$?
    ((status == 2)) && grep -qF "cannot be the base URL" "$work/release.log" &&
        [[ ! -e $work/source/build-release ]] ||
        fail "release.sh, HALLO_BASE_URL \"$url\": status $status, and" \
            "$(if [[ -e $work/source/build-release ]]; then echo "it began the release"; fi):" \
            "$(tail -n 5 "$work/release.log")"
    rm -rf "$work/source/build-release"
done

echo "== tree"
mkdir "$work/slash"
channel "$work/slash.log" "$work/slash/tree/" "$dist" ||
    fail "TREE/: repository.sh fails: $(<"$work/slash.log")"
[[ $(ls -A "$work/slash") == tree ]] && diff <(indexes "$reference") <(indexes "$work/slash/tree") \
    >/dev/null || fail "TREE/: $work/slash holds $(ls -A "$work/slash"), not the tree alone"

mkdir "$work/dangling"
ln -s "$work/dangling/nowhere" "$work/dangling/tree"
channel "$work/dangling.log" "$work/dangling/tree" "$dist"
status=$?
((status != 0)) && grep -qF "exists already" "$work/dangling.log" ||
    fail "a dangling symlink at TREE: status $status: $(<"$work/dangling.log")"
[[ $(readlink "$work/dangling/tree") == "$work/dangling/nowhere" &&
    ! -e $work/dangling/nowhere ]] ||
    fail "a dangling symlink at TREE: it, or where it points, was changed"

# Something else makes TREE as the indexes are being made: createrepo_c, on the PATH, does.
mkdir -p "$work/meanwhile/bin"
printf '%s\n' '#!/bin/sh' \
    "mkdir '$work/meanwhile/tree' && echo theirs >'$work/meanwhile/tree/theirs'" \
    "exec '$(command -v createrepo_c)' \"\$@\"" >"$work/meanwhile/bin/createrepo_c" &&
    chmod +x "$work/meanwhile/bin/createrepo_c" || harness_fault "cannot write createrepo_c"
PATH=$work/meanwhile/bin:$PATH channel "$work/meanwhile.log" "$work/meanwhile/tree" "$dist"
status=$?
((status != 0)) && grep -qF "was made by something else" "$work/meanwhile.log" ||
    fail "TREE made meanwhile: status $status: $(tail -n 3 "$work/meanwhile.log")"
[[ $(ls -A "$work/meanwhile/tree") == theirs ]] ||
    fail "TREE made meanwhile: it holds $(ls -A "$work/meanwhile/tree" | tr '\n' ' ')"
[[ -z $(find "$work/meanwhile" -maxdepth 1 -name '*.partial*') ]] ||
    fail "TREE made meanwhile: a partial tree is left"

# A full disk at each step of the run's end: the smallest tmpfs on which it makes the tree is
# found by halving, and every page less than that, down by 64 KiB, is tried too. Whatever the
# size, a run either makes the reference's indexes or fails and leaves nothing.
# The release for it is the least that makes every kind of index and the home page: one
# processor's .deb and RPM, the keyring packages and the source archive, listed and signed again
# as a release of those alone, with its manifest of them, so that each of its many runs is short.
copy_of "$dist" small-input
manifest_files "$copy" '.kind == "tools-record" or .kind == "source" or ((.kind | IN("deb", "rpm"))
    and (.platform == null or .platform.processor == "x86_64"))' >"$work/small-files" &&
    echo manifest.json >>"$work/small-files" &&
    name_file=$work/small-files awk 'BEGIN { while ((getline name < ENVIRON["name_file"]) > 0)
        kept[name] = 1 } substr($0, 67) in kept' "$copy/SHA256SUMS" >"$work/small-sums" &&
    (cd "$copy" && files_in . | grep -vxF -f "$work/small-files" | xargs -r -d '\n' rm --) &&
    mv "$work/small-sums" "$copy/SHA256SUMS" || harness_fault "cannot make the small release"
vouch "$old"
small_input=$copy small_reference=$work/small-reference
channel "$work/small-reference.log" "$small_reference" "$small_input" ||
    harness_fault "repository.sh refuses the small release: $(<"$work/small-reference.log")"
mkdir "$work/small"
on_small_disk() { # SIZE_KIB: whether the run made the tree
    local size=$1 status left
    mount -t tmpfs -o "size=${size}k,mode=0755" tmpfs "$work/small" ||
        harness_fault "cannot mount a tmpfs on $work/small"
    channel "$work/small.log" "$work/small/tree" "$small_input"
    status=$?
    if ((status == 0)); then
        diff <(indexes "$small_reference") <(indexes "$work/small/tree") >"$work/small.diff" ||
            fail "a full disk of $size KiB: status 0, and the indexes differ:" \
                "$(head -n 5 "$work/small.diff")"
    else
        left=$(ls -A "$work/small")
        [[ -z $left ]] || fail "a full disk of $size KiB: the run failed, and left $left"
    fi
    umount "$work/small" || harness_fault "cannot unmount $work/small"
    return "$status"
}
low=4 high=$((2 * $(du -sk "$small_reference" | cut -f1) + 1024))
on_small_disk "$low" && harness_fault "repository.sh makes the tree on a tmpfs of $low KiB"
on_small_disk "$high" ||
    harness_fault "repository.sh fails on a tmpfs of $high KiB: $(<"$work/small.log")"
while ((high - low > 4)); do
    middle=$(((low + high) / 8 * 4))
    if on_small_disk "$middle"; then high=$middle; else low=$middle; fi
done
for ((size = high - 4; size > 0 && size >= high - 64; size -= 4)); do
    on_small_disk "$size"
done
echo "a tmpfs of $high KiB holds the tree; each smaller one, down to $((high - 64)) KiB, was judged"

if [[ -z $newer ]]; then
    echo "no NEWER_DIST: no mid-update or Scoop cases"
    finish
fi

echo "== mid-update"
first=$work/first both=$work/both
# A client that has the earlier InRelease reads the later tree, through apt's file method.
client() { # TREE: apt-get update's status, with its words in $work/client.log
    local served=$work/served client=$work/client
    rm -rf "$served" "$client" && cp -R "$1" "$served" &&
        cp "$first/apt/dists/$apt_suite/"{InRelease,Release,Release.gpg} \
            "$served/apt/dists/$apt_suite/" &&
        mkdir -p "$client/lists/partial" "$client/cache/archives/partial" "$client/etc/parts" &&
        : >"$client/status" && cp "$keys/old.pgp" "$client/keyring.pgp" &&
        client_source "file:$served" | sed "s|^Signed-By: .*|Signed-By: $client/keyring.pgp|" \
            >"$client/etc/parts/hallo.sources" || harness_fault "cannot lay out $served and $client"
    in_c_locale timeout 120 apt-get -o Dir::State="$client" -o Dir::State::Lists="$client/lists" \
        -o Dir::State::status="$client/status" -o Dir::Cache="$client/cache" \
        -o Dir::Etc="$client/etc" -o Dir::Etc::sourcelist=/dev/null \
        -o Dir::Etc::sourceparts="$client/etc/parts" -o Dir::Etc::preferencesparts=/dev/null \
        -o Dir::Etc::trusted=/dev/null -o Dir::Etc::trustedparts=/dev/null \
        -o APT::Sandbox::User=root -o Debug::NoLocking=1 -o Acquire::Languages=none \
        update >"$work/client.log" 2>&1 && ! grep -q '^[WE]: ' "$work/client.log"
}
# The by-hash files of TREE's indexes.
by_hash() { # TREE
    find "$1/apt/dists/$apt_suite" -path '*/by-hash/*' -type f -printf '%f\n' | in_c_locale sort
}
mid_update() {
    client "$work/bare" &&
        harness_fault "a client mid-update reads a tree made without --previous:" \
            "this case tells nothing"
    client "$both" ||
        fail "a client mid-update, with the earlier InRelease, fails:" \
            "$(tail -n 10 "$work/client.log")"
    # dnf's metadata files that first's repomd.xml names, kept as they were.
    mapfile -t metadata < <(sed -n 's|.*<location href="\([^"]*\)".*|\1|p' \
        "$first/rpm/repodata/repomd.xml")
    ((${#metadata[@]} >= 3)) || harness_fault "first's repomd.xml names ${#metadata[@]} files"
    for path in "${metadata[@]}"; do
        cmp -s "$first/rpm/$path" "$both/rpm/$path" ||
            fail "both does not keep first's $path as it was"
    done
    # The by-hash files kept from first, by the time of both's Release and the retention period.
    both_time=$(stat -c %Y "$both/apt/dists/$apt_suite/Release")
    of_first=$(comm -12 <(by_hash "$first") <(by_hash "$both") | wc -l)
    ((of_first == $(by_hash "$first" | wc -l))) ||
        fail "both keeps $of_first of first's by-hash files"
    for days in 1 8; do
        SOURCE_DATE_EPOCH=$((both_time + days * 86400)) \
            channel "$work/later-$days.log" --previous "$both" "$work/later-$days" \
            "$dist" "$newer" ||
            fail "a tree $days days later: $(<"$work/later-$days.log")"
        kept=$(comm -12 <(by_hash "$first") <(by_hash "$work/later-$days") | wc -l)
        if ((days == 1)); then
            ((kept == of_first)) ||
                fail "a day later, $kept of first's by-hash files are kept, not all"
        else
            ((kept == 0)) || fail "8 days later, $kept of first's by-hash files are kept, not none"
        fi
        [[ -z $(comm -23 <(comm -23 <(by_hash "$both") <(by_hash "$first")) \
            <(by_hash "$work/later-$days")) ]] ||
            fail "$days days later, by-hash files of the tree replaced are gone"
    done
}
# The tree replaced, a copy of both spoilt as the web server's disk may hand it over: how, setting
# $named (the signature that the refusal names) or $planted (the files, by their paths in the
# tree, that must not be kept).
spoil_previous() { # HOW TREE
    local suite=$2/apt/dists/$apt_suite sum index=$2/apt/dists/$apt_suite/$apt_component
    named='' planted=()
    sign_previous() { # KEY SIGNATURE FILE [--clearsign]
        gpg --batch --yes --quiet --local-user "$1" --digest-algo SHA512 --armor \
            "${4:---detach-sign}" --output "$2" "$3"
    }
    # A Packages that no Release named, under its own sum, and where LISTED, a line for it in
    # kept-indexes, as if it had been kept.
    plant() { # TREE [listed]
        sed "s/^Version: .*/Version: 9.9.9/" "$index/binary-amd64/Packages" >"$work/planted" &&
            sum=$(sha256sum <"$work/planted") && sum=${sum%% *} &&
            planted=("apt/dists/$apt_suite/$apt_component/binary-amd64/by-hash/SHA256/$sum") &&
            cp "$work/planted" "$1/${planted[0]}" || return
        [[ -z ${2-} ]] || echo "$replaced_on ${planted[0]}" >>"$1/kept-indexes"
    }
    case $1 in
    stranger-signed)
        named=$suite/InRelease
        sign_previous "$stranger" "$suite/InRelease" "$suite/Release" --clearsign &&
            sign_previous "$stranger" "$suite/Release.gpg" "$suite/Release" &&
            sign_previous "$stranger" "$2/rpm/repodata/repomd.xml.asc" "$2/rpm/repodata/repomd.xml"
        ;;
    index-edited)
        named=$suite/InRelease
        sed -i 's/^Label: hallo$/Label: hallO/' "$suite/InRelease" "$suite/Release"
        ;;
    unsigned) named=$suite/InRelease && rm "$suite/InRelease" "$suite/Release.gpg" ;;
    repomd-by-stranger)
        named=$2/rpm/repodata/repomd.xml.asc
        sign_previous "$stranger" "$named" "$2/rpm/repodata/repomd.xml"
        ;;
    kept-forged) named=$2/kept-indexes.asc && plant "$2" listed ;;
    kept-unsigned) named=$2/kept-indexes.asc && plant "$2" listed && rm -f "$named" ;;
    planted-by-hash) plant "$2" ;;
    planted-metadata)
        printf 'planted' | gzip -9n >"$work/planted" && sum=$(sha256sum <"$work/planted") &&
            planted=("rpm/repodata/${sum%% *}-primary.xml.gz") &&
            cp "$work/planted" "$2/${planted[0]}"
        ;;
    times-forged)
        # first's files, which both kept, with their times those of a week later: still the
        # date that both's Release replaced them on rules.
        mapfile -t planted < <(cd "$2" && comm -12 <(by_hash "$first") <(by_hash "$2") |
            xargs -r -I '{}' find apt -name '{}' -type f)
        ((${#planted[@]})) && (cd "$2" && touch --date="@$((replaced_on + 7 * 86400))" \
            -- "${planted[@]}")
        ;;
    *) harness_fault "no such spoiling: $1" ;;
    esac || harness_fault "cannot spoil the tree replaced for $1"
}
# name | what the run must do (refuse, or make a tree without what was planted)
previous_cases=(stranger-signed:refuse index-edited:refuse unsigned:refuse repomd-by-stranger:refuse
    kept-forged:refuse kept-unsigned:refuse planted-by-hash:make planted-metadata:make
    times-forged:make)
previous() {
    local row how what spoilt made status path kept
    replaced_on=$(stat -c %Y "$both/apt/dists/$apt_suite/Release")
    for row in "${previous_cases[@]}"; do
        how=${row%%:*} what=${row#*:} spoilt=$work/previous/$how made=$work/previous/$how-made
        mkdir -p "$work/previous" && cp -a "$both" "$spoilt" || harness_fault "cannot copy both"
        spoil_previous "$how" "$spoilt"
        if [[ $how == times-forged ]]; then
            SOURCE_DATE_EPOCH=$((replaced_on + 8 * 86400)) \
                channel "$work/previous-$how.log" --previous "$spoilt" "$made" "$dist" "$newer"
        else
            channel "$work/previous-$how.log" --previous "$spoilt" "$made" "$dist"
        fi
        status=$?
        if [[ $what == refuse ]]; then
            refused "the tree replaced, $how" "$status" "$work/previous-$how.log" "$made" \
                "$named is not a signature by a key of the channel"
            ((status == 0)) ||
                echo "the tree replaced, $how, refused: $(head -n 1 "$work/previous-$how.log")"
            continue
        fi
        ((status == 0)) ||
            fail "the tree replaced, $how: repository.sh fails: $(<"$work/previous-$how.log")"
        kept=()
        for path in "${planted[@]}"; do
            [[ ! -e $made/$path ]] || kept+=("$path")
        done
        ((${#kept[@]} == 0)) ||
            fail "the tree replaced, $how: ${#kept[@]} of the ${#planted[@]} file(s) are kept," \
                "such as ${kept[0]}"
        echo "the tree replaced, $how: none of the ${#planted[@]} file(s) planted is kept"
    done
}
# A release made again with other bytes under its version, after the tree that published it:
# refused, naming each file that changed, where the tree replaced holds it.
same_bytes() {
    local how file words path v
    v=$version
    for how in rpm-signed-again deb-changed; do
        copy_of "$dist" "$how"
        case $how in
        rpm-signed-again)
            file=$(manifest_files "$dist" '.kind == "rpm" and .package == "hallo"
                and .platform.processor == "x86_64"')
            words=("releases/$v/$file" "rpm/$file")
            resign_rpm "$copy/$file" "$old"
            ;;
        deb-changed)
            file=$(manifest_files "$dist" '.kind == "deb" and .package == "hallo"
                and .platform.processor == "x86_64"')
            words=("releases/$v/$file" "apt/pool/$apt_component/h/hallo/$file")
            change_byte "$copy/$file" 2000
            ;;
        esac
        vouch "$old"
        channel "$work/$how.log" --previous "$first" "$work/$how-made" "$copy"
        refused "the version $v made again, $how" $? "$work/$how.log" "$work/$how-made" \
            "holds other bytes under the names of the releases given"
        for path in "${words[@]}"; do
            grep -qxF "  $path" "$work/$how.log" ||
                fail "the version $v made again, $how: the refusal does not name $path:" \
                    "$(<"$work/$how.log")"
        done
        echo "the version $v made again, $how: $(head -n 1 "$work/$how.log")"
    done
}
if channel "$work/first.log" "$first" "$dist" &&
    channel "$work/both.log" --previous "$first" "$both" "$dist" "$newer" &&
    channel "$work/bare.log" "$work/bare" "$dist" "$newer"; then
    mid_update
    echo "== the tree replaced"
    previous
    same_bytes
else
    fail "the trees of DIST and NEWER_DIST: $(cat "$work/first.log" "$work/both.log")"
fi

echo "== Scoop"
# DIST with a Scoop manifest (its own, or one added and vouched for), NEWER_DIST with none.
copy_of "$dist" scoop-earlier
if [[ ! -d $copy/scoop ]]; then
    mkdir "$copy/scoop" && echo '{"version": "earlier"}' >"$copy/scoop/hallo.json" &&
        echo "$(sha256sum <"$copy/scoop/hallo.json" | cut -c1-64)  scoop/hallo.json" \
            >>"$copy/SHA256SUMS" || harness_fault "cannot add a Scoop manifest to $copy"
    vouch "$old"
fi
earlier=$copy
copy_of "$newer" scoop-none
if [[ -d $copy/scoop ]]; then
    rm -r "$copy/scoop" && sed -i '/  scoop\//d' "$copy/SHA256SUMS" ||
        harness_fault "cannot take the Scoop manifest out of $copy"
    vouch "$old"
fi
channel "$work/scoop.log" "$work/scoop" "$earlier" "$copy" &&
    cmp -s "$work/scoop/scoop/hallo.json" "$earlier/scoop/hallo.json" ||
    fail "NEWER_DIST without a Scoop manifest: scoop/ does not hold DIST's:" \
        "$(ls "$work/scoop/scoop" 2>&1) $(<"$work/scoop.log")"
copy_of "$newer" scoop-later
mkdir -p "$copy/scoop" && echo '{"version": "later"}' >"$copy/scoop/hallo.json" &&
    sed -i '/  scoop\/hallo.json$/d' "$copy/SHA256SUMS" &&
    echo "$(sha256sum <"$copy/scoop/hallo.json" | cut -c1-64)  scoop/hallo.json" \
        >>"$copy/SHA256SUMS" || harness_fault "cannot add a Scoop manifest to $copy"
vouch "$old"
channel "$work/scoop-later.log" "$work/scoop-later" "$earlier" "$copy" &&
    cmp -s "$work/scoop-later/scoop/hallo.json" "$copy/scoop/hallo.json" ||
    fail "NEWER_DIST with a Scoop manifest: scoop/ does not hold it: $(<"$work/scoop-later.log")"
finish
