#!/usr/bin/env bash
# Makes the throw-away keys with which CI signs the releases that its checks judge, as a
# publisher's own keys would sign them, into DIRECTORY, a folder that does not exist yet:
#
#   gnupg/                     a GNUPGHOME with three OpenPGP keys, each Ed25519, signing,
#                              expiring in three years, with no passphrase: old (the release's
#                              key), new (the key a rotation moves to) and stranger (a key that
#                              nothing trusts)
#   NAME.fpr                   each key's fingerprint, on one line
#   NAME.pgp, NAME.asc         each public key, binary and ASCII-armoured
#   codesign.crt, codesign.key a self-signed Authenticode certificate and its key, PEM, valid from
#                              a day before NOT_BEFORE (seconds since 1970; default: now)
#   attestation.key, .pub      an ECDSA P-256 key, PEM (PKCS #8), and its public half
#   named-old/, named-both/,   the keys that a repository names (keys/ of the tree), as a
#   named-new/                 HALLO_TRIAL_KEYS folder: release.asc holds old, old and new, or new,
#                              as before, during and after a rotation; attestation.pub in each
#
# The folder is made whole beside its place and renamed there: one that exists is whole.
#
#   packaging/checks/throwaway-keys.sh DIRECTORY [NOT_BEFORE]
set -uo pipefail
here=$(dirname "$(realpath "$0")")
# shellcheck source=lib/harness.sh
source "$here/../../lib/harness.sh"

(($# == 1 || $# == 2)) || usage "DIRECTORY [NOT_BEFORE]"
keys=$1 not_before=${2:-$EPOCHSECONDS}
[[ ! -e $keys && ! -L $keys ]] || usage "DIRECTORY [NOT_BEFORE]: $keys exists already"
[[ $not_before =~ ^[0-9]+$ ]] || usage "DIRECTORY [NOT_BEFORE]: $not_before is no time"
for tool in gpg openssl faketime; do
    command -v "$tool" >/dev/null || harness_fault "no $tool on this machine"
done
partial=$(mktemp -d "$(dirname "$keys")/.${keys##*/}.XXXXXX") || harness_fault "cannot make a folder beside $keys"
trap 'rm -rf --one-file-system "$partial"' EXIT
log=$partial/log

export GNUPGHOME=$partial/gnupg
mkdir -m 700 "$GNUPGHOME" || harness_fault "cannot make $GNUPGHOME"
for name in old new stranger; do
    gpg --batch --quiet --passphrase '' --quick-gen-key "$name <$name@example.org>" ed25519 sign 3y \
        2>"$log" || harness_fault "gpg cannot make the key $name: $(<"$log")"
    in_c_locale gpg --batch --with-colons --list-keys "=$name <$name@example.org>" 2>/dev/null |
        sed -n 's/^fpr:*\([0-9A-F]*\):$/\1/p' | head -n 1 >"$partial/$name.fpr"
    [[ -s $partial/$name.fpr ]] || harness_fault "gpg made no key $name"
    gpg --batch --export "$(<"$partial/$name.fpr")" >"$partial/$name.pgp" &&
        gpg --batch --armor --export "$(<"$partial/$name.fpr")" >"$partial/$name.asc" ||
        harness_fault "gpg cannot export the key $name"
done
# gpg's agent holds the keyring open; the keys are used by other gpg processes from here on.
gpgconf --kill all 2>/dev/null

faketime "$(date -u -d "@$((not_before - 86400))" '+%Y-%m-%d %H:%M:%S')" \
    openssl req -x509 -newkey rsa:3072 -nodes -days 3650 -subj '/CN=hallo release check' \
    -addext extendedKeyUsage=codeSigning -keyout "$partial/codesign.key" \
    -out "$partial/codesign.crt" 2>"$log" ||
    harness_fault "openssl cannot make a certificate: $(<"$log")"

openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 -out "$partial/attestation.key" \
    2>"$log" && openssl pkey -in "$partial/attestation.key" -pubout -out "$partial/attestation.pub" \
    2>>"$log" || harness_fault "openssl cannot make the attestation key: $(<"$log")"

for named in old both new; do
    mkdir "$partial/named-$named" &&
        cp "$partial/attestation.pub" "$partial/named-$named/" || harness_fault "cannot make named-$named"
done
cat "$partial/old.asc" >"$partial/named-old/release.asc" &&
    cat "$partial/old.asc" "$partial/new.asc" >"$partial/named-both/release.asc" &&
    cat "$partial/new.asc" >"$partial/named-new/release.asc" ||
    harness_fault "cannot write the named keys"

rm -f "$log" && mv -T "$partial" "$keys" || harness_fault "cannot move the keys to $keys"
trap - EXIT
