#!/usr/bin/env bash
# Checks the keys that may sign the update channel, and the keyring packages that carry them to
# its users; channel-check.sh says what it takes. Of the keys of a table that it makes (an RSA
# key of 2048 bits, a key bound with SHA-1, one that never expires, one that expires within a
# year, an expired one, a revoked one, one that cannot sign), packaging/keyring-packages.sh takes
# none, makes nothing and says why; it takes KEYS' old key. packaging/release.sh, in a clone of the
# commit, stops at once, before it builds anything, for a key that may not sign the channel or
# cannot sign at all, and for a key whose passphrase no terminal can be asked for, and says why;
# so does packaging/repository.sh for the latter, before it makes the channel's tree.
# The releases' keyring packages are made again, under another umask, time zone, locale and a
# later clock, the same bytes, and lintian and rpmlint find nothing in them.
#
#   packaging/checks/channel-keys.sh KEYS DIST_N DIST_N1 DIST_N2
set -uo pipefail
here=$(dirname "$(realpath "$0")")
# shellcheck source=packaging/checks/channel-check.sh
source "$here/channel-check.sh"

for tool in gpg git rpm rpmbuild rpm2cpio cpio dpkg-deb faketime lintian rpmlint openssl; do
    command -v "$tool" >/dev/null || harness_fault "no $tool on this machine"
done
channel_inputs "$@"

echo "== the keys"
# Makes the key NAME with gpg's quick-gen-key arguments, and sets key[NAME].
new_key() { # NAME ALGORITHM USAGE EXPIRY [GPG OPTION...]
    gpg --batch --quiet --passphrase '' "${@:5}" --quick-gen-key "$1 <$1@example.org>" "$2" "$3" \
        "$4" 2>>"$work/gpg.log" || harness_fault "gpg cannot make a key: $(<"$work/gpg.log")"
    key[$1]=$(in_c_locale gpg --batch --with-colons --list-keys "=$1 <$1@example.org>" 2>/dev/null |
        sed -n 's/^fpr:*\([0-9A-F]*\):$/\1/p' | head -n 1)
    [[ -n ${key[$1]} ]] || harness_fault "gpg made no key $1"
}
new_key sha1-bound rsa3072 sign 3y --cert-digest-algo SHA1
new_key rsa2048 rsa2048 sign 3y
new_key forever ed25519 sign never
new_key soon ed25519 sign 30d
new_key expired ed25519 sign 1y --faked-system-time "$((EPOCHSECONDS - 800 * 86400))"
new_key revoked ed25519 sign 3y
new_key cannot-sign ed25519 cert 3y
# gpg writes each key's revocation, guarded by a colon, where its owner finds it.
sed 's/^:-----BEGIN/-----BEGIN/' "$GNUPGHOME/openpgp-revocs.d/${key[revoked]}.rev" |
    gpg --batch --quiet --import 2>>"$work/gpg.log" ||
    harness_fault "gpg cannot revoke a key: $(<"$work/gpg.log")"
new_key passphrase ed25519 sign 3y --pinentry-mode loopback --passphrase secret
# gpg-agent forgets the passphrase it was given, as it does once its cache time is over.
gpgconf --reload gpg-agent

# A folder that names the keys given, as the repository's keys/ names its own (HALLO_TRIAL_KEYS),
# with KEYS' attestation key.
named() { # FOLDER FINGERPRINT...
    mkdir -p "$1" && gpg --batch --armor --export "${@:2}" >"$1/release.asc" &&
        cp "$keys_folder/attestation.pub" "$1/" || harness_fault "cannot name keys in $1"
}
# The plan of a release 0.0.1, as release.sh exports it to keyring-packages.sh: the names of its
# keyring packages, as Debian and RPM name a package's file.
export plan=$work/plan-0.0.1
mkdir "$plan" && jq -n --arg package "$keyring_package" '{version: "0.0.1", artifacts: [
    {file: "\($package)_0.0.1_all.deb", kind: "deb", package: $package, channels: ["apt"]},
    {file: "\($package)-0.0.1-1.noarch.rpm", kind: "rpm", package: $package, channels: ["dnf"]}
    ]}' >"$plan/manifest.json" || harness_fault "cannot write $plan/manifest.json"
# A key, and the reason it is refused for; that of old is empty.
refusals=(
    "old:"
    "sha1-bound:signed with hash algorithm 2, weaker than SHA-256"
    "rsa2048:it is an RSA key of 2048 bits"
    "forever:it never expires"
    "soon:within a year"
    "expired:it expired on"
    "revoked:it is revoked"
    "cannot-sign:it has no key that can sign"
)
for row in "${refusals[@]}"; do
    name=${row%%:*} reason=${row#*:}
    mkdir "$work/keyring-$name"
    named "$work/named-$name" "${key[$name]}"
    SOURCE_DATE_EPOCH=1 HALLO_BASE_URL=$base HALLO_SIGNING_KEY=${key[$name]} \
        HALLO_TRIAL_KEYS=$work/named-$name \
        bash "$here/../keyring-packages.sh" 0.0.1 "$work/keyring-$name" >"$work/keyring.log" 2>&1
    status=$? made=$(find "$work/keyring-$name" -type f | wc -l)
    if [[ -z $reason ]]; then
        ((!status && made == 2)) ||
            fail "an Ed25519 key of three years is refused: $(<"$work/keyring.log")"
    else
        ((status && !made)) || fail "the key $name is taken, and $made packages made"
        grep -q "cannot sign the channel: .*$reason" "$work/keyring.log" ||
            fail "the key $name is refused without the reason '$reason': $(<"$work/keyring.log")"
        grep -q "within a year" "$work/keyring.log" && [[ $name != soon ]] &&
            fail "the key $name is said to expire within a year: $(<"$work/keyring.log")"
    fi
done

echo "== the release stops before it builds"
# Each a key that the release must refuse before its first step, whether the release has an
# update channel (a base URL) or none, and what it says.
release_refusals=(
    "revoked:channel:cannot sign the channel: it is revoked"
    "cannot-sign:channel:cannot sign the channel: it has no key that can sign"
    "passphrase:channel:cannot sign without its passphrase"
    "revoked:none:gpg cannot sign with the key"
    "expired:none:gpg cannot sign with the key"
    "passphrase:none:cannot sign without its passphrase"
)
# Whether release.sh, in a clone of its own, with the variables given, refuses WHAT saying SAID
# before it builds anything.
refused_before_building() { # WHAT SAID NAME=VALUE...
    local clone=$work/release-$((++refusals)) status left
    git clone --quiet --shared "$source_tree" "$clone" || harness_fault "cannot clone $source_tree"
    # In a session of its own, with no terminal, as the publisher's release runs from a script.
    (cd "$clone" && env "${@:3}" timeout 600 setsid --wait bash packaging/release.sh --no-tests \
        linux-amd64) </dev/null >"$work/release.log" 2>&1
    status=$?
    ((status)) || fail "release.sh makes a release with $1"
    grep -qF -e "$2" "$work/release.log" ||
        fail "release.sh refuses $1 without '$2': $(tail -n 5 "$work/release.log")"
    left=$(git -C "$clone" status --porcelain --ignored)
    [[ -z $left ]] || fail "release.sh, refusing $1, has built first: $left"
    echo "release.sh refuses $1: $(grep -m 1 -F -e "$2" "$work/release.log")"
}
refusals=0
for row in "${release_refusals[@]}"; do
    IFS=: read -r name channel said <<<"$row"
    base_url=(-u HALLO_BASE_URL)
    [[ $channel == channel ]] && base_url=("HALLO_BASE_URL=$base")
    named "$work/named-$name" "${key[$name]}"
    refused_before_building "the key $name ($channel)" "$said" "${base_url[@]}" \
        "HALLO_SIGNING_KEY=${key[$name]}" "HALLO_TRIAL_KEYS=$work/named-$name"
done

echo "== the channel is not signed with a key that asks for its passphrase"
# repository.sh, with no terminal, given the key with a passphrase beside old (both named, as in
# a rotation), refuses before it makes the tree, saying how to unlock the key, not gpg's own
# "Inappropriate ioctl for device" once the indexes are made.
named "$work/named-old-passphrase" "${key[old]}" "${key[passphrase]}"
HALLO_TRIAL_KEYS=$work/named-old-passphrase HALLO_SIGNING_KEY=${key[old]} \
    HALLO_OTHER_SIGNING_KEY=${key[passphrase]} timeout 300 setsid --wait \
    bash "$here/../repository.sh" "$work/passphrase-tree" "$this" </dev/null \
    >"$work/passphrase-tree.log" 2>&1
status=$?
made=$(find "$work" -maxdepth 1 -name '*passphrase-tree*' ! -name '*.log' -printf '%f ')
if ((!status)); then
    fail "repository.sh signs the channel with a key that asks for its passphrase"
elif ! grep -q "cannot sign without its passphrase.*gpg-agent holds the passphrase" \
    "$work/passphrase-tree.log"; then
    fail "repository.sh refuses the key with a passphrase without saying how to unlock it:" \
        "$(tail -n 3 "$work/passphrase-tree.log")"
elif [[ -n $made ]]; then
    fail "repository.sh, refusing the key with a passphrase, has made $made"
else
    echo "repository.sh refuses the key with a passphrase:" \
        "$(grep -m 1 -o 'cannot sign without its passphrase[^.]*' "$work/passphrase-tree.log")"
fi

echo "== only the keys that the repository names"
# A release whose keys are not those that the repository names, or are not given by their full
# fingerprints, is refused before its first step, as is an attestation key that is not the named
# one or cannot sign: each a row of the variables given, with old named, and what is said.
mkdir -m 700 "$work/attestation"
attestation=$work/attestation
{
    openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 -out "$attestation/other-p256" &&
        openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-384 -out "$attestation/p384" &&
        openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:3072 -out "$attestation/rsa3072" &&
        openssl genpkey -algorithm ED25519 -out "$attestation/ed25519" &&
        openssl pkey -in "$keys_folder/attestation.key" -aes256 -passout pass:secret \
            -out "$attestation/encrypted" &&
        cp "$keys_folder/attestation.pub" "$attestation/public" && : >"$attestation/empty"
} 2>>"$work/openssl.log" || harness_fault "openssl cannot make keys: $(<"$work/openssl.log")"
named "$work/named-old" "${key[old]}"
naming_refusals=(
    "HALLO_SIGNING_KEY=example.org|is not a key's full fingerprint"
    "HALLO_SIGNING_KEY=${key[old]: -16}|is not a key's full fingerprint"
    "HALLO_SIGNING_KEY=${key[stranger]}|is not a key that the repository names"
    "HALLO_ATTESTATION_KEY=$attestation/other-p256|its public half is not"
    "HALLO_ATTESTATION_KEY=$attestation/p384|not P-256"
    "HALLO_ATTESTATION_KEY=$attestation/rsa3072|an RSA key, not ECDSA"
    "HALLO_ATTESTATION_KEY=$attestation/ed25519|an Ed25519 key"
    "HALLO_ATTESTATION_KEY=$attestation/encrypted|it is encrypted"
    "HALLO_ATTESTATION_KEY=$attestation/public|it is a public key"
    "HALLO_ATTESTATION_KEY=$attestation/empty|it is an empty file"
)
for row in "${naming_refusals[@]}"; do
    given=${row%%|*} said=${row#*|}
    refused_before_building "$given" "$said" "HALLO_SIGNING_KEY=${key[old]}" \
        "HALLO_TRIAL_KEYS=$work/named-old" "HALLO_BASE_URL=$base" "$given"
done
# The keyring packages carry the named attestation key whether or not the release is attested,
# so that an upgrade never takes away the key that the container policy names.
mkdir "$work/unattested"
env -u HALLO_ATTESTATION_KEY SOURCE_DATE_EPOCH=1 HALLO_BASE_URL=$base \
    HALLO_SIGNING_KEY="${key[old]}" HALLO_TRIAL_KEYS="$work/named-old" \
    bash "$here/../keyring-packages.sh" 0.0.1 "$work/unattested" >"$work/unattested.log" 2>&1 ||
    fail "keyring-packages.sh without an attestation key: $(<"$work/unattested.log")"
dpkg-deb --fsys-tarfile "$work/unattested/${keyring_package}_0.0.1_all.deb" 2>/dev/null |
    tar -xOf - "./usr/share/$keyring_package/hallo-attestation.pub" 2>/dev/null |
    cmp -s - "$keys_folder/attestation.pub" ||
    fail "the keyring .deb made without an attestation key lacks the named one"
rpm2cpio "$work/unattested/$keyring_package-0.0.1-1.noarch.rpm" 2>/dev/null |
    cpio --quiet -i --to-stdout "./usr/share/$keyring_package/hallo-attestation.pub" 2>/dev/null |
    cmp -s - "$keys_folder/attestation.pub" ||
    fail "the keyring RPM made without an attestation key lacks the named one"

echo "== the keyring packages made again"
# Made again as each release made them, from the keys and the base URL alone, here and under
# varied conditions: the two are the same bytes, and the .deb is the release's (whose RPM is
# signed since). The attestation key's public half, which they carry where the release has one,
# is taken from the release, as a release made again takes it (HALLO_SIGNATURES).
# The keyring package of KIND (deb or rpm) of the release DIST, as its manifest, which is its plan
# with the sums, names it.
keyring_of() { # DIST KIND
    manifest_files "$1" '.kind == $kind and .package == "hallo-archive-keyring"' --arg kind "$2"
}
again() { # DIST VERSION NAMED KEY
    local epoch made=$work/made-$2 varied=$work/varied-$2 deb
    deb=$(keyring_of "$1" deb)
    epoch=$(sed -n 's/^Source-Date-Epoch: //p' "$1/$(manifest_files "$1" '.kind == "tools-record"')")
    mkdir "$made" "$varied"
    SOURCE_DATE_EPOCH=$epoch HALLO_BASE_URL=$base HALLO_TRIAL_KEYS=$keys_folder/$3 \
        HALLO_SIGNING_KEY=$4 HALLO_SIGNATURES=$1 plan=$1 \
        bash "$here/../keyring-packages.sh" "$2" "$made" \
        >"$work/made.log" 2>&1 || fail "keyring-packages.sh: $(<"$work/made.log")"
    (
        umask 0002
        env TZ=GMT-14 LC_ALL=C.UTF-8 SOURCE_DATE_EPOCH="$epoch" HALLO_BASE_URL=$base \
            HALLO_TRIAL_KEYS="$keys_folder/$3" HALLO_SIGNING_KEY="$4" HALLO_SIGNATURES="$1" \
            plan="$1" \
            faketime -f +400d \
            bash "$here/../keyring-packages.sh" "$2" "$varied"
    ) >"$work/varied.log" 2>&1 || fail "keyring-packages.sh, varied: $(<"$work/varied.log")"
    for package in "$made"/*; do
        cmp -s "$package" "$varied/${package##*/}" || fail "${package##*/} made again differs"
    done
    cmp -s "$made/$deb" "$1/$deb" || fail "the release's $deb is not the one made again"
}
again "$this" "$version" named-old "${key[old]}"
again "$next" "$next_version" named-both "${key[old]}"
again "$last" "$last_version" named-new "${key[new]}"

echo "== linted"
# As hallo's own packages are (deb.sh, rpm.sh): lintian finds nothing, pedantic and with info
# tags, and rpmlint nothing, with the RPM distributions' configuration. lintian reads copies as
# nobody, for it is not to be run as root; rpmlint checks the signatures against an rpm database
# of the check's own, which holds the keys, as a user's holds them once imported.
mkdir -m 755 "$work/lint" "$work/lint/rpmdb"
echo "%_dbpath $work/lint/rpmdb" >"$work/lint/.rpmmacros"
gpg --batch --armor --export "${key[old]}" "${key[new]}" >"$work/lint/keys.asc" &&
    HOME=$work/lint rpm --initdb && HOME=$work/lint rpm --import "$work/lint/keys.asc" ||
    harness_fault "cannot make an rpm database with the keys"
for package in "$this/$(keyring_of "$this" deb)" "$next/$(keyring_of "$next" deb)" \
    "$last/$(keyring_of "$last" deb)"; do
    install -m 644 "$package" "$work/lint/" || harness_fault "cannot copy $package"
    runuser -u nobody -- env HOME="$work/lint" lintian --pedantic --display-info \
        --fail-on error,warning,info "$work/lint/${package##*/}" || fail "lintian: ${package##*/}"
done
for package in "$this/$(keyring_of "$this" rpm)" "$next/$(keyring_of "$next" rpm)" \
    "$last/$(keyring_of "$last" rpm)"; do
    HOME=$work/lint in_c_locale rpmlint -c "$here/../rpmlintrc.toml" "$package" \
        >"$work/rpmlint.log" 2>&1
    grep -q 'packages and 0 specfiles checked' "$work/rpmlint.log" ||
        harness_fault "rpmlint did not run: $(tail -n 5 "$work/rpmlint.log")"
    while read -r finding; do
        fail "rpmlint: $finding"
    done < <(grep -E '^[^ ]+: [EW]: ' "$work/rpmlint.log")
done
finish
