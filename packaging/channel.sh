# shellcheck shell=bash
# What the update channel's scripts and its check know of it: where the keyring packages put the
# key and the source, the sources' text, and what a key must be to sign the channel. Sourced in
# place of packaging/project.sh, which it brings along.
#
# A user adds the channel once, and from then on gets every release by apt or dnf, the key's
# later rotations among them: the keyring packages, hallo-archive-keyring, are in the channel
# themselves, and so their new versions reach users as hallo's do.
# shellcheck source=packaging/project.sh
source "$(dirname "${BASH_SOURCE[0]}")/project.sh"

# shellcheck disable=SC2034 # read by the scripts that source this file
readonly keyring_package=hallo-archive-keyring \
    apt_suite=stable apt_component=main \
    apt_keyring=/usr/share/keyrings/hallo-archive-keyring.pgp \
    apt_source=/etc/apt/sources.list.d/hallo.sources \
    rpm_key=/etc/pki/rpm-gpg/RPM-GPG-KEY-hallo \
    rpm_repository=/etc/yum.repos.d/hallo.repo

# A signing key must outlive this by the time it signs: it is extended, and the extension
# delivered by the keyring packages of a release, at least a year before it would expire.
readonly shortest_key_life=$((365 * 86400))

# The deb822 source of the channel at BASE_URL, checked with the keyring package's key.
apt_source_text() { # BASE_URL
    printf '%s\n' "Types: deb" "URIs: $1/apt" "Suites: $apt_suite" "Components: $apt_component" \
        "Signed-By: $apt_keyring"
}

# The dnf repository of the channel at BASE_URL: the packages and the metadata both checked, and
# the metadata looked at again after 6 hours, so that a release reaches users on the day.
rpm_repository_text() { # BASE_URL
    printf '%s\n' "[hallo]" "name=hallo" "baseurl=$1/rpm" "enabled=1" "gpgcheck=1" \
        "repo_gpgcheck=1" "metadata_expire=6h" "gpgkey=file://$rpm_key"
}

# The fingerprints that sign the channel, one a line: HALLO_SIGNING_KEY, and during a rotation
# HALLO_OTHER_SIGNING_KEY too, the other key of the two (the new one before it becomes
# HALLO_SIGNING_KEY, the old one for a while after), so that every user's keyring verifies one of
# the signatures.
channel_keys() {
    [[ -z ${HALLO_SIGNING_KEY-} ]] || echo "$HALLO_SIGNING_KEY"
    [[ -z ${HALLO_OTHER_SIGNING_KEY-} ]] || echo "$HALLO_OTHER_SIGNING_KEY"
}

# Whether the key FINGERPRINT in gpg's keyring may sign the channel; where not, says why on
# stderr. It is neither revoked nor expired, and it or a subkey of it can sign; every primary key
# and subkey is Ed25519 or RSA of 3072 bits or more; every signature on it (the self-signatures,
# the subkeys' bindings) is made with SHA-256 or stronger, for Debian 13's sqv refuses a key bound
# with SHA-1; and it expires, not sooner than shortest_key_life from now, so that no user's apt or
# dnf ever meets it expired. A revoked or expired subkey signs nothing, and is not judged.
signing_key_fit() { # FINGERPRINT
    local line fields faults=() now digests digest
    now=$(date +%s)
    while IFS= read -r line; do
        IFS=: read -ra fields <<<"$line"
        [[ ${fields[0]} == pub || ${fields[0]} == sub ]] || continue
        if [[ ${fields[0]} == pub ]]; then
            # gpg's validity: r revoked, e expired; the capital letters of the capabilities are
            # those of the key as a whole, its usable subkeys' included.
            [[ ${fields[1]} == r ]] && faults+=("it is revoked")
            [[ ${fields[11]} == *S* || ${fields[1]} == [re] ]] ||
                faults+=("it has no key that can sign, neither the primary key nor a subkey")
        elif [[ ${fields[1]} == [re] ]]; then
            continue
        fi
        case ${fields[3]} in
        22) [[ ${fields[16]} == ed25519 ]] || faults+=("it is a ${fields[16]} EdDSA key") ;;
        1 | 2 | 3) ((fields[2] >= 3072)) || faults+=("it is an RSA key of ${fields[2]} bits") ;;
        *) faults+=("it is a key of algorithm ${fields[3]}") ;;
        esac
        if [[ -z ${fields[6]} ]]; then
            faults+=("it never expires")
        elif ((fields[6] <= now)); then
            faults+=("it expired on $(date -u -d "@${fields[6]}" +%F)")
        elif ((fields[6] - now < shortest_key_life)); then
            faults+=("it expires on $(date -u -d "@${fields[6]}" +%F), within a year")
        fi
    done < <(in_c_locale gpg --batch --with-colons --fixed-list-mode --list-keys "$1" 2>/dev/null)
    # OpenPGP's hash algorithms 8, 9 and 10 are SHA-256, SHA-384 and SHA-512.
    digests=$(gpg --batch --export --export-options export-minimal "$1" 2>/dev/null |
        in_c_locale gpg --batch --list-packets 2>/dev/null |
        sed -n 's/^[[:space:]]*digest algo \([0-9]*\),.*/\1/p' | sort -u)
    [[ -n $digests ]] || faults+=("gpg has no such key")
    for digest in $digests; do
        [[ $digest == 8 || $digest == 9 || $digest == 10 ]] ||
            faults+=("it is signed with hash algorithm $digest, weaker than SHA-256")
    done
    ((!${#faults[@]})) && return 0
    local joined
    joined=$(printf "; %s" "${faults[@]}")
    echo "${0##*/}: the key $1 cannot sign the channel: ${joined#; }" >&2
    return 1
}
