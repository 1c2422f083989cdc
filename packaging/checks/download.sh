#!/usr/bin/env bash
# Checks a download as a user checks it: the README's block that fetches a release's SHA256SUMS,
# its signature, the release key and a .deb, verifies them against the fingerprint that the
# repository names, and installs it, run exactly as the README gives it in a minimal root of
# Debian 12 (gpgv) and of Debian 13 (sqv), with curl, which it needs, against the release served
# on the loopback through an HTTP proxy (serve.mjs), as a publisher serves it. Of the block, only
# the base URL and the fingerprint are put in, as the README says. It takes
#
#   KEYS   the throw-away keys (packaging/checks/throwaway-keys.sh): old signed DIST and is
#          named in named-old, stranger is a key that no repository names
#   DIST   a release signed by old, with a .deb for this machine's processor
#
# and judges, by gpg and by what the block did:
#
#   fingerprints  keys/README.md's fingerprint lines are exactly those of keys/release.asc's
#                 primary keys, as gpg shows them, the repository's own and a table of copies
#                 (a key named, one line too many, one missing)
#   the keys      DIST carries hallo-archive-keyring.pgp and .key, which SHA256SUMS lists, and
#                 whose keys are the named ones
#   the block     for the genuine release it prints old's fingerprint and "FILE: OK" and installs
#                 hallo, which greets; it stops, and installs nothing, for each fault of a table:
#                 one byte of the .deb changed, SHA256SUMS.asc by stranger, and the release key
#                 replaced by stranger's with SHA256SUMS signed by it. Taken as SECURITY.md says
#                 it checks any file (file the source archive, and no install), it prints old's
#                 fingerprint and "FILE: OK", and stops for the archive with a byte changed
#
# It runs as root, for the roots' mounts.
#
#   packaging/checks/download.sh KEYS DIST
set -uo pipefail
here=$(dirname "$(realpath "$0")")
# shellcheck source=lib/harness.sh
source "$here/../../lib/harness.sh"
# shellcheck source=packaging/manifest.sh
source "$here/../manifest.sh"

needs_root "it makes Debian roots and mounts into them"
(($# == 2)) || usage "KEYS DIST"
keys=$(realpath -- "$1") dist=$(realpath -- "$2") || usage "KEYS DIST"
for name in old stranger; do
    [[ -s $keys/$name.fpr ]] || usage "KEYS DIST: $keys has no $name.fpr"
done
[[ -s $keys/named-old/release.asc ]] || usage "KEYS DIST: $keys has no named-old/release.asc"
for tool in gpg node mmdebstrap; do
    command -v "$tool" >/dev/null || harness_fault "no $tool on this machine"
done
old=$(<"$keys/old.fpr") stranger=$(<"$keys/stranger.fpr")
[[ -f $dist/manifest.json ]] || usage "KEYS DIST: $dist holds no manifest.json"
version=$(manifest_version "$dist")
processor=$(in_c_locale uname -m)
deb=$(manifest_files "$dist" '.kind == "deb" and .package == "hallo"
    and .platform.processor == $processor' --arg processor "$processor")
[[ -n $version && -n $deb && -f $dist/$deb ]] ||
    usage "KEYS DIST: $dist holds no .deb for $processor, as its manifest gives them"
source_tree=$(git -C "$here" rev-parse --show-toplevel) || harness_fault "not in a git clone"
work_directory
chmod 755 "$work"
cp -R "$keys/gnupg" "$work/gnupg" || harness_fault "cannot copy $keys/gnupg"
export GNUPGHOME=$work/gnupg
server=''
on_exit() {
    [[ -z $server ]] || { kill "$server" 2>/dev/null && wait "$server"; }
    # A root still being unpacked is let finish, before the work directory is removed.
    for job in "${background_jobs[@]}"; do wait "$job" 2>/dev/null; done
    gpgconf --kill all 2>/dev/null
}

# The README's block, with the release's base URL and the fingerprint put in: the one sh block
# of "## Install a package".
mapfile -d '' blocks < <(awk '
    /^## / { section = $0 }
    section == "## Install a package" && /^```sh$/ { block = ""; inside = 1; next }
    inside && /^```$/ { printf "%s%c", block, 0; inside = 0; next }
    inside { block = block (block == "" ? "" : "\n") $0 }' "$source_tree/README.md")
block=${blocks[0]-}
[[ $block == *'base=https://hallo.example.org '*FINGERPRINT* ]] ||
    harness_fault "README.md's section \"Install a package\" has no block that sets" \
        "base=https://hallo.example.org and FINGERPRINT"

# The roots are made first, beside the rest: they wait on the network.
declare -A roots=([bookworm]=$work/bookworm [trixie]=$work/trixie)
for suite in "${!roots[@]}"; do
    in_background "root-$suite" debian_root "${roots[$suite]}" "$suite" curl
done

# The primary keys' fingerprints in an OpenPGP file, as gpg shows them, sorted.
primary_fingerprints() { # FILE
    [[ -s $1 ]] || return 0
    in_c_locale gpg --batch --with-colons --show-keys -- "$1" 2>/dev/null |
        awk -F: '$1 == "pub" { primary = 1 } $1 == "fpr" && primary { print $10; primary = 0 }' |
        in_c_locale sort
}
# The fingerprint lines of a keys/README.md: those of the first block after its heading
# "## Fingerprints", sorted.
readme_fingerprints() { # README
    awk '/^## / { section = $0 }
        section == "## Fingerprints" && /^```/ { if (inside) exit; inside = 1; next }
        inside && NF { print }' "$1" | in_c_locale sort
}
echo "== keys/README.md's fingerprints are release.asc's"
# Each case: a name, the release.asc (or none), and the lines that its README gives.
mkdir "$work/readmes"
while IFS='|' read -r name asc lines; do
    readme=$work/readmes/$name.md
    if [[ $name == repository ]]; then
        readme=$source_tree/keys/README.md
    else
        { echo "## Fingerprints" && echo '```' && printf '%s\n' $lines && echo '```'; } >"$readme"
    fi
    [[ $(primary_fingerprints "$asc") == "$(readme_fingerprints "$readme")" ]]
    said=$?
    case $name in
    repository | named) ((said == 0)) || fail "$name: keys/README.md's fingerprints are not" \
        "those of its release.asc: $(readme_fingerprints "$readme" | xargs)" ;;
    *) ((said != 0)) || fail "$name: a README whose fingerprints are not release.asc's passes" ;;
    esac
done <<EOF
repository|$source_tree/keys/release.asc|
named|$keys/named-old/release.asc|$old
one too many|$keys/named-old/release.asc|$old $stranger
another key's|$keys/named-old/release.asc|$stranger
none for a key|$keys/named-old/release.asc|
a line and no key|$work/none.asc|$old
EOF

echo "== the release carries its keys"
for file in hallo-archive-keyring.pgp hallo-archive-keyring.key; do
    grep -qxF "$(cd "$dist" && sha256sum -- "$file" 2>/dev/null)" "$dist/SHA256SUMS" ||
        fail "SHA256SUMS does not list $file as DIST holds it"
    [[ $(primary_fingerprints "$dist/$file") == "$(primary_fingerprints \
        "$keys/named-old/release.asc")" ]] || fail "$file holds other keys than the named ones"
done

# Each case's release under www/CASE/releases/VERSION/, served at the base URL origin/CASE.
readonly origin=http://127.0.0.1:8008
www=$work/www
# The source archive's cases take the block as SECURITY.md says it checks any file: with file
# that file, and without its last line, the install.
cases=(deb-byte other-signature foreign-key archive-byte archive genuine)
archive=$(manifest_files "$dist" '.kind == "source"')
[[ -n $archive && -f $dist/$archive ]] || usage "KEYS DIST: $dist holds no source archive"
last_line=${block##*$'\n'} any_file=${block%$'\n'*}
[[ $last_line == *'apt-get install "./$file"' && $any_file == *' &&' ]] ||
    harness_fault "the README's block does not end in && and its install, as SECURITY.md says"
any_file=$(sed "s|^file=.*|file=$archive|" <<<"${any_file% &&}")
for case in "${cases[@]}"; do
    folder=$www/$case/releases/$version
    # A release without its key is served so, for the block to meet it as a user would.
    mkdir -p "$folder" && cp "$dist/SHA256SUMS" "$dist/SHA256SUMS.asc" "$dist/$deb" "$folder/" &&
        { [[ ! -f $dist/hallo-archive-keyring.pgp ]] ||
            cp "$dist/hallo-archive-keyring.pgp" "$folder/"; } ||
        harness_fault "cannot copy DIST for $case"
    case $case in
    deb-byte) change_byte "$folder/$deb" 1000 ;;
    archive | archive-byte)
        cp "$dist/$archive" "$folder/" &&
            if [[ $case == archive-byte ]]; then change_byte "$folder/$archive" 1000; fi
        ;;
    other-signature)
        gpg --batch --yes --quiet --local-user "$stranger" --armor --detach-sign \
            --output "$folder/SHA256SUMS.asc" "$folder/SHA256SUMS"
        ;;
    foreign-key)
        gpg --batch --export "$stranger" >"$folder/hallo-archive-keyring.pgp" &&
            (cd "$folder" && sha256sum -- hallo-archive-keyring.pgp "$deb") >"$folder/SHA256SUMS" &&
            gpg --batch --yes --quiet --local-user "$stranger" --armor --detach-sign \
                --output "$folder/SHA256SUMS.asc" "$folder/SHA256SUMS"
        ;;
    esac || harness_fault "cannot plant the fault $case"
done
serve_folder "$www" "$origin"
expected=$work/greeting
write_greeting lf "$expected"

# Runs the block in ROOT for CASE, in a folder of its own, as root, whose sudo is the shell's own
# (sudo would drop http_proxy), in the C locale, within 300 s; its output in $work/block.log.
run_block() { # ROOT CASE
    local ran=$block folder=/tmp/$2
    [[ $2 != archive* ]] || ran=$any_file
    ran=${ran/https:\/\/hallo.example.org/$origin/$2}
    ran=${ran/FINGERPRINT/$old}
    mkdir -p "$1$folder" || harness_fault "cannot make $1$folder"
    timeout 300 "${root_environment[@]}" LC_ALL=C.UTF-8 DEBIAN_FRONTEND=noninteractive \
        http_proxy="$proxy" "${root_chroot[@]}" "$1" /bin/sh -c "sudo() { \"\$@\"; }
cd $folder || exit 125
$ran" </dev/null >"$work/block.log" 2>&1
}
for suite in bookworm trixie; do
    root=${roots[$suite]}
    waited "root-$suite" || harness_fault "no $suite root: $(tail -n 5 \
        "$work/mmdebstrap-${root##*/}.log")"
    root_mounts "$root"
    echo "== Debian $([[ $suite == bookworm ]] && echo 12 || echo 13) ($suite)"
    # The faults first, each of which must install nothing; the genuine release last.
    for case in "${cases[@]}"; do
        run_block "$root" "$case"
        status=$?
        installed=$(in_root "$root" dpkg-query -W -f='${Status}' hallo 2>/dev/null)
        if [[ $case == archive ]]; then
            ((status == 0)) && grep -qxF "$old" "$work/block.log" &&
                grep -qxF "$archive: OK" "$work/block.log" && [[ $installed != *"ok installed" ]] ||
                fail "$suite, $case: status $status, hallo ${installed:-not installed}:" \
                    "$(tail -n 20 "$work/block.log")"
        elif [[ $case == genuine ]]; then
            ((status == 0)) && grep -qxF "$old" "$work/block.log" &&
                grep -qxF "$deb: OK" "$work/block.log" && [[ $installed == *"ok installed" ]] ||
                fail "$suite, $case: status $status, hallo ${installed:-not installed}:" \
                    "$(tail -n 20 "$work/block.log")"
            timeout 10 "${root_environment[@]}" "${root_chroot[@]}" "$root" hallo \
                >"$work/out" 2>"$work/err" </dev/null && cmp -s "$expected" "$work/out" &&
                [[ ! -s $work/err ]] || fail "$suite: the installed hallo does not greet:" \
                "$(show_bytes "$work/out") $(<"$work/err")"
        else
            ((status != 0)) && [[ $installed != *"ok installed" ]] ||
                fail "$suite, $case: the block took it: status $status, hallo" \
                    "${installed:-not installed}: $(tail -n 20 "$work/block.log")"
            grep -q ': OK$' "$work/block.log" &&
                fail "$suite, $case: the block checked the sums all the same"
        fi
        echo "$case: status $status; $(grep -v '^$' "$work/block.log" | tail -n 2 | paste -sd ' ')"
    done
done
finish
