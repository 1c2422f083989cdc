#!/usr/bin/env bash
# Writes the release's signed provenance into DIST: hallo-<version>.intoto.jsonl, one DSSE
# envelope a line, whose payload is an in-toto Statement v1 with a SLSA Provenance v1 predicate,
# and the same envelope as a Sigstore bundle, hallo-<version>.sigstore.json. Its subject is every
# file of DIST with its SHA-256, as SHA256SUMS then lists them (SHA256SUMS, its signature and the
# provenance itself aside); its build definition, of the build type that SECURITY.md documents,
# names the publisher's repository and builder (provenance-ids), the commit, the tag where it is
# the commit's, the presets, and every Debian binary package of the tools record as a purl with
# the .deb's SHA-256. It has no startedOn or finishedOn, and names nothing of who built it, where or
# when, so that the statement reproduces byte for byte: only the signature, ECDSA's, differs from
# one run to the next. The source archive is one of its subjects, not an input: the release makes
# it. The public half of the key goes beside it as hallo-attestation.pub, among the files it lists.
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
# The release's plan says whether it has a provenance: with HALLO_ATTESTATION_KEY, or where the
# signed release that HALLO_SIGNATURES names has one.
provenance=$(manifest_files "${plan:?the plan of the release that release.sh makes}" \
    '.kind == "provenance"') bundle=$(manifest_files "$plan" '.kind == "sigstore-bundle"') ||
    exit 2
if [[ -z $provenance ]]; then
    echo "release.sh: no provenance: ${HALLO_SIGNATURES:+the release in $HALLO_SIGNATURES has none}${HALLO_SIGNATURES:-no HALLO_ATTESTATION_KEY}"
    exit 0
fi
published=${HALLO_SIGNATURES:+$HALLO_SIGNATURES/$provenance}
[[ -n ${SOURCE_DATE_EPOCH-} ]] || usage "VERSION COMMIT DIST PRESET..., with SOURCE_DATE_EPOCH set"
[[ -n $published ]] ||
    [[ $(in_c_locale openssl pkey -in "$HALLO_ATTESTATION_KEY" -noout -text 2>/dev/null) == *"NIST CURVE: P-256"* ]] || {
    echo "provenance.sh: HALLO_ATTESTATION_KEY ($HALLO_ATTESTATION_KEY) is not a readable" \
        "ECDSA P-256 private key in PEM" >&2
    exit 1
}

# What the statement says, and where a user reads what it means (SECURITY.md, "Provenance"): the
# publisher's names, from provenance-ids. They are kept in a committed file rather than taken from
# the clone's remote, which the unpacked source archive has not and which is whatever each clone
# was made from (CI's points at a folder), so that the statement reproduces from either and names
# only what the publisher chose; and not in project(HOMEPAGE_URL), which CPack would write into
# every package. A trial's builder is not the maintainers': a policy that holds to theirs refuses it.
id_of() { # FIELD
    sed -n "s/^$1 //p" "$here/provenance-ids"
}
home=$(id_of home) repository=$(id_of repository)
[[ $home == https://* && $repository == https://* ]] || {
    echo "provenance.sh: $here/provenance-ids names no https home and repository" >&2
    exit 1
}
build_type=$home/provenance/release/v1
if [[ -n $(trial_keys_note) ]]; then
    builder=$home/provenance/builder/trial
else
    builder=$home/provenance/builder/release.sh
fi
for id in "$home" "$repository"; do
    if [[ ${id#https://} == hallo.example.org || ${id#https://} == hallo.example.org/* ]]; then
        echo "release.sh: the provenance's builder and repository are placeholders, under" \
            "https://hallo.example.org: the publisher sets them in packaging/provenance-ids"
        break
    fi
done
record=$dist/$(manifest_files "$plan" '.kind == "tools-record"')
[[ -f $record ]] || {
    echo "provenance.sh: no tools record ${record##*/} in $dist" >&2
    exit 1
}

# The gpg of the tag's keyring may start an agent: it ends with the run.
on_exit() { [[ ! -d $work/gnupg ]] || gpgconf --homedir "$work/gnupg" --kill all 2>/dev/null; }
work_directory
if [[ -n $published ]]; then
    cp "$HALLO_SIGNATURES/hallo-attestation.pub" "$dist/" ||
        machine_fault "cannot copy $HALLO_SIGNATURES/hallo-attestation.pub"
else
    named_attestation_key "$HALLO_ATTESTATION_KEY" || exit 1
    cp "$(named_keys_folder)/attestation.pub" "$dist/hallo-attestation.pub" ||
        machine_fault "cannot copy the named attestation key"
fi

# The tag, only where the commit carries it, and a signed one only where it verifies against the
# named release keys, in a keyring of the run's own. A release made again from the unpacked source
# archive, which has no tags, takes the tag of the statement it is compared with: the signature
# taken with it must still verify on the whole statement made here.
tag=v$version
if [[ $(in_c_locale git rev-parse --show-toplevel 2>/dev/null) == "$PWD" ]]; then
    if ! in_c_locale git tag --points-at "$commit" | grep -qxF -e "$tag"; then
        echo "release.sh: the provenance names no tag: the commit does not carry $tag"
        tag=
    elif [[ $(in_c_locale git cat-file -t "refs/tags/$tag") == tag ]] &&
        in_c_locale git cat-file tag "refs/tags/$tag" | grep -q -e '^-----BEGIN PGP SIGNATURE' -e '^-----BEGIN SSH SIGNATURE'; then
        import_named_keys "$work/gnupg" || exit 1
        GNUPGHOME=$work/gnupg in_c_locale git verify-tag -- "$tag" >"$work/verify-tag.log" 2>&1 || {
            echo "release.sh: the provenance names no tag: $tag is not signed by a key that" \
                "$(named_keys_folder)/release.asc names"
            tag=
        }
    fi
elif [[ -n $published ]]; then
    tag=$(jq -r '.payload' "$published" | base64 -d | jq -r '.predicate.buildDefinition.externalParameters.tag // ""')
else
    tag=
fi

# Every file as sha256sum lists it, SHA256SUMS's order, as {name, digest} objects.
(cd "$dist" && files_in_nul . | grep -zvxF -e SHA256SUMS -e SHA256SUMS.asc -e "$provenance" -e "$bundle" |
    grep -zv '\.asc$' | xargs -r -0 sha256sum --) >"$work/sums" ||
    machine_fault "cannot take the sums of $dist"
# The Debian binary packages that the record's sections name, whatever the section: the first
# "NAME[:ARCH] (= VERSION)" of each of their lines is a package installed here, and what follows
# it on the line says more of it (Link-Sources: its source package). A name without ARCH is of the
# architecture that dpkg has it installed in at that version. Each once, with the SHA-256 of the
# .deb that apt's index gives; apt's lists are read, not the archive asked.
distribution=$(sed -n 's/^Build-Distribution-Id: //p' "$record")
in_c_locale awk '/^ / { if (match($0, /[a-z0-9][a-z0-9+.-]*(:[a-z0-9-]+)? \(= [^)]*\)/))
        print substr($0, RSTART, RLENGTH) }' "$record" | in_c_locale sort -u >"$work/named"
while read -r name _ package_version; do
    package_version=${package_version%)}
    if [[ $name != *:* ]]; then
        arch=$(in_c_locale dpkg-query -W -f='${Architecture} ${Version}\n' -- "$name" 2>/dev/null |
            awk -v v="$package_version" '$2 == v { print $1 }' | in_c_locale sort -u)
        [[ -n $arch && $arch != *$'\n'* ]] ||
            machine_fault "the tools record's $name (= $package_version) is not installed here in one architecture"
        name=$name:$arch
    fi
    echo "$name=$package_version"
done <"$work/named" | in_c_locale sort -u >"$work/packages" || exit
# apt-cache show names each package it knows, and leaves out those it does not.
mapfile -t debs <"$work/packages"
((${#debs[@]} == 0)) || in_c_locale apt-cache show -- "${debs[@]}" 2>/dev/null |
    awk '/^Package: / { p = $2 } /^Version: / { v = $2 } /^Architecture: / { a = $2 }
        /^SHA256: / { print p ":" a "=" v, $2 }' | in_c_locale sort -u -k1,1 >"$work/sums-of-debs"

jq -n --rawfile sums "$work/sums" --rawfile packages "$work/packages" --rawfile debs "$work/sums-of-debs" \
    --arg build_type "$build_type" --arg repository "$repository" --arg builder "$builder" \
    --arg commit "$commit" --arg tag "$tag" --arg distribution "$distribution" \
    --arg trial "$(trial_keys_note)" \
    --args '
    ([$debs | split("\n")[] | select(. != "") | split(" ") | {key: .[0], value: .[1]}] | from_entries) as $deb_sums |
{
    _type: "https://in-toto.io/Statement/v1",
    subject: [$sums | split("\n")[] | select(. != "") | capture("^(?<sum>[0-9a-f]{64})  (?<name>.+)$") |
        {name, digest: {sha256: .sum}}],
    predicateType: "https://slsa.dev/provenance/v1",
    predicate: {
        buildDefinition: ({
            buildType: $build_type,
            externalParameters: ({repository: $repository, commit: $commit} +
                (if $tag == "" then {} else {tag: $tag} end) + {presets: $ARGS.positional}),
            resolvedDependencies: (
                [{uri: "git+\($repository)@\(if $tag == "" then $commit else "refs/tags/\($tag)" end)",
                  digest: {gitCommit: $commit}}] +
                [$packages | split("\n")[] | select(. != "") | . as $key |
                    capture("^(?<name>[^:]+):(?<arch>[^=]+)=(?<version>.+)$") |
                    {uri: "pkg:deb/debian/\(.name | @uri)@\(.version | @uri)?arch=\(.arch | @uri)&distro=\($distribution | @uri)"} +
                    if $deb_sums[$key] then {digest: {sha256: $deb_sums[$key]}}
                    else {annotations: {digest: "none: apt has no record of \($key)"}} end])
        } + if $trial == "" then {} else {internalParameters: {trialKeys: $trial}} end),
        runDetails: {
            builder: {id: $builder}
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

# The same envelope twice: as DSSE's JSON line, and in a Sigstore bundle v0.3, whose verification
# material is the public key, named by its hint, the SHA-256 of its DER, as cosign 3 requires.
jq -cn --arg type "$payload_type" --arg payload "$(base64 -w0 <"$work/statement")" \
    --arg sig "$(base64 -w0 <"$work/signature")" \
    '{payloadType: $type, payload: $payload, signatures: [{keyid: "", sig: $sig}]}' \
    >"$work/$provenance" &&
    jq -c --arg hint "$(openssl pkey -pubin -in "$dist/hallo-attestation.pub" -outform DER | sha256sum | cut -d ' ' -f 1)" \
        '{mediaType: "application/vnd.dev.sigstore.bundle.v0.3+json",
          verificationMaterial: {publicKey: {hint: $hint}},
          dsseEnvelope: (.signatures |= map({sig}))}' "$work/$provenance" >"$work/$bundle" &&
    mv "$work/$provenance" "$dist/$provenance" && mv "$work/$bundle" "$dist/$bundle" ||
    machine_fault "cannot write $dist/$provenance and $bundle"
taken=${published:+, its signature taken from $HALLO_SIGNATURES}
echo "release.sh: the provenance ${provenance} and ${bundle}, signed by the attestation key$taken"
