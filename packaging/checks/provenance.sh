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
#   holds           SLSA Provenance v1's and in-toto's field rules (no field that they do not
#                   define, a builder and a build type, each dependency a resource descriptor with
#                   a uri, digest or content, every digest lowercase hexadecimal, RFC 3339 times),
#                   and facts taken elsewhere than provenance.sh: the build type that SECURITY.md
#                   documents, the tag and presets of the tools record, the commit that git knows,
#                   its times Source-Date-Epoch's, the source archive's address under
#                   HALLO_BASE_URL, and, as canonical purls (purl.sh), exactly the Debian packages
#                   of the tools record, which dpkg-query finds installed at those versions where
#                   the check runs on the machine that built the release; with VARIED_DIST, the
#                   same release made again under other conditions: the same statement, byte for
#                   byte; only the signature may differ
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
# shellcheck source=packaging/checks/purl.sh
source "$here/purl.sh"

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
in_background root debian_root "$root" trixie cosign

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

# SLSA Provenance v1's and in-toto Statement v1's rules for the fields, one fault a line.
jq -r -f "$here/slsa-rules.jq" \
    "$statement" >"$work/rules" 2>&1 || fail "jq cannot read the statement: $(<"$work/rules")"
while IFS= read -r fault; do fail "$fault"; done <"$work/rules"

# Facts that the statement must give, each taken from where it is kept.
record=$dist/hallo-$version-tools-record.txt
said() { jq -c "$1" "$statement"; }
documented=$(sed -n 's/^Its build type, `\([^`]*\)`.*/\1/p' "$here/../../SECURITY.md")
[[ -n $documented && $(said .predicate.buildDefinition.buildType) == "\"$documented\"" ]] ||
    fail "the buildType $(said .predicate.buildDefinition.buildType) is not SECURITY.md's, $documented"
[[ $(said .predicate.buildDefinition.externalParameters.tag) == "\"v$version\"" ]] ||
    fail "the tag $(said .predicate.buildDefinition.externalParameters.tag) is not v$version"
[[ $(said '.predicate.buildDefinition.externalParameters.presets | sort | join(" ")') == \
    "\"$(sed -n 's/^Build-Tools-\(.*\):$/\1/p' "$record" | in_c_locale sort | paste -sd ' ')\"" ]] ||
    fail "the presets $(said .predicate.buildDefinition.externalParameters.presets) are not" \
        "those of the tools record's sections"
source_tree=$(git -C "$here" rev-parse --show-toplevel) || harness_fault "not in a git clone"
[[ $(git -C "$source_tree" cat-file -t "$release_commit" 2>/dev/null) == commit ]] ||
    fail "git knows no commit $release_commit, which the release names"
[[ $(jq -c --arg commit "$release_commit" --arg tag "v$version" \
    '[.predicate.buildDefinition.resolvedDependencies[] | select(.digest.gitCommit)] ==
    [{uri: "git+\(.predicate.buildDefinition.externalParameters.repository)@refs/tags/\($tag)",
      digest: {gitCommit: $commit}}]' "$statement" 2>/dev/null) == true ]] ||
    fail "resolvedDependencies name not the one commit $release_commit, by the tag v$version"
epoch=$(sed -n 's/^Source-Date-Epoch: //p' "$record")
at=$(in_c_locale date -u -d "@$epoch" +%Y-%m-%dT%H:%M:%SZ)
[[ $(said '.predicate.runDetails.metadata | [.startedOn, .finishedOn] | join(" ")') == "\"$at $at\"" ]] ||
    fail "the times $(said .predicate.runDetails.metadata) are not Source-Date-Epoch's, $at"
trial=$(sed -n 's/^Trial-Keys: //p' "$record")
[[ $(said '.predicate.buildDefinition.internalParameters.trialKeys // ""') == "\"$trial\"" ]] ||
    fail "the statement's trialKeys are not the tools record's Trial-Keys, '$trial'"
archive_uri=$(jq -c --arg name "hallo-$version.tar.gz" \
    '.predicate.buildDefinition.resolvedDependencies[] | select(.name == $name) | .uri // ""' \
    "$statement")
wanted_uri=${HALLO_BASE_URL:+${HALLO_BASE_URL%/}/releases/$version/hallo-$version.tar.gz}
[[ $archive_uri == "\"$wanted_uri\"" ]] ||
    fail "the source archive's address is $archive_uri, not '$wanted_uri' (HALLO_BASE_URL)"

# The Debian packages: each "NAME[:ARCHITECTURE] (= VERSION)" of the tools record, as a purl.
distro=$(sed -n 's/^Build-Distribution-Id: //p' "$record")
in_c_locale awk '{ for (i = 1; i < NF - 1; i++) if ($(i + 1) == "(=" && $(i + 2) ~ /\)$/)
        print $i, substr($(i + 2), 1, length($(i + 2)) - 1) }' "$record" | in_c_locale sort -u \
    >"$work/recorded"
while read -r name package_version; do
    qualifiers=("distro=$distro")
    [[ $name == *:* ]] && qualifiers+=("arch=${name#*:}")
    canonical_purl "${name%%:*}" "$package_version" "${qualifiers[@]}"
done <"$work/recorded" | in_c_locale sort >"$work/wanted-purls"
said '.predicate.buildDefinition.resolvedDependencies[] | .uri // "" | select(startswith("pkg:"))' |
    jq -r . | in_c_locale sort >"$work/purls"
[[ -s $work/wanted-purls ]] || fail "the tools record names no Debian package"
diff "$work/wanted-purls" "$work/purls" >"$work/purls.diff" ||
    fail "resolvedDependencies are not the tools record's Debian packages as canonical purls:" \
        "$(head -n 20 "$work/purls.diff")"
# shellcheck source=/dev/null
if [[ $distro == "$(. /etc/os-release && echo "$ID-$VERSION_ID")" &&
    $(sed -n 's/^Build-Architecture: //p' "$record") == "$(in_c_locale dpkg --print-architecture)" ]]; then
    # A name is a binary package, or the source package of installed ones.
    in_c_locale dpkg-query -W -f='${source:Package} ${source:Version}\n' | in_c_locale sort -u \
        >"$work/sources"
    while read -r name package_version; do
        installed=$(in_c_locale dpkg-query -W -f='${Version}\n' "$name" 2>/dev/null | sort -u)
        [[ $installed == "$package_version" ]] || grep -qxF -e "$name $package_version" \
            "$work/sources" ||
            fail "the tools record's $name (= $package_version) is ${installed:-not installed} here"
    done <"$work/recorded"
else
    echo "not the machine that built the release: its packages are not asked of dpkg-query"
fi

if [[ -n $varied ]]; then
    statement_of "$varied/$provenance" >"$work/varied.json"
    cmp "$statement" "$work/varied.json" ||
        fail "the varied build's statement differs: $(diff <(jq . "$statement") <(jq . "$work/varied.json") | head -n 20)"
fi

waited root || exit 2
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
