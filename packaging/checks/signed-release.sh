#!/usr/bin/env bash
# Checks a signed release as a third party holding only the public key and the certificate would.
# It makes a throw-away OpenPGP key, in a GNUPGHOME of its own, and a throw-away self-signed
# code-signing certificate, and with them makes the release of the presets named in a fresh
# clone of the current commit, without its tests, which the release from the source archive below
# runs. Then:
#
#   SHA256SUMS      sha256sum -c passes; it lists every file of dist/ but itself and the .asc
#   OpenPGP         gpgv with the public key alone verifies SHA256SUMS.asc and the source
#                   archive's .asc, and fails once a byte of the signed file is changed; rpm -K
#                   passes on each RPM with the key imported, and fails on a changed byte
#   Authenticode    osslsigncode verify -CAfile passes on hallo.exe in each zip and each .msi,
#                   and on the hallo.exe inside each .msi, which is the zip's, and fails on a
#                   changed byte; each .p7s attached to the file unsigned gives the signed file's
#                   bytes again; packed and signed again, the Windows packages are the same bytes
#   source archive  it holds exactly the commit's tracked files under hallo-<version>/, with the
#                   commit and its time in packaging/archive-commit
#   tools record    the commit and SOURCE_DATE_EPOCH, a section for each preset that names its
#                   tools' packages with their installed versions
#   bills of        each <file>.spdx.json is as the signed SHA256SUMS lists it, and describes the
#   materials       file with the SHA-256 that SHA256SUMS gives that file
#   package note    the program in every .deb, .rpm and Linux tarball says its name and version in
#                   its ELF package note, and a type, where it names one, of its own package
#   secrets         no private key in dist/ or in the release's log
#
# The source archive is then unpacked where no git can be called and makes the release of the same
# presets, with its tests and no keys: it says in one line that it is unsigned, signs nothing,
# and its .deb is byte for byte the signed release's; its unsigned hallo.exe with the published
# .p7s attached is the signed one.
#
#   packaging/checks/signed-release.sh [PRESET...]    (default: linux-amd64 windows-x86)
set -uo pipefail
here=$(dirname "$(realpath "$0")")
# shellcheck source=packaging/project.sh
source "$here/../project.sh"

presets=("$@")
((${#presets[@]})) || presets=(linux-amd64 windows-x86)
# The release's time is the commit's here, as a user's would be.
unset SOURCE_DATE_EPOCH
source_tree=$(git -C "$here" rev-parse --show-toplevel) || harness_fault "not in a git clone"
head_commit=$(git -C "$source_tree" rev-parse HEAD) || harness_fault "no commit"
for tool in gpg gpgv openssl osslsigncode rpm rpmsign faketime unzip msiextract rpm2cpio cpio \
    dpkg-deb readelf jq; do
    command -v "$tool" >/dev/null || harness_fault "no $tool on this machine"
done
work_directory

# The keys, outside any clone and any dist/. The OpenPGP key is one that may sign the update
# channel too (packaging/channel.sh): Ed25519, expiring, but not within a year. The certificate
# is valid from a day before the commit, whose time is the signing time.
export GNUPGHOME=$work/gnupg
mkdir -m 700 "$GNUPGHOME" || harness_fault "cannot make $GNUPGHOME"
gpg --batch --quiet --passphrase '' --quick-gen-key 'hallo release check <release@example.org>' \
    ed25519 sign 3y 2>"$work/gpg.log" || harness_fault "gpg cannot make a key: $(<"$work/gpg.log")"
fingerprint=$(in_c_locale gpg --batch --with-colons --list-secret-keys 2>/dev/null |
    in_c_locale sed -n 's/^fpr:*\([0-9A-F]*\):$/\1/p' | head -n 1)
[[ -n $fingerprint ]] || harness_fault "gpg made no key"
gpg --batch --export "$fingerprint" >"$work/public-key.gpg" &&
    gpg --batch --armor --export "$fingerprint" >"$work/public-key.asc" ||
    harness_fault "gpg cannot export the public key"
commit_time=$(git -C "$source_tree" log -1 --format=%ct)
faketime "$(date -u -d "@$((commit_time - 86400))" '+%Y-%m-%d %H:%M:%S')" \
    openssl req -x509 -newkey rsa:3072 -nodes -days 3650 -subj '/CN=hallo release check' \
    -addext extendedKeyUsage=codeSigning -keyout "$work/codesign.key" \
    -out "$work/codesign.crt" 2>"$work/openssl.log" ||
    harness_fault "openssl cannot make a certificate: $(<"$work/openssl.log")"

clone=$work/signed/hallo
git clone --quiet --no-hardlinks "$source_tree" "$clone" || harness_fault "cannot clone"
echo "== the signed release of ${presets[*]}, in $clone"
(cd "$clone" && env HALLO_SIGNING_KEY="$fingerprint" HALLO_CODESIGN_CERT="$work/codesign.crt" \
    HALLO_CODESIGN_KEY="$work/codesign.key" bash packaging/release.sh --no-tests "${presets[@]}") \
    >"$work/signed.log" 2>&1 || {
    tail -n 30 "$work/signed.log"
    harness_fault "the signed release failed"
}
dist=$clone/dist
version=$(project_version "$clone")
archive=hallo-$version.tar.gz
grep '^release.sh: ' "$work/signed.log"

# A copy of FILE with one byte changed, by default in the middle, where each of these formats
# keeps signed content: the last bytes of a Windows Installer package can lie in a free sector,
# which its signature does not cover. FROM_END puts it that many bytes before the end instead.
changed_copy() { # FILE COPY [FROM_END]
    local size offset byte
    size=$(stat -c %s "$1")
    ((size)) || harness_fault "$1 is empty"
    offset=$((size / 2))
    [[ -z ${3-} ]] || offset=$((size - $3))
    cp "$1" "$2"
    byte=$(od -An -tu1 -j "$offset" -N 1 "$1" | tr -d ' ')
    printf "$(printf '\\%03o' $(((byte + 1) % 256)))" |
        dd of="$2" bs=1 seek="$offset" conv=notrunc status=none
    cmp -s "$1" "$2" && harness_fault "the copy of $1 did not change"
}

echo "== SHA256SUMS"
(cd "$dist" && in_c_locale sha256sum --check --quiet SHA256SUMS) || fail "sha256sum -c SHA256SUMS"
listed=$(cut -c67- "$dist/SHA256SUMS")
present=$(files_in "$dist" | grep -v -e '^SHA256SUMS$' -e '\.asc$')
[[ $listed == "$present" ]] || fail "SHA256SUMS lists $(echo $listed), dist/ holds $(echo $present)"
for file in "$archive" "hallo-$version-tools-record.txt"; do
    grep -q "  $file\$" "$dist/SHA256SUMS" || fail "SHA256SUMS does not list $file"
done

echo "== OpenPGP"
for file in SHA256SUMS "$archive"; do
    if [[ ! -f $dist/$file.asc ]]; then
        fail "no $file.asc"
        continue
    fi
    grep -q '^-----BEGIN PGP SIGNATURE-----$' "$dist/$file.asc" || fail "$file.asc is not armoured"
    gpgv --keyring "$work/public-key.gpg" "$dist/$file.asc" "$dist/$file" 2>"$work/gpgv.log" ||
        fail "gpgv does not verify $file: $(<"$work/gpgv.log")"
    changed_copy "$dist/$file" "$work/changed"
    gpgv --keyring "$work/public-key.gpg" "$dist/$file.asc" "$work/changed" 2>/dev/null &&
        fail "gpgv verifies $file with a byte changed"
done
rpms=("$dist"/*.rpm)
[[ -e ${rpms[0]} ]] || rpms=()
if ((${#rpms[@]})); then
    rpm --dbpath "$work/rpmdb" --initdb &&
        rpm --dbpath "$work/rpmdb" --import "$work/public-key.asc" ||
        harness_fault "rpm cannot import the public key"
fi
for package in "${rpms[@]}"; do
    in_c_locale rpm --dbpath "$work/rpmdb" -K "$package" >"$work/rpm-k.log" 2>&1
    grep -q 'signatures OK' "$work/rpm-k.log" || fail "rpm -K ${package##*/}: $(<"$work/rpm-k.log")"
    # In the compressed payload, which the signed header's digest covers: the middle of a small
    # RPM, such as the keyring package's, lies in the space that its signature header keeps free.
    changed_copy "$package" "$work/changed.rpm" 8
    in_c_locale rpm --dbpath "$work/rpmdb" -K "$work/changed.rpm" >/dev/null 2>&1 &&
        fail "rpm -K passes ${package##*/} with a byte changed"
done

echo "== Authenticode"
# Verifies FILE's signature, and that a changed byte fails it; NAME is what the report calls it.
authenticode_verifies() { # FILE NAME
    osslsigncode verify -CAfile "$work/codesign.crt" -in "$1" >"$work/verify.log" 2>&1 ||
        fail "osslsigncode verify $2: $(tail -n 5 "$work/verify.log")"
    changed_copy "$1" "$work/changed.${1##*.}"
    osslsigncode verify -CAfile "$work/codesign.crt" -in "$work/changed.${1##*.}" >/dev/null 2>&1 &&
        fail "osslsigncode verify passes $2 with a byte changed"
}
# The published signature, attached to FILE unsigned, must give FILE.
detached_signature_reattaches() { # FILE SIGNATURE NAME
    rm -f "$work/unsigned" "$work/reattached"
    osslsigncode remove-signature -in "$1" -out "$work/unsigned" >/dev/null &&
        osslsigncode attach-signature -CAfile "$work/codesign.crt" -sigin "$2" \
            -in "$work/unsigned" -out "$work/reattached" >/dev/null || {
        fail "the signature ${2##*/} cannot be attached to $3 unsigned"
        return
    }
    cmp -s "$1" "$work/reattached" || fail "${2##*/} attached to $3 unsigned is not the signed $3"
}
for zip in "$dist"/hallo-*-win*.zip; do
    [[ -e $zip ]] || continue
    name=${zip##*/} name=${name%.zip}
    # The zip holds one folder, named as the zip is.
    unzip -q -o "$zip" -d "$work" || fail "cannot unpack $zip"
    authenticode_verifies "$work/$name/hallo.exe" "hallo.exe in $name.zip"
    detached_signature_reattaches "$work/$name/hallo.exe" "$dist/$name.exe.p7s" "hallo.exe of $name"
done
for msi in "$dist"/*.msi; do
    [[ -e $msi ]] || continue
    authenticode_verifies "$msi" "${msi##*/}"
    detached_signature_reattaches "$msi" "$msi.p7s" "${msi##*/}"
    rm -rf "$work/msi" && mkdir "$work/msi" && (cd "$work/msi" && msiextract "$msi" >/dev/null) ||
        fail "msiextract ${msi##*/}"
    program=$(find "$work/msi" -name hallo.exe | head -n 1)
    if [[ -z $program ]]; then
        fail "${msi##*/} holds no hallo.exe"
        continue
    fi
    authenticode_verifies "$program" "hallo.exe in ${msi##*/}"
    # Every Windows build packs its program in both.
    case $msi in
    *-x86.msi) zip=hallo-$version-win32 ;;
    *) zip=hallo-$version-win64 ;;
    esac
    if [[ ! -f $work/$zip/hallo.exe ]]; then
        fail "hallo.exe in ${msi##*/} cannot be compared with the zip's:" \
            "the release has no $zip.zip"
    elif ! cmp -s "$program" "$work/$zip/hallo.exe"; then
        fail "hallo.exe in ${msi##*/} is not the one in $zip.zip"
    fi
done

# Signed again, with no time-stamp server, each Windows package is the same bytes: the signing
# time is the release's.
for preset in "${presets[@]}"; do
    [[ $preset == windows-* ]] || continue
    build=$(cd "$clone" && build_directory "$preset") || harness_fault "no build of $preset"
    rm -rf "$build/_CPack_Packages"
    (cd "$clone" && env SOURCE_DATE_EPOCH="$commit_time" HALLO_CODESIGN_CERT="$work/codesign.crt" \
        HALLO_CODESIGN_KEY="$work/codesign.key" cpack --preset "$preset") >"$work/again.log" 2>&1 ||
        fail "cpack --preset $preset, signing again: $(tail -n 20 "$work/again.log")"
    for package in "$build"/hallo-*.{zip,msi,p7s}; do
        [[ -e $package ]] || continue
        cmp -s "$package" "$dist/${package##*/}" || fail "${package##*/} signed again differs"
    done
done

echo "== the source archive"
in_c_locale tar -tzf "$dist/$archive" | grep -v '/$' | in_c_locale sort >"$work/archived" ||
    fail "cannot list $archive"
git -C "$clone" ls-tree -r --name-only HEAD | sed "s|^|hallo-$version/|" |
    in_c_locale sort >"$work/tracked"
diff "$work/tracked" "$work/archived" >"$work/archive.diff" ||
    fail "$archive does not hold exactly the tracked files: $(<"$work/archive.diff")"
archived_commit=$(tar -xzOf "$dist/$archive" "hallo-$version/packaging/archive-commit")
[[ $archived_commit == "$head_commit $commit_time" ]] ||
    fail "packaging/archive-commit in $archive holds '$archived_commit'"

echo "== the tools record"
record=$dist/hallo-$version-tools-record.txt
grep -qx "Commit: $head_commit" "$record" || fail "the tools record names not the commit"
grep -qx "Source-Date-Epoch: $commit_time" "$record" || fail "the tools record has not the time"
# What each preset must name, as extended regular expressions of package names: CMake, a compiler
# and binutils for every one, and the tools of each kind of package it made, the Windows signing
# tool among them.
for preset in "${presets[@]}"; do
    section=$(sed -n "/^Build-Tools-$preset:\$/,/^[^ ]/{/^ /p}" "$record")
    [[ -n $section ]] || fail "the tools record has no section for $preset"
    wanted=(cmake 'binutils(-[a-z0-9-]+)?' '(g\+\+|clang)(-[0-9]+)?(-[a-z0-9-]+)?')
    while read -r package; do
        case $package in
        *.deb) wanted+=(dpkg-dev strip-nondeterminism) ;;
        *.rpm) wanted+=(rpm) ;;
        *.zip) wanted+=(strip-nondeterminism osslsigncode) ;;
        *.msi) wanted+=(wixl msitools faketime osslsigncode) ;;
        esac
    done < <(packages_made_in "$(cd "$clone" && build_directory "$preset")")
    mapfile -t wanted < <(printf '%s\n' "${wanted[@]}" | in_c_locale sort -u)
    for pattern in "${wanted[@]}"; do
        line=$(in_c_locale grep -E "^ ($pattern)(:[a-z0-9]+)? \(= [^)]+\)\$" <<<"$section" |
            head -n 1)
        if [[ -z $line ]]; then
            fail "the tools record of $preset names no package $pattern"
            continue
        fi
        package=${line# } package=${package%% *}
        [[ $line == " $package (= $(in_c_locale dpkg-query --show --showformat='${Version}' \
            "$package"))" ]] || fail "the tools record of $preset names $line, not as installed"
    done
done

echo "== the bills of materials, through SHA256SUMS.asc"
# The SHA-256 of the file that a document describes, as a user reads it.
readonly described_checksum='.SPDXID as $document
    | [.relationships[] | select(.spdxElementId == $document and .relationshipType == "DESCRIBES")
    | .relatedSpdxElement] as $described
    | .packages[] | select(.SPDXID | IN($described[])) | .checksums[]
    | select(.algorithm == "SHA256") | .checksumValue'
listed_checksum() { awk -v name="$1" '$2 == name { print $1 }' "$dist/SHA256SUMS"; }
documents=0
for document in "$dist"/*.spdx.json; do
    [[ -e $document ]] || continue
    ((documents += 1))
    name=${document##*/} file=${name%.spdx.json}
    [[ $(listed_checksum "$name") == "$(sha256sum <"$document" | cut -d' ' -f1)" ]] ||
        fail "$name is not as the signed SHA256SUMS lists it"
    described=$(jq -r "$described_checksum" "$document")
    [[ -n $described && $described == "$(listed_checksum "$file")" ]] ||
        fail "$name describes a $file of SHA-256 ${described:-none}, not the one SHA256SUMS lists"
done
((documents)) || fail "dist/ holds no bill of materials"

echo "== the package note"
# Prints the JSON of PROGRAM's package note.
package_note() { in_c_locale readelf --notes "$1" | sed -n 's/^ *Packaging Metadata: //p'; }
# hallo's own packages, not the keyring packages of the update channel, which hold no program.
for package in "$dist"/hallo_*.deb "$dist"/hallo-[0-9]*.rpm "$dist"/hallo-*-Linux-*.tar.gz; do
    [[ -e $package ]] || continue
    rm -rf "$work/root" && mkdir "$work/root"
    case $package in
    *.deb) dpkg-deb -x "$package" "$work/root" && type=deb ;;
    *.rpm) (cd "$work/root" && rpm2cpio "$package" | cpio -idm --quiet) && type=rpm ;;
    *) tar -xzf "$package" -C "$work/root" && type= ;;
    esac || fail "cannot unpack ${package##*/}"
    program=$(find "$work/root" -path '*bin/hallo' -type f | head -n 1)
    note=$(package_note "$program")
    [[ $note == *'"name":"hallo"'* && $note == *"\"version\":\"$version\""* ]] ||
        fail "hallo in ${package##*/} has no package note with its name and version: '$note'"
    [[ $note != *'"type":'* || (-n $type && $note == *"\"type\":\"$type\""*) ]] ||
        fail "the package note of hallo in ${package##*/} names another type: $note"
done

echo "== secrets"
grep -rl -e 'PRIVATE KEY' -e 'BEGIN PGP PRIVATE' "$dist" && fail "dist/ holds a private key"
key_line=$(sed -n 2p "$work/codesign.key")
grep -qF -e "$key_line" "$work/signed.log" && fail "the release's log shows the code-signing key"
find "$dist" -maxdepth 1 -type f ! -name 'hallo[-_]*' ! -name 'SHA256SUMS*' | grep . &&
    fail "dist/ holds files of no release"

echo "== the unsigned release from the unpacked source archive, with no git"
unpacked=$work/unpacked/hallo-$version
mkdir -p "$work/unpacked" "$work/no-git" && tar -xzf "$dist/$archive" -C "$work/unpacked" ||
    harness_fault "cannot unpack $archive"
# A git that is not there: each call is logged and fails as a missing command does.
printf '#!/bin/sh\necho "$*" >>"%s"\nexit 127\n' "$work/git-calls" >"$work/no-git/git"
chmod +x "$work/no-git/git"
(cd "$unpacked" && env -u HALLO_SIGNING_KEY -u HALLO_CODESIGN_CERT -u HALLO_CODESIGN_KEY \
    -u SOURCE_DATE_EPOCH PATH="$work/no-git:$PATH" bash packaging/release.sh "${presets[@]}") \
    >"$work/unsigned.log" 2>&1 ||
    fail "the release from $archive failed: $(tail -n 30 "$work/unsigned.log")"
# Asking whether the tree is a clone is allowed, and answered no.
grep -v '^rev-parse --show-toplevel$' "$work/git-calls" 2>/dev/null &&
    fail "the release from $archive calls on git"
[[ $(grep -c '^release.sh: unsigned' "$work/unsigned.log") == 1 ]] ||
    fail "the unsigned release does not say once that it is unsigned"
find "$unpacked/dist" -name '*.asc' -o -name '*.p7s' | grep . && fail "the unsigned release signed"
# The keyring packages are made only where a key signs the update channel.
for deb in "$dist"/hallo_*.deb; do
    [[ -e $deb ]] || continue
    cmp -s "$deb" "$unpacked/dist/${deb##*/}" ||
        fail "${deb##*/} from $archive is not the signed release's"
done
for zip in "$unpacked"/dist/hallo-*-win*.zip; do
    [[ -e $zip ]] || continue
    name=${zip##*/} name=${name%.zip}
    mkdir -p "$work/unsigned-$name" && unzip -q -o "$zip" -d "$work/unsigned-$name" || {
        fail "cannot unpack $zip"
        continue
    }
    rm -f "$work/reattached"
    osslsigncode attach-signature -CAfile "$work/codesign.crt" -sigin "$dist/$name.exe.p7s" \
        -in "$work/unsigned-$name/$name/hallo.exe" -out "$work/reattached" >/dev/null &&
        cmp -s "$work/reattached" "$work/$name/hallo.exe" ||
        fail "the unsigned hallo.exe of $name with $name.exe.p7s attached is not the signed one"
done
finish
