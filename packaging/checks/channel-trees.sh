#!/usr/bin/env bash
# Checks the update channel's trees that packaging/repository.sh makes from two releases
# (channel-check.sh says what it takes, and the trees first, both and after):
#
#   complete      the APT indexes list every Debian architecture of the linux-<architecture>
#                 presets, the RPM metadata every processor of the release's RPMs, and every
#                 package's SHA-256 in them is its line in its release's SHA256SUMS; Release has
#                 no MD5, SHA-1 or Valid-Until, and by-hash; the attestation key and the install
#                 script at the tree's root are the newest release's that has one
#   rotated       after holds N+2 alone, its indexes and keyring by the new key alone, which
#                 the old key does not verify; by-hash keeps both's indexes; and a tree signed by
#                 the new key alone is refused N, which the old key signed, naming its signature
#   home page     served on the loopback and fetched with curl, index.html (UTF-8, no script)
#                 holds the README's first line and the licence as N+1's source archive has them,
#                 and each of its links is found; each URL of the tree's winget and Scoop
#                 manifests is found, the licence's N+1's LICENSE, the release notes' its change
#                 log, and the home page's that page
#   reproducible  made again from copies elsewhere, under another umask, time zone, locale and a
#                 later clock, the trees' indexes are the same bytes
#
#   packaging/checks/channel-trees.sh KEYS DIST_N DIST_N1 DIST_N2
set -uo pipefail
here=$(dirname "$(realpath "$0")")
# shellcheck source=packaging/checks/channel-check.sh
source "$here/channel-check.sh"

for tool in gpg apt-ftparchive createrepo_c rpm dpkg-deb faketime curl jq iconv node; do
    command -v "$tool" >/dev/null || harness_fault "no $tool on this machine"
done
mapfile -t linux < <(cd "$source_tree" && presets_of package | grep '^linux-')
((${#linux[@]})) || harness_fault "no linux-* package presets"
channel_inputs "$@"
channel_trees
cat "$work/tree-both.log"
echo "the tree of N and N+1 takes $(du -sk "$work/trees/both" | cut -f1) KiB"

echo "== complete"
both=$work/trees/both
mapfile -t architectures < <(printf '%s\n' "${linux[@]#linux-}" | in_c_locale sort)
release_file=$both/apt/dists/$apt_suite/Release
[[ $(sed -n 's/^Architectures: //p' "$release_file") == "${architectures[*]}" ]] ||
    fail "Release lists $(grep '^Architectures:' "$release_file"), not ${architectures[*]}"
unwanted=(-e '^MD5Sum:' -e '^SHA1:' -e '^Valid-Until:')
grep -q "${unwanted[@]}" "$release_file" &&
    fail "Release has MD5, SHA-1 or Valid-Until: $(grep "${unwanted[@]}" "$release_file")"
grep -qx 'Acquire-By-Hash: yes' "$release_file" || fail "Release has no Acquire-By-Hash: yes"
# Every package's SHA-256 as an index gives it, NAME SUM a line.
for architecture in "${architectures[@]}"; do
    packages=$both/apt/dists/$apt_suite/$apt_component/binary-$architecture/Packages
    grep -q "^Package: hallo$" "$packages" || fail "binary-$architecture lists no hallo"
    grep -q "^Package: $keyring_package$" "$packages" ||
        fail "binary-$architecture lists no $keyring_package"
    grep -q -e '^MD5sum:' -e '^SHA1:' "$packages" && fail "binary-$architecture has MD5 or SHA-1"
    awk '/^Filename:/ { n = split($2, p, "/"); name = p[n] } /^SHA256:/ { print name, $2 }' \
        "$packages" >>"$work/indexed.apt"
done
{
    cat "$work/indexed.apt"
    zcat "$both"/rpm/repodata/*-primary.xml.gz | sed -n \
        -e 's|.*<checksum type="sha256" pkgid="YES">\([0-9a-f]*\)</checksum>.*|\1|p' \
        -e 's|.*<location href="\([^"]*\)"/>.*|\1|p' | paste -d ' ' - - | awk '{ print $2, $1 }'
} | in_c_locale sort -u >"$work/indexed"
# And as the releases' SHA256SUMS give them, of the packages that their manifests send to apt
# and dnf.
for dist in "$this" "$next"; do
    manifest_files "$dist" 'any(.channels[]; . == "apt" or . == "dnf")' >"$work/channelled" ||
        harness_fault "$dist's manifest names a path that is not plain"
    name_file=$work/channelled awk 'BEGIN { while ((getline name < ENVIRON["name_file"]) > 0)
        wanted[name] = 1 } substr($0, 67) in wanted { print substr($0, 67), $1 }' \
        "$dist/SHA256SUMS"
done | in_c_locale sort -u >"$work/summed"
diff "$work/summed" "$work/indexed" >"$work/sums.diff" ||
    fail "the indexes' SHA-256 sums are not the SHA256SUMS': $(<"$work/sums.diff")"
processors=$(zcat "$both"/rpm/repodata/*-primary.xml.gz | sed -n 's|.*<arch>\(.*\)</arch>.*|\1|p' |
    grep -vx noarch | in_c_locale sort -u | xargs)
wanted=$(in_c_locale jq -r '.artifacts[] | select(any(.channels[]; . == "dnf")) |
    .platform.processor // empty' "$this/manifest.json" | in_c_locale sort -u | xargs)
[[ -n $processors && $processors == "$wanted" ]] ||
    fail "the RPM metadata lists the processors '$processors', the release's RPMs '$wanted'"

# The tree's root names them as the home page's links do (repository.sh's header).
for row in attestation-key:hallo-attestation.pub installer:install.sh; do
    kind=${row%%:*} file=${row#*:}
    for dist in "$next" "$this"; do
        made=$(manifest_files "$dist" '.kind == $kind' --arg kind "$kind")
        [[ -n $made ]] || continue
        cmp -s "$both/$file" "$dist/$made" ||
            fail "the tree's $file is not the newest release's $kind, ${dist%/}/$made"
        break
    done
done

echo "== rotated"
after=$work/trees/after
after_suite=$after/apt/dists/$apt_suite
versions=$(cat "$after_suite/$apt_component"/binary-*/Packages |
    sed -n '/^Package: hallo$/,/^$/s/^Version: //p' | in_c_locale sort -u | xargs)
[[ $versions == "$last_version" ]] || fail "after lists hallo $versions, not $last_version alone"
published=$(find "$after/releases" -mindepth 1 -maxdepth 1 -printf '%f\n' | in_c_locale sort |
    paste -sd ' ')
[[ $published == "$last_version" ]] ||
    fail "after publishes the releases $published, not $last_version alone"
# gpgv with one key's keyring at a time, as a user's apt or dnf holds it: the new key's takes each
# signature, the old key's none, and gpgv takes none with a signature whose key it lacks.
gpg --batch --export "${key[new]}" >"$work/new.pgp" &&
    gpg --batch --export "${key[old]}" >"$work/old.pgp" || harness_fault "cannot export the keys"
for signed in "$after_suite/InRelease" "$after_suite/Release.gpg $after_suite/Release" \
    "$after/rpm/repodata/repomd.xml.asc $after/rpm/repodata/repomd.xml"; do
    read -ra files <<<"$signed"
    gpgv --keyring "$work/new.pgp" "${files[@]}" >/dev/null 2>&1 ||
        fail "gpgv, with the new key alone, does not take ${files[0]#"$after"/}"
    gpgv --keyring "$work/old.pgp" "${files[@]}" >/dev/null 2>&1 &&
        fail "gpgv, with the old key alone, takes ${files[0]#"$after"/}"
done
for keyring in "$after/$keyring_package.pgp" "$after/$keyring_package.asc"; do
    [[ $(keyring_keys "$keyring") == "${key[new]}" ]] ||
        fail "after's ${keyring##*/} holds not the new key alone"
done
# A client that read both's InRelease finds its indexes in after, by their hashes.
while read -r sum file; do
    [[ -f $after_suite/${file%/*}/by-hash/SHA256/$sum ]] ||
        fail "after keeps no by-hash file of both's $file"
done < <(sed -n '/^SHA256:$/,/^[^ ]/s/^ \([0-9a-f]\{64\}\) *[0-9]* \(.*Packages.*\)$/\1 \2/p' \
    "$both/apt/dists/$apt_suite/Release")
HALLO_TRIAL_KEYS=$keys_folder/named-new HALLO_SIGNING_KEY=${key[new]} \
    bash "$here/../repository.sh" "$work/trees/refused" "$this" "$last" \
    >"$work/refused.log" 2>&1 && fail "a tree signed by the new key alone takes N, signed by old"
grep -qF "$this/SHA256SUMS.asc is not a signature by a key of the channel" "$work/refused.log" ||
    fail "the new key's tree refuses N without naming its SHA256SUMS.asc: $(<"$work/refused.log")"
[[ ! -e $work/trees/refused ]] || fail "refusing N, repository.sh leaves $work/trees/refused"

echo "== the home page"
# Served as the publisher serves it, and fetched with curl as a browser, winget or Scoop would:
# the page, the licence and the change log are judged by the newest release's source archive,
# which holds them as that version has them, and each URL of each manifest in the tree, each link
# of the page, is found.
serve_channel
publish both
fetch() { # URL OUTPUT
    timeout 20 curl -fsS --max-time 10 --proxy "$proxy" -o "$2" -- "$1" 2>>"$work/curl.log"
}
archive=$(manifest_files "$next" '.kind == "source"')
mkdir "$work/archive" && tar -xzf "$next/$archive" -C "$work/archive" \
    --strip-components 1 "hallo-$next_version/README.md" "hallo-$next_version/LICENSE" \
    "hallo-$next_version/changelog" ||
    harness_fault "no README, LICENSE or changelog in N+1's source archive"
readme_line=$(awk 'NR > 1 && NF { print; exit }' "$work/archive/README.md")
licence=$(<"$work/archive/LICENSE")
# Whether the page FILE, its entities read, holds the README's first line and the licence whole.
holds_home() { # FILE
    local text
    text=$(tr -d '\000' <"$1" |
        sed -e 's/&lt;/</g' -e 's/&gt;/>/g' -e 's/&quot;/"/g' -e 's/&amp;/\&/g')
    [[ -n $readme_line && $text == *"$readme_line"* && $text == *"$licence"* ]]
}
if ! fetch "$base/index.html" "$work/index.html"; then
    fail "the tree serves no $base/index.html: $(tail -n 1 "$work/curl.log")"
else
    holds_home "$work/index.html" ||
        fail "index.html does not hold the README's first line and the licence as N+1's" \
            "source archive has them"
    iconv -f UTF-8 -t UTF-8 "$work/index.html" >/dev/null 2>&1 || fail "index.html is not UTF-8"
    grep -qi '<meta charset="utf-8">' "$work/index.html" || fail "index.html names no UTF-8"
    grep -qi '<script' "$work/index.html" && fail "index.html holds a script"
    links=0
    while IFS= read -r link; do
        ((links += 1))
        fetch "$base/$link" /dev/null || fail "index.html links to $link, which the tree lacks"
    done < <(sed -n 's/.*href="\([^"]*\)".*/\1/p' "$work/index.html")
    wanted=$(find "$both/releases" -type f | wc -l)
    ((links >= wanted + 2)) ||
        fail "index.html has $links links, not one to each of the $wanted releases' files," \
            "the licence and the change log"
fi
# Each URL of the manifests that the tree serves, by the field that names it (Scoop's autoupdate,
# of a later version, aside), and what each must be.
while read -r field url; do
    fetch "$url" "$work/page" || {
        fail "$field names $url, which the tree does not serve"
        continue
    }
    case $field in
    LicenseUrl) cmp -s "$work/page" "$work/archive/LICENSE" ||
        fail "LicenseUrl names $url, which is not N+1's LICENSE" ;;
    ReleaseNotesUrl) cmp -s "$work/page" "$work/archive/changelog" ||
        fail "ReleaseNotesUrl names $url, which is not N+1's change log" ;;
    PublisherUrl | PackageUrl | homepage) holds_home "$work/page" ||
        fail "$field names $url, which is not the home page" ;;
    esac
done < <({
    find "$both/winget" -name '*.yaml' -exec sed -n "s/^ *\([A-Za-z]*Url\): '\(.*\)'$/\1 \2/p" {} +
    jq -r 'del(.autoupdate) | paths(strings) as $p | getpath($p) | select(test("^https?://"))
        as $u | "\($p[-1] | tostring) \($u)"' "$both/scoop/hallo.json"
} | in_c_locale sort -u)

echo "== reproducible"
# The indexes: every file of the trees but the signatures.
indexes() { (cd "$1" && find . -type f ! -name InRelease ! -name "*.gpg" ! -name "*.asc" \
    ! -name "$keyring_package.*" -print0 |
    in_c_locale sort -z | xargs -r -0 sha256sum --); }
mkdir "$work/elsewhere" && cp -R "$this" "$work/elsewhere/this" &&
    cp -R "$next" "$work/elsewhere/next" || harness_fault "cannot copy the releases"
(
    umask 0002
    cd "$work/elsewhere" &&
        env -u HALLO_SIGNING_KEY -u HALLO_OTHER_SIGNING_KEY TZ=GMT-14 LC_ALL=C.UTF-8 \
            NO_FAKE_STAT=1 faketime -f +400d bash "$here/../repository.sh" again this next
) >"$work/again.log" 2>&1 || fail "repository.sh, again: $(<"$work/again.log")"
diff <(indexes "$both") <(indexes "$work/elsewhere/again") >"$work/again.diff" ||
    fail "the indexes made again differ: $(head -n 20 "$work/again.diff")"
finish
