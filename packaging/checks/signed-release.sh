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
#   manifest        manifest.json is valid against manifest.schema.json, listed in SHA256SUMS, and
#                   gives every other file of DIST but the signatures one entry of its size and
#                   SHA-256, none of a file not there, each bill of materials of a file of DIST;
#                   and each of a table of faults planted in a copy is refused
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
for file in SHA256SUMS manifest.json; do
    [[ -f $dist/$file ]] || usage "KEYS DIST [LOGS]: $dist holds no $file"
done
[[ -z $logs || -d $logs ]] || usage "KEYS DIST [LOGS]: no folder $3"
# The release's time is the commit's here, as a user's would be.
unset SOURCE_DATE_EPOCH HALLO_SIGNING_KEY HALLO_OTHER_SIGNING_KEY HALLO_CODESIGN_CERT \
    HALLO_CODESIGN_KEY HALLO_ATTESTATION_KEY
source_tree=$(git -C "$here" rev-parse --show-toplevel) || harness_fault "not in a git clone"
for tool in gpgv openssl osslsigncode rpm faketime unzip msiextract rpm2cpio cpio dpkg-deb \
    readelf jq node; do
    command -v "$tool" >/dev/null || harness_fault "no $tool on this machine"
done
work_directory

readonly node_modules=/usr/share/nodejs
[[ -d $node_modules/ajv ]] || harness_fault "no ajv in $node_modules: apt-get install node-ajv"
# The files that the manifest gives of KIND, one a line, which it must give ONE of or more.
files_of() { # KIND one|some
    local files
    files=$(manifest_files "$dist" '.kind == $kind' --arg kind "$1") ||
        harness_fault "cannot read the manifest's files of kind $1"
    if [[ $2 == one && $(grep -c . <<<"$files") != 1 ]]; then
        harness_fault "the manifest of $dist gives no one file of kind $1: ${files:-none}"
    fi
    [[ -z $files ]] || printf '%s\n' "$files"
}
record=$dist/$(files_of tools-record one) && archive=$(files_of source one) &&
    version=$(manifest_version "$dist") || exit 2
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

# The SHA-256 that FOLDER's (by default DIST's) SHA256SUMS lists for NAME.
listed_checksum() { # NAME [FOLDER]
    name=$1 awk 'substr($0, 67) == ENVIRON["name"] { print $1 }' "${2:-$dist}/SHA256SUMS"
}
echo "== SHA256SUMS"
(cd "$dist" && in_c_locale sha256sum --check --quiet SHA256SUMS) || fail "sha256sum -c SHA256SUMS"
listed=$(cut -c67- "$dist/SHA256SUMS")
present=$(files_in "$dist" | grep -v -e '^SHA256SUMS$' -e '\.asc$')
[[ $listed == "$present" ]] ||
    fail "SHA256SUMS lists $(tr '\n' ' ' <<<"$listed"), dist/ holds $(tr '\n' ' ' <<<"$present")"
for file in "$archive" "${record##*/}" manifest.json; do
    grep -qxF -e "$file" <<<"$listed" || fail "SHA256SUMS does not list $file"
done

echo "== the manifest"
# Each fault of the manifest of the release FOLDER, one a line, judged against the files that
# FOLDER holds, not against the plan that made it: valid against manifest.schema.json; exactly one
# entry, of the file's size and SHA-256, for each file but SHA256SUMS, its signature, the
# manifest and the detached signatures that entries name, which must be there; no entry of a file
# that is not there; each bill of materials of a file of the release, which names it as its
# sbom; and manifest.json listed in SHA256SUMS with its sum.
manifest_faults() { # FOLDER
    local folder=$1 said file size sha256 described
    local -A exempt=([SHA256SUMS]=1 [SHA256SUMS.asc]=1 [manifest.json]=1) entered=()
    said=$(NODE_PATH=$node_modules node "$here/manifest.mjs" "$here/manifest.schema.json" \
        "$folder/manifest.json") || harness_fault "manifest.mjs failed"
    if [[ -n $said ]]; then
        # The paths are plain only where it is valid: the rest is not judged.
        sed 's/^fail /against manifest.schema.json: /' <<<"$said"
        return
    fi
    [[ $(listed_checksum manifest.json "$folder") == \
        "$(in_c_locale sha256sum <"$folder/manifest.json" | cut -d ' ' -f 1)" ]] ||
        echo "SHA256SUMS does not list manifest.json with its SHA-256"
    while IFS= read -r file; do
        exempt[$file]=1
        [[ -f $folder/$file ]] || echo "$file, which an entry says signs it, is not there"
    done < <(in_c_locale jq -r '[.artifacts[].signedBy[] | select(endswith(".asc"))] | unique[]' \
        "$folder/manifest.json")
    in_c_locale jq -r '.artifacts | group_by(.file)[] | select(length > 1)
        | "\(.[0].file) has \(length) entries"' "$folder/manifest.json"
    while IFS=$'\t' read -r file size sha256; do
        entered[$file]=1
        if [[ ! -f $folder/$file ]]; then
            echo "$file has an entry and is not there"
            continue
        fi
        [[ $(in_c_locale stat -c %s -- "$folder/$file") == "$size" ]] ||
            echo "$file is not of the size $size that its entry gives"
        [[ $(in_c_locale sha256sum <"$folder/$file" | cut -d ' ' -f 1) == "$sha256" ]] ||
            echo "$file is not of the SHA-256 that its entry gives"
    done < <(in_c_locale jq -r '.artifacts[] | [.file, .size, .sha256] | @tsv' \
        "$folder/manifest.json")
    while IFS= read -r file; do
        [[ -n ${exempt[$file]-} || -n ${entered[$file]-} ]] || echo "$file has no entry"
    done < <(files_in "$folder")
    # A bill of materials is the one that its file's entry names, or one platform's of a
    # container image, which describes that platform's image within it.
    while IFS=$'\t' read -r file described platform; do
        [[ -n ${entered[$described]-} && -f $folder/$described ]] ||
            echo "$file describes '$described', no file of the release"
        [[ $(manifest_field "$folder" "$described" sbom 2>/dev/null) == "$file" ||
            $(manifest_field "$folder" "$described" kind 2>/dev/null) == oci &&
            $platform == linux/* ]] ||
            echo "$file describes $described, whose entry names another sbom"
    done < <(in_c_locale jq -r '.artifacts[] | select(.kind == "sbom")
        | [.file, .describes // "", (.platform | if . then .system + "/" + .processor
            else "" end)] | @tsv' "$folder/manifest.json")
}
manifest_faults "$dist" >"$work/manifest-faults"
while IFS= read -r fault; do fail "manifest.json: $fault"; done <"$work/manifest-faults"
# Each fault planted in a copy of DIST is refused, for its own words: the copy's manifest changed
# by a jq filter, given the file $file (one with a bill of materials) and listed again in
# SHA256SUMS, where it is not the fault; or a !COMMAND run in the copy. Each case: NAME # FILTER
# or !COMMAND # WORDS that a fault must hold, none where it must pass.
file=$(manifest_files "$dist" '.sbom != null' | head -n 1)
[[ -n $file ]] || harness_fault "the manifest of $dist gives no file with a bill of materials"
manifest_cases=(
    'as made # . #'
    'an entry missing # del(.artifacts[] | select(.file == $file)) # has no entry'
    'a wrong sum # (.artifacts[] | select(.file == $file) | .sha256) |= .[1:] + .[:1]
        # SHA-256 that its entry'
    'a wrong size # (.artifacts[] | select(.file == $file) | .size) += 1 # size'
    'an unknown kind # (.artifacts[] | select(.file == $file) | .kind) = "iso" # schema'
    'a path ../x # (.artifacts[] | select(.file == $file) | .file) = "../x" # schema'
    'a field missing # del(.artifacts[] | select(.file == $file) | .channels) # schema'
    'an entry of a file not there # .artifacts += [.artifacts[] | select(.file == $file)
        | .file = "hallo-not-there.deb"] # has an entry and is not there'
    'an entry twice # .artifacts += [.artifacts[] | select(.file == $file)] # has 2 entries'
    'a bill of materials of no file # (.artifacts[] | select(.file == $file + ".spdx.json")
        | .describes) = "hallo-not-there.deb" # no file of the release'
    'a signature named, not there # (.artifacts[] | select(.file == $file) | .signedBy)
        += ["x.asc"] # which an entry says signs it, is not there'
    'a byte of the file changed # !change_byte "$file" 0 # SHA-256 that its entry'
    'a file of no entry # !cp -- "$file" "$file.old" # has no entry'
    'the manifest not in SHA256SUMS # !grep -v "  manifest\.json$" SHA256SUMS >sums &&
        mv sums SHA256SUMS # SHA256SUMS does not list'
)
for case in "${manifest_cases[@]}"; do
    IFS='#' read -r name change words < <(sed 's/ *# */#/g; s/ *$//' <<<"${case//$'\n'/ }")
    copy=$work/manifest-case
    rm -rf "$copy" && cp -a "$dist" "$copy" || harness_fault "cannot copy $dist"
    if [[ $change == '!'* ]]; then
        (cd "$copy" && eval "${change#!}") || harness_fault "$name: cannot plant it"
    else
        in_c_locale jq --arg file "$file" "$change" "$dist/manifest.json" >"$work/changed.json" &&
            sum=$(in_c_locale sha256sum <"$work/changed.json" | cut -d ' ' -f 1) &&
            sed -i "/  manifest\.json\$/s/^[0-9a-f]*/$sum/" "$copy/SHA256SUMS" &&
            mv "$work/changed.json" "$copy/manifest.json" || harness_fault "$name: cannot plant it"
    fi
    faults=$(manifest_faults "$copy")
    if [[ -z $words ]]; then
        [[ -z $faults ]] || fail "manifest.json, $name: refused: $faults"
    elif ! grep -qF -e "$words" <<<"$faults"; then
        fail "manifest.json, $name: not refused for '$words': ${faults:-no fault}"
    fi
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
mapfile -t rpms < <(files_of rpm some | sed "s|^|$dist/|")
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
while IFS= read -r zip; do
    [[ -n $zip ]] || continue
    name=${zip%.zip} zip=$dist/$zip
    # The zip holds one folder, named as the zip is.
    unzip -q -o "$zip" -d "$work" || fail "cannot unpack $zip"
    authenticode_verifies "$work/$name/hallo.exe" "hallo.exe in $name.zip"
    detached_signature_reattaches "$work/$name/hallo.exe" "$dist/$name.exe.p7s" "hallo.exe of $name"
done < <(files_of zip some)
while IFS= read -r msi; do
    [[ -n $msi ]] || continue
    preset=$(manifest_field "$dist" "$msi" preset) msi=$dist/$msi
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
    zip=$(manifest_files "$dist" '.kind == "zip" and .preset == $preset' --arg preset "$preset")
    zip=${zip%.zip}
    if [[ -z $zip || ! -f $work/$zip/hallo.exe ]]; then
        fail "hallo.exe in ${msi##*/} cannot be compared with the zip's:" \
            "the release has no zip of $preset"
    elif ! cmp -s "$program" "$work/$zip/hallo.exe"; then
        fail "hallo.exe in ${msi##*/} is not the one in $zip.zip"
    fi
done < <(files_of msi some)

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
# and binutils for every one, and the tools of each kind of package that the manifest says it
# made, the Windows signing tool among them.
waited rebuild
rebuild_status=$?
for preset in "${recorded_presets[@]}"; do
    # The record's preset is a name, matched whole, never a pattern of sed's.
    section=$(head="Build-Tools-$preset:" awk '$0 == ENVIRON["head"] { inside = 1; next }
        inside && /^ / { print; next } { inside = 0 }' "$record")
    [[ -n $section ]] || fail "the tools record's section for $preset is empty"
    wanted=(cmake 'binutils(-[a-z0-9-]+)?' '(g\+\+|clang)(-[0-9]+)?(-[a-z0-9-]+)?')
    made=()
    mapfile -t made < <(in_c_locale jq -r --arg preset "$preset" \
        '.artifacts[] | select(.preset == $preset) | .kind' "$dist/manifest.json")
    for kind in "${made[@]}"; do
        case $kind in
        deb) wanted+=(dpkg-dev strip-nondeterminism) ;;
        rpm) wanted+=(rpm) ;;
        zip) wanted+=(strip-nondeterminism osslsigncode) ;;
        msi) wanted+=(wixl msitools faketime osslsigncode) ;;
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
# The manifests of the platforms' images in the container image, by digest: a platform's own
# document describes one of them, inside the archive that its entry names.
manifests=$(while IFS= read -r archive; do
    index=$(tar -xOf "$dist/$archive" index.json 2>/dev/null | jq -r '.manifests[0].digest') &&
        tar -xOf "$dist/$archive" "blobs/sha256/${index#sha256:}" | jq -r '.manifests[].digest'
done < <(manifest_files "$dist" '.kind == "oci"'))
documents=0
while IFS= read -r name; do
    [[ -n $name ]] || continue
    ((documents += 1))
    document=$dist/$name file=$(manifest_field "$dist" "$name" describes)
    [[ $(listed_checksum "$name") == "$(sha256sum <"$document" | cut -d' ' -f1)" ]] ||
        fail "$name is not as the signed SHA256SUMS lists it"
    described=$(jq -r "$described_checksum" "$document")
    [[ -n $described && ($described == "$(listed_checksum "$file")" ||
        $(manifest_field "$dist" "$file" kind) == oci &&
        -n $(grep -xF "sha256:$described" <<<"$manifests")) ]] ||
        fail "$name describes a $file of SHA-256 ${described:-none}, not the one SHA256SUMS" \
            "lists, nor a platform's image in the container image"
done < <(files_of sbom some)
((documents)) || fail "dist/ holds no bill of materials"

echo "== the package note"
# Prints the JSON of PROGRAM's package note.
package_note() { in_c_locale readelf --notes "$1" | sed -n 's/^ *Packaging Metadata: //p'; }
# hallo's own packages, not the keyring packages of the update channel, which hold no program.
while IFS= read -r package; do
    kind=$(manifest_field "$dist" "$package" kind) package=$dist/$package
    rm -rf "$work/root" && mkdir "$work/root"
    case $kind in
    deb) dpkg-deb -x "$package" "$work/root" && type=deb ;;
    rpm) (cd "$work/root" && rpm2cpio "$package" | cpio -idm --quiet) && type=rpm ;;
    *) tar -xzf "$package" -C "$work/root" && type= ;;
    esac || fail "cannot unpack ${package##*/}"
    program=$(find "$work/root" -path '*bin/hallo' -type f | head -n 1)
    note=$(package_note "$program")
    [[ $note == *'"name":"hallo"'* && $note == *"\"version\":\"$version\""* ]] ||
        fail "hallo in ${package##*/} has no package note with its name and version: '$note'"
    [[ $note != *'"type":'* || (-n $type && $note == *"\"type\":\"$type\""*) ]] ||
        fail "the package note of hallo in ${package##*/} names another type: $note"
done < <(manifest_files "$dist" '.package == "hallo" and (.kind | IN("deb", "rpm", "tarball"))')

echo "== a trial"
# Signed with keys that no repository names, the release says so wherever a user reads who
# vouches for it: its tools record, its provenance and its keyring packages' change log; and those
# carry the key that signed it, as gpg reads it from KEYS, alone.
grep -qx 'Trial-Keys: .*' "$record" || fail "the tools record does not say that DIST is a trial"
provenance=$(files_of provenance some)
[[ -z $provenance ]] || provenance=$dist/$provenance
[[ -z $provenance ]] || [[ -n $(jq -r .payload "$provenance" | base64 -d |
    jq -r '.predicate.buildDefinition.internalParameters.trialKeys // empty') ]] ||
    fail "the provenance does not say that DIST is a trial"
keyring_deb=$(manifest_files "$dist" '.kind == "deb" and .package == "hallo-archive-keyring"')
if [[ -n $keyring_deb ]]; then
    keyring_deb=$dist/$keyring_deb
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

echo "== SECURITY.md's pick of a file from the manifest"
# Its block, run as it is written in a copy of the release: it names the tarball whose program
# readelf says is for this machine's processor, and names nothing once the manifest is changed.
mapfile -d '' picks < <(awk '
    /^## / { section = $0 }
    section == "## What the release holds: its manifest" && /^```sh$/ { block = ""; inside = 1; next }
    inside && /^```$/ { printf "%s%c", block, 0; inside = 0; next }
    inside { block = block (block == "" ? "" : "\n") $0 }' "$here/../../SECURITY.md")
((${#picks[@]} == 1)) || harness_fault "SECURITY.md's manifest section has not one sh block"
copy=$work/pick
cp -R "$dist" "$copy" || harness_fault "cannot copy $dist"
picked=$(cd "$copy" && bash -c "${picks[0]}" 2>&1 | tail -n 1)
machine=$(in_c_locale readelf -h /bin/sh | sed -n 's/^ *Machine: *//p')
if [[ -f $copy/$picked ]]; then
    program=$(tar -tzf "$copy/$picked" | grep '/bin/hallo$')
    [[ $(tar -xzOf "$copy/$picked" "$program" >"$work/picked-hallo" &&
        in_c_locale readelf -h "$work/picked-hallo" | sed -n 's/^ *Machine: *//p') == "$machine" ]] ||
        fail "SECURITY.md's block picks $picked, which holds no program for $machine"
else
    fail "SECURITY.md's block picks no file of the release: $picked"
fi
sed -i 's/"kind": *"tarball"/"kind": "tarbal"/' "$copy/manifest.json"
(cd "$copy" && bash -c "${picks[0]}" >"$work/pick.log" 2>&1) &&
    fail "SECURITY.md's block picks a file from a manifest that SHA256SUMS does not vouch for:" \
        "$(<"$work/pick.log")"
rm -rf -- "$copy"

echo "== secrets"
grep -rl -e 'PRIVATE KEY' -e 'BEGIN PGP PRIVATE' "$dist" && fail "$dist holds a private key"
key_line=$(sed -n 2p "$keys/codesign.key")
[[ -n $logs ]] && grep -rqF -e "$key_line" "$logs" &&
    fail "the release's logs show the code-signing key"

echo "== the unsigned release from the unpacked source archive, with no git"
((rebuild_status == 0)) ||
    fail "the release from $archive failed: $(tail -n 30 "$work/unsigned.log")"
# Asking whether the tree is a clone is allowed, and answered no.
grep -v '^rev-parse --show-toplevel$' "$work/git-calls" 2>/dev/null &&
    fail "the release from $archive calls on git"
[[ $(grep -c '^release.sh: unsigned' "$work/unsigned.log") == 1 ]] ||
    fail "the unsigned release does not say once that it is unsigned"
# Unsigned, it holds no signature: no file but those of its manifest, the sums and the manifest,
# and no entry signed or an Authenticode signature.
unsigned=$unpacked/dist
if [[ -f $unsigned/manifest.json ]]; then
    [[ $(files_in "$unsigned") == "$({ manifest_files "$unsigned" true &&
        printf '%s\n' SHA256SUMS manifest.json; } | in_c_locale sort)" ]] ||
        fail "the unsigned release holds other files than its manifest gives:" \
            "$(files_in "$unsigned" | tr '\n' ' ')"
    signed=$(manifest_files "$unsigned" '.signedBy != [] or .kind == "authenticode-signature"')
    [[ -z $signed ]] || fail "the unsigned release signed: $(tr '\n' ' ' <<<"$signed")"
else
    fail "the unsigned release has no manifest.json"
fi
# The keyring packages are made only where a key signs the update channel.
debs=0
while IFS= read -r deb; do
    [[ -n $deb ]] || continue
    ((debs += 1))
    cmp -s "$unsigned/$deb" "$dist/$deb" || fail "$deb from $archive is not the signed release's"
done < <(manifest_files "$unsigned" '.kind == "deb" and .package == "hallo"' 2>/dev/null)
[[ " ${rebuilt[*]} " != *" linux-amd64 "* ]] || ((debs)) ||
    fail "the release from $archive made no .deb"
while IFS= read -r zip; do
    [[ -n $zip ]] || continue
    name=${zip%.zip} zip=$unsigned/$zip
    mkdir -p "$work/unsigned-$name" && unzip -q -o "$zip" -d "$work/unsigned-$name" || {
        fail "cannot unpack $zip"
        continue
    }
    rm -f "$work/reattached"
    osslsigncode attach-signature -CAfile "$certificate" -sigin "$dist/$name.exe.p7s" \
        -in "$work/unsigned-$name/$name/hallo.exe" -out "$work/reattached" >/dev/null &&
        cmp -s "$work/reattached" "$work/$name/hallo.exe" ||
        fail "the unsigned hallo.exe of $name with $name.exe.p7s attached is not the signed one"
done < <(manifest_files "$unsigned" '.kind == "zip"' 2>/dev/null)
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
    while IFS= read -r package; do
        cmp -s "$build/$package" "$dist/$package" || fail "$package signed again differs"
    done < <(manifest_files "$dist" '.preset == $preset and (.kind | IN("zip", "msi",
        "authenticode-signature"))' --arg preset "$preset")
done
finish
