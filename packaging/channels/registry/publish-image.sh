#!/usr/bin/env bash
# Publishes a release's container image, hallo-<version>-oci.tar, to REPOSITORY (such as
# registry.example.org/hallo) as REPOSITORY:<version>, signed in the registry as cosign signs:
# the image index and each platform's manifest get a signature by the attestation key, and each
# an attestation of its SPDX bill of materials (spdxjson: the index, the archive's, of every
# platform; each manifest, its own platform's, hallo-<version>-oci-<os>-<arch>[-<variant>]
# .spdx.json, which must name that manifest's digest) and of the release's provenance
# (slsaprovenance1), which cosign stores beside the image under the tags sha256-<digest>.sig and
# .att, where `cosign tree` lists them and cosign verify and verify-attestation find them.
# Each signature names the repository and the version in its annotations "repository" and
# "version", which `cosign verify -a` holds to the name and the tag that the user pulls: cosign
# itself checks the digest that a signature names, not the name, and so would take another image
# signed by this key, copied with its signature, or hallo's own under another tag.
# Attestations rather than bare OCI referrers: each is a DSSE envelope signed by the same key and
# bound to the manifest's digest, so that one key verifies the image and what is said of it, and
# they are found on every registry, those without the referrers API too.
#
# It first verifies what it is handed, and refuses before anything is pushed: SHA256SUMS.asc is
# a good signature by HALLO_SIGNING_KEY, as the repository names it, neither revoked nor expired;
# the archive, its bill of materials, the provenance and hallo-attestation.pub are those that
# SHA256SUMS lists; HALLO_ATTESTATION_KEY is an ECDSA P-256 private key whose public half is the
# named key and that hallo-attestation.pub; skopeo and cosign each reach the registry with the
# credentials that it reads (cosign docker's ~/.docker/config.json, which cosign login and docker
# login write; skopeo containers' auth.json, which skopeo login writes, and docker's file where
# that has no entry: so a config.json serves both, and skopeo login alone leaves cosign without);
# and the version's tag names no other image, unless --replace is given. It pushes copies of what
# it verified, not the files again. The digests pushed are the archive's own.
#
# The tag is moved last: the image is pushed by digest, untagged; every digest is signed and
# attested; only then is the index copied to REPOSITORY:<version>. A run that fails on the way
# leaves the tag as it was, says so, and may simply be run again. The same image already under
# its tag, signed, is left as it is.
#
#   packaging/channels/registry/publish-image.sh [--replace] DIST REPOSITORY
#       --replace   move REPOSITORY:<version> even where it names another image than DIST's
#
#   HALLO_SIGNING_KEY       the full fingerprint of the release's OpenPGP key, one that the
#                           repository names (packaging/project.sh's named_keys_folder), whose
#                           copy there judges the signature
#   HALLO_ATTESTATION_KEY   the ECDSA P-256 private key, PEM, unencrypted, whose public half is
#                           the named keys/attestation.pub, and the release's
#                           hallo-attestation.pub
#   HALLO_REGISTRY_TLS      "no" for a registry spoken to over plain HTTP, as one on loopback;
#                           otherwise TLS, verified
#
# Needs Debian 13 or later: cosign, a skopeo with Sigstore (Debian 12's has it disabled),
# python3-nacl and openssl; packaging/channels/registry/publish-in-root.sh runs it in such a root from any Debian. No transparency log is written: the signatures are the key's alone (SECURITY.md
# says what they prove).
set -uo pipefail
here=$(dirname "$(realpath "$0")")
# shellcheck source=packaging/project.sh
source "$here/../../project.sh"

replace=no
if [[ ${1-} == --replace ]]; then
    replace=yes
    shift
fi
(($# == 2)) || usage "[--replace] DIST REPOSITORY"
dist=$1 repository=$2
[[ $repository == ?*/?* && $repository != *@* && ${repository##*/} != *:* ]] ||
    usage "[--replace] DIST REPOSITORY: $repository is not REGISTRY/NAME, without tag or digest"
for variable in HALLO_SIGNING_KEY HALLO_ATTESTATION_KEY; do
    [[ -n ${!variable-} ]] || usage "[--replace] DIST REPOSITORY, with $variable set"
done
for tool in cosign skopeo gpg jq python3 openssl; do
    command -v "$tool" >/dev/null ||
        machine_fault "no $tool on this machine: publish from Debian 13"
done
registry=${repository%%/*}
skopeo_push_tls=() skopeo_copy_tls=() skopeo_read_tls=() cosign_tls=()
if [[ ${HALLO_REGISTRY_TLS-} == no ]]; then
    skopeo_push_tls=(--dest-tls-verify=false) skopeo_read_tls=(--tls-verify=false)
    skopeo_copy_tls=(--src-tls-verify=false --dest-tls-verify=false)
    cosign_tls=(--allow-insecure-registry --allow-http-registry)
fi
work_directory

# Whether the release key FINGERPRINT, in gpg's keyring, may vouch for a release today: it is
# neither revoked nor expired, read from gpg's validity and expiry as channel.sh's
# signing_key_fit reads them; where not, says why on stderr.
release_key_fit() { # FINGERPRINT
    local line fields faults=() found=no
    while IFS= read -r line; do
        IFS=: read -ra fields <<<"$line"
        [[ ${fields[0]} == pub ]] || continue
        found=yes
        [[ ${fields[1]} == r ]] && faults+=("it is revoked")
        if [[ ${fields[1]} == e ]] || { [[ -n ${fields[6]} ]] && ((fields[6] <= EPOCHSECONDS)); }; then
            faults+=("it has expired")
        fi
    done < <(in_c_locale gpg --batch --with-colons --fixed-list-mode --list-keys -- "$1" 2>/dev/null)
    [[ $found == yes ]] || faults+=("gpg has no such key")
    ((!${#faults[@]})) && return 0
    local joined
    joined=$(printf "; %s" "${faults[@]}")
    echo "publish-image.sh: the release key $1 vouches for nothing: ${joined#; }" >&2
    return 1
}

# Whether gpg's STATUS (of --status-fd) of a verification shows a good signature by FINGERPRINT
# (its primary key's or its signing subkey's): GOODSIG and VALIDSIG for it, and no REVKEYSIG,
# EXPKEYSIG, EXPSIG, ERRSIG or BADSIG beside them, which gpg prints with VALIDSIG too for a key
# revoked or expired. Each signature of the file is judged apart, from its NEWSIG on: a second
# one by a key that this keyring lacks, as a rotation's, is not this key's. Any BADSIG refuses.
# Where there is none, says why on stdout.
good_signature_by() { # STATUS FINGERPRINT
    local tag keyword rest fields good=no valid=no marks='' verdict=no why="none is by that key"
    judge() {
        if [[ $valid == yes ]]; then
            case $marks in
            '') [[ $good == yes ]] && verdict=yes ;;
            *REVKEYSIG*) why="the key that made it is revoked" ;;
            *EXPKEYSIG*) why="the key that made it has expired" ;;
            *EXPSIG*) why="it has expired" ;;
            *) why="gpg cannot check it" ;;
            esac
        fi
        good=no valid=no marks=''
    }
    while read -r tag keyword rest; do
        [[ $tag == "[GNUPG:]" ]] || continue
        case $keyword in
        NEWSIG) judge ;;
        GOODSIG) good=yes ;;
        VALIDSIG)
            read -ra fields <<<"$rest"
            [[ ${fields[0]} == "$2" || ${fields[-1]} == "$2" ]] && valid=yes
            ;;
        BADSIG)
            echo "it holds a bad signature: the file is not what was signed"
            return 1
            ;;
        REVKEYSIG | EXPKEYSIG | EXPSIG | ERRSIG) marks+=" $keyword" ;;
        esac
    done <"$1"
    judge
    [[ $verdict == yes ]] && return 0
    echo "$why"
    return 1
}

# What it is handed, verified, then copied: the copies are what is pushed and attached.
# Against the keys that the repository names, as it names them, never the keyring's own.
on_exit() { gpgconf --homedir "$work/named" --kill all 2>/dev/null; }
import_named_keys "$work/named" &&
    named_fingerprint "$work/named" HALLO_SIGNING_KEY "$HALLO_SIGNING_KEY" || exit 1
GNUPGHOME=$work/named in_c_locale gpg --batch --status-fd 1 --verify -- "$dist/SHA256SUMS.asc" \
    "$dist/SHA256SUMS" 2>"$work/gpg.log" >"$work/gpg.status"
why=$(good_signature_by "$work/gpg.status" "$HALLO_SIGNING_KEY") ||
    refuse "$dist/SHA256SUMS.asc is no good signature by $HALLO_SIGNING_KEY: $why"
GNUPGHOME=$work/named release_key_fit "$HALLO_SIGNING_KEY" || exit 1
cp -- "$dist/SHA256SUMS" "$work/SHA256SUMS" || exit 1
version=$(sed -n 's/^[0-9a-f]\{64\}  hallo-\([0-9.]*\)-oci\.tar$/\1/p' "$work/SHA256SUMS")
[[ -n $version ]] || refuse "SHA256SUMS lists no container image, hallo-<version>-oci.tar"
archive=hallo-$version-oci.tar sbom=hallo-$version-oci.tar.spdx.json
provenance=hallo-$version.intoto.jsonl public_key=hallo-attestation.pub
mkdir "$work/files" || exit 1
# The lines of SHA256SUMS that list these files, each by its whole name: a name is no pattern.
lines_of() { # FILE...
    awk 'BEGIN { for (i = 1; i < ARGC; i++) wanted[ARGV[i]] = 1; ARGC = 1 }
        substr($0, 65, 2) == "  " && (substr($0, 67) in wanted)' "$@" <"$work/SHA256SUMS"
}
for file in "$archive" "$sbom" "$provenance" "$public_key"; do
    [[ -n $(lines_of "$file") ]] || refuse "SHA256SUMS does not list $file"
    cp -- "$dist/$file" "$work/files/" || exit 1
done
(cd "$work/files" && lines_of "$archive" "$sbom" "$provenance" "$public_key" |
    in_c_locale sha256sum --check --strict --quiet) ||
    refuse "the files in $dist are not those that SHA256SUMS lists"
# The provenance's predicate, which the image's attestation carries with the image as subject.
jq -r .payload "$work/files/$provenance" | base64 -d | jq .predicate >"$work/provenance.json" ||
    refuse "$provenance holds no statement"

# The key signs only what its users verify with the key that the repository names, and the
# release's own public key.
named_attestation_key "$HALLO_ATTESTATION_KEY" || exit 1
public_half_of "$HALLO_ATTESTATION_KEY" "$work/files/$public_key" ||
    refuse "HALLO_ATTESTATION_KEY ($HALLO_ATTESTATION_KEY) is not the release's attestation key:" \
        "its public half is not $public_key, which SHA256SUMS lists, and so cosign verify with" \
        "that key would refuse every signature it made"
# cosign signs with keys of its own format: the PEM key is written as one, here only.
python3 "$here/cosign-key.py" "$HALLO_ATTESTATION_KEY" "$work/cosign.key" ||
    refuse "HALLO_ATTESTATION_KEY cannot be written as cosign's key"

# The archive's own index and manifests, by digest: what was verified is what gets signed.
mkdir "$work/layout" && tar -xf "$work/files/$archive" -C "$work/layout" index.json blobs || exit 1
index=$(jq -r '.manifests[0].digest' "$work/layout/index.json")
mapfile -t digests < <(echo "$index"
    jq -r '.manifests[].digest' "$work/layout/blobs/sha256/${index#sha256:}")
((${#digests[@]} >= 2)) || refuse "$archive holds no image index of platforms' manifests"
# Each digest's bill of materials: the index's, the archive's; each manifest's, its platform's,
# verified as the files above, and naming that digest as hallo's, so that no platform is attested
# another's.
declare -A sbom_of=([$index]=$work/files/$sbom)
while IFS=$'\t' read -r digest platform; do
    file=hallo-$version-oci-${platform//\//-}.spdx.json
    [[ -n $(lines_of "$file") ]] || refuse "SHA256SUMS does not list $file, of the $platform image"
    cp -- "$dist/$file" "$work/files/" && (cd "$work/files" && lines_of "$file" |
        in_c_locale sha256sum --check --strict --quiet) ||
        refuse "$file in $dist is not the one that SHA256SUMS lists"
    jq -e --arg digest "${digest#sha256:}" '[.packages[] | select(.name == "hallo")
        | .externalRefs[]? | select(.referenceType == "purl") | .referenceLocator
        | select(startswith("pkg:oci/hallo@sha256%3A\($digest)?"))] | length == 1' \
        "$work/files/$file" >/dev/null || refuse "$file names not $digest, the $platform image's"
    sbom_of[$digest]=$work/files/$file
done < <(jq -r '.manifests[] | [.digest, ([.platform.os, .platform.architecture,
    .platform.variant // empty] | join("/"))] | @tsv' "$work/layout/blobs/sha256/${index#sha256:}")

# Before anything is pushed, each tool reads the version's tag with the credentials that it reads
# itself: skopeo's (skopeo login, containers' auth.json, then docker's config.json) and cosign's
# (cosign login, docker's config.json), which are not the same. A tag that is not there is no
# fault. A registry that lets anyone read but asks a writer for credentials is met only at the
# first push; the tag has not been moved then.
image=$repository:$version
tag_missing() { grep -qi -e 'manifest unknown' -e 'name unknown' -- "$1"; }
if in_c_locale skopeo inspect --raw "${skopeo_read_tls[@]}" "docker://$image" \
    >"$work/tagged.json" 2>"$work/skopeo.log"; then
    tagged=sha256:$(sha256sum <"$work/tagged.json" | cut -d ' ' -f 1)
elif tag_missing "$work/skopeo.log"; then
    tagged=''
else
    refuse "skopeo cannot read $image, and has pushed nothing: $(tail -n 1 "$work/skopeo.log")." \
        "skopeo logs in with skopeo login $registry"
fi
in_c_locale cosign triangulate "${cosign_tls[@]}" "$image" >/dev/null 2>"$work/cosign.log" ||
    tag_missing "$work/cosign.log" ||
    refuse "cosign cannot read $image, and nothing has been pushed:" \
        "$(tail -n 1 "$work/cosign.log"). cosign reads docker's config.json, not skopeo's" \
        "auth.json: log in with cosign login $registry, which skopeo reads too"

export COSIGN_PASSWORD=''
# Whether the tag names this very index, signed for this repository and version already.
signed_already() {
    cosign verify --insecure-ignore-tlog --key "$work/files/$public_key" "${cosign_tls[@]}" \
        -a "repository=$repository" -a "version=$version" "$repository@$index" \
        >/dev/null 2>"$work/verify.log"
}
if [[ $tagged == "$index" ]] && signed_already; then
    echo "publish-image.sh: $image is this release's image already, signed: nothing changed"
    exit 0
fi
if [[ -n $tagged && $tagged != "$index" && $replace != yes ]]; then
    refuse "$image names another image, $tagged, than this release's, $index: nothing is" \
        "pushed, and the tag is left as it is. Give --replace to move it to this release's image"
fi
if [[ -n $tagged ]]; then
    left="$image still names $tagged, as before"
else
    left="$image was never made"
fi

skopeo copy --quiet --all --preserve-digests "${skopeo_push_tls[@]}" \
    "oci-archive:$work/files/$archive" "docker://$repository@$index" ||
    refuse "skopeo cannot push $repository@$index: $left. Run publish-image.sh again once" \
        "skopeo can write to $registry"
# Each attestation replaces one of its type that a run before left, so that a digest has one.
for digest in "${digests[@]}"; do
    reference=$repository@$digest
    cosign sign --yes --tlog-upload=false --key "$work/cosign.key" "${cosign_tls[@]}" \
        -a "repository=$repository" -a "version=$version" "$reference" &&
        cosign attest --yes --replace --tlog-upload=false --key "$work/cosign.key" "${cosign_tls[@]}" \
            --type spdxjson --predicate "${sbom_of[$digest]}" "$reference" &&
        cosign attest --yes --replace --tlog-upload=false --key "$work/cosign.key" "${cosign_tls[@]}" \
            --type slsaprovenance1 --predicate "$work/provenance.json" "$reference" ||
        refuse "cosign cannot sign $reference: $left; the image is pushed untagged and signed" \
            "in part. Run publish-image.sh again, with the same arguments, once cosign can" \
            "write to $registry (cosign login $registry)"
done
# Last, the tag: the index, every digest kept, copied within the registry.
skopeo copy --quiet --all --preserve-digests "${skopeo_copy_tls[@]}" \
    "docker://$repository@$index" "docker://$image" ||
    refuse "skopeo cannot tag $repository@$index as $image: every digest is signed, but $left." \
        "Run publish-image.sh again, with the same arguments"
echo "publish-image.sh: $image pushed; its index and $((${#digests[@]} - 1)) manifests signed, each" \
    "with its own bill of materials and the provenance attached${HALLO_TRIAL_KEYS:+; $(trial_keys_note)}"
