#!/usr/bin/env bash
# Checks that the container image, published by packaging/publish-image.sh, is signed in the
# registry as its users verify it: offline, in a registry of the check's own on 127.0.0.1
# (Debian's docker-registry, on the port that it says it took), with the clients of a Debian 13
# root, cosign and podman, which Debian 12 lacks or has without Sigstore.
#
#   publishing    publish-image.sh refuses a release whose SHA256SUMS.asc is not the key's, or
#                 whose archive is another than SHA256SUMS lists, pushing nothing; given the
#                 release, it pushes and signs
#   cosign        cosign verify passes for the tag, the index and each platform's manifest, each
#                 signature naming the digest; verify-attestation gives back, for each, the SBOM
#                 of the release (the same JSON document; cosign writes its keys in order, without
#                 spaces) and the provenance's predicate
#   podman        with packaging/containers' policy.json and registries.d, and the key where the
#                 keyring package puts it, pulls and runs hallo:<version>: the greeting's bytes,
#                 status 0
#   refusals      podman and cosign each refuse, under hallo's name: an image that nobody signed;
#                 one signed with a stranger's key; a manifest of hallo's changed after it was
#                 signed, with its signature beside it; and another image, signed with hallo's key under its own name, copied
#                 with its signature to hallo's. Another name, which the policy leaves alone, is
#                 pulled, so that a refusal is the policy's and not the registry's
#
# No transparency log: cosign signs with --tlog-upload=false and verifies with
# --insecure-ignore-tlog. Needs root, for the Debian root. It reads KEYS and DIST, and changes
# neither.
#
#   packaging/checks/image-signatures.sh KEYS DIST
#       KEYS   a folder of packaging/checks/throwaway-keys.sh: old signed SHA256SUMS, and the
#              attestation key the provenance
#       DIST   the release, made with HALLO_SIGNING_KEY, HALLO_ATTESTATION_KEY and HALLO_BASE_URL
set -uo pipefail
here=$(dirname "$(realpath "$0")")
# shellcheck source=packaging/project.sh
source "$here/../project.sh"

(($# == 2)) || usage "KEYS DIST"
keys=$(realpath -- "$1") dist=$(realpath -- "$2")
needs_root "the check runs cosign and podman in a Debian 13 root"
for tool in mmdebstrap docker-registry skopeo jq openssl curl dpkg-deb tar; do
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
debian_root "$root" trixie cosign,skopeo,podman,runc,gpg,jq,python3,python3-nacl,openssl &
root_made=$!

readonly seconds_allowed=120
bounded() { timeout "$seconds_allowed" "$@"; }
on_exit() {
    [[ -z $registry_pid ]] || { kill "$registry_pid" && wait "$registry_pid"; } 2>/dev/null
    mountpoint -q "$root" || return 0
    # The container's last processes may hold /dev/shm for a moment after podman returns.
    local tries
    for ((tries = 0; tries < 20; tries++)); do
        umount -R "$root" 2>/dev/null && return
        sleep 0.5
    done
    umount -R "$root" || {
        echo "HARNESS FAULT: cannot unmount $root; $work is left as it is"
        exit 2
    }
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

wait "$root_made" || exit 2
mount --bind "$root" "$root" && mount -t proc proc "$root/proc" &&
    mount --rbind /dev "$root/dev" && mount --make-rslave "$root/dev" &&
    mount --rbind /sys "$root/sys" && mount --make-rslave "$root/sys" ||
    harness_fault "cannot mount into $root"
# In the root: the release, the tree's scripts, the release key's public half alone, the
# attestation key, a stranger's, and the keyring package's files, whose key the policy names.
mkdir -p "$root/check/tree" "$root/check/gnupg" && chmod 700 "$root/check/gnupg" &&
    cp -r "$dist" "$root/check/dist" && cp -r "$here/../../lib" "$here/../../packaging" "$root/check/tree/" &&
    cp "$keys/attestation.key" "$keys/attestation.pub" "$root/check/" &&
    GNUPGHOME=$root/check/gnupg gpg --batch --quiet --import "$keys/old.pgp" "$keys/stranger.pgp" 2>/dev/null &&
    dpkg-deb -x "$dist"/hallo-archive-keyring_*_all.deb "$root" &&
    openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 -out "$root/check/stranger.key" 2>/dev/null &&
    openssl pkey -in "$root/check/stranger.key" -pubout -out "$root/check/stranger.pub" ||
    harness_fault "cannot prepare $root"
in_root() { bounded chroot "$root" env PODMAN_IGNORE_CGROUPSV1_WARNING=1 "$@"; }
tags() { curl -s --max-time 10 "http://$registry/v2/hallo/tags/list" | jq -r '.tags[]?' | in_c_locale sort; }
publish() { # DIST [SIGNING_KEY]
    in_root env GNUPGHOME=/check/gnupg HALLO_SIGNING_KEY="${2:-$(<"$keys/old.fpr")}" \
        HALLO_ATTESTATION_KEY=/check/attestation.key HALLO_REGISTRY_TLS=no \
        bash /check/tree/packaging/publish-image.sh "$1" "$hallo" >"$work/publish.log" 2>&1
}

# What publish-image.sh must refuse, pushing nothing: a name, and how the copy of DIST is spoilt.
# Another archive in the archive's place, whole, so that skopeo would push it.
cp -r "$dist" "$root/check/other-archive" && other_image substitute &&
    tar -cf "$root/check/other-archive/hallo-$version-oci.tar" -C "$work/other-substitute" . ||
    harness_fault "cannot put another archive into a copy of the release"
publishing_refusals=(
    "another archive than SHA256SUMS lists|/check/other-archive|$(<"$keys/old.fpr")"
    "SHA256SUMS.asc by another key than the one named|/check/dist|$(<"$keys/stranger.fpr")"
)
for case in "${publishing_refusals[@]}"; do
    IFS='|' read -r what spoilt key <<<"$case"
    publish "$spoilt" "$key" && fail "publish-image.sh publishes $what"
    [[ -z $(tags) ]] || fail "publish-image.sh pushed, given $what: $(tags | paste -sd ' ')"
done
publish /check/dist || fail "publish-image.sh: $(tail -n 5 "$work/publish.log")"

cosign_tls=(--insecure-ignore-tlog --allow-http-registry --allow-insecure-registry)
# The repository of a reference, without its tag or digest.
repository_of() { # REFERENCE
    local name=${1%%@*}
    [[ ${name##*/} == *:* ]] && name=${name%:*}
    echo "$name"
}
# As SECURITY.md verifies: the key, and the repository that the signature names.
verify() { # REFERENCE [KEY]
    in_root cosign verify "${cosign_tls[@]}" --key "${2:-/check/attestation.pub}" "$1" \
        -a "repository=$(repository_of "$1")" \
        >"$work/verify.json" 2>"$work/verify.log"
}
attestation() { # TYPE REFERENCE: the predicate that cosign verified, sorted
    in_root cosign verify-attestation "${cosign_tls[@]}" --key /check/attestation.pub --type "$1" \
        "$2" 2>"$work/verify.log" | jq -r .payload | base64 -d | jq -S .predicate
}
sorted_sbom=$(jq -S . "$dist/hallo-$version-oci.tar.spdx.json")
sorted_provenance=$(jq -r .payload "$dist/hallo-$version.intoto.jsonl" | base64 -d | jq -S .predicate)
verify "$hallo:$version" || fail "cosign verify $hallo:$version: $(tail -n 2 "$work/verify.log")"
for digest in "$index" "${platforms[@]}"; do
    verify "$hallo@$digest" || fail "cosign verify $hallo@$digest: $(tail -n 2 "$work/verify.log")"
    jq -e --arg digest "$digest" 'all(.[]; .critical.image["docker-manifest-digest"] == $digest)' \
        "$work/verify.json" >/dev/null || fail "the signature of $digest names another digest"
    [[ $(attestation spdxjson "$hallo@$digest") == "$sorted_sbom" ]] ||
        fail "cosign verify-attestation --type spdxjson of $digest gives another SBOM than the release's: $(tail -n 2 "$work/verify.log")"
    [[ $(attestation slsaprovenance1 "$hallo@$digest") == "$sorted_provenance" ]] ||
        fail "cosign verify-attestation --type slsaprovenance1 of $digest gives another provenance: $(tail -n 2 "$work/verify.log")"
done

# The shipped policy, for this registry, as the user installs it.
mkdir -p "$root/etc/containers/registries.d" &&
    sed "s|registry\.example\.org/hallo|$hallo|" "$here/../containers/policy.json" \
        >"$root/etc/containers/policy.json" &&
    sed "s|registry\.example\.org/hallo|$hallo|" "$here/../containers/registries.d/hallo.yaml" \
        >"$root/etc/containers/registries.d/hallo.yaml" &&
    printf '[[registry]]\nlocation = "%s"\ninsecure = true\n' "$registry" \
        >"$root/etc/containers/registries.conf" || harness_fault "cannot write the policy"
podman=(podman --storage-driver vfs --cgroup-manager cgroupfs --events-backend file --runtime runc)
pull() { in_root "${podman[@]}" pull --quiet "$1" >"$work/pull.log" 2>&1; }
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
in_root python3 /check/tree/packaging/cosign-key.py /check/stranger.key /check/stranger.cosign &&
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
in_root python3 /check/tree/packaging/cosign-key.py /check/attestation.key /check/attestation.cosign &&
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
for tag in unsigned stranger changed retagged; do
    if verify "$hallo:$tag"; then
        fail "cosign verify accepts $hallo:$tag"
    else
        echo "cosign refuses $hallo:$tag: $(tail -n 1 "$work/verify.log")"
    fi
    if pull "$hallo:$tag"; then
        fail "podman pull accepts $hallo:$tag"
    elif ! grep -qi signature "$work/pull.log"; then
        fail "podman refuses $hallo:$tag, but not for its signature: $(<"$work/pull.log")"
    else
        echo "podman refuses $hallo:$tag: $(tail -n 1 "$work/pull.log")"
    fi
done
finish
