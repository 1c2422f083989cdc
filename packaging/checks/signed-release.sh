#!/usr/bin/env bash
# Judges a signed release as a third party holding only the public key and the certificate would,
# and makes it again from its unpacked source archive. It takes
#
#   KEYS   the throw-away keys that signed it (packaging/checks/throwaway-keys.sh): of them it
#          uses the public key old.pgp and the certificate codesign.crt, and the certificate's key
#          only to sign the rebuild's Windows packages again
#   DIST   the release, signed with them, which it never changes
#   LOGS   where the release's logs are (build-release/logs/), to look for the private keys in
#
# and judges:
#
#   SHA256SUMS      sha256sum -c passes; it lists every file of DIST but itself and the .asc
#   OpenPGP         gpgv with the public key alone verifies SHA256SUMS.asc and the source
#                   archive's .asc, and fails once a byte of the signed file is changed; rpm -K
#                   passes on each RPM with the key imported, and fails on a changed byte
#   Authenticode    osslsigncode verify -CAfile passes on hallo.exe in each zip and each .msi,
#                   and on the hallo.exe inside each .msi, which is the zip's, and fails on a
#                   changed byte; each .p7s attached to the file unsigned gives the signed file's
#                   bytes again
#   source archive  it holds exactly the tracked files of the commit that the tools record names
#                   under hallo-<version>/, with the commit and its time in
#                   packaging/archive-commit
#   tools record    the commit and SOURCE_DATE_EPOCH; a section for each preset that names cmake,
#                   binutils and a compiler, and for each preset rebuilt below the tools of each
#                   kind of package it made too, each with its installed version
#   bills of        each <file>.spdx.json is as the signed SHA256SUMS lists it, and describes the
#   materials       file with the SHA-256 that SHA256SUMS gives that file, or a platform's image
#                   by its manifest's digest, in the container image that SHA256SUMS lists
#   package note    the program in every .deb, .rpm and Linux tarball says its name and version in
#                   its ELF package note, and a type, where it names one, of its own package
#   a trial         signed with keys that no repository names, it says so in its tools record, its
#                   provenance and its keyring packages' change log, which carry the key old
#   secrets         no private key in DIST or in LOGS
#
# The source archive is unpacked where no git can be called and makes the release of linux-amd64
# and windows-x86, those of them that DIST holds, with its tests and no keys: it says in one line
# that it is unsigned, signs nothing, and its .deb is byte for byte DIST's; its unsigned hallo.exe
# with the published .p7s attached is the signed one; and its Windows packages, packed again and
# signed with the certificate and no time-stamp server, are DIST's bytes, for the signing time is
# the release's.
#
#   packaging/checks/signed-release.sh KEYS DIST [LOGS]
set -uo pipefail
here=$(dirname "$(realpath "$0")")
# shellcheck source=lib/harness.sh
source "$here/../../lib/harness.sh"
# shellcheck source=packaging/project.sh
source "$here/../project.sh"

(($# == 2 || $# == 3)) || usage "KEYS DIST [LOGS]"
keys=$(realpath -- "$1") dist=$(realpath -- "$2") logs=${3:+$(realpath -- "$3")}
for file in old.pgp old.asc codesign.crt codesign.key; do
    [[ -f $keys/$file ]] || usage "KEYS DIST [LOGS]: $keys holds no $file"
done
[[ -f $dist/SHA256SUMS ]] || usage "KEYS DIST [LOGS]: $dist holds no SHA256SUMS"
[[ -z $logs || -d $logs ]] || usage "KEYS DIST [LOGS]: no folder $3"
# The release's time is the commit's here, as a user's would be.
unset SOURCE_DATE_EPOCH HALLO_SIGNING_KEY HALLO_OTHER_SIGNING_KEY HALLO_CODESIGN_CERT \
    HALLO_CODESIGN_KEY HALLO_ATTESTATION_KEY
source_tree=$(git -C "$here" rev-parse --show-toplevel) || harness_fault "not in a git clone"
for tool in gpgv openssl osslsigncode rpm faketime unzip msiextract rpm2cpio cpio dpkg-deb \
    readelf jq; do
    command -v "$tool" >/dev/null || harness_fault "no $tool on this machine"
done
work_directory

mapfile -t records < <(find "$dist" -maxdepth 1 -name 'hallo-*-tools-record.txt')
((${#records[@]} == 1)) || harness_fault "$dist holds no one hallo-<version>-tools-record.txt"
record=${records[0]}
version=${record##*/hallo-} version=${version%-tools-record.txt}
archive=hallo-$version.tar.gz
head_commit=$(sed -n 's/^Commit: //p' "$record")
[[ $head_commit =~ ^[0-9a-f]{40}$ ]] || fail "the tools record names no commit: '$head_commit'"
commit_time=$(git -C "$source_tree" log -1 --format=%ct "$head_commit" 2>/dev/null) ||
    harness_fault "this clone has not the commit $head_commit that the tools record names"
mapfile -t recorded_presets < <(sed -n 's/^Build-Tools-\(.*\):$/\1/p' "$record")
((${#recorded_presets[@]})) || fail "the tools record names no preset"
rebuilt=()
for preset in linux-amd64 windows-x86; do
    printf '%s\n' "${recorded_presets[@]}" | grep -qxF -e "$preset" && rebuilt+=("$preset")
done
public_key=$keys/old.pgp certificate=$keys/codesign.crt

# The rebuild takes longest, and runs beside the judging of DIST: in a copy of the unpacked
# archive, with a git that is not there, each call of which is logged and fails as a missing
# command does.
unpacked=$work/unpacked/hallo-$version
mkdir -p "$work/unpacked" "$work/no-git" && tar -xzf "$dist/$archive" -C "$work/unpacked" ||
    harness_fault "cannot unpack $archive"
printf '#!/bin/sh\necho "$*" >>"%s"\nexit 127\n' "$work/git-calls" >"$work/no-git/git"
chmod +x "$work/no-git/git"
echo "== the unsigned release of ${rebuilt[*]} from the unpacked $archive, beside the rest"
rebuild() {
    cd "$unpacked" && env -u GNUPGHOME PATH="$work/no-git:$PATH" bash packaging/release.sh \
        "${rebuilt[@]}" >"$work/unsigned.log" 2>&1
}
in_background rebuild rebuild
# A copy of FILE with one byte changed, by default in the middle, where each of these formats
# keeps signed content: the last bytes of a Windows Installer package can lie in a free sector,
# which its signature does not cover. FROM_END puts it that many bytes before the end instead.
changed_copy() { # FILE COPY [FROM_END]
    local size offset
    size=$(stat -c %s "$1")
    ((size)) || harness_fault "$1 is empty"
    offset=$((size / 2))
    [[ -z ${3-} ]] || offset=$((size - $3))
    cp "$1" "$2" || harness_fault "cannot copy $1"
    change_byte "$2" "$offset"
    cmp -s "$1" "$2" && harness_fault "the copy of $1 did not change"
}

echo "== SHA256SUMS"
(cd "$dist" && in_c_locale sha256sum --check --quiet SHA256SUMS) || fail "sha256sum -c SHA256SUMS"
listed=$(cut -c67- "$dist/SHA256SUMS")
present=$(files_in "$dist" | grep -v -e '^SHA256SUMS$' -e '\.asc$')
[[ $listed == "$present" ]] ||
    fail "SHA256SUMS lists $(tr '\n' ' ' <<<"$listed"), dist/ holds $(tr '\n' ' ' <<<"$present")"
for file in "$archive" "hallo-$version-tools-record.txt"; do
    grep -qxF -e "$file" <<<"$listed" || fail "SHA256SUMS does not list $file"
done

echo "== OpenPGP"
for file in SHA256SUMS "$archive"; do
    if [[ ! -f $dist/$file.asc ]]; then
        fail "no $file.asc"
        continue
    fi
    grep -q '^-----BEGIN PGP SIGNATURE-----$' "$dist/$file.asc" || fail "$file.asc is not armoured"
    gpgv --keyring "$public_key" "$dist/$file.asc" "$dist/$file" 2>"$work/gpgv.log" ||
        fail "gpgv does not verify $file: $(<"$work/gpgv.log")"
    changed_copy "$dist/$file" "$work/changed"
    gpgv --keyring "$public_key" "$dist/$file.asc" "$work/changed" 2>/dev/null &&
        fail "gpgv verifies $file with a byte changed"
done
rpms=("$dist"/*.rpm)
[[ -e ${rpms[0]} ]] || rpms=()
if ((${#rpms[@]})); then
    rpm --dbpath "$work/rpmdb" --initdb &&
        rpm --dbpath "$work/rpmdb" --import "$keys/old.asc" ||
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
    osslsigncode verify -CAfile "$certificate" -in "$1" >"$work/verify.log" 2>&1 ||
        fail "osslsigncode verify $2: $(tail -n 5 "$work/verify.log")"
    changed_copy "$1" "$work/changed.${1##*.}"
    osslsigncode verify -CAfile "$certificate" -in "$work/changed.${1##*.}" >/dev/null 2>&1 &&
        fail "osslsigncode verify passes $2 with a byte changed"
}
# The published signature, attached to FILE unsigned, must give FILE.
detached_signature_reattaches() { # FILE SIGNATURE NAME
    rm -f "$work/unsigned" "$work/reattached"
    osslsigncode remove-signature -in "$1" -out "$work/unsigned" >/dev/null &&
        osslsigncode attach-signature -CAfile "$certificate" -sigin "$2" \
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

echo "== the source archive"
in_c_locale tar -tzf "$dist/$archive" | grep -v '/$' | in_c_locale sort >"$work/archived" ||
    fail "cannot list $archive"
git -C "$source_tree" ls-tree -r --name-only "$head_commit" | sed "s|^|hallo-$version/|" |
    in_c_locale sort >"$work/tracked"
diff "$work/tracked" "$work/archived" >"$work/archive.diff" ||
    fail "$archive does not hold exactly the tracked files: $(<"$work/archive.diff")"
archived_commit=$(tar -xzOf "$dist/$archive" "hallo-$version/packaging/archive-commit")
[[ $archived_commit == "$head_commit $commit_time" ]] ||
    fail "packaging/archive-commit in $archive holds '$archived_commit'"

echo "== the tools record"
grep -qx "Source-Date-Epoch: $commit_time" "$record" || fail "the tools record has not the time"
# What each preset must name, as extended regular expressions of package names: CMake, a compiler
# and binutils for every one, and, for those rebuilt, whose build directories say what they made,
# the tools of each kind of package, the Windows signing tool among them.
waited rebuild
rebuild_status=$?
for preset in "${recorded_presets[@]}"; do
    # The record's preset is a name, matched whole, never a pattern of sed's.
    section=$(head="Build-Tools-$preset:" awk '$0 == ENVIRON["head"] { inside = 1; next }
        inside && /^ / { print; next } { inside = 0 }' "$record")
    [[ -n $section ]] || fail "the tools record's section for $preset is empty"
    wanted=(cmake 'binutils(-[a-z0-9-]+)?' '(g\+\+|clang)(-[0-9]+)?(-[a-z0-9-]+)?')
    made=()
    if printf '%s\n' "${rebuilt[@]}" | grep -qxF -e "$preset"; then
        build=$(cd "$unpacked" && build_directory "$preset") &&
            mapfile -t made < <(packages_made_in "$build")
    fi
    for package in "${made[@]}"; do
        case $package in
        *.deb) wanted+=(dpkg-dev strip-nondeterminism) ;;
        *.rpm) wanted+=(rpm) ;;
        *.zip) wanted+=(strip-nondeterminism osslsigncode) ;;
        *.msi) wanted+=(wixl msitools faketime osslsigncode) ;;
        esac
    done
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
listed_checksum() {
    name=$1 awk 'substr($0, 67) == ENVIRON["name"] { print $1 }' "$dist/SHA256SUMS"
}
# The manifests of the platforms' images in each container image that SHA256SUMS lists, by
# digest: a platform's document describes one of them, which is no file of the release.
manifests=$(for archive in "$dist"/*.tar; do
    [[ -e $archive && -n $(listed_checksum "${archive##*/}") ]] || continue
    index=$(tar -xOf "$archive" index.json 2>/dev/null | jq -r '.manifests[0].digest') || continue
    tar -xOf "$archive" "blobs/sha256/${index#sha256:}" | jq -r '.manifests[].digest'
done)
documents=0
for document in "$dist"/*.spdx.json; do
    [[ -e $document ]] || continue
    ((documents += 1))
    name=${document##*/} file=${name%.spdx.json}
    [[ $(listed_checksum "$name") == "$(sha256sum <"$document" | cut -d' ' -f1)" ]] ||
        fail "$name is not as the signed SHA256SUMS lists it"
    described=$(jq -r "$described_checksum" "$document")
    [[ -n $described && ($described == "$(listed_checksum "$file")" ||
        (! -e $dist/$file) && -n $(grep -xF "sha256:$described" <<<"$manifests")) ]] ||
        fail "$name describes a $file of SHA-256 ${described:-none}, not the one SHA256SUMS" \
            "lists, nor a platform's image in the container image"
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

echo "== a trial"
# Signed with keys that no repository names, the release says so wherever a user reads who
# vouches for it: its tools record, its provenance and its keyring packages' change log; and those
# carry the key that signed it, as gpg reads it from KEYS, alone.
grep -qx 'Trial-Keys: .*' "$record" || fail "the tools record does not say that DIST is a trial"
provenance=$dist/hallo-$version.intoto.jsonl
[[ ! -f $provenance ]] || [[ -n $(jq -r .payload "$provenance" | base64 -d |
    jq -r '.predicate.buildDefinition.internalParameters.trialKeys // empty') ]] ||
    fail "the provenance does not say that DIST is a trial"
keyring_deb=$dist/hallo-archive-keyring_${version}_all.deb
if [[ -f $keyring_deb ]]; then
    dpkg-deb --fsys-tarfile "$keyring_deb" |
        tar -xOf - ./usr/share/doc/hallo-archive-keyring/changelog.gz | gzip -dc | tr '\n' ' ' |
        grep -q 'a trial' || fail "the keyring package's change log does not say that it is a trial"
    mkdir -m 700 "$work/shown"
    # The primary keys of a keyring on stdin, their fingerprints on one line.
    primary_keys() {
        GNUPGHOME=$work/shown in_c_locale gpg --batch --with-colons --show-keys 2>/dev/null |
            primary_fingerprints | xargs
    }
    [[ $(dpkg-deb --fsys-tarfile "$keyring_deb" |
        tar -xOf - ./usr/share/keyrings/hallo-archive-keyring.pgp | primary_keys) == \
        "$(primary_keys <"$keys/old.pgp")" ]] ||
        fail "the keyring package does not carry the key that signed DIST"
fi

echo "== secrets"
grep -rl -e 'PRIVATE KEY' -e 'BEGIN PGP PRIVATE' "$dist" && fail "$dist holds a private key"
key_line=$(sed -n 2p "$keys/codesign.key")
[[ -n $logs ]] && grep -rqF -e "$key_line" "$logs" &&
    fail "the release's logs show the code-signing key"
find "$dist" -maxdepth 1 -type f ! -name 'hallo[-_]*' ! -name 'SHA256SUMS*' | grep . &&
    fail "$dist holds files of no release"

echo "== the unsigned release from the unpacked source archive, with no git"
((rebuild_status == 0)) ||
    fail "the release from $archive failed: $(tail -n 30 "$work/unsigned.log")"
# Asking whether the tree is a clone is allowed, and answered no.
grep -v '^rev-parse --show-toplevel$' "$work/git-calls" 2>/dev/null &&
    fail "the release from $archive calls on git"
[[ $(grep -c '^release.sh: unsigned' "$work/unsigned.log") == 1 ]] ||
    fail "the unsigned release does not say once that it is unsigned"
find "$unpacked/dist" -name '*.asc' -o -name '*.p7s' | grep . && fail "the unsigned release signed"
# The keyring packages are made only where a key signs the update channel.
debs=0
for deb in "$unpacked"/dist/hallo_*.deb; do
    [[ -e $deb ]] || continue
    ((debs += 1))
    cmp -s "$deb" "$dist/${deb##*/}" || fail "${deb##*/} from $archive is not the signed release's"
done
[[ " ${rebuilt[*]} " != *" linux-amd64 "* ]] || ((debs)) ||
    fail "the release from $archive made no .deb"
for zip in "$unpacked"/dist/hallo-*-win*.zip; do
    [[ -e $zip ]] || continue
    name=${zip##*/} name=${name%.zip}
    mkdir -p "$work/unsigned-$name" && unzip -q -o "$zip" -d "$work/unsigned-$name" || {
        fail "cannot unpack $zip"
        continue
    }
    rm -f "$work/reattached"
    osslsigncode attach-signature -CAfile "$certificate" -sigin "$dist/$name.exe.p7s" \
        -in "$work/unsigned-$name/$name/hallo.exe" -out "$work/reattached" >/dev/null &&
        cmp -s "$work/reattached" "$work/$name/hallo.exe" ||
        fail "the unsigned hallo.exe of $name with $name.exe.p7s attached is not the signed one"
done
# Signed again, with no time-stamp server, each Windows package is DIST's bytes: the signing time
# is the release's.
for preset in "${rebuilt[@]}"; do
    [[ $preset == windows-* ]] || continue
    build=$(cd "$unpacked" && build_directory "$preset") || {
        fail "no build of $preset from $archive"
        continue
    }
    rm -rf "$build/_CPack_Packages"
    (cd "$unpacked" && env SOURCE_DATE_EPOCH="$commit_time" HALLO_CODESIGN_CERT="$certificate" \
        HALLO_CODESIGN_KEY="$keys/codesign.key" cpack --preset "$preset") >"$work/again.log" 2>&1 ||
        fail "cpack --preset $preset, signing again: $(tail -n 20 "$work/again.log")"
    for package in "$build"/hallo-*.{zip,msi,p7s}; do
        [[ -e $package ]] || continue
        cmp -s "$package" "$dist/${package##*/}" || fail "${package##*/} signed again differs"
    done
done
finish
