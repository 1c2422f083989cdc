#!/bin/sh
# Installs hallo's static program for this machine, for this user alone, from a release it has
# verified first, and only then; POSIX sh, for dash and any other. From the release's base URL,
# or from a folder that holds a downloaded release (--from, no network), it takes SHA256SUMS and
# SHA256SUMS.asc, verifies the signature with sqv, else gpgv, and prints the fingerprint of the
# key that made it; takes manifest.json, the release's list of its files, only where it has its
# own line in SHA256SUMS and matches it; picks from it the static tarball (kind tarball, libc musl)
# whose processor is this machine's uname -m (system linux); and takes that tarball only where it
# too matches its line. Anything that fails stops it with a non-zero status and nothing installed:
# it never only warns.
#
# What it trusts. A key that comes with the download proves nothing, for whoever could change the
# download could change the key too. So the signer must be a key whose fingerprint this script
# names, release_fingerprints below, which release.sh writes in as it makes the release, from the
# keys that the repository names in keys/: a copy of this script is the release's, and is itself
# listed in its SHA256SUMS. The keys that verify are read from the keyring package's
# /usr/share/keyrings/hallo-archive-keyring.pgp where it is installed (apt brought it, verified,
# with the key's rotations), and else from the release's hallo-archive-keyring.pgp; from either,
# only a signature by a key named here is taken. A script that names no key (a release made
# unsigned) installs nothing.
#
# It installs without root: the program into ${XDG_BIN_HOME:-$HOME/.local/bin}, its manual pages
# under ${XDG_DATA_HOME:-$HOME/.local/share}/man (man1/, de/man1/), each file written under a
# temporary name beside its place, then renamed. The receipt,
# ${XDG_STATE_HOME:-$HOME/.local/state}/hallo/receipt, holds the version on its first line, then
# each installed file as sha256sum writes it. The same version again changes nothing; an older one
# over a newer one is refused without --allow-downgrade; a file there that the receipt does not
# name is not overwritten. --uninstall removes exactly the receipt's files and the receipt, and
# refuses, removing nothing, where a file's sum is no longer the receipt's; the folders stay. It
# edits no shell profile: where the program's folder is not on PATH, it says so.
#
# --verify FILE checks any downloaded file of a release end to end, installing nothing: with the
# SHA256SUMS and SHA256SUMS.asc beside it (and hallo-archive-keyring.pgp, where the keyring
# package is not installed), or else those fetched from the release, it prints the fingerprint
# that signed, then "NAME: OK" where FILE is the one that SHA256SUMS lists.
#
# It fetches with curl, or else wget, over https alone; plain http is only for a loopback base
# URL (127.0.0.0/8, localhost, [::1]), as packaging/project.sh's base_url_fit has it.
#
#   install.sh [--from DIR | --base URL] [--version VERSION] [--allow-downgrade]
#   install.sh --uninstall
#   install.sh --verify FILE [--base URL] [--version VERSION]
#
# Piped from curl: curl -fsSL BASE/install.sh | sh -s -- [OPTION...]
set -u

# Written in by release.sh as it makes the release: its version, the fingerprints of the keys that
# the repository names (separated by spaces), and the base URL it is served under, where it was
# given.
release_version=''
release_fingerprints=''
release_base_url=''

me=hallo-install
usage() {
    echo "usage: install.sh [--from DIR | --base URL] [--version VERSION] [--allow-downgrade]" >&2
    echo "       install.sh --uninstall" >&2
    echo "       install.sh --verify FILE [--base URL] [--version VERSION]" >&2
    exit 2
}
refuse() {
    echo "$me: $*" >&2
    exit 1
}

mode=install from='' base=$release_base_url version=$release_version downgrade=0 checked=''
while [ $# -gt 0 ]; do
    case $1 in
    --from | --base | --version | --verify)
        [ $# -ge 2 ] || usage
        case $1 in
        --from) from=$2 ;;
        --base) base=$2 ;;
        --version) version=$2 ;;
        --verify) mode=verify checked=$2 ;;
        esac
        shift
        ;;
    --allow-downgrade) downgrade=1 ;;
    --uninstall) mode=uninstall ;;
    *) usage ;;
    esac
    shift
done

home=${HOME:?no HOME}
bin=${XDG_BIN_HOME:-$home/.local/bin}
man=${XDG_DATA_HOME:-$home/.local/share}/man
state=${XDG_STATE_HOME:-$home/.local/state}/hallo
receipt=$state/receipt
# The receipt lists paths as sha256sum writes them, which a line break or a backslash would
# escape: such a folder is refused, as is a relative one, which would move with the caller.
for folder in "$bin" "$man" "$state"; do
    case $folder in
    /*) ;;
    *) refuse "$folder is not an absolute path" ;;
    esac
    case $folder in
    *'
'* | *\\*) refuse "$folder holds a line break or a backslash" ;;
    esac
done

# The sha256 of FILE, 64 hexadecimal digits.
sum_of() { # FILE
    LC_ALL=C sha256sum <"$1" | cut -c 1-64
}
# Whether VERSION is older than THAN, each dotted numbers (a part that is no number counts as 0).
older() { # VERSION THAN
    LC_ALL=C awk -v a="$1" -v b="$2" 'BEGIN {
        n = split(a, x, "."); m = split(b, y, "."); if (m > n) n = m
        for (i = 1; i <= n; i++) {
            if (x[i] + 0 < y[i] + 0) exit 0
            if (x[i] + 0 > y[i] + 0) exit 1
        }
        exit 1 }'
}

uninstall() {
    [ -f "$receipt" ] || refuse "no hallo is installed by this installer: no $receipt"
    was=$(head -n 1 -- "$receipt")
    bad=$(tail -n +2 -- "$receipt" | while IFS= read -r line; do
        file=${line#????????????????????????????????????????????????????????????????  }
        [ ! -e "$file" ] && [ ! -L "$file" ] && continue
        if [ -L "$file" ] || [ ! -f "$file" ] || [ "$(sum_of "$file")" != "${line%%  *}" ]; then
            printf '%s\n' "$file"
        fi
    done)
    [ -z "$bad" ] || refuse "not removed, for it is no longer the file that was installed:" \
        "$bad; nothing was removed"
    tail -n +2 -- "$receipt" | while IFS= read -r line; do
        file=${line#????????????????????????????????????????????????????????????????  }
        if [ -e "$file" ]; then rm -f -- "$file" || exit 1; fi
        echo "removed $file"
    done || refuse "could not remove every file; $receipt still names them"
    rm -f -- "$receipt" || refuse "cannot remove $receipt"
    echo "hallo $was uninstalled"
}
if [ "$mode" = uninstall ]; then
    uninstall
    exit 0
fi
# A file to verify is checked against the release's files beside it, where they are there.
if [ "$mode" = verify ] && [ -z "$from" ]; then
    case $checked in
    */*) [ ! -f "${checked%/*}/SHA256SUMS" ] || from=${checked%/*} ;;
    *) [ ! -f SHA256SUMS ] || from=. ;;
    esac
fi

tmp=$(mktemp -d) || refuse "cannot make a temporary folder"
# At exit, the temporary folder goes, and any file still under its temporary name beside its
# place (one renamed already has none).
cleanup() {
    if [ -f "$tmp/partials" ]; then
        cut -f 1 "$tmp/partials" | while IFS= read -r partial; do rm -f -- "$partial"; done
    fi
    rm -rf -- "$tmp"
}
trap cleanup EXIT
trap 'exit 1' INT TERM HUP

# Whether VERSION may be a version of hallo, and so a folder's name and the receipt's first line.
plain_version() { # VERSION
    case $1 in
    [0-9]*) ;;
    *) refuse "$1 is no version of hallo" ;;
    esac
    case $1 in
    *[!0-9A-Za-z.+~-]*) refuse "$1 is no version of hallo" ;;
    esac
}
# The release's files: from DIR, or fetched from the base URL into the temporary folder.
release=$tmp/release
mkdir -- "$release" || refuse "cannot make $release"
if [ -n "$from" ]; then
    [ -d "$from" ] || refuse "$from is no folder"
    source=$from
else
    [ -n "$base" ] || refuse "no base URL: this copy names none, so give --base URL or --from DIR"
    [ -n "$version" ] || refuse "no version: this copy names none, so give --version VERSION"
    plain_version "$version"
    # https, or plain http to a loopback host alone; no redirect may leave https.
    case $base in
    https://*) protocols='=https' ;;
    http://localhost | http://localhost[:/]* | http://127.* | http://\[::1\] | http://\[::1\][:/]*)
        host=${base#http://} host=${host%%/*}
        case $host in
        localhost | localhost:* | \[::1\] | \[::1\]:*) ;;
        *)
            host=${host%%:*}
            octet='(25[0-5]|2[0-4][0-9]|1[0-9][0-9]|[1-9]?[0-9])'
            echo "$host" | LC_ALL=C grep -Eqx "127(\\.$octet){3}" ||
                refuse "plain http is only for a loopback host (127.0.0.0/8, localhost, [::1]):" \
                    "$base"
            ;;
        esac
        protocols='=http,https'
        ;;
    *) refuse "the base URL must be https (plain http only for a loopback host): $base" ;;
    esac
    source=$release
fi
fetcher=''
if command -v curl >/dev/null 2>&1; then
    fetcher=curl
elif command -v wget >/dev/null 2>&1; then
    fetcher=wget
fi
# NAME of the release, from DIR or fetched; false where it is not there.
take() { # NAME
    if [ -n "$from" ]; then
        [ -f "$from/$1" ] && [ ! -L "$from/$1" ]
        return
    fi
    [ -n "$fetcher" ] || refuse "neither curl nor wget is installed to fetch the release"
    if [ "$fetcher" = curl ]; then
        curl -fsSL --proto "$protocols" --proto-redir "$protocols" -o "$release/$1" \
            -- "$base/releases/$version/$1"
    elif [ "$protocols" = '=https' ]; then
        wget -q --https-only -O "$release/$1" -- "$base/releases/$version/$1"
    else
        wget -q -O "$release/$1" -- "$base/releases/$version/$1"
    fi || {
        rm -f -- "$release/$1"
        return 1
    }
}

# The signature: which keys signed SHA256SUMS, one fingerprint a line, of those that verify.
for name in SHA256SUMS SHA256SUMS.asc; do
    take "$name" || refuse "the release has no $name, so nothing of it can be verified"
done
[ -n "$release_fingerprints" ] ||
    refuse "this copy of the installer names no key, for its release was made unsigned"
keyring=/usr/share/keyrings/hallo-archive-keyring.pgp
if [ ! -f "$keyring" ]; then
    take hallo-archive-keyring.pgp ||
        refuse "the release has no hallo-archive-keyring.pgp, and no keyring package is installed"
    keyring=$source/hallo-archive-keyring.pgp
fi
case $keyring in /*) ;; *) keyring=$PWD/$keyring ;; esac
if command -v sqv >/dev/null 2>&1; then
    signers=$(LC_ALL=C sqv --keyring "$keyring" -- "$source/SHA256SUMS.asc" "$source/SHA256SUMS" \
        2>"$tmp/verify.log")
elif command -v gpgv >/dev/null 2>&1; then
    # gpgv's home is a folder of this run's, so that nothing is written into the user's.
    mkdir -m 700 -- "$tmp/gnupg" || refuse "cannot make $tmp/gnupg"
    signers=$(LC_ALL=C gpgv --homedir "$tmp/gnupg" --status-fd 1 --keyring "$keyring" -- \
        "$source/SHA256SUMS.asc" "$source/SHA256SUMS" 2>"$tmp/verify.log" |
        awk '$1 == "[GNUPG:]" && $2 == "VALIDSIG" { print $12 }')
else
    refuse "neither sqv nor gpgv is installed to verify the release's signature"
fi
named=''
for signer in $signers; do
    for fingerprint in $release_fingerprints; do
        [ "$(echo "$signer" | tr a-f A-F)" = "$(echo "$fingerprint" | tr a-f A-F)" ] &&
            named="$named$signer "
    done
done
[ -n "$named" ] || refuse "SHA256SUMS is not signed by a key that the repository names" \
    "($release_fingerprints): $(echo "$signers" | tr '\n' ' ')$(head -n 3 -- "$tmp/verify.log" |
        tr '\n' ' ')"
for signer in $named; do echo "$signer"; done

# Whether FILE is the one that SHA256SUMS lists under NAME, on a line of its own; prints its sum.
listed() { # NAME FILE
    want=$(LC_ALL=C awk -v name="$1" 'substr($0, 67) == name && substr($0, 65, 2) ~ /^ [ *]$/ {
        print substr($0, 1, 64) }' "$source/SHA256SUMS")
    case $want in
    '') refuse "SHA256SUMS has no line for $1, so it is not taken" ;;
    *[!0-9a-f]*) refuse "SHA256SUMS has more than one line, or no sum, for $1" ;;
    esac
    [ "$(sum_of "$2")" = "$want" ] ||
        refuse "$1 is not the file that SHA256SUMS lists: it was changed, and is not taken"
    echo "$want"
}

if [ "$mode" = verify ]; then
    [ -f "$checked" ] || refuse "$checked is no file"
    listed "${checked##*/}" "$checked" >/dev/null
    echo "${checked##*/}: OK"
    exit 0
fi

take manifest.json || refuse "the release has no manifest.json"
listed manifest.json "$source/manifest.json" >/dev/null
# The manifest, verified, flattened to one line a value: its path (keys and indexes joined by /),
# a tab, the value as JSON writes it, a string without its quotes.
LC_ALL=C awk '
    { text = text $0 "\n" }
    END {
        n = length(text); d = 0
        for (i = 1; i <= n; i++) {
            c = substr(text, i, 1)
            if (c ~ /[ \t\r\n:]/) continue
            if (c == "{") { d++; type[d] = "o"; key[d] = ""; wants_key[d] = 1; continue }
            if (c == "[") { d++; type[d] = "a"; key[d] = 0; continue }
            if (c == "}" || c == "]") { d--; continue }
            if (c == ",") { if (type[d] == "a") key[d]++; else wants_key[d] = 1; continue }
            if (c == "\"") {
                s = ""
                for (i++; i <= n && (c = substr(text, i, 1)) != "\""; i++) {
                    if (c == "\\") { i++; c = substr(text, i, 1); if (c == "n") c = "\n";
                        else if (c == "t") c = "\t" }
                    s = s c
                }
                if (type[d] == "o" && wants_key[d]) { key[d] = s; wants_key[d] = 0; continue }
                value(s); continue
            }
            s = c
            while (i < n && substr(text, i + 1, 1) !~ /[ \t\r\n,}\]]/) s = s substr(text, ++i, 1)
            value(s)
        }
    }
    function value(v,   path, j) {
        path = key[1]; for (j = 2; j <= d; j++) path = path "/" key[j]
        print path "\t" v
    }' "$source/manifest.json" >"$tmp/manifest" || refuse "cannot read manifest.json"
field() { # PATH
    awk -F '\t' -v path="$1" '$1 == path { print $2; exit }' "$tmp/manifest"
}
[ "$(field manifestVersion)" = 1 ] && [ "$(field name)" = hallo ] ||
    refuse "manifest.json is not a manifest of hallo's of version 1"
got=$(field version)
[ -n "$from" ] || [ "$got" = "$version" ] ||
    refuse "the release under $base/releases/$version is hallo $got, not $version"
plain_version "$got"
version=$got
processor=$(uname -m)
# Each tarball as PROCESSOR FILE SHA256, the tarballs of a static program for Linux.
awk -F '\t' '
    split($1, p, "/") >= 3 && p[1] == "artifacts" { a[p[2], substr($1, length(p[1] p[2]) + 3)] = $2
        seen[p[2]] = 1 }
    END { for (i in seen) if (a[i, "kind"] == "tarball" && a[i, "platform/system"] == "linux" &&
            a[i, "platform/libc"] == "musl")
            print a[i, "platform/processor"], a[i, "file"], a[i, "sha256"] }' \
    "$tmp/manifest" | LC_ALL=C sort >"$tmp/tarballs"
tarball='' manifest_sum=''
while read -r its file sum; do
    [ "$its" = "$processor" ] && tarball=$file manifest_sum=$sum
done <"$tmp/tarballs"
[ -n "$tarball" ] || refuse "hallo $version has no static tarball for this machine's processor," \
    "$processor; it has them for: $(cut -d ' ' -f 1 "$tmp/tarballs" | tr '\n' ' ')"
case $tarball in
*/* | .* | -*) refuse "manifest.json names the tarball $tarball, which is no plain file name" ;;
esac
take "$tarball" || refuse "the release has no $tarball"
sum=$(listed "$tarball" "$source/$tarball") || exit 1
[ "$sum" = "$manifest_sum" ] ||
    refuse "manifest.json gives $tarball another sum than SHA256SUMS does"
echo "$tarball: OK"

# What the tarball's folder holds, and where each goes: PATH_IN_FOLDER TARGET, one a line.
folder=${tarball%.tar.gz}
mkdir -- "$tmp/unpacked" && tar -xzf "$source/$tarball" -C "$tmp/unpacked" --no-same-owner \
    --no-same-permissions || refuse "cannot unpack $tarball"
files="bin/hallo	$bin/hallo
share/man/man1/hallo.1.gz	$man/man1/hallo.1.gz
share/man/de/man1/hallo.1.gz	$man/de/man1/hallo.1.gz"
tab=$(printf '\t')
echo "$files" | while IFS=$tab read -r path target; do
    [ -f "$tmp/unpacked/$folder/$path" ] && [ ! -L "$tmp/unpacked/$folder/$path" ] ||
        refuse "$tarball holds no $folder/$path"
done || exit 1

# The same version, its every file as installed: nothing to do. An older one over a newer one, or
# a file there that the receipt does not name: refused.
installed=''
if [ -f "$receipt" ]; then
    installed=$(head -n 1 -- "$receipt")
    if [ "$installed" = "$version" ] && (cd / && tail -n +2 -- "$receipt" |
        LC_ALL=C sha256sum --check --status --strict 2>/dev/null) &&
        [ "$(tail -n +2 -- "$receipt" | wc -l)" -eq "$(echo "$files" | wc -l)" ]; then
        echo "hallo $version is installed already, in $bin; nothing changed"
        exit 0
    fi
    if [ "$downgrade" = 0 ] && older "$version" "$installed"; then
        refuse "hallo $installed is installed, newer than $version: give --allow-downgrade" \
            "to install the older one"
    fi
fi
echo "$files" | while IFS=$tab read -r path target; do
    if [ -e "$target" ] || [ -L "$target" ]; then
        [ -f "$receipt" ] && tail -n +2 -- "$receipt" | cut -c 67- | grep -qxF -- "$target" ||
            refuse "$target is there, and was not installed by this installer: it is not" \
                "overwritten; move it away, then run again"
    fi
done || exit 1

# Each file is written under a temporary name beside its place, all of them before any is renamed
# over its place, and the receipt last: a failure before the renames leaves nothing changed.
echo "$version" >"$tmp/receipt" || refuse "cannot write $tmp/receipt"
: >"$tmp/partials"
echo "$files" | while IFS=$tab read -r path target; do
    mkdir -p -- "${target%/*}" && partial=$(mktemp -- "${target%/*}/.hallo.XXXXXX") || exit 1
    printf '%s\t%s\n' "$partial" "$target" >>"$tmp/partials"
    cp -- "$tmp/unpacked/$folder/$path" "$partial" &&
        chmod "$([ "$path" = bin/hallo ] && echo 755 || echo 644)" -- "$partial" &&
        echo "$(sum_of "$partial")  $target" >>"$tmp/receipt" || exit 1
done && mkdir -p -- "$state" && partial=$(mktemp -- "$state/.receipt.XXXXXX") &&
    printf '%s\t%s\n' "$partial" "$receipt" >>"$tmp/partials" &&
    cp -- "$tmp/receipt" "$partial" || {
    refuse "could not write the files into their folders; nothing was installed"
}
while IFS=$tab read -r partial target; do
    mv -f -- "$partial" "$target" || refuse "could not rename $partial to $target"
    [ "$target" = "$receipt" ] || echo "installed $target"
done <"$tmp/partials"
echo "hallo $version installed into $bin"
case :${PATH-}: in
*:"$bin":*) ;;
*) echo "$bin is not on your PATH: add it, e.g. in ~/.profile: export PATH=\"$bin:\$PATH\"" ;;
esac
