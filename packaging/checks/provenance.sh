#!/usr/bin/env bash
# Checks a release's signed provenance, hallo-<version>.intoto.jsonl, as a user holding the
# attestation key's public half checks it, with cosign in a Debian 13 root (Debian 12 has none),
# offline: no transparency log is asked.
#
#   verifies        cosign verify-blob-attestation --type slsaprovenance1 passes for every file
#                   that SHA256SUMS lists, the provenance aside
#   refuses         a file changed by one byte; a stranger's key; the statement edited after
#                   signing; a statement, signed by the right key, that leaves a file out
#   says            one envelope on one line, of DSSE's in-toto type; subjects exactly the files and
#                   sums of SHA256SUMS; the commit that the tools record names, and the source
#                   archive's sum; the key beside it and in the keyring packages, KEYS' own
#   reproduces      provenance.sh, run again on the release's files without HALLO_BASE_URL, writes
#                   the same statement but for the source archive's address; with VARIED_DIST, the same release made again under other conditions: the same
#                   statement, byte for byte; only the signature may differ
#
# Needs root, for the Debian root. It reads KEYS and DIST, and changes neither.
#
#   packaging/checks/provenance.sh KEYS DIST [VARIED_DIST]
#       KEYS          a folder of packaging/checks/throwaway-keys.sh, whose attestation key signed
#       DIST          the release, made with HALLO_ATTESTATION_KEY
set -uo pipefail
here=$(dirname "$(realpath "$0")")
# shellcheck source=lib/harness.sh
source "$here/../../lib/harness.sh"
# shellcheck source=packaging/project.sh
source "$here/../project.sh"

(($# == 2 || $# == 3)) || usage "KEYS DIST [VARIED_DIST]"
keys=$(realpath -- "$1") dist=$(realpath -- "$2") varied=${3:+$(realpath -- "$3")}
needs_root "the check runs cosign in a Debian 13 root"
for tool in mmdebstrap jq openssl dpkg-deb rpm2cpio cpio; do
    command -v "$tool" >/dev/null || harness_fault "no $tool on this machine"
done
[[ -r $keys/attestation.pub ]] || usage "KEYS DIST: $keys holds no attestation.pub"
version=$(sed -n 's/^Version: //p' "$dist"/hallo-*-tools-record.txt 2>/dev/null | head -n 1)
provenance=hallo-$version.intoto.jsonl
[[ -n $version && -f $dist/$provenance ]] ||
    usage "KEYS DIST: $dist holds no provenance (hallo-<version>.intoto.jsonl)"
work_directory
root=$work/trixie
debian_root "$root" trixie cosign &
root_made=$!

# The statement of an envelope, as its payload's bytes.
statement_of() { # ENVELOPE
    jq -j .payload "$1" | base64 -d
}
# The files and sums that a statement names, as sha256sum lists them.
subjects_of() { # STATEMENT
    jq -r '.subject[] | "\(.digest.sha256)  \(.name)"' "$1"
}
# The sums that SHA256SUMS lists, the provenance aside, which lists them: its line, by the whole
# name it lists.
listed() {
    name=$provenance awk 'substr($0, 67) != ENVIRON["name"]' "$dist/SHA256SUMS"
}

envelope=$dist/$provenance
statement=$work/statement.json
statement_of "$envelope" >"$statement" || fail "$provenance's payload is not base64"
(($(wc -l <"$envelope") == 1)) || fail "$provenance holds $(wc -l <"$envelope") lines, not one envelope"
[[ $(jq -r .payloadType "$envelope") == application/vnd.in-toto+json ]] ||
    fail "the envelope's payloadType is $(jq -r .payloadType "$envelope")"
[[ $(jq -r '._type, .predicateType' "$statement" | paste -sd ' ') == \
    "https://in-toto.io/Statement/v1 https://slsa.dev/provenance/v1" ]] ||
    fail "not an in-toto Statement v1 of SLSA Provenance v1: $(jq -c '{_type, predicateType}' "$statement")"
cut -c67- "$dist/SHA256SUMS" | grep -qxF -e "$provenance" ||
    fail "SHA256SUMS does not list $provenance"
diff <(listed) <(subjects_of "$statement") >"$work/subjects.diff" ||
    fail "the subjects are not the files of SHA256SUMS: $(<"$work/subjects.diff")"
release_commit=$(sed -n 's/^Commit: //p' "$dist/hallo-$version-tools-record.txt")
[[ $(jq -r .predicate.buildDefinition.externalParameters.commit "$statement") == "$release_commit" ]] ||
    fail "buildDefinition names the commit" \
        "$(jq -r .predicate.buildDefinition.externalParameters.commit "$statement"), the release $release_commit"
archive_sum=$(sed -n "s/^\([0-9a-f]*\)  hallo-$version\.tar\.gz$/\1/p" "$dist/SHA256SUMS")
[[ -n $archive_sum && $(jq -r --arg name "hallo-$version.tar.gz" \
    '.predicate.buildDefinition.resolvedDependencies[] | select(.name == $name) | .digest.sha256' \
    "$statement") == "$archive_sum" ]] || fail "resolvedDependencies lack the source archive's sum"
jq -e '[.predicate.buildDefinition.resolvedDependencies[] | .uri // "" | select(startswith("pkg:deb/debian/") and test("@[^?]+"))] | length > 0' \
    "$statement" >/dev/null || fail "resolvedDependencies name no Debian package with its version"
# Of the Debian release that the tools record names, as the bills of materials' purls say it.
distro=$(sed -n 's/^Build-Distribution-Id: //p' "$dist/hallo-$version-tools-record.txt")
jq -r '.predicate.buildDefinition.resolvedDependencies[] | .uri // "" |
    select(startswith("pkg:deb/"))' "$statement" | grep -v "[?&]distro=$distro\(&\|$\)" \
    >"$work/other-distros" && fail "purls of another Debian release than $distro:" \
    "$(head -n 3 "$work/other-distros")"

# The key beside the provenance and in each keyring package is KEYS' own, as DER. A release
# without an update channel has no keyring packages.
der() { openssl pkey -pubin -in "$1" -outform DER 2>/dev/null | sha256sum; }
published_keys=("$dist/hallo-attestation.pub")
for package in "$dist"/hallo-archive-keyring_*_all.deb "$dist"/hallo-archive-keyring-*.noarch.rpm; do
    [[ -e $package ]] || continue
    unpacked=$work/${package##*/}
    mkdir "$unpacked" || harness_fault "cannot make $unpacked"
    if [[ $package == *.deb ]]; then
        dpkg-deb -x "$package" "$unpacked"
    else
        (cd "$unpacked" && rpm2cpio "$package" | cpio -idm --quiet)
    fi || fail "cannot unpack ${package##*/}"
    published_keys+=("$unpacked/usr/share/hallo-archive-keyring/hallo-attestation.pub")
done
for key in "${published_keys[@]}"; do
    [[ -f $key && $(der "$key") == "$(der "$keys/attestation.pub")" ]] ||
        fail "${key#"$work"/} is not the attestation key's public half"
done

# Written again from the release's files by this tree's provenance.sh, without HALLO_BASE_URL:
# the same statement, but for where the source archive is published.
mkdir "$work/again" && (cd "$dist" && files_in_nul . | grep -zvxF -e "$provenance" -e SHA256SUMS \
    -e SHA256SUMS.asc -e hallo-attestation.pub | grep -zv '\.asc$' |
    cpio -0pdm --quiet "$work/again") ||
    harness_fault "cannot copy the release's files"
mapfile -t presets < <(jq -r '.predicate.buildDefinition.externalParameters.presets[]' "$statement")
env -u HALLO_BASE_URL HALLO_ATTESTATION_KEY="$keys/attestation.key" HALLO_TRIAL_KEYS="$keys/named-old" \
    SOURCE_DATE_EPOCH="$(sed -n 's/^Source-Date-Epoch: //p' "$dist/hallo-$version-tools-record.txt")" \
    bash "$here/../provenance.sh" "$version" "$release_commit" "$work/again" "${presets[@]}" \
    >"$work/again.log" 2>&1 || fail "provenance.sh without HALLO_BASE_URL fails: $(<"$work/again.log")"
without_uri='del(.predicate.buildDefinition.resolvedDependencies[] | select(.name == $name) | .uri)'
diff <(jq --arg name "hallo-$version.tar.gz" "$without_uri" "$statement") \
    <(statement_of "$work/again/$provenance" | jq --arg name "hallo-$version.tar.gz" "$without_uri") \
    >"$work/again.diff" || fail "provenance.sh writes another statement of the same files: $(head -n 20 "$work/again.diff")"

if [[ -n $varied ]]; then
    statement_of "$varied/$provenance" >"$work/varied.json"
    cmp "$statement" "$work/varied.json" ||
        fail "the varied build's statement differs: $(diff <(jq . "$statement") <(jq . "$work/varied.json") | head -n 20)"
fi

wait "$root_made" || exit 2
root_mounts "$root"
mkdir "$root/check" && cp -r "$dist" "$root/check/dist" && cp "$keys/attestation.pub" "$root/check/" ||
    harness_fault "cannot copy the release into $root"
openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 -out "$work/stranger.key" 2>/dev/null &&
    openssl pkey -in "$work/stranger.key" -pubout -out "$root/check/stranger.pub" ||
    harness_fault "openssl cannot make a key"
# cosign's verdict on FILE, by ENVELOPE and KEY, paths in the root; its output in $work/cosign.log.
cosign_verifies() { # ENVELOPE KEY FILE
    in_c_locale timeout 60 "${root_chroot[@]}" "$root" cosign verify-blob-attestation --insecure-ignore-tlog \
        --key "$2" --type slsaprovenance1 --signature "$1" "$3" >"$work/cosign.log" 2>&1
}

while IFS= read -r line; do
    file=${line:66}
    cosign_verifies "/check/dist/$provenance" /check/attestation.pub "/check/dist/$file" ||
        fail "cosign does not verify $file: $(tail -n 2 "$work/cosign.log")"
done < <(listed)

# The forgeries, each made from the release's own provenance.
first=$(listed | head -n 1 | cut -c67-)
cp "$dist/$first" "$root/check/changed" || harness_fault "cannot copy $first"
change_byte "$root/check/changed" 100
# The statement edited to vouch for the changed file, its signature kept.
jq -c --arg sum "$(sha256sum <"$root/check/changed" | cut -d ' ' -f 1)" \
    '.subject[0].digest.sha256 = $sum' "$statement" >"$work/edited.json"
jq -c --arg payload "$(base64 -w0 <"$work/edited.json")" '.payload = $payload' "$envelope" \
    >"$root/check/edited.jsonl"
# A statement signed with the right key that leaves the first file out, signed as the release
# signs (DSSE's encoding, ECDSA-SHA256).
jq -c 'del(.subject[0])' "$statement" >"$work/short.json"
printf 'DSSEv1 28 application/vnd.in-toto+json %d ' "$(wc -c <"$work/short.json")" | cat - "$work/short.json" |
    openssl dgst -sha256 -sign "$keys/attestation.key" -out "$work/short.sig" &&
    jq -c --arg payload "$(base64 -w0 <"$work/short.json")" --arg sig "$(base64 -w0 <"$work/short.sig")" \
        '.payload = $payload | .signatures = [{keyid: "", sig: $sig}]' "$envelope" >"$root/check/short.jsonl" ||
    harness_fault "cannot sign the short statement"
diff <(listed) <(subjects_of "$work/short.json") >/dev/null &&
    fail "the comparison of subjects with SHA256SUMS misses a file left out"

# Each: what is changed, the envelope, the key, the file, and what cosign must say.
refusals=(
    "a byte of $first|/check/dist/$provenance|/check/attestation.pub|/check/changed|no matching subject digest"
    "a stranger's key|/check/dist/$provenance|/check/stranger.pub|/check/dist/$first|accepted signatures do not match threshold"
    "the statement edited after signing|/check/edited.jsonl|/check/attestation.pub|/check/changed|accepted signatures do not match threshold"
    "$first left out of the subjects|/check/short.jsonl|/check/attestation.pub|/check/dist/$first|no matching subject digest"
)
for case in "${refusals[@]}"; do
    IFS='|' read -r what signed key file says <<<"$case"
    if cosign_verifies "$signed" "$key" "$file"; then
        fail "cosign verifies despite $what"
    elif ! grep -qiF "$says" "$work/cosign.log"; then
        fail "cosign refuses $what, but not with \"$says\": $(tail -n 2 "$work/cosign.log")"
    fi
done
# The short statement still vouches for the files it names: the refusal above is the one file's.
second=$(listed | sed -n 2p | cut -c67-)
cosign_verifies /check/short.jsonl /check/attestation.pub "/check/dist/$second" ||
    fail "the re-signed short statement does not verify for $second: $(tail -n 2 "$work/cosign.log")"
finish
