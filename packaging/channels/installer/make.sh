#!/usr/bin/env bash
# Writes the release's install.sh into STAGING: packaging/channels/installer/install.sh with what
# it must carry written in, the release's VERSION, the fingerprints of the primary keys of
# STAGING's hallo-archive-keyring.pgp (release.sh's release_keys exports exactly the keys that
# the repository names; none where the release is unsigned, and then the script installs
# nothing), and HALLO_BASE_URL, where it is given (release.sh has judged it with base_url_fit).
#
#   packaging/channels/installer/make.sh VERSION STAGING
set -uo pipefail
here=$(dirname "$(realpath "$0")")
# shellcheck source=packaging/project.sh
source "$here/../../project.sh"

(($# == 2)) || usage "VERSION STAGING"
version=$1 staging=$2
[[ $version =~ ^[0-9][[:alnum:].+~-]*$ ]] || usage "VERSION STAGING: $version is no version"
fingerprints=''
if [[ -f $staging/hallo-archive-keyring.pgp ]]; then
    # gpg reads the keys in a home of its own: the builder's may not exist (a varied build's HOME).
    home=$(mktemp -d) || machine_fault "cannot make a folder for gpg"
    fingerprints=$(GNUPGHOME=$home in_c_locale gpg --batch --with-colons --show-keys -- \
        "$staging/hallo-archive-keyring.pgp" | primary_fingerprints | paste -sd ' ')
    gpgconf --homedir "$home" --kill all 2>/dev/null
    rm -rf -- "$home"
    [[ $fingerprints =~ ^[[:xdigit:]]{40}( [[:xdigit:]]{40})*$ ]] ||
        machine_fault "gpg shows no fingerprint of $staging/hallo-archive-keyring.pgp"
fi
base_url=${HALLO_BASE_URL-}
# A base URL that base_url_fit takes holds no quote, and so stands within single quotes as it is.
[[ $base_url != *"'"* ]] || machine_fault "HALLO_BASE_URL holds a quote"
# Each line is written in exactly once, or the script is not made.
awk -v version="$version" -v fingerprints="$fingerprints" -v base_url="$base_url" '
    function set(name, value) {
        if ($0 == name "=" q q) { $0 = name "=" q value q; done++ }
    }
    BEGIN { q = "\047" }
    {
        set("release_version", version)
        set("release_fingerprints", fingerprints)
        set("release_base_url", base_url)
        print
    }
    END { exit done != 3 }' "$here/install.sh" >"$staging/.install.sh.partial" &&
    chmod 755 "$staging/.install.sh.partial" &&
    mv "$staging/.install.sh.partial" "$staging/install.sh" || {
    rm -f "$staging/.install.sh.partial"
    machine_fault "cannot write $staging/install.sh from $here/install.sh"
}
