#!/usr/bin/env bash
# Checks that the container image, published by packaging/channels/registry/publish-image.sh, is signed in the
# registry as its users verify it: offline, in a registry of the check's own on 127.0.0.1
# (Debian's docker-registry, on the port that it says it took), with the clients of a Debian 13
# root, cosign and podman, and Debian 12's podman, which has Sigstore disabled. The publishing
# that the others judge is publish-in-root.sh's, in the root that it makes as the publisher's.
#
#   publishing    publish-image.sh refuses, pushing nothing: a release whose SHA256SUMS.asc is
#                 not the key's, or is by the key revoked or expired, or whose archive is another
#                 than SHA256SUMS lists; an attestation key that is not the release's (RSA, P-384,
#                 Ed25519, another P-256), and, in words, one that is encrypted, public, empty or
#                 no key. A run whose cosign fails half way leaves the tag unmade and says so; run
#                 again, it pushes and signs. Run once more, it changes nothing in the registry
#   tag           the signature names the version: hallo's signed index copied to another tag
#                 fails cosign verify -a version=<that tag>, which podman's policy cannot check
#   cosign        cosign verify passes for the tag, the index and each platform's manifest, each
#                 signature naming the digest; verify-attestation gives back, for each, the
#                 provenance's predicate and its SBOM (the same JSON document; cosign writes its
#                 keys in order, without spaces): the index, the archive's; each manifest, the
#                 release's document that names it by digest in its purl, which holds the musl of
#                 that platform's processor alone. arm64's document attested to s390x's manifest
#                 is refused
#   podman        with the keyring package's files installed by SECURITY.md's policy commands,
#                 taken from it and run as written, in Debian 13's root, whose registries.d is
#                 not there, pulls and runs hallo:<version>: the greeting's bytes, status 0
#   refusals      podman and cosign each refuse, under hallo's name: an image that nobody signed;
#                 one signed with a stranger's key; a manifest of hallo's changed after it was
#                 signed, with its signature beside it; and another image, signed with hallo's key under its own name, copied
#                 with its signature to hallo's. Another name, which the policy leaves alone, is
#                 pulled, so that a refusal is the policy's and not the registry's
#   default       merged into a policy that rejects by default, hallo's signed image is pulled,
#                 an unsigned one and another name refused; merged into either, the user's
#                 default is kept
#   Debian 12     in a Debian 12 root (podman 4.3): under the policy, as SECURITY.md installs it,
#                 the signed image is refused, "sigstore disabled"; without it, SECURITY.md's
#                 digest commands, run as written, run hallo (the greeting's bytes) though the
#                 tag was moved to another image; podman pulls the tag as that image's ID, the
#                 digest as the ID of hallo's amd64 config, as the archive names it
#   replacing     another image of the same version, signed SHA256SUMS and all, is refused
#                 while the tag names hallo's; with --replace, the tag moves to it, signed
#   credentials   on a registry that asks for credentials, with skopeo logged in and cosign
#                 not, publish-image.sh refuses before it pushes, naming cosign login; with
#                 cosign logged in too, it publishes; and publish-in-root.sh publishes with the
#                 file of skopeo login --authfile as HALLO_REGISTRY_AUTH, as DEVELOPING.md says
#
# No transparency log: cosign signs with --tlog-upload=false and verifies with
# --insecure-ignore-tlog. Needs root, for the Debian root. It reads KEYS and DIST, and changes
# neither.
#
#   packaging/channels/registry/check.sh KEYS DIST
#       KEYS   a folder of packaging/checks/throwaway-keys.sh: old signed SHA256SUMS, and the
#              attestation key the provenance
#       DIST   the release, made with HALLO_SIGNING_KEY, HALLO_ATTESTATION_KEY and HALLO_BASE_URL
set -uo pipefail
here=$(dirname "$(realpath "$0")")
# shellcheck source=lib/harness.sh
source "$here/../../../lib/harness.sh"
# shellcheck source=packaging/project.sh
source "$here/../../project.sh"
# shellcheck source=packaging/checks/purl.sh
source "$here/../../checks/purl.sh"

(($# == 2)) || usage "KEYS DIST"
keys=$(realpath -- "$1") dist=$(realpath -- "$2")
needs_root "the check runs cosign and podman in a Debian 13 root"
for tool in mmdebstrap docker-registry skopeo jq openssl curl dpkg-deb tar gpg faketime perl; do
    command -v "$tool" >/dev/null || harness_fault "no $tool on this machine"
done
for file in attestation.key attestation.pub old.pgp old.fpr stranger.pgp stranger.fpr; do
    [[ -r $keys/$file ]] || usage "KEYS DIST: $keys holds no $file"
done
version=$(sed -n 's/^[0-9a-f]\{64\}  hallo-\([0-9.]*\)-oci\.tar$/\1/p' "$dist/SHA256SUMS" 2>/dev/null)
[[ -n $version && -f $dist/hallo-$version.intoto.jsonl ]] ||
    usage "KEYS DIST: $dist holds no container image or no provenance"
work_directory
root=$work/trixie
in_background root debian_root "$root" trixie cosign,skopeo,podman,runc,gpg,jq,python3,python3-nacl,openssl
bookworm=$work/bookworm
in_background bookworm debian_root "$bookworm" bookworm podman,runc,jq

readonly seconds_allowed=120
bounded() { timeout "$seconds_allowed" "$@"; }
on_exit() {
    [[ -z $registry_pid ]] || { kill "$registry_pid" && wait "$registry_pid"; } 2>/dev/null
}

start_registry
hallo=$registry/hallo

# Another image: hallo's amd64 image with a label of its own, so another config and manifest,
# made as an OCI layout, one for each case that needs an image nobody else has signed.
mkdir "$work/archive" && tar -xf "$dist/hallo-$version-oci.tar" -C "$work/archive" ||
    harness_fault "cannot unpack the image archive"
blob() { echo "$work/archive/blobs/sha256/${1#sha256:}"; }
index=$(jq -r '.manifests[0].digest' "$work/archive/index.json")
mapfile -t platforms < <(jq -r '.manifests[].digest' "$(blob "$index")")
amd64=$(jq -r '.manifests[] | select(.platform.architecture == "amd64") | .digest' "$(blob "$index")")
[[ -n $amd64 ]] || harness_fault "the image has no amd64 platform for podman to run here"
other_image() { # NAME
    local layout=$work/other-$1 config manifest digest
    mkdir -p "$layout/blobs/sha256" && cp "$work"/archive/blobs/sha256/* "$layout/blobs/sha256/" &&
        printf '{"imageLayoutVersion": "1.0.0"}' >"$layout/oci-layout" || return
    config=$(jq -c --arg name "$1" '.config.Labels["org.example.other"] = $name' \
        "$(blob "$(jq -r .config.digest "$(blob "$amd64")")")")
    digest=sha256:$(printf '%s' "$config" | sha256sum | cut -d ' ' -f 1)
    printf '%s' "$config" >"$layout/blobs/sha256/${digest#sha256:}"
    manifest=$(jq -c --arg digest "$digest" --argjson size "${#config}" \
        '.config.digest = $digest | .config.size = $size' "$(blob "$amd64")")
    digest=sha256:$(printf '%s' "$manifest" | sha256sum | cut -d ' ' -f 1)
    printf '%s' "$manifest" >"$layout/blobs/sha256/${digest#sha256:}"
    jq -n --arg digest "$digest" --argjson size "${#manifest}" '{schemaVersion: 2, manifests: [{
        mediaType: "application/vnd.oci.image.manifest.v1+json", digest: $digest, size: $size}]}' \
        >"$layout/index.json"
}
push_other() { # NAME REFERENCE
    other_image "$1" && bounded skopeo copy --quiet --dest-tls-verify=false \
        "oci:$work/other-$1" "docker://$2" >"$work/push.log" 2>&1 ||
        harness_fault "cannot push another image to $2: $(<"$work/push.log")"
}

waited root || exit 2
root_mounts "$root" containers
# SECURITY.md's commands, run as written, in a folder of the release's files as a user has them.
# Each is the sh block of its container section that holds WORD, with this registry for REGISTRY
# and this version; sudo, in a root that runs as root, runs what it is given.
security_block() { # WORD
    awk -v word="$1" '/^## / { section = ($0 == "## The container image, signed in the registry") }
        section && /^```sh$/ { inside = 1; block = ""; next }
        section && inside && /^```$/ { inside = 0; if (index(block, word)) printf "%s", block; next }
        inside { block = block $0 "\n" }' "$here/../../../SECURITY.md" |
        sed -e "s|REGISTRY/hallo|$hallo|g" -e "s|<version>|$version|g"
}
user_files() { # ROOT
    mkdir -p "$1/check/user" && cp "$dist/SHA256SUMS" "$dist/hallo-$version-oci.tar" "$1/check/user/" &&
        for word in policy.json.new '@$digest'; do
            security_block "$word" >"$1/check/user/${word//[^a-z]/}.sh" &&
                [[ -s $1/check/user/${word//[^a-z]/}.sh ]] || return
        done &&
        printf '#!/bin/sh\nexec "$@"\n' >"$1/usr/local/bin/sudo" && chmod +x "$1/usr/local/bin/sudo"
}
user_files "$root" || harness_fault "SECURITY.md's container section has no policy or digest block, or $root cannot take the release's files"
# In the root: the release, the tree's scripts, the release key's public half alone, the
# attestation key, a stranger's, and the keyring package's files, whose key the policy names.
mkdir -p "$root/check/tree" "$root/check/gnupg" && chmod 700 "$root/check/gnupg" &&
    cp -r "$dist" "$root/check/dist" && cp -r "$here/../../../lib" "$here/../../../packaging" "$root/check/tree/" &&
    cp "$keys/attestation.key" "$keys/attestation.pub" "$root/check/" &&
    cp -r "$keys/named-old" "$root/check/" &&
    GNUPGHOME=$root/check/gnupg gpg --batch --quiet --import "$keys/old.pgp" "$keys/stranger.pgp" 2>/dev/null &&
    dpkg-deb -x "$dist"/hallo-archive-keyring_*_all.deb "$root" &&
    openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 -out "$root/check/stranger.key" 2>/dev/null &&
    openssl pkey -in "$root/check/stranger.key" -pubout -out "$root/check/stranger.pub" ||
    harness_fault "cannot prepare $root"
# Attestation keys that publish-image.sh must refuse: of other kinds (the stranger's is another
# P-256 key), and files that are no key it can sign with.
mkdir "$root/check/wrong" &&
    openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:3072 -out "$root/check/wrong/rsa3072.key" 2>/dev/null &&
    openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-384 -out "$root/check/wrong/p384.key" 2>/dev/null &&
    openssl genpkey -algorithm ED25519 -out "$root/check/wrong/ed25519.key" 2>/dev/null &&
    openssl pkey -in "$keys/attestation.key" -aes256 -passout pass:secret \
        -out "$root/check/wrong/encrypted.key" 2>/dev/null &&
    : >"$root/check/wrong/empty.key" && echo "no key" >"$root/check/wrong/text.key" ||
    harness_fault "cannot make the attestation keys to refuse"
# The release key revoked, as a repository names it once it is: the revocation certificate that
# gpg made with it, imported beside it, and the two exported.
mkdir -m 700 "$work/gnupg-revoked" && mkdir "$root/check/named-revoked" &&
    cp "$keys/attestation.pub" "$root/check/named-revoked/" &&
    GNUPGHOME=$work/gnupg-revoked gpg --batch --quiet --import "$keys/old.pgp" 2>/dev/null &&
    sed 's/^:-----BEGIN/-----BEGIN/' "$keys/gnupg/openpgp-revocs.d/$(<"$keys/old.fpr").rev" |
    GNUPGHOME=$work/gnupg-revoked gpg --batch --quiet --import 2>/dev/null &&
    GNUPGHOME=$work/gnupg-revoked gpg --batch --armor --export \
        >"$root/check/named-revoked/release.asc" ||
    harness_fault "cannot revoke the release key in a keyring of its own"
GNUPGHOME=$work/gnupg-revoked gpgconf --kill all 2>/dev/null
# A repository that names another attestation key than the release's.
mkdir "$root/check/named-other" && cp "$keys/named-old/release.asc" "$root/check/named-other/" &&
    cp "$root/check/stranger.pub" "$root/check/named-other/attestation.pub" ||
    harness_fault "cannot name another attestation key"
# A key made two days ago to expire a day later, which signed a copy of SHA256SUMS then.
expired_home=$work/gnupg-expired then=$(date -u -d '2 days ago' '+%Y-%m-%d %H:%M:%S')
mkdir -m 700 "$expired_home" && GNUPGHOME=$expired_home faketime "$then" gpg --batch --quiet \
    --passphrase '' --quick-gen-key "expired <expired@example.org>" ed25519 sign 1d 2>/dev/null &&
    expired=$(in_c_locale gpg --homedir "$expired_home" --batch --with-colons --list-keys 2>/dev/null |
        sed -n 's/^fpr:*\([0-9A-F]*\):$/\1/p' | head -n 1) && [[ -n $expired ]] &&
    cp -r "$dist" "$root/check/expired-dist" &&
    GNUPGHOME=$expired_home faketime "$then" gpg --batch --yes --pinentry-mode loopback \
        --passphrase '' --armor --detach-sign --local-user "$expired" \
        -o "$root/check/expired-dist/SHA256SUMS.asc" "$root/check/expired-dist/SHA256SUMS" &&
    gpg --homedir "$expired_home" --batch --armor --export "$expired" >"$work/expired.asc" &&
    mkdir "$root/check/named-expired" && cp "$work/expired.asc" "$root/check/named-expired/release.asc" &&
    cp "$keys/attestation.pub" "$root/check/named-expired/"
made=$?
GNUPGHOME=$expired_home gpgconf --kill gpg-agent 2>/dev/null
((made == 0)) || harness_fault "cannot sign a copy of SHA256SUMS with a key that has expired"
# This machine's gpg started an agent for that keyring, whose socket may be in the root.
GNUPGHOME=$root/check/gnupg gpgconf --kill all ||
    harness_fault "gpgconf cannot end the agent of $root/check/gnupg"
in_root() { bounded "${root_chroot[@]}" "$root" env PODMAN_IGNORE_CGROUPSV1_WARNING=1 "$@"; }
# The credentials that the check's curl gives the registry, once it asks for them.
credentials=()
tags() { # [NAME]: the tags of the repository NAME, hallo's by default
    curl -s --max-time 10 "${credentials[@]}" "http://$registry/v2/${1:-hallo}/tags/list" |
        jq -r '.tags[]?' | in_c_locale sort
}
manifest_types="application/vnd.oci.image.index.v1+json, application/vnd.oci.image.manifest.v1+json"
tag_digest() { # TAG: the digest that hallo's TAG names, as the registry says
    curl -sI --max-time 10 -H "Accept: $manifest_types" "http://$registry/v2/hallo/manifests/$1" |
        in_c_locale sed -n 's/^docker-content-digest: *\(sha256:[0-9a-f]*\).*/\1/Ip'
}
registry_state() { # every tag of hallo's with the digest that it names, one a line
    local tag
    for tag in $(tags); do
        echo "$tag $(tag_digest "$tag")"
    done
}
# What runs in the root finds the credentials of a login as root, and none from this machine.
root_login=(env -u XDG_RUNTIME_DIR -u DOCKER_CONFIG -u REGISTRY_AUTH_FILE HOME=/root)
# publish-image.sh in the root, as the publisher runs it, with the release's keys; NAME=VALUE
# words before its arguments take the place of the environment's.
publish() { # [NAME=VALUE...] [--replace] DIST REPOSITORY
    local settings=()
    while [[ ${1-} == *=* ]]; do
        settings+=("$1")
        shift
    done
    in_root "${root_login[@]}" GNUPGHOME=/check/gnupg HALLO_SIGNING_KEY="$(<"$keys/old.fpr")" \
        HALLO_TRIAL_KEYS=/check/named-old HALLO_ATTESTATION_KEY=/check/attestation.key \
        HALLO_REGISTRY_TLS=no "${settings[@]}" \
        bash /check/tree/packaging/channels/registry/publish-image.sh "$@" >"$work/publish.log" 2>&1
}

# What publish-image.sh must refuse, pushing nothing: a name, and how the copy of DIST is spoilt.
# Another archive in the archive's place, whole, so that skopeo would push it.
cp -r "$dist" "$root/check/other-archive" && other_image substitute &&
    tar -cf "$root/check/other-archive/hallo-$version-oci.tar" -C "$work/other-substitute" \
        oci-layout index.json blobs ||
    harness_fault "cannot put another archive into a copy of the release"
# The same, its SHA256SUMS made again and signed by the release key: another release of the
# same version, whole, as a publisher who built it again from other sources would hand it over.
# Its image is the release's with another index: an annotation of its own, the same manifests.
layout=$work/other-release
mkdir "$layout" && cp -r "$work/archive/oci-layout" "$work/archive/blobs" "$layout/" &&
    other=$(jq -c '.annotations["org.example.other"] = "release"' "$(blob "$index")") &&
    other_index=sha256:$(printf '%s' "$other" | sha256sum | cut -d ' ' -f 1) &&
    printf '%s' "$other" >"$layout/blobs/sha256/${other_index#sha256:}" &&
    jq -c --arg digest "$other_index" --argjson size "${#other}" \
        '.manifests[0].digest = $digest | .manifests[0].size = $size' "$work/archive/index.json" \
        >"$layout/index.json" && cp -r "$dist" "$root/check/other-release" &&
    tar -cf "$root/check/other-release/hallo-$version-oci.tar" -C "$layout" oci-layout index.json blobs ||
    harness_fault "cannot make another release of $version"
cp -r "$keys/gnupg" "$work/gnupg-old" &&
    sum=$(sha256sum <"$root/check/other-release/hallo-$version-oci.tar" | cut -d ' ' -f 1) &&
    sed -i "s/^[0-9a-f]\{64\}  hallo-$version-oci\.tar$/$sum  hallo-$version-oci.tar/" \
        "$root/check/other-release/SHA256SUMS" &&
    GNUPGHOME=$work/gnupg-old gpg --batch --yes --pinentry-mode loopback --passphrase '' --armor \
        --detach-sign --local-user "$(<"$keys/old.fpr")" -o "$root/check/other-release/SHA256SUMS.asc" \
        "$root/check/other-release/SHA256SUMS" 2>/dev/null
made=$?
GNUPGHOME=$work/gnupg-old gpgconf --kill gpg-agent 2>/dev/null
((made == 0)) || harness_fault "cannot sign another release of $version"

# Each: what, the release handed over, what takes the place of the release's keys (NAME=VALUE
# words), and a word that the refusal says, so that it is a sentence, not a traceback.
publishing_refusals=(
    "another archive than SHA256SUMS lists|/check/other-archive||SHA256SUMS"
    "a signing key that the repository does not name|/check/dist|HALLO_SIGNING_KEY=$(<"$keys/stranger.fpr")|not a key that the repository names"
    "a signing key given by its user ID|/check/dist|HALLO_SIGNING_KEY=old@example.org|full fingerprint"
    "SHA256SUMS.asc by the release key, revoked|/check/dist|HALLO_TRIAL_KEYS=/check/named-revoked|signature"
    "SHA256SUMS.asc by a key that has expired|/check/expired-dist|HALLO_SIGNING_KEY=$expired HALLO_TRIAL_KEYS=/check/named-expired|signature"
    "an attestation key that the repository names, not the release's|/check/dist|HALLO_TRIAL_KEYS=/check/named-other HALLO_ATTESTATION_KEY=/check/stranger.key|release's attestation key"
    "an RSA-3072 attestation key|/check/dist|HALLO_ATTESTATION_KEY=/check/wrong/rsa3072.key|RSA"
    "a P-384 attestation key|/check/dist|HALLO_ATTESTATION_KEY=/check/wrong/p384.key|P-256"
    "an Ed25519 attestation key|/check/dist|HALLO_ATTESTATION_KEY=/check/wrong/ed25519.key|Ed25519"
    "another P-256 attestation key than the named one|/check/dist|HALLO_ATTESTATION_KEY=/check/stranger.key|attestation.pub"
    "the attestation key, encrypted|/check/dist|HALLO_ATTESTATION_KEY=/check/wrong/encrypted.key|encrypted"
    "the attestation key's public half|/check/dist|HALLO_ATTESTATION_KEY=/check/attestation.pub|public key"
    "an empty attestation key|/check/dist|HALLO_ATTESTATION_KEY=/check/wrong/empty.key|empty"
    "a file that is no key as the attestation key|/check/dist|HALLO_ATTESTATION_KEY=/check/wrong/text.key|no private key"
)
for case in "${publishing_refusals[@]}"; do
    IFS='|' read -r what spoilt setting word <<<"$case"
    read -ra settings <<<"$setting"
    if publish "${settings[@]}" "$spoilt" "$hallo"; then
        fail "publish-image.sh publishes $what"
    elif grep -q Traceback "$work/publish.log" ||
        ! grep '^publish-image.sh: ' "$work/publish.log" | grep -qF -- "$word"; then
        fail "publish-image.sh refuses $what, but does not say so ($word): $(tail -n 3 "$work/publish.log")"
    else
        echo "publish-image.sh refuses $what: $(grep -m 1 '^publish-image.sh: ' "$work/publish.log")"
    fi
    [[ -z $(tags) ]] || fail "publish-image.sh pushed, given $what: $(tags | paste -sd ' ')"
done

# cosign failing at the provenance's attestation, as when the registry goes away half way.
mkdir "$root/check/failing" &&
    printf '%s\n' '#!/bin/sh' 'case " $* " in *" slsaprovenance1 "*)' \
        '    echo "cosign: the registry has gone away" >&2; exit 1 ;;' 'esac' \
        'exec /usr/bin/cosign "$@"' >"$root/check/failing/cosign" &&
    chmod +x "$root/check/failing/cosign" || harness_fault "cannot write a failing cosign"
if publish PATH=/check/failing:/usr/sbin:/usr/bin:/sbin:/bin /check/dist "$hallo"; then
    fail "publish-image.sh succeeds, its cosign failing half way"
elif tags | grep -qxF -- "$version"; then
    fail "$hallo:$version is there, though its signatures are not: $(tail -n 1 "$work/publish.log")"
elif ! grep -q "never made.*again" "$work/publish.log"; then
    fail "publish-image.sh, its cosign failing half way, does not say where it left the tag and what to run: $(tail -n 1 "$work/publish.log")"
else
    echo "publish-image.sh, its cosign failing half way: $(tail -n 1 "$work/publish.log")"
fi
# Run again, as it says, and as DEVELOPING.md publishes: publish-in-root.sh, in the root that it
# makes, with what it binds there and nothing else.
timeout 900 env HALLO_SIGNING_KEY="$(<"$keys/old.fpr")" HALLO_TRIAL_KEYS="$keys/named-old" \
    HALLO_ATTESTATION_KEY="$keys/attestation.key" HALLO_REGISTRY_TLS=no \
    bash "$here/publish-in-root.sh" "$dist" "$hallo" >"$work/publish.log" 2>&1 ||
    fail "publish-in-root.sh: $(tail -n 5 "$work/publish.log")"

cosign_tls=(--insecure-ignore-tlog --allow-http-registry --allow-insecure-registry)
# The repository of a reference, without its tag or digest.
repository_of() { # REFERENCE
    local name=${1%%@*}
    [[ ${name##*/} == *:* ]] && name=${name%:*}
    echo "$name"
}
# As SECURITY.md verifies: the key, the repository that the signature names and, where it is
# given, the version.
verify() { # REFERENCE [KEY [VERSION]]
    local annotations=(-a "repository=$(repository_of "$1")")
    [[ -z ${3-} ]] || annotations+=(-a "version=$3")
    in_root "${root_login[@]}" cosign verify "${cosign_tls[@]}" --key "${2:-/check/attestation.pub}" \
        "${annotations[@]}" "$1" >"$work/verify.json" 2>"$work/verify.log"
}
attestation() { # TYPE REFERENCE: the predicate that cosign verified, sorted
    in_root cosign verify-attestation "${cosign_tls[@]}" --key /check/attestation.pub --type "$1" \
        "$2" 2>"$work/verify.log" | jq -r .payload | base64 -d | jq -S .predicate
}
sorted_sbom=$(jq -S . "$dist/hallo-$version-oci.tar.spdx.json")
# The Debian architecture of the musl of each OCI platform's program, as the two name processors.
declare -A debian_architecture=([linux/amd64]=amd64 [linux/arm64]=arm64 [linux/arm/v7]=armhf
    [linux/arm/v5]=armel [linux/386]=i386 [linux/ppc64le]=ppc64el [linux/s390x]=s390x)
# The release's bills of materials, as SHA256SUMS lists them, each with hallo's purls.
mapfile -t release_sboms < <(sed -n 's/^[0-9a-f]\{64\}  \(.*\.spdx\.json\)$/\1/p' "$dist/SHA256SUMS")
# Whether the spdxjson attestation of REPOSITORY@DIGEST, a platform's manifest, is that manifest's
# own: it names hallo by DIGEST, as the package-url standard writes an image of that platform's
# architecture and the version's tag (purl.sh), it names one musl, of the Debian architecture of
# that platform, and it is the release's document that names that purl; where not, says why.
own_sbom() { # REPOSITORY DIGEST
    local platform architecture wanted attested named musl document
    platform=$(jq -r --arg digest "$2" '.manifests[] | select(.digest == $digest) | [.platform.os,
        .platform.architecture, .platform.variant // empty] | join("/")' "$(blob "$index")")
    architecture=${platform#*/} architecture=${architecture%%/*}
    [[ -n ${debian_architecture[$platform]-} ]] ||
        harness_fault "no Debian architecture known here for the platform ${platform:-of $2}"
    wanted="pkg:oci/hallo@$(purl_encode "$2")?arch=$(purl_encode "$architecture")&tag=$(
        purl_encode "$version")"
    attested=$(attestation spdxjson "$1@$2") && [[ -n $attested ]] ||
        { echo "cosign verify-attestation gives none: $(tail -n 1 "$work/verify.log")" && return 1; }
    named=$(jq -r '[.packages[] | select(.name == "hallo") | .externalRefs[]? |
        select(.referenceType == "purl") | .referenceLocator] | join(" ")' <<<"$attested")
    [[ $named == "$wanted" ]] || { echo "it names hallo '$named', not $wanted" && return 1; }
    musl=$(jq -r '[.packages[] | select(.name == "musl-dev") | .externalRefs[]? |
        .referenceLocator | capture("[?&]arch=(?<arch>[^&]+)").arch] | join(" ")' <<<"$attested")
    [[ $musl == "${debian_architecture[$platform]}" ]] ||
        { echo "it names the musl of '$musl', not of ${debian_architecture[$platform]}" && return 1; }
    for document in "${release_sboms[@]}"; do
        jq -e --arg purl "$wanted" 'any(.packages[].externalRefs[]?; .referenceLocator == $purl)' \
            "$dist/$document" >/dev/null || continue
        [[ $attested == "$(jq -S . "$dist/$document")" ]] && return 0
        echo "it is not $document, the release's document of $platform" && return 1
    done
    echo "the release has no document that names $wanted"
    return 1
}
# cosign reads a slsaprovenance1 predicate into SLSA's own types and writes it back, which gives a
# statement without runDetails.metadata, as the release's is (it has no times), an empty one: that
# object, when empty, says nothing, and is all that the two may differ by.
sorted_provenance=$(jq -r .payload "$dist/hallo-$version.intoto.jsonl" | base64 -d |
    jq -S '.predicate | .runDetails.metadata //= {}')
verify "$hallo:$version" "" "$version" ||
    fail "cosign verify $hallo:$version: $(tail -n 2 "$work/verify.log")"
for digest in "$index" "${platforms[@]}"; do
    verify "$hallo@$digest" "" "$version" || fail "cosign verify $hallo@$digest: $(tail -n 2 "$work/verify.log")"
    jq -e --arg digest "$digest" 'all(.[]; .critical.image["docker-manifest-digest"] == $digest)' \
        "$work/verify.json" >/dev/null || fail "the signature of $digest names another digest"
    if [[ $digest == "$index" ]]; then
        [[ $(attestation spdxjson "$hallo@$digest") == "$sorted_sbom" ]] ||
            fail "cosign verify-attestation --type spdxjson of the index $digest gives another SBOM than the archive's: $(tail -n 2 "$work/verify.log")"
    elif ! why=$(own_sbom "$hallo" "$digest"); then
        fail "cosign verify-attestation --type spdxjson of $digest gives no SBOM of its own: $why"
    fi
    [[ $(attestation slsaprovenance1 "$hallo@$digest") == "$sorted_provenance" ]] ||
        fail "cosign verify-attestation --type slsaprovenance1 of $digest gives another provenance: $(tail -n 2 "$work/verify.log")"
done
# One platform's document attested to another's manifest, signed by hallo's key: refused.
swapped=$registry/swapped
s390x=$(jq -r '.manifests[] | select(.platform.architecture == "s390x") | .digest' "$(blob "$index")")
arm64=$(jq -r '.manifests[] | select(.platform.architecture == "arm64") | .digest' "$(blob "$index")")
arm64_sbom=$(for document in "${release_sboms[@]}"; do
    jq -e --arg digest "${arm64#sha256:}" 'any(.packages[].externalRefs[]?;
        .referenceLocator | startswith("pkg:oci/hallo@sha256%3A\($digest)?"))' \
        "$dist/$document" >/dev/null && echo "$document"; done)
[[ -n $s390x && -n $arm64 && -n $arm64_sbom ]] ||
    harness_fault "the image has no s390x and arm64 platforms, or the release no arm64 document"
in_root skopeo copy --quiet --all --preserve-digests --src-tls-verify=false \
    --dest-tls-verify=false "docker://$hallo@$index" "docker://$swapped@$index" >"$work/copy.log" 2>&1 &&
    in_root python3 /check/tree/packaging/channels/registry/cosign-key.py /check/attestation.key /check/swap.cosign &&
    in_root env COSIGN_PASSWORD='' cosign attest --yes --tlog-upload=false --allow-http-registry \
        --allow-insecure-registry --key /check/swap.cosign --type spdxjson \
        --predicate "/check/dist/$arm64_sbom" "$swapped@$s390x" >>"$work/copy.log" 2>&1 ||
    harness_fault "cannot attest arm64's document to s390x's manifest: $(tail -n 3 "$work/copy.log")"
if why=$(own_sbom "$swapped" "$s390x"); then
    fail "the check takes $arm64_sbom, arm64's, attested to s390x's manifest"
else
    echo "arm64's document attested to s390x's manifest, refused: $why"
fi

# The same release again: nothing changes in the registry, its signatures included.
state=$(registry_state)
publish /check/dist "$hallo" ||
    fail "publish-image.sh, given the same release again: $(tail -n 3 "$work/publish.log")"
[[ $(registry_state) == "$state" ]] ||
    fail "publish-image.sh, given the same release again, changed the registry:" \
        "$(diff <(echo "$state") <(registry_state) | grep '^[<>]' | head -n 4 | paste -sd ' ')"

# The signed index copied to the next version's tag: signed, but not as that version.
next_version=${version%.*}.$((${version##*.} + 1))
in_root skopeo copy --quiet --all --preserve-digests --src-tls-verify=false --dest-tls-verify=false \
    "docker://$hallo:$version" "docker://$hallo:$next_version" >"$work/copy.log" 2>&1 ||
    harness_fault "cannot copy $hallo:$version to :$next_version: $(<"$work/copy.log")"
verify "$hallo:$next_version" "" "$version" ||
    fail "cosign verify $hallo:$next_version, copied from $version: $(tail -n 1 "$work/verify.log")"
if verify "$hallo:$next_version" "" "$next_version"; then
    fail "cosign verify -a version=$next_version accepts $version's image under $next_version's tag"
else
    echo "cosign verify -a version=$next_version refuses $version's image copied there: $(tail -n 1 "$work/verify.log")"
fi

# Whether the policy in the root is POLICY but for hallo's entry: its default and every other
# scope as they were.
kept_default() { # POLICY
    local others='{default, transports: ((.transports // {}) | .docker = ((.docker // {}) | del(.[$name])))}'
    local before after
    before=$(jq -S --arg name "$hallo" "$others" "$1") &&
        after=$(jq -S --arg name "$hallo" "$others" "$root/etc/containers/policy.json") &&
        [[ $after == "$before" ]]
}
cp "$root/etc/containers/policy.json" "$work/debian-policy.json" ||
    harness_fault "the Debian root has no /etc/containers/policy.json"
printf '[[registry]]\nlocation = "%s"\ninsecure = true\n' "$registry" \
    >"$root/etc/containers/registries.conf" || harness_fault "cannot write registries.conf"
# SECURITY.md's policy block, as written, where its user meets it.
install_policy() { # ROOT
    bounded "${root_environment[@]}" "${root_chroot[@]}" "$1" sh -c 'cd /check/user && sh policyjsonnew.sh' \
        >"$work/policy.log" 2>&1
}
install_policy "$root" || fail "SECURITY.md's policy commands, in Debian 13: $(tail -n 3 "$work/policy.log")"
podman=(podman --storage-driver vfs --cgroup-manager cgroupfs --events-backend file --runtime runc)
pull() { in_root "${podman[@]}" pull --quiet "$1" >"$work/pull.log" 2>&1; }
kept_default "$work/debian-policy.json" ||
    fail "merged, hallo's entry changes Debian's default policy: $(jq -c .default "$root/etc/containers/policy.json")"
pull "$hallo:$version" || fail "podman pull $hallo:$version: $(<"$work/pull.log")"
in_root "${podman[@]}" run --rm --network none --platform linux/amd64 "$hallo:$version" \
    >"$work/out" 2>"$work/err"
status=$?
write_greeting lf "$work/greeting"
((status == 0)) || fail "podman run $hallo:$version: status $status: $(<"$work/err")"
cmp -s "$work/out" "$work/greeting" || fail "podman run $hallo:$version writes: $(show_bytes "$work/out")"

# The refusals, each under hallo's name.
push_other unsigned "$hallo:unsigned"
push_other stranger "$hallo:stranger"
in_root python3 /check/tree/packaging/channels/registry/cosign-key.py /check/stranger.key /check/stranger.cosign &&
    in_root env COSIGN_PASSWORD='' cosign sign --yes --tlog-upload=false --allow-http-registry \
        --allow-insecure-registry --key /check/stranger.cosign "$hallo:stranger" >"$work/sign.log" 2>&1 ||
    harness_fault "cannot sign with a stranger's key: $(<"$work/sign.log")"
jq -c '.annotations["org.example.changed"] = "after signing"' "$(blob "$amd64")" >"$work/changed.json"
curl -sf --max-time 10 -X PUT -H "Content-Type: application/vnd.oci.image.manifest.v1+json" \
    --data-binary "@$work/changed.json" "http://$registry/v2/hallo/manifests/changed" >/dev/null ||
    harness_fault "cannot push the changed manifest"
# with the signature of the manifest that it was, where cosign and podman look for its own.
changed=$(sha256sum <"$work/changed.json" | cut -d ' ' -f 1)
accept="Accept: application/vnd.oci.image.manifest.v1+json"
curl -sf --max-time 10 -H "$accept" -o "$work/signature.json" \
    "http://$registry/v2/hallo/manifests/sha256-${amd64#sha256:}.sig" &&
    curl -sf --max-time 10 -X PUT -H "Content-Type: application/vnd.oci.image.manifest.v1+json" \
        --data-binary "@$work/signature.json" \
        "http://$registry/v2/hallo/manifests/sha256-$changed.sig" >/dev/null ||
    harness_fault "cannot give the changed manifest its former signature"
push_other retagged "$registry/other:1"
in_root python3 /check/tree/packaging/channels/registry/cosign-key.py /check/attestation.key /check/attestation.cosign &&
    in_root env COSIGN_PASSWORD='' cosign sign --yes --tlog-upload=false --allow-http-registry \
        --allow-insecure-registry --key /check/attestation.cosign -a "repository=$registry/other" \
        "$registry/other:1" >"$work/sign.log" 2>&1 &&
    in_root cosign copy --allow-http-registry --allow-insecure-registry "$registry/other:1" \
        "$hallo:retagged" >"$work/sign.log" 2>&1 ||
    harness_fault "cannot sign and copy another image: $(<"$work/sign.log")"
verify "$registry/other:1" || harness_fault "the other image is not signed under its own name"
pull "$registry/other:1" || fail "podman refuses an image that the policy does not name: $(<"$work/pull.log")"

# The tags made above: unsigned, stranger (another key), changed (a manifest changed after it
# was signed, its signature kept), retagged (another image, signed by hallo's key under its own name).
# Whether podman refuses to pull REFERENCE saying WORD (in any case), which says WHY it refuses.
pull_refused() { # REFERENCE WORD WHY
    if pull "$1"; then
        fail "podman pull accepts $1, which it should refuse $3"
    elif ! grep -qi -e "$2" "$work/pull.log"; then
        fail "podman refuses $1, but not $3: $(<"$work/pull.log")"
    else
        echo "podman refuses $1, $3: $(tail -n 1 "$work/pull.log")"
    fi
}
for tag in unsigned stranger changed retagged; do
    if verify "$hallo:$tag"; then
        fail "cosign verify accepts $hallo:$tag"
    else
        echo "cosign refuses $hallo:$tag: $(tail -n 1 "$work/verify.log")"
    fi
    pull_refused "$hallo:$tag" signature "for its signature"
done
pull "$hallo:$next_version" &&
    echo "podman pulls $version's image under $next_version's tag: its policy does not check the tag"

# A hardened policy, which rejects what it does not name: merged, it still rejects another image,
# and takes hallo's signed one alone.
printf '%s\n' '{"default": [{"type": "reject"}],' \
    '"transports": {"docker-daemon": {"": [{"type": "insecureAcceptAnything"}]}}}' \
    >"$work/rejecting-policy.json" &&
    cp "$work/rejecting-policy.json" "$root/etc/containers/policy.json" && install_policy "$root" ||
    fail "SECURITY.md's policy commands, on a policy that rejects by default: $(tail -n 3 "$work/policy.log")"
kept_default "$work/rejecting-policy.json" ||
    fail "merged, hallo's entry changes a policy that rejects by default: $(jq -c . "$root/etc/containers/policy.json")"
pull "$hallo:$version" ||
    fail "podman pull $hallo:$version, under a policy that rejects by default: $(<"$work/pull.log")"
if pull "$hallo:unsigned"; then
    fail "podman pull accepts $hallo:unsigned under a policy that rejects by default"
fi
pull_refused "$registry/other:1" rejected \
    "by the policy that rejects by default, as before hallo's entry was merged"

# The publisher's own machine has Debian's policy again, which lets skopeo read the archive.
cp "$work/debian-policy.json" "$root/etc/containers/policy.json" || harness_fault "cannot write the policy"

# Another release of the same version: refused while the tag names hallo's, taken with --replace.
published=$(tag_digest "$version")
if publish /check/other-release "$hallo"; then
    fail "publish-image.sh moves $hallo:$version to other bytes, unasked"
fi
[[ $(tag_digest "$version") == "$published" ]] ||
    fail "publish-image.sh moved $hallo:$version from $published to $(tag_digest "$version")"
publish --replace /check/other-release "$hallo" ||
    fail "publish-image.sh --replace: $(tail -n 3 "$work/publish.log")"
[[ $(tag_digest "$version") == "$other_index" ]] ||
    fail "publish-image.sh --replace left $hallo:$version at $(tag_digest "$version"), not $other_index"
verify "$hallo:$version" "" "$version" ||
    fail "cosign verify $hallo:$version, replaced: $(tail -n 1 "$work/verify.log")"

# Debian 12, whose podman 4.3 has Sigstore disabled: hallo's policy, installed as SECURITY.md
# says, refuses even the signed image there; without it, the digest that the signed release
# names pulls and runs hallo's bytes, though the tag names another image. podman there is set in
# its own files, not by options, so that SECURITY.md's commands run as written.
waited bookworm || exit 2
root_mounts "$bookworm" containers
user_files "$bookworm" && dpkg-deb -x "$dist"/hallo-archive-keyring_*_all.deb "$bookworm" &&
    cp "$root/etc/containers/registries.conf" "$bookworm/etc/containers/registries.conf" &&
    printf '%s\n' '[storage]' 'driver = "vfs"' 'runroot = "/run/containers/storage"' \
        'graphroot = "/var/lib/containers/storage"' >"$bookworm/etc/containers/storage.conf" &&
    printf '%s\n' '[containers]' 'netns = "none"' '[engine]' 'cgroup_manager = "cgroupfs"' \
        'events_logger = "file"' 'runtime = "runc"' >"$bookworm/etc/containers/containers.conf" &&
    cp "$bookworm/etc/containers/policy.json" "$work/bookworm-policy.json" ||
    harness_fault "cannot prepare $bookworm"
in_bookworm() { bounded "${root_environment[@]}" "${root_chroot[@]}" "$bookworm" "$@"; }
by_digest() { # the digest block, in the folder of the release's files
    in_bookworm sh -c 'cd /check/user && sh digest.sh' >"$work/out" 2>"$work/err"
}
# The image that hallo's amd64 manifest names, by its ID, the digest of its config.
hallo_id=$(jq -r .config.digest "$(blob "$amd64")")
hallo_id=${hallo_id#sha256:}
# The tag moved to another image, whose config, and so whose ID, is another.
other_image moved && other_manifest=$(jq -r '.manifests[0].digest' "$work/other-moved/index.json") &&
    other_id=$(jq -r .config.digest "$work/other-moved/blobs/sha256/${other_manifest#sha256:}") &&
    other_id=${other_id#sha256:} || harness_fault "cannot make another image"
bounded skopeo copy --quiet --dest-tls-verify=false "oci:$work/other-moved" \
    "docker://$hallo:$version" >"$work/push.log" 2>&1 || harness_fault "cannot move $hallo:$version: $(<"$work/push.log")"
install_policy "$bookworm" || fail "SECURITY.md's policy commands, in Debian 12: $(tail -n 3 "$work/policy.log")"
if by_digest; then
    fail "Debian 12's podman runs hallo's image under hallo's policy, which SECURITY.md says it refuses"
elif ! grep -q 'sigstore disabled' "$work/err"; then
    fail "Debian 12's podman refuses hallo's image under the policy, but not as SECURITY.md says: $(tail -n 1 "$work/err")"
else
    echo "Debian 12's podman, under hallo's policy: $(grep -m 1 'sigstore disabled' "$work/err")"
fi
cp "$work/bookworm-policy.json" "$bookworm/etc/containers/policy.json" &&
    rm -f "$bookworm/etc/containers/registries.d/hallo.yaml" || harness_fault "cannot undo hallo's policy"
if ! by_digest; then
    fail "SECURITY.md's digest commands, in Debian 12: $(tail -n 3 "$work/err")"
elif ! cmp -s "$work/out" "$work/greeting"; then
    fail "SECURITY.md's digest commands, in Debian 12, write: $(show_bytes "$work/out")"
elif ran=$(in_bookworm podman images --quiet --no-trunc 2>&1) && [[ ${ran#sha256:} != "$hallo_id" ]]; then
    fail "SECURITY.md's digest commands, in Debian 12, ran another image than hallo's, $hallo_id: $ran"
else
    echo "Debian 12's podman runs hallo by the release's digest: $(show_bytes "$work/out")"
fi
for reference in "$hallo:$version|$other_id" "$hallo@$index|$hallo_id"; do
    IFS='|' read -r name expected <<<"$reference"
    id=$(in_bookworm podman pull --quiet --platform linux/amd64 "$name" 2>"$work/err")
    [[ $id == "$expected" ]] ||
        fail "Debian 12's podman pulls $name as ${id:-nothing}, not $expected: $(tail -n 1 "$work/err")"
done

# A registry that asks for credentials: the same storage, served again with htpasswd's.
kill "$registry_pid" && wait "$registry_pid" 2>/dev/null
password=$(openssl rand -hex 12)
printf 'hallo:%s\n' "$(perl -e 'my @c = (".", "/", 0 .. 9, "A" .. "Z", "a" .. "z");
    print crypt($ARGV[0], "\$2a\$05\$" . join("", map { $c[rand @c] } 1 .. 22))' "$password")" \
    >"$work/htpasswd" || harness_fault "cannot write $work/htpasswd"
REGISTRY_AUTH=htpasswd REGISTRY_AUTH_HTPASSWD_REALM=hallo REGISTRY_AUTH_HTPASSWD_PATH=$work/htpasswd \
    start_registry
credentials=(-u "hallo:$password")
locked=$registry/locked/hallo
printf '%s' "$password" | in_root "${root_login[@]}" skopeo login --tls-verify=false -u hallo \
    --password-stdin "$registry" >"$work/login.log" 2>&1 ||
    harness_fault "skopeo login $registry: $(<"$work/login.log")"
if publish /check/dist "$locked"; then
    fail "publish-image.sh publishes with cosign not logged in to $registry"
elif ! grep -q "cosign login" "$work/publish.log"; then
    fail "publish-image.sh, cosign not logged in, does not say how to log in: $(tail -n 1 "$work/publish.log")"
else
    echo "publish-image.sh, skopeo logged in and cosign not: $(tail -n 1 "$work/publish.log")"
fi
[[ -z $(tags locked/hallo) ]] ||
    fail "publish-image.sh pushed, cosign not logged in: $(tags locked/hallo | paste -sd ' ')"
printf '%s' "$password" | in_root "${root_login[@]}" cosign login -u hallo --password-stdin \
    "$registry" >"$work/login.log" 2>&1 || harness_fault "cosign login $registry: $(<"$work/login.log")"
for file in /run/containers/0/auth.json /root/.docker/config.json; do
    [[ -f $root$file ]] && echo "in the root, $file holds the credentials: $(jq -r '.auths | keys | join(" ")' "$root$file")"
done
publish /check/dist "$locked" ||
    fail "publish-image.sh, both logged in: $(tail -n 3 "$work/publish.log")"
verify "$locked:$version" "" "$version" ||
    fail "cosign verify $locked:$version: $(tail -n 1 "$work/verify.log")"
# As DEVELOPING.md publishes to such a registry: skopeo login --authfile, then publish-in-root.sh
# with that file, in its root, which holds no login of its own.
authfile=$locked-authfile
printf '%s' "$password" | in_root "${root_login[@]}" skopeo login --tls-verify=false \
    --authfile /check/registry-auth.json -u hallo --password-stdin "$registry" >"$work/login.log" 2>&1 ||
    harness_fault "skopeo login --authfile: $(<"$work/login.log")"
timeout 900 env HALLO_SIGNING_KEY="$(<"$keys/old.fpr")" HALLO_TRIAL_KEYS="$keys/named-old" \
    HALLO_ATTESTATION_KEY="$keys/attestation.key" HALLO_REGISTRY_TLS=no \
    HALLO_REGISTRY_AUTH="$root/check/registry-auth.json" \
    bash "$here/publish-in-root.sh" "$dist" "$authfile" >"$work/publish.log" 2>&1 ||
    fail "publish-in-root.sh, with HALLO_REGISTRY_AUTH: $(tail -n 3 "$work/publish.log")"
verify "$authfile:$version" "" "$version" ||
    fail "cosign verify $authfile:$version: $(tail -n 1 "$work/verify.log")"
finish
