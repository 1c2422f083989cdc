#!/usr/bin/env bash
# Writes the release's signed provenance into DIST: hallo-<version>.intoto.jsonl, one DSSE
# envelope a line, whose payload is an in-toto Statement v1 with a SLSA Provenance v1 predicate.
# Its subject is every file of DIST with its SHA-256, as SHA256SUMS then lists them (SHA256SUMS,
# its signature and the provenance itself aside); its build definition, of the build type that
# SECURITY.md documents, names the commit, the tag, the presets, the source archive with its
# digest and every Debian package of the tools record as a purl. Its times are SOURCE_DATE_EPOCH's
# and it names nothing of who built it, where or when, so that the statement reproduces: only the
# signature, ECDSA's, differs from one run to the next. The public half of the key goes beside it
# as hallo-attestation.pub, among the files the statement lists.
#
#   packaging/provenance.sh VERSION COMMIT DIST PRESET...
#
#   HALLO_ATTESTATION_KEY   an ECDSA P-256 private key, PEM: the key that signs. Without it, it
#                           makes nothing and says so in one line.
#   HALLO_SIGNATURES        in its place, a signed release made again without its keys
#                           (packaging/release.sh): its hallo-attestation.pub is taken, and its
#                           envelope's signature, which must verify on the statement made here
#
# The signature is DSSE's: ECDSA-SHA256 over the pre-authentication encoding of the payload, in
# DER, base64, as cosign verify-blob-attestation reads it; openssl writes it, for Debian 12 has no
# cosign.
set -uo pipefail
here=$(dirname "$(realpath "$0")")
# shellcheck source=packaging/project.sh
source "$here/project.sh"

(($# >= 4)) || usage "VERSION COMMIT DIST PRESET..."
version=$1 commit=$2 dist=$3
shift 3
published=
if [[ -n ${HALLO_SIGNATURES-} ]]; then
    published=$HALLO_SIGNATURES/hallo-$version.intoto.jsonl
    if [[ ! -f $published ]]; then
        echo "release.sh: no provenance: the release in $HALLO_SIGNATURES has none"
        exit 0
    fi
elif [[ -z ${HALLO_ATTESTATION_KEY-} ]]; then
    echo "release.sh: no provenance: no HALLO_ATTESTATION_KEY"
    exit 0
fi
[[ -n ${SOURCE_DATE_EPOCH-} ]] || usage "VERSION COMMIT DIST PRESET..., with SOURCE_DATE_EPOCH set"
[[ -n $published ]] ||
    [[ $(in_c_locale openssl pkey -in "$HALLO_ATTESTATION_KEY" -noout -text 2>/dev/null) == *"NIST CURVE: P-256"* ]] || {
    echo "provenance.sh: HALLO_ATTESTATION_KEY ($HALLO_ATTESTATION_KEY) is not a readable" \
        "ECDSA P-256 private key in PEM" >&2
    exit 1
}

# What the statement says, and where a user reads what it means (SECURITY.md, "Provenance").
readonly build_type=https://hallo.example.org/provenance/release/v1 \
    repository=https://hallo.example.org/hallo.git \
    builder=https://hallo.example.org/provenance/builder/release.sh
provenance=hallo-$version.intoto.jsonl
record=$dist/hallo-$version-tools-record.txt
[[ -f $record ]] || {
    echo "provenance.sh: no tools record ${record##*/} in $dist" >&2
    exit 1
}

work_directory
if [[ -n $published ]]; then
    cp "$HALLO_SIGNATURES/hallo-attestation.pub" "$dist/" ||
        machine_fault "cannot copy $HALLO_SIGNATURES/hallo-attestation.pub"
else
    named_attestation_key "$HALLO_ATTESTATION_KEY" || exit 1
    cp "$(named_keys_folder)/attestation.pub" "$dist/hallo-attestation.pub" ||
        machine_fault "cannot copy the named attestation key"
fi

# Every file as sha256sum lists it, SHA256SUMS's order, as {name, digest} objects.
(cd "$dist" && files_in_nul . | grep -zvxF -e SHA256SUMS -e SHA256SUMS.asc -e "$provenance" |
    grep -zv '\.asc$' | xargs -r -0 sha256sum --) >"$work/sums" ||
    machine_fault "cannot take the sums of $dist"
# The Debian packages of the record, "NAME[:ARCH] (= VERSION)" anywhere in it, each once, and the
# release of Debian they are of, as the bills of materials' purls name it (debian-12).
distribution=$(sed -n 's/^Build-Distribution-Id: //p' "$record")
in_c_locale grep -o '[a-z0-9][a-z0-9+.-]*\(:[a-z0-9-]*\)\? (= [^)]*)' "$record" | in_c_locale sort -u \
    >"$work/packages"
archive=hallo-$version.tar.gz

jq -n --rawfile sums "$work/sums" --rawfile packages "$work/packages" \
    --arg build_type "$build_type" --arg repository "$repository" --arg builder "$builder" \
    --arg commit "$commit" --arg tag "v$version" --arg distribution "$distribution" \
    --arg base "$(base=${HALLO_BASE_URL-} && echo "${base%/}")" --arg archive "$archive" --arg archive_sum "$(cd "$dist" && [[ -f $archive ]] &&
        sha256sum "$archive" | cut -d ' ' -f 1)" \
    --arg time "$(date -u -d "@$SOURCE_DATE_EPOCH" +%Y-%m-%dT%H:%M:%SZ)" --arg trial "$(trial_keys_note)" \
    --args '{
    _type: "https://in-toto.io/Statement/v1",
    subject: [$sums | split("\n")[] | select(. != "") | capture("^(?<sum>[0-9a-f]{64})  (?<name>.+)$") |
        {name, digest: {sha256: .sum}}],
    predicateType: "https://slsa.dev/provenance/v1",
    predicate: {
        buildDefinition: ({
            buildType: $build_type,
            externalParameters: {repository: $repository, commit: $commit, tag: $tag,
                presets: $ARGS.positional},
            resolvedDependencies: (
                [{uri: "git+\($repository)@refs/tags/\($tag)", digest: {gitCommit: $commit}}] +
                (if $archive_sum == "" then [] else
                    [{name: $archive, digest: {sha256: $archive_sum}} +
                     if $base == "" then {} else
                        {uri: "\($base)/releases/\($tag | ltrimstr("v"))/\($archive)"} end] end) +
                [$packages | split("\n")[] | select(. != "") |
                    capture("^(?<name>[^: ]+)(:(?<arch>[^ ]+))? \\(= (?<version>[^)]+)\\)$") |
                    {name, uri: ("pkg:deb/debian/\(.name | @uri)@\(.version | @uri)?" +
                        ([if .arch then "arch=\(.arch)" else empty end,
                          "distro=\($distribution)"] | join("&")))}])
        } + if $trial == "" then {} else {internalParameters: {trialKeys: $trial}} end),
        runDetails: {
            builder: {id: $builder},
            metadata: {startedOn: $time, finishedOn: $time}
        }
    }
}' "$@" >"$work/statement" || machine_fault "jq cannot write the statement"

# DSSE's pre-authentication encoding: the lengths are of bytes, and the payload is not encoded.
payload_type=application/vnd.in-toto+json
{
    printf 'DSSEv1 %d %s %d ' "${#payload_type}" "$payload_type" "$(wc -c <"$work/statement")"
    cat "$work/statement"
} >"$work/pae"
if [[ -n $published ]]; then
    jq -r '.signatures[0].sig' "$published" | base64 -d >"$work/signature" &&
        openssl dgst -sha256 -verify "$dist/hallo-attestation.pub" -signature "$work/signature" \
            "$work/pae" >/dev/null || {
        echo "provenance.sh: the signature of $published does not sign the statement made" \
            "here: its provenance is not this build's" >&2
        exit 1
    }
else
    openssl dgst -sha256 -sign "$HALLO_ATTESTATION_KEY" -out "$work/signature" "$work/pae" ||
        machine_fault "openssl cannot sign with $HALLO_ATTESTATION_KEY"
fi
# Verified before it is written, so that a key that cannot be read back never ships.
openssl dgst -sha256 -verify "$dist/hallo-attestation.pub" -signature "$work/signature" \
    "$work/pae" >/dev/null || machine_fault "openssl's signature does not verify"

jq -cn --arg type "$payload_type" --arg payload "$(base64 -w0 <"$work/statement")" \
    --arg sig "$(base64 -w0 <"$work/signature")" \
    '{payloadType: $type, payload: $payload, signatures: [{keyid: "", sig: $sig}]}' \
    >"$work/$provenance" && mv "$work/$provenance" "$dist/$provenance" ||
    machine_fault "cannot write $dist/$provenance"
taken=${published:+, its signature taken from $HALLO_SIGNATURES}
echo "release.sh: the provenance ${provenance}, signed by the attestation key$taken"
