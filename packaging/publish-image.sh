#!/usr/bin/env bash
# Publishes a release's container image, hallo-<version>-oci.tar, to REPOSITORY (such as
# registry.example.org/hallo) as REPOSITORY:<version>, signed in the registry as cosign signs:
# the image index and each platform's manifest get a signature by the attestation key, and each
# an attestation of the image's SPDX bill of materials (spdxjson) and of the release's provenance
# (slsaprovenance1), which cosign stores beside the image under the tags sha256-<digest>.sig and
# .att, where `cosign tree` lists them and cosign verify and verify-attestation find them.
# Each signature names the repository in its annotation "repository", which `cosign verify -a`
# holds to the name the user pulls: cosign itself checks the digest that a signature names, not
# the name, and so would take another image signed by this key, copied with its signature.
# Attestations rather than bare OCI referrers: each is a DSSE envelope signed by the same key and
# bound to the manifest's digest, so that one key verifies the image and what is said of it, and
# they are found on every registry, those without the referrers API too.
#
# It first verifies what it is handed: SHA256SUMS.asc is a good signature by HALLO_SIGNING_KEY,
# and the archive, its bill of materials and the provenance are those SHA256SUMS lists; it pushes
# copies of what it verified, not the files again. The digests pushed are the archive's own.
#
#   packaging/publish-image.sh DIST REPOSITORY
#
#   HALLO_SIGNING_KEY       the fingerprint of the release's OpenPGP key, in gpg's keyring
#                           (GNUPGHOME is honoured); its public half is enough
#   HALLO_ATTESTATION_KEY   the ECDSA P-256 private key, PEM, whose public half the release
#                           carries as hallo-attestation.pub
#   HALLO_REGISTRY_TLS      "no" for a registry spoken to over plain HTTP, as one on loopback;
#                           otherwise TLS, verified
#
# Needs Debian 13 or later: cosign, a skopeo with Sigstore (Debian 12's has it disabled), and
# python3-nacl. No
# transparency log is written: the signatures are the key's alone (SECURITY.md says what they
# prove).
set -uo pipefail
here=$(dirname "$(realpath "$0")")
# shellcheck source=packaging/project.sh
source "$here/project.sh"

(($# == 2)) || usage "DIST REPOSITORY"
dist=$1 repository=$2
[[ $repository == ?*/?* && $repository != *@* && ${repository##*/} != *:* ]] ||
    usage "DIST REPOSITORY: $repository is not REGISTRY/NAME, without tag or digest"
for variable in HALLO_SIGNING_KEY HALLO_ATTESTATION_KEY; do
    [[ -n ${!variable-} ]] || usage "DIST REPOSITORY, with $variable set"
done
for tool in cosign skopeo gpg jq python3; do
    command -v "$tool" >/dev/null || harness_fault "no $tool on this machine: publish from Debian 13"
done
skopeo_tls=() cosign_tls=()
if [[ ${HALLO_REGISTRY_TLS-} == no ]]; then
    skopeo_tls=(--dest-tls-verify=false) cosign_tls=(--allow-insecure-registry --allow-http-registry)
fi
work_directory

# What it is handed, verified, then copied: the copies are what is pushed and attached.
in_c_locale gpg --batch --status-fd 1 --verify "$dist/SHA256SUMS.asc" "$dist/SHA256SUMS" \
    2>"$work/gpg.log" >"$work/gpg.status"
grep -q "^\[GNUPG:\] VALIDSIG .* ${HALLO_SIGNING_KEY}$\|^\[GNUPG:\] VALIDSIG ${HALLO_SIGNING_KEY} " \
    "$work/gpg.status" || {
    echo "publish-image.sh: $dist/SHA256SUMS.asc is no good signature by $HALLO_SIGNING_KEY:" \
        "$(<"$work/gpg.log")" >&2
    exit 1
}
cp "$dist/SHA256SUMS" "$work/SHA256SUMS" || exit 1
version=$(sed -n 's/^[0-9a-f]\{64\}  hallo-\([0-9.]*\)-oci\.tar$/\1/p' "$work/SHA256SUMS")
[[ -n $version ]] || {
    echo "publish-image.sh: SHA256SUMS lists no container image, hallo-<version>-oci.tar" >&2
    exit 1
}
archive=hallo-$version-oci.tar sbom=hallo-$version-oci.tar.spdx.json
provenance=hallo-$version.intoto.jsonl
mkdir "$work/files" || exit 1
# The lines of SHA256SUMS that list these files, each by its whole name: a name is no pattern.
lines_of() { # FILE...
    awk 'BEGIN { for (i = 1; i < ARGC; i++) wanted[ARGV[i]] = 1; ARGC = 1 }
        substr($0, 65, 2) == "  " && (substr($0, 67) in wanted)' "$@" <"$work/SHA256SUMS"
}
for file in "$archive" "$sbom" "$provenance"; do
    [[ -n $(lines_of "$file") ]] || {
        echo "publish-image.sh: SHA256SUMS does not list $file" >&2
        exit 1
    }
    cp -- "$dist/$file" "$work/files/" || exit 1
done
(cd "$work/files" && lines_of "$archive" "$sbom" "$provenance" |
    in_c_locale sha256sum --check --strict --quiet) || {
    echo "publish-image.sh: the files in $dist are not those that SHA256SUMS lists" >&2
    exit 1
}
# The provenance's predicate, which the image's attestation carries with the image as subject.
jq -r .payload "$work/files/$provenance" | base64 -d | jq .predicate >"$work/provenance.json" || {
    echo "publish-image.sh: $provenance holds no statement" >&2
    exit 1
}

# cosign signs with keys of its own format: the PEM key is written as one, here only.
python3 "$here/cosign-key.py" "$HALLO_ATTESTATION_KEY" "$work/cosign.key" || {
    echo "publish-image.sh: HALLO_ATTESTATION_KEY cannot be written as cosign's key" >&2
    exit 1
}

image=$repository:$version
skopeo copy --quiet --all --preserve-digests "${skopeo_tls[@]}" \
    "oci-archive:$work/files/$archive" "docker://$image" || {
    echo "publish-image.sh: skopeo cannot push $image" >&2
    exit 1
}
# The archive's own index and manifests, by digest: what was verified is what gets signed.
mkdir "$work/layout" && tar -xf "$work/files/$archive" -C "$work/layout" index.json blobs || exit 1
index=$(jq -r '.manifests[0].digest' "$work/layout/index.json")
mapfile -t digests < <(echo "$index"
    jq -r '.manifests[].digest' "$work/layout/blobs/sha256/${index#sha256:}")
((${#digests[@]} >= 2)) || {
    echo "publish-image.sh: $archive holds no image index of platforms' manifests" >&2
    exit 1
}
export COSIGN_PASSWORD=''
for digest in "${digests[@]}"; do
    reference=$repository@$digest
    cosign sign --yes --tlog-upload=false --key "$work/cosign.key" "${cosign_tls[@]}" \
        -a "repository=$repository" "$reference" &&
        cosign attest --yes --tlog-upload=false --key "$work/cosign.key" "${cosign_tls[@]}" \
            --type spdxjson --predicate "$work/files/$sbom" "$reference" &&
        cosign attest --yes --tlog-upload=false --key "$work/cosign.key" "${cosign_tls[@]}" \
            --type slsaprovenance1 --predicate "$work/provenance.json" "$reference" || {
        echo "publish-image.sh: cosign cannot sign $reference" >&2
        exit 1
    }
done
echo "publish-image.sh: $image pushed; its index and $((${#digests[@]} - 1)) manifests signed, each" \
    "with its bill of materials and the provenance attached"
