#!/usr/bin/env bash
# Checks what packaging/checks/reproduce.sh --same-as makes of the release it is given, DIST: a
# release signed with OpenPGP alone, by the key old of a throw-away-keys.sh folder KEYS, with no
# Authenticode certificate, of a Windows preset and perhaps others. Each case's DIST is a copy, and
# KEYS's GNUPGHOME is used in a copy too; reproduce.sh is given KEYS's named-old as the keys that
# the repository names (HALLO_TRIAL_KEYS).
#
#   reproduces   DIST as it is: it passes, its Windows files made unsigned as DIST's are
#   refused      a table of DISTs spoilt as an attacker or a broken upload would hand them over:
#                a .deb changed with SHA256SUMS left as it was, SHA256SUMS.asc signed by the key
#                stranger, SHA256SUMS.asc missing, the source archive's .asc signed by stranger.
#                Each is refused as DIST's fault, in words that name the file, with status 1 and
#                before any build
#   failing      DIST with a .p7s that is no signature, listed and signed by old as a publisher's
#                mistake would be: the varied build fails, and the check shows the failing step's
#                own lines, which name the .p7s, not reprotest's script
#
# It runs as root, as reproduce.sh does.
#
#   packaging/checks/reproduce-input.sh KEYS DIST
set -uo pipefail
here=$(dirname "$(realpath "$0")")
# shellcheck source=lib/harness.sh
source "$here/../../lib/harness.sh"
# shellcheck source=packaging/project.sh
source "$here/../project.sh"

(($# == 2)) || usage "KEYS DIST"
keys=$(realpath "$1") dist=$(realpath "$2")
for file in "$keys/old.fpr" "$keys/old.pgp" "$keys/stranger.fpr" "$keys/stranger.pgp" \
    "$keys/gnupg" "$dist/SHA256SUMS" "$dist/SHA256SUMS.asc"; do
    [[ -e $file ]] || usage "KEYS DIST: there is no $file"
done
needs_root "reproduce.sh builds as another user"
for tool in gpg gpgv sha256sum osslsigncode unzip; do
    command -v "$tool" >/dev/null || harness_fault "no $tool on this machine"
done
work_directory
chmod 755 "$work"
on_exit() { gpgconf --kill all 2>/dev/null; }
cp -R "$keys/gnupg" "$work/gnupg" || harness_fault "cannot copy $keys/gnupg"
export GNUPGHOME=$work/gnupg
old=$(<"$keys/old.fpr") stranger=$(<"$keys/stranger.fpr")
unset HALLO_OTHER_SIGNING_KEY

# DIST is what this check is about, as gpgv, sha256sum and osslsigncode judge it: whole, signed
# by old, with no Authenticode signature.
(cd "$dist" && in_c_locale sha256sum --check --strict --quiet SHA256SUMS) ||
    harness_fault "$dist is not as its SHA256SUMS lists"
gpgv --keyring "$keys/old.pgp" "$dist/SHA256SUMS.asc" "$dist/SHA256SUMS" 2>/dev/null ||
    harness_fault "$dist/SHA256SUMS.asc is not by the key old"
[[ -z $(manifest_files "$dist" '.kind == "authenticode-signature" or
    (.signedBy | index("authenticode"))') ]] || harness_fault "$dist holds Authenticode signatures"
windows=$(manifest_files "$dist" '.kind == "zip"' | head -n 1)
[[ -n $windows ]] || harness_fault "$dist holds no Windows package"
windows=$dist/$windows
unzip -q "$windows" -d "$work/windows" || harness_fault "cannot unpack $windows"
program=$(find "$work/windows" -name hallo.exe | head -n 1)
[[ -n $program ]] || harness_fault "${windows##*/} holds no hallo.exe"
osslsigncode extract-signature -in "$program" -out "$work/windows.p7s" >/dev/null 2>&1 &&
    harness_fault "hallo.exe in ${windows##*/} carries an Authenticode signature"
record=$(manifest_files "$dist" '.kind == "tools-record"')
[[ -n $record ]] || harness_fault "$dist holds no tools record"
archive=$(manifest_files "$dist" '.kind == "source"') ||
    harness_fault "cannot read the manifest of $dist"
[[ -n $archive ]] || harness_fault "$dist holds no source archive"

# reproduce.sh on the release RELEASE, with the public key old; its words into $log.
reproduce() { # RELEASE
    log=$work/${1##*/}.log
    HALLO_TRIAL_KEYS=$keys/named-old timeout 900 bash "$here/reproduce.sh" --same-as "$1" \
        >"$log" 2>&1
}
# A copy of DIST to spoil, at $copy.
copy_of() { # NAME
    copy=$work/dists/$1
    mkdir -p "$work/dists" && cp -R "$dist" "$copy" || harness_fault "cannot copy $dist"
}
sign() { # KEY FILE
    gpg --batch --yes --quiet --local-user "$1" --armor --detach-sign --output "$2.asc" "$2" ||
        harness_fault "cannot sign $2 with $1"
}

echo "== reproduces: ${dist##*/} as it is"
reproduce "$dist"
status=$?
((status == 0)) || fail "reproduces: status $status, not 0: $(tail -n 40 "$log")"

echo "== refused"
# How each copy is spoilt, and what the refusal must say: sets $words. Each spoilt copy is judged
# first by gpgv or sha256sum, so that a case that spoils nothing cannot pass.
spoil() { # CASE
    local file
    case $1 in
    changed-deb)
        file=$(manifest_files "$copy" '.kind == "deb" and .package == "hallo"' | head -n 1)
        [[ -n $file ]] || harness_fault "$dist holds no hallo .deb"
        change_byte "$copy/$file" 2000
        (cd "$copy" && in_c_locale sha256sum --check --strict --quiet SHA256SUMS) >/dev/null 2>&1 &&
            harness_fault "sha256sum passes $file changed"
        words="DIST's file $file is not the one its SHA256SUMS lists"
        ;;
    stranger-sums)
        sign "$stranger" "$copy/SHA256SUMS"
        gpgv --keyring "$keys/stranger.pgp" "$copy/SHA256SUMS.asc" "$copy/SHA256SUMS" \
            2>/dev/null && ! gpgv --keyring "$keys/old.pgp" "$copy/SHA256SUMS.asc" \
            "$copy/SHA256SUMS" 2>/dev/null || harness_fault "SHA256SUMS.asc is not stranger's alone"
        words="DIST's SHA256SUMS.asc is not a signature of its SHA256SUMS"
        ;;
    no-sums-signature)
        rm "$copy/SHA256SUMS.asc" || harness_fault "cannot remove $copy/SHA256SUMS.asc"
        words="DIST's SHA256SUMS has no signature"
        ;;
    stranger-archive)
        [[ -f $copy/$archive.asc ]] || harness_fault "$dist holds no $archive.asc"
        sign "$stranger" "$copy/$archive"
        gpgv --keyring "$keys/stranger.pgp" "$copy/$archive.asc" "$copy/$archive" \
            2>/dev/null && ! gpgv --keyring "$keys/old.pgp" "$copy/$archive.asc" \
            "$copy/$archive" 2>/dev/null || harness_fault "$archive.asc is not stranger's alone"
        words="DIST's $archive.asc is not a signature of its $archive"
        ;;
    esac
}
for case in changed-deb stranger-sums no-sums-signature stranger-archive; do
    copy_of "$case"
    spoil "$case"
    reproduce "$copy"
    status=$?
    if ((status != 1)); then
        fail "$case: status $status, not 1: $(tail -n 20 "$log")"
    elif ! grep -qF -- "FAIL: $words" "$log"; then
        fail "$case: no 'FAIL: $words': $(tail -n 20 "$log")"
    elif grep -q -e '^== the control' -e '^== the varied build' -e 'HARNESS FAULT' "$log"; then
        fail "$case: refused, but only once it had begun to build, or as the machine's fault:" \
            "$(<"$log")"
    else
        echo "$case: refused: $(grep -m 1 -F -- "FAIL: $words" "$log")"
    fi
done

echo "== failing: a .p7s that is no signature, which the varied build cannot attach"
copy_of failing
msi=$(manifest_files "$copy" '.kind == "msi"' | head -n 1)
[[ -n $msi ]] || harness_fault "$dist holds no .msi"
printf 'no signature\n' >"$copy/$msi.p7s"
(cd "$copy" && files_in . | grep -vx -e SHA256SUMS -e SHA256SUMS.asc -e "$archive.asc" |
    xargs -r -d '\n' sha256sum) >"$work/sums" && mv "$work/sums" "$copy/SHA256SUMS" ||
    harness_fault "cannot write $copy/SHA256SUMS"
sign "$old" "$copy/SHA256SUMS"
openssl pkcs7 -inform DER -in "$copy/$msi.p7s" -noout 2>/dev/null &&
    harness_fault "openssl reads $msi.p7s"
reproduce "$copy"
status=$?
if ((status != 1)); then
    fail "failing: status $status, not 1: $(tail -n 40 "$log")"
elif ! sed -n '/^FAIL: the varied build failed/,$p' "$log" | grep -qF -- "$msi.p7s"; then
    fail "failing: the varied build's failure, naming $msi.p7s, is not shown: $(tail -n 40 "$log")"
elif grep -q -e 'run_build()' -e 'cleanup()' "$log"; then
    fail "failing: reprotest's script is shown: $(tail -n 40 "$log")"
else
    echo "failing: shown as: $(sed -n '/^FAIL: the varied build failed/,$p' "$log" |
        grep -m 1 -F -- "$msi.p7s")"
fi
finish
