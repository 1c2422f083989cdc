#!/usr/bin/env bash
# Publishes a release's container image with packaging/channels/registry/publish-image.sh, run in a Debian 13 root
# that it makes for the purpose (mmdebstrap) and removes after: the one command with which a
# publisher on any Debian machine, Debian 12 too (no cosign, a skopeo without Sigstore), pushes
# and signs. Run it as root, from a clone of the release's tag.
#
#   packaging/channels/registry/publish-in-root.sh [--replace] DIST REPOSITORY
#
# The root is mmdebstrap's minbase of trixie with what publish-image.sh runs, $packages below:
# openssl, which cosign-key.py calls, and ca-certificates, for a registry's TLS, besides the tools
# that its header names. This tree, DIST, the attestation key, the trial keys and the
# credentials are bound into the root read-only, in a mount namespace of the command's own, so
# that nothing stays mounted when it ends, however it ends, and nothing of them can be changed.
# publish-image.sh runs there with the same arguments and with these variables alone:
#
#   HALLO_SIGNING_KEY, HALLO_ATTESTATION_KEY, HALLO_TRIAL_KEYS   as publish-image.sh's header
#                           says; the files they name are this machine's
#   HALLO_REGISTRY_TLS      "no" for a registry on plain HTTP, as one on loopback
#   HALLO_REGISTRY_AUTH     a file of credentials in docker's config.json form, which
#                           `skopeo login --authfile FILE REGISTRY` writes (Debian 12's too), as
#                           `cosign login` and `docker login` do: it is the root's
#                           /root/.docker/config.json, which cosign and skopeo both read. Without
#                           it, the registry is spoken to with no credentials
#   HALLO_ROOT_CACHE        where set, a folder in which the root is kept as mmdebstrap's tarball,
#                           made once and unpacked for each run, as lib/harness.sh keeps its roots
#
# No OpenPGP secret key is read, and so no GNUPGHOME: SHA256SUMS.asc is judged against the keys
# that the repository names.
set -uo pipefail
here=$(dirname "$(realpath "$0")")
# shellcheck source=packaging/project.sh
source "$here/../../project.sh"

readonly suite=trixie packages=cosign,skopeo,gpg,jq,python3-nacl,openssl,ca-certificates
arguments=("$@")
[[ ${1-} == --replace ]] && shift
(($# == 2)) || usage "[--replace] DIST REPOSITORY"
((EUID == 0)) || machine_fault "mmdebstrap and chroot need root: run it as root"
command -v mmdebstrap >/dev/null || machine_fault "no mmdebstrap on this machine: apt-get install mmdebstrap"
[[ -d $1 ]] || usage "[--replace] DIST REPOSITORY: $1 is no folder"
for variable in HALLO_SIGNING_KEY HALLO_ATTESTATION_KEY; do
    [[ -n ${!variable-} ]] || usage "[--replace] DIST REPOSITORY, with $variable set"
done
[[ -f $HALLO_ATTESTATION_KEY && -r $HALLO_ATTESTATION_KEY ]] ||
    refuse "HALLO_ATTESTATION_KEY ($HALLO_ATTESTATION_KEY) is no file that can be read"
[[ -z ${HALLO_TRIAL_KEYS-} || -d $HALLO_TRIAL_KEYS ]] ||
    refuse "HALLO_TRIAL_KEYS ($HALLO_TRIAL_KEYS) is no folder"
[[ -z ${HALLO_REGISTRY_AUTH-} || -f $HALLO_REGISTRY_AUTH ]] ||
    refuse "HALLO_REGISTRY_AUTH ($HALLO_REGISTRY_AUTH) is no file"
# What is bound: this machine's file or folder, and where the root has it.
binds=("$(realpath -- "$here/../../..")" /publish/tree "$(realpath -- "$1")" /publish/dist
    "$(realpath -- "$HALLO_ATTESTATION_KEY")" /publish/attestation.key)
settings=(HALLO_SIGNING_KEY="$HALLO_SIGNING_KEY" HALLO_ATTESTATION_KEY=/publish/attestation.key
    HALLO_REGISTRY_TLS="${HALLO_REGISTRY_TLS-}")
if [[ -n ${HALLO_TRIAL_KEYS-} ]]; then
    binds+=("$(realpath -- "$HALLO_TRIAL_KEYS")" /publish/trial-keys)
    settings+=(HALLO_TRIAL_KEYS=/publish/trial-keys)
fi
[[ -z ${HALLO_REGISTRY_AUTH-} ]] || binds+=("$(realpath -- "$HALLO_REGISTRY_AUTH")" /root/.docker/config.json)
# DIST, as publish-image.sh is given it, is the root's.
if [[ ${arguments[0]} == --replace ]]; then
    arguments[1]=/publish/dist
else
    arguments[0]=/publish/dist
fi

work_directory
root=$work/root
clean=(env -i PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin HOME=/root)
make_root() { # TARGET: a folder or a .tar
    "${clean[@]}" mmdebstrap --variant=minbase --quiet --include="$packages" "$suite" "$1" \
        >"$work/mmdebstrap.log" 2>&1 ||
        machine_fault "mmdebstrap cannot make a $suite root: $(tail -n 3 "$work/mmdebstrap.log")"
}
if [[ -n ${HALLO_ROOT_CACHE-} ]]; then
    tarball=$HALLO_ROOT_CACHE/$suite-${packages//,/-}.tar
    (
        flock 8 || machine_fault "cannot lock $tarball.lock"
        [[ -s $tarball ]] && exit 0
        make_root "$work/partial.tar" && mv -- "$work/partial.tar" "$tarball" ||
            machine_fault "cannot keep $tarball"
    ) 8>"$tarball.lock" || exit
    mkdir "$root" && tar -C "$root" --numeric-owner -xpf "$tarball" ||
        machine_fault "cannot unpack $tarball into $root"
else
    make_root "$root"
fi
[[ ! -f /etc/resolv.conf ]] || cp -L /etc/resolv.conf "$root/etc/resolv.conf" ||
    machine_fault "cannot give $root this machine's resolver"

# In a mount namespace and a PID namespace of its own: the mounts go with its last process, and
# gpg's daemons, which gpg starts in the root, end with its first, which waits for publish-image.sh
# (rather than be it: the first process of a namespace ignores a signal that it has no handler for).
# shellcheck disable=SC2016 # the namespace's script
unshare --mount --propagation private --pid --fork --kill-child bash -c '
    root=$1 count=$2
    shift 2
    mount -t proc proc "$root/proc" && mount --rbind /dev "$root/dev" || exit 125
    while ((count > 0)); do
        source=$1 target=$root$2
        shift 2
        ((count -= 2))
        if [[ -d $source ]]; then
            mkdir -p "$target"
        else
            mkdir -p "${target%/*}" && : >"$target"
        fi && mount --bind "$source" "$target" && mount -o remount,bind,ro "$target" || exit 125
    done
    chroot "$root" "$@"' publish-in-root "$root" "${#binds[@]}" "${binds[@]}" \
    "${clean[@]}" "${settings[@]}" bash /publish/tree/packaging/channels/registry/publish-image.sh "${arguments[@]}"
