#!/usr/bin/env bash
# Checks the release's install.sh as a user meets it: in minimal roots of Debian 12 (gpgv) and 13
# (sqv), with curl, as an unprivileged user, against the release served on the loopback through an
# HTTP proxy (serve.mjs) under the base URL that the script names. It takes
#
#   KEYS   the throw-away keys (packaging/checks/throwaway-keys.sh): old signed DIST and is the
#          key named in the script; new is a key that the script does not name
#   DIST   a release signed by old, with manifest.json and install.sh, and a static tarball for
#          this machine's processor
#
# and judges, by what is left in the user's home and by the program installed, one table:
#
#   genuine        fetched and run as curl BASE/install.sh | sh: installs bin/hallo, which writes
#                  the greeting (cmp with printf's), and its manual pages, and prints old's
#                  fingerprint; a file of the user's in the same folders is left as it was
#   faults         each refused, with its reason, and nothing written into the home: one byte of
#                  the tarball changed; one of manifest.json; SHA256SUMS.asc by new; the
#                  release's key replaced by new's, and SHA256SUMS signed by it; no
#                  SHA256SUMS.asc; SHA256SUMS without the tarball's line (signed by old again)
#   again          the same version again: every file in the home as it was (the same bytes and
#                  inodes, for a file renamed over its place would have another)
#   changed        --uninstall with an installed file changed: refused, nothing removed
#   uninstall      exactly the receipt's files and the receipt removed; the home's other files
#                  as they were before the install
#   older          release N over a newer one, N+1 (made here from DIST's tarball, signed by
#                  old): refused, N+1 left; with --allow-downgrade, N installed
#   from           --from a folder of the downloaded release, with no proxy and so no network
#   verify         --verify FILE, FILE the source archive beside the release's SHA256SUMS: old's
#                  fingerprint and "FILE: OK"; refused with a byte of it changed
#
# It runs as root, for the roots' mounts.
#
#   packaging/channels/installer/check.sh KEYS DIST
set -uo pipefail
here=$(dirname "$(realpath "$0")")
# shellcheck source=lib/harness.sh
source "$here/../../../lib/harness.sh"
# shellcheck source=packaging/project.sh
source "$here/../../project.sh"

needs_root "it makes Debian roots and mounts into them"
(($# == 2)) || usage "KEYS DIST"
keys=$(realpath -- "$1") dist=$(realpath -- "$2") || usage "KEYS DIST"
for name in old new; do
    [[ -s $keys/$name.fpr ]] || usage "KEYS DIST: $keys has no $name.fpr"
done
# The keyring is named as the script and the README's check fetch it.
for file in manifest.json SHA256SUMS SHA256SUMS.asc hallo-archive-keyring.pgp; do
    [[ -f $dist/$file ]] || usage "KEYS DIST: $dist has no $file"
done
for tool in gpg node jq mmdebstrap; do
    command -v "$tool" >/dev/null || harness_fault "no $tool on this machine"
done
old=$(<"$keys/old.fpr") new=$(<"$keys/new.fpr")
processor=$(uname -m)
version=$(in_c_locale jq -r .version "$dist/manifest.json")
tarball=$(manifest_files "$dist" '.kind == "tarball" and .platform.libc == "musl" and
    .platform.processor == $processor' --arg processor "$processor")
installer=$(manifest_files "$dist" '.kind == "installer"')
archive=$(manifest_files "$dist" '.kind == "source"')
[[ -n $version && -f $dist/$tarball && $installer == install.sh && -f $dist/$installer &&
    -f $dist/$archive ]] || usage "KEYS DIST: $dist's manifest names no tarball for $processor," \
    "install.sh and source archive that DIST holds"
base=$(sed -n "s/^release_base_url='\(.*\)'$/\1/p" "$dist/install.sh")
[[ $base =~ ^(http://127\.0\.0\.1:[0-9]+)(/[^/]+)*$ ]] ||
    usage "KEYS DIST: $dist/install.sh names no loopback base URL: ${base:-none}"
origin=${BASH_REMATCH[1]} path=${base#"$origin"}
work_directory
chmod 755 "$work"
cp -R "$keys/gnupg" "$work/gnupg" || harness_fault "cannot copy $keys/gnupg"
export GNUPGHOME=$work/gnupg
server=''
on_exit() {
    [[ -z $server ]] || { kill "$server" 2>/dev/null && wait "$server"; }
    for job in "${background_jobs[@]}"; do wait "$job" 2>/dev/null; done
    gpgconf --kill all 2>/dev/null
}

declare -A roots=([bookworm]=$work/bookworm [trixie]=$work/trixie)
for suite in "${!roots[@]}"; do
    in_background "root-$suite" debian_root "${roots[$suite]}" "$suite" curl
done

sign() { # FOLDER KEY: SHA256SUMS.asc of FOLDER's SHA256SUMS by KEY
    gpg --batch --yes --quiet --local-user "$2" --armor --detach-sign \
        --output "$1/SHA256SUMS.asc" "$1/SHA256SUMS"
}
# The release N+1, newer: DIST's tarball under the next version's name and folder, its manifest
# and SHA256SUMS made to say so, signed by old.
newer=${version%.*}.$((${version##*.} + 1))
newer_tarball=${tarball//$version/$newer}
mkdir -p "$work/unpacked" "$work/newer" &&
    tar -xzf "$dist/$tarball" -C "$work/unpacked" &&
    mv "$work/unpacked/${tarball%.tar.gz}" "$work/unpacked/${newer_tarball%.tar.gz}" &&
    tar -czf "$work/newer/$newer_tarball" -C "$work/unpacked" "${newer_tarball%.tar.gz}" &&
    jq --arg version "$newer" --arg old "$tarball" --arg file "$newer_tarball" \
        --arg sum "$(in_c_locale sha256sum <"$work/newer/$newer_tarball" | cut -c 1-64)" \
        --argjson size "$(in_c_locale stat -c %s "$work/newer/$newer_tarball")" \
        '.version = $version | .artifacts |= map(if .file == $old
            then .file = $file | .sha256 = $sum | .size = $size else . end)' \
        "$dist/manifest.json" >"$work/newer/manifest.json" &&
    cp "$dist/hallo-archive-keyring.pgp" "$work/newer/" &&
    (cd "$work/newer" && sha256sum -- hallo-archive-keyring.pgp manifest.json "$newer_tarball") \
        >"$work/newer/SHA256SUMS" && sign "$work/newer" "$old" ||
    harness_fault "cannot make the release $newer"

# Each case's release, served at BASE_URL/CASE/... beside the genuine one at the script's own.
www=$work/www
faults=(tarball-byte manifest-byte other-signature foreign-key no-signature unlisted-tarball)
release_files=(SHA256SUMS SHA256SUMS.asc hallo-archive-keyring.pgp manifest.json install.sh
    "$tarball" "$archive")
for case in genuine "${faults[@]}"; do
    served=$www/$case$path
    [[ $case != genuine ]] || served=$www$path
    folder=$served/releases/$version
    mkdir -p "$folder" && (cd "$dist" && cp -- "${release_files[@]}" "$folder/") &&
        cp "$dist/install.sh" "$served/install.sh" || harness_fault "cannot copy DIST for $case"
    case $case in
    tarball-byte) change_byte "$folder/$tarball" 1000 ;;
    manifest-byte) change_byte "$folder/manifest.json" 20 ;;
    other-signature) sign "$folder" "$new" ;;
    foreign-key)
        gpg --batch --export "$new" >"$folder/hallo-archive-keyring.pgp" &&
            (cd "$folder" && sha256sum -- hallo-archive-keyring.pgp manifest.json "$tarball") \
                >"$folder/SHA256SUMS" && sign "$folder" "$new"
        ;;
    no-signature) rm "$folder/SHA256SUMS.asc" ;;
    unlisted-tarball)
        grep -vF "  $tarball" "$dist/SHA256SUMS" >"$folder/SHA256SUMS" && sign "$folder" "$old"
        ;;
    esac || harness_fault "cannot plant the fault $case"
done
mkdir -p "$www$path/releases/$newer" && cp "$work/newer"/* "$www$path/releases/$newer/" ||
    harness_fault "cannot serve the release $newer"
serve_folder "$www" "$origin"
expected=$work/greeting
write_greeting lf "$expected"

# Runs COMMAND in ROOT as the user tester, in tester's home, with the proxy, within 120 s;
# its output in $work/run.log.
as_user() { # ROOT COMMAND
    timeout 120 "${root_environment[@]}" "${root_chroot[@]}" "$1" runuser -u tester -- \
        env HOME=/home/tester PATH=/usr/bin:/bin LC_ALL=C.UTF-8 http_proxy="$proxy" \
        sh -c "cd /home/tester || exit 125
$2" </dev/null >"$work/run.log" 2>&1
}
# The README's commands for one user, as it gives them, its comments left out: the install,
# the uninstall, and the install from a downloaded FOLDER; each is run so, with base set.
mapfile -t readme < <(awk '/^\*\*Any Linux, for your user alone/ { section = 1 }
    section && /^```sh$/ { inside = 1; next }
    inside && /^```$/ { exit }
    inside { sub(/ +#.*/, ""); print }' "$here/../../../README.md")
[[ ${#readme[@]} == 3 && ${readme[0]} == *'"$base/install.sh" | sh' &&
    ${readme[1]} == *' --uninstall' && ${readme[2]} == *FOLDER ]] ||
    harness_fault "README.md's block for one user is not the install, the uninstall and --from" \
        "FOLDER: $(printf '%s; ' "${readme[@]}")"
# Every file in tester's home, one a line: its inode, sum and path.
home_files() { # ROOT
    (cd "$1/home/tester" && find . -type f -printf '%i %p\n' | in_c_locale sort -k 2 |
        while read -r inode file; do
            echo "$inode $(in_c_locale sha256sum <"$file" | cut -c 1-64) $file"
        done)
}
# A home of tester's own, fresh, with a file of the user's in each folder an install writes to.
fresh_home() { # ROOT
    rm -rf "$1/home/tester" && mkdir -p "$1/home/tester/.local/bin" \
        "$1/home/tester/.local/share/man/man1" && echo mine >"$1/home/tester/.local/bin/other" &&
        echo mine >"$1/home/tester/.local/share/man/man1/other.1" &&
        chown -R "$tester" "$1/home/tester" || harness_fault "cannot make tester's home"
}
said() { # WORDS: whether the last run's output says WORDS
    grep -qF -- "$1" "$work/run.log"
}
said_line() { # LINE: whether the last run's output has LINE, whole
    grep -qxF -- "$1" "$work/run.log"
}
report() { # CASE STATUS
    echo "$1: status $2; $(grep -v '^$' "$work/run.log" | tail -n 1)"
}
greets() { # ROOT CASE
    timeout 10 "${root_environment[@]}" "${root_chroot[@]}" "$1" runuser -u tester -- \
        /home/tester/.local/bin/hallo >"$work/out" 2>"$work/err" </dev/null &&
        cmp -s "$expected" "$work/out" && [[ ! -s $work/err ]] ||
        fail "$2: the installed hallo does not greet: $(show_bytes "$work/out") $(<"$work/err")"
}

for suite in bookworm trixie; do
    root=${roots[$suite]}
    waited "root-$suite" || harness_fault "no $suite root: $(tail -n 5 \
        "$work/mmdebstrap-${root##*/}.log")"
    root_mounts "$root"
    in_root "$root" useradd --create-home tester &&
        tester=$(in_root "$root" id -u tester):$(in_root "$root" id -g tester) ||
        harness_fault "cannot add a user in $suite"
    echo "== Debian $([[ $suite == bookworm ]] && echo 12 || echo 13) ($suite), verifying with" \
        "$(in_root "$root" sh -c 'command -v sqv || command -v gpgv')"

    # Each fault: its case, and what the refusal says.
    while IFS='|' read -r case reason; do
        fresh_home "$root"
        before=$(home_files "$root")
        served=$origin/$case$path
        as_user "$root" "curl -fsSL $served/install.sh | sh -s -- --base $served"
        status=$?
        ((status != 0)) && said "$reason" && [[ $(home_files "$root") == "$before" ]] ||
            fail "$suite, $case: not refused for its fault, or the home changed: status" \
                "$status: $(tail -n 5 "$work/run.log")"
        report "$case" "$status"
    done <<EOF
tarball-byte|$tarball is not the file that SHA256SUMS lists
manifest-byte|manifest.json is not the file that SHA256SUMS lists
other-signature|SHA256SUMS is not signed by a key that the repository names
foreign-key|SHA256SUMS is not signed by a key that the repository names
no-signature|the release has no SHA256SUMS.asc
unlisted-tarball|SHA256SUMS has no line for $tarball
EOF

    fresh_home "$root"
    before=$(home_files "$root")
    installed=(.local/bin/hallo .local/share/man/man1/hallo.1.gz .local/share/man/de/man1/hallo.1.gz
        .local/state/hallo/receipt)
    as_user "$root" "base=$base; ${readme[0]}"
    status=$?
    ((status == 0)) && said_line "$old" && said "is not on your PATH" ||
        fail "$suite, genuine: status $status: $(tail -n 10 "$work/run.log")"
    report genuine "$status"
    for file in "${installed[@]}"; do
        [[ -f $root/home/tester/$file ]] || fail "$suite, genuine: no $file"
    done
    greets "$root" genuine
    after=$(home_files "$root")
    [[ $(grep -v -e ' ./.local/bin/hallo$' -e ' ./.local/share/man/man1/hallo.1.gz$' \
        -e ' ./.local/share/man/de/man1/hallo.1.gz$' -e ' ./.local/state/hallo/receipt$' \
        <<<"$after") == "$before" ]] || fail "$suite, genuine: other files of the home changed:" \
        "$(diff <(echo "$before") <(echo "$after"))"

    as_user "$root" "base=$base; ${readme[0]}"
    status=$?
    ((status == 0)) && [[ $(home_files "$root") == "$after" ]] ||
        fail "$suite, again: status $status, or the home changed: $(diff <(echo "$after") \
            <(home_files "$root")) $(tail -n 5 "$work/run.log")"
    report again "$status"

    cp -p "$root/home/tester/.local/share/man/man1/hallo.1.gz" "$work/kept.gz" &&
        echo changed >>"$root/home/tester/.local/share/man/man1/hallo.1.gz" &&
        cp -p "$root/home/tester/.local/share/man/man1/hallo.1.gz" "$work/changed.gz" ||
        harness_fault "cannot change a file"
    changed=$(home_files "$root")
    as_user "$root" "curl -fsSL $base/install.sh | sh -s -- --uninstall"
    status=$?
    ((status != 0)) && said "no longer the file that was installed" &&
        [[ $(home_files "$root") == "$changed" ]] ||
        fail "$suite, changed: --uninstall took a changed file, or removed some: status $status:" \
            "$(tail -n 5 "$work/run.log")"
    report changed "$status"
    cp -p "$work/kept.gz" "$root/home/tester/.local/share/man/man1/hallo.1.gz" ||
        harness_fault "cannot put the file back"

    as_user "$root" "base=$base; ${readme[1]}"
    status=$?
    ((status == 0)) && [[ $(home_files "$root") == "$before" ]] ||
        fail "$suite, uninstall: status $status, or not exactly the receipt's files removed:" \
            "$(diff <(echo "$before") <(home_files "$root")) $(tail -n 5 "$work/run.log")"
    report uninstall "$status"

    as_user "$root" "curl -fsSL $base/install.sh | sh -s -- --version $newer"
    status=$?
    receipt=$root/home/tester/.local/state/hallo/receipt
    ((status == 0)) && [[ $(head -n 1 "$receipt") == "$newer" ]] ||
        fail "$suite, $newer: not installed: status $status: $(tail -n 5 "$work/run.log")"
    newer_home=$(home_files "$root")
    as_user "$root" "curl -fsSL $base/install.sh | sh"
    status=$?
    ((status != 0)) && said "--allow-downgrade" && [[ $(home_files "$root") == "$newer_home" ]] ||
        fail "$suite, older: $version over $newer was not refused, or the home changed: status" \
            "$status: $(tail -n 5 "$work/run.log")"
    report older "$status"
    as_user "$root" "curl -fsSL $base/install.sh | sh -s -- --allow-downgrade"
    status=$?
    ((status == 0)) && [[ $(head -n 1 "$receipt") == "$version" ]] ||
        fail "$suite, --allow-downgrade: $version not installed: status $status:" \
            "$(tail -n 5 "$work/run.log")"
    report allow-downgrade "$status"

    # A downloaded release, installed from its folder with no proxy: no network at all.
    fresh_home "$root"
    mkdir "$root/home/tester/download" && (cd "$dist" && cp -- "${release_files[@]}" \
        "$root/home/tester/download/") && chown -R "$tester" "$root/home/tester/download" ||
        harness_fault "cannot copy the release into tester's home"
    as_user "$root" "export http_proxy=http://127.0.0.1:9; cd download && ${readme[2]//FOLDER/.}"
    status=$?
    ((status == 0)) && said_line "$old" && said "$tarball: OK" ||
        fail "$suite, from: status $status: $(tail -n 5 "$work/run.log")"
    greets "$root" from
    report from "$status"

    as_user "$root" "sh download/install.sh --verify download/$archive"
    status=$?
    ((status == 0)) && said_line "$old" && said_line "$archive: OK" ||
        fail "$suite, verify: status $status: $(tail -n 5 "$work/run.log")"
    report verify "$status"
    change_byte "$root/home/tester/download/$archive" 1000
    as_user "$root" "sh download/install.sh --verify download/$archive"
    status=$?
    ((status != 0)) && ! said ": OK" ||
        fail "$suite, verify: a changed $archive passes: status $status:" \
            "$(tail -n 5 "$work/run.log")"
    report verify-byte "$status"
done
finish
