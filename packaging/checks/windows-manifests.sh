#!/usr/bin/env bash
# A release's winget and Scoop manifests (packaging/windows-manifests.sh) judged as their package
# managers and a publisher meet them, and against the release's own files, which no schema sees:
# each winget file parses as YAML and validates against winget's schema of its ManifestType,
# hallo.json against Scoop's (windows-manifests.mjs), and then each row of the table of assertions
# below (assertions) holds: the layout of winget's community repository, the version, every URL
# and hash, the .msi's codes and language, the zips' paths, the fields that winget-pkgs' reviewers
# ask for, and Scoop's autoupdate, whatever the order of SHA256SUMS.
#
# With --newer, the next version's release is judged so too, and against this one: the same
# PackageIdentifier and UpgradeCode, a new version and a new ProductCode, as winget upgrades.
#
#   packaging/checks/windows-manifests.sh [--newer NEWER_DIST] DIST
#
# HALLO_BASE_URL and HALLO_HOME_URL are those that the releases were made with. What the
# manifests must say is taken from the release, never from the scripts that wrote them: the date
# from the source archive's change log as dpkg-parsechangelog reads it, and the home page from
# HALLO_HOME_URL, or where it is not set, the release's own source archive, which holds the
# README, the licence and the change log.
set -uo pipefail
here=$(dirname "$(realpath "$0")")
# shellcheck source=lib/harness.sh
source "$here/../../lib/harness.sh"
# shellcheck source=packaging/project.sh
source "$here/../project.sh"

newer=
if [[ ${1-} == --newer ]]; then
    newer=$(realpath -- "${2-}")
    shift 2
fi
(($# == 1)) && [[ -d $1 && (-z $newer || -d $newer) ]] || usage "[--newer NEWER_DIST] DIST"
dist=$(realpath -- "$1")
[[ -n ${HALLO_BASE_URL-} ]] || harness_fault "no HALLO_BASE_URL, the base URL of the release"
base=${HALLO_BASE_URL%/}
for tool in node jq msiinfo unzip sha256sum dpkg-parsechangelog; do
    command -v "$tool" >/dev/null || harness_fault "no $tool on this machine"
done
[[ -f /usr/share/nodejs/ajv/package.json && -f /usr/share/nodejs/js-yaml/package.json ]] ||
    harness_fault "no ajv or js-yaml for Node: Debian's node-ajv and node-js-yaml"
work_directory

# The documents of FILE..., validated, as JSON lines {file, document}, into DOCUMENTS; each fault
# the module finds is one.
documents() { # DOCUMENTS FILE...
    local kind rest
    : >"$1"
    while read -r kind rest; do
        case $kind in
        fail) fail "$rest" ;;
        document) printf '%s\n' "$rest" >>"$1" ;;
        *) harness_fault "windows-manifests.mjs wrote: $kind $rest" ;;
        esac
    done < <(NODE_PATH=/usr/share/nodejs node "$here/windows-manifests.mjs" "$here/../../vendor" \
        "${@:2}")
}
property() { # MSI NAME
    in_c_locale msiinfo export "$1" Property | tr -d '\r' |
        awk -F '\t' -v name="$2" '$1 == name { print $2 }'
}
# winget's name of the processor that an .msi's summary, or a program's PE header, names.
msi_architecture() { # MSI
    case $(in_c_locale msiinfo suminfo "$1" | sed -n 's/^Template: //p') in
    Intel\;*) echo x86 ;;
    x64\;*) echo x64 ;;
    *) echo unknown ;;
    esac
}
program_architecture() { # PROGRAM
    local header
    header=$(in_c_locale od -An -tu4 -j 60 -N 4 "$1" | tr -d ' ')
    case $(in_c_locale od -An -tx2 -j $((header + 4)) -N 2 "$1" | tr -d ' ') in
    014c) echo x86 ;;
    8664) echo x64 ;;
    *) echo unknown ;;
    esac
}

# One row an assertion about the manifests of one release, in the order they are judged: its
# name, and the function that judges it, reporting each fault it finds with fail. Each sees what
# gather found: $into, $dist, $name, $version, $sums, the winget files $files, the documents in
# $into/winget and $into/scoop, and what the rows above it found.
assertions() {
    row valid-and-listed      listed_in_sums     # every manifest listed in SHA256SUMS, with its sum
    row laid-out              laid_out           # winget's folder, as its repository keeps it
    row one-package           one_package        # identifier, version and locale of every file
    row descriptions          described          # every locale has a ShortDescription
    row release-date          release_date       # ReleaseDate is the change log's
    row home-page             home_page_named    # every page of the package is the home page
    row licence               licence            # License is LICENSE's; Copyright its line
    row reviewers-fields      reviewers_fields   # what winget-pkgs' reviewers ask of a package
    row every-url-resolves    urls_resolve       # in the channel's tree, or the home page
    row installers            installers         # each installer's file, hash, codes and paths
    row installer-locales     installer_locales  # each .msi's InstallerLocale is its language
    row publisher             publisher          # Publisher is the .msi's Manufacturer
    row scoop-manifest        scoop_manifest     # version, licence, checkver, autoupdate's sums
    row scoop-architectures   scoop_architectures # each zip, its folder, bin and autoupdate
    row scoop-pattern-anchored scoop_anchored    # autoupdate's hash whatever SHA256SUMS's order
    row every-package-named   every_package_named # each .msi once, each zip twice
}

# What SHA256SUMS gives FILE, and the file's own sum: where they differ, the manifest's is
# judged against the listed one and the file is a fault of its own.
listed_sum() { # FILE
    file=$1 awk 'substr($0, 65, 1) == " " && substr($0, 67) == ENVIRON["file"] { print $1 }' \
        "$sums"
}
# The file of the release that URL names, into $file, where it is one.
release_file() { # URL WHAT
    file=${1#"$base/releases/$version/"}
    if [[ $file == "$1" || $file == */* || -z $file ]]; then
        fail "$2: $1 is no URL of a file under $base/releases/$version/"
    elif [[ ! -f $dist/$file || -z $(listed_sum "$file") ]]; then
        fail "$2: $1 names $file, which is no file of the release listed in SHA256SUMS"
    else
        return 0
    fi
    return 1
}
hash_is() { # FILE HASH WHAT
    local listed
    listed=$(listed_sum "$1")
    [[ ${2,,} == "$listed" ]] || fail "$3: the hash $2 is not ${1}'s in SHA256SUMS, $listed"
    [[ $(sha256sum <"$dist/$1" | cut -d' ' -f1) == "$listed" ]] ||
        fail "$3: $1 is not the file whose SHA-256 SHA256SUMS gives"
}
# winget's name of the processor of the program PATH in ZIP.
zip_architecture() { # ZIP PATH
    rm -rf "$into/program" && mkdir "$into/program" &&
        unzip -q -d "$into/program" "$dist/$1" "$2" 2>/dev/null &&
        program_architecture "$into/program/$2"
}
in_zip() { # ZIP PATH: whether the zip holds the file PATH, or where PATH ends in /, a folder
    in_c_locale unzip -Z1 "$dist/$1" | awk -v path="$2" '
        $0 == path || (path ~ /\/$/ && index($0, path) == 1) { found = 1 } END { exit !found }'
}
# The hash that Scoop's autoupdate PATTERN reads for FILE out of the sums SUMS, as Scoop reads it:
# its $sha256 the hash it takes, its $basename the file's name, escaped.
scoop_hash() { # PATTERN FILE SUMS
    jq -r -R -s --arg pattern "$1" --arg file "$2" '($file |
        gsub("(?<c>[.^$*+?()\\[\\]{}|\\\\])"; "\\\(.c)")) as $name |
        ($pattern | gsub("\\$sha256"; "([a-fA-F0-9]{64})") |
            gsub("\\$basename"; $name)) as $re |
        [match($re; "g")][0].captures[0].string // ""' "$3"
}
# The winget documents of TYPE (a ManifestType, or a pattern of them), as JSON lines.
of_type() { # TYPE
    jq -c --arg type "$1" '.document | select(.ManifestType | test("^(" + $type + ")$"))' \
        "$into/winget"
}

# What the rows judge, found in DIST: false where there is nothing to judge.
gather() {
    # The release's files as its manifest names them.
    [[ -f $dist/manifest.json ]] || harness_fault "$dist holds no manifest.json"
    of_kind() { manifest_files "$dist" '.kind == $kind' --arg kind "$1"; } # KIND
    record=$dist/$(of_kind tools-record)
    version=$(sed -n 's/^Version: //p' "$record" 2>/dev/null)
    [[ -n $version ]] || harness_fault "$dist holds no tools record that names its version"
    archive=$(of_kind source) scoop_file=$(of_kind scoop)
    mapfile -t packages < <(of_kind msi && of_kind zip)
    sums=$dist/SHA256SUMS
    [[ -f $sums ]] || harness_fault "$dist holds no SHA256SUMS"
    # The home page at the channel's root, as repository.sh makes it and channel-trees.sh fetches
    # it: the page, unless HALLO_HOME_URL is given; its licence; and its change log, the newest,
    # which holds every version's entry and so stays this version's notes once newer ones follow.
    home=${HALLO_HOME_URL:-$base/index.html}
    declare -gA page_url=([PublisherUrl]=$home [PackageUrl]=$home [homepage]=$home
        [LicenseUrl]=$base/LICENSE.txt [ReleaseNotesUrl]=$base/changelog.txt)
    mapfile -t files < <(of_kind winget | in_c_locale sort)
    ((${#files[@]})) || {
        fail "$name: $dist holds no winget manifests"
        return 1
    }
    documents "$into/winget" "${files[@]/#/$dist/}"
    [[ -n $scoop_file && -f $dist/$scoop_file ]] || fail "$name: $dist holds no Scoop manifest"
    documents "$into/scoop" "$dist/$scoop_file"
    identifier=$(jq -r 'select(.document.ManifestType == "version") | .document.PackageIdentifier' \
        "$into/winget")
    echo "$identifier $version" >"$into/package"
    # The release's source archive: its change log's date, as written in its latest entry,
    # which is this version's; its licence.
    mkdir "$into/source" && tar -xzf "$dist/$archive" -C "$into/source" \
        "hallo-$version/changelog" "hallo-$version/LICENSE" "hallo-$version/README.md" ||
        fail "$name: no change log, licence and README in the source archive $archive"
    local changelog=$into/source/hallo-$version/changelog
    [[ $(in_c_locale dpkg-parsechangelog -l "$changelog" -S Version 2>/dev/null) == "$version" ]] ||
        fail "$name: the source archive's change log's latest entry is not $version's"
    date=$(in_c_locale dpkg-parsechangelog -l "$changelog" -S Date 2>/dev/null |
        awk '{ print $2, $3, $4 }')
    date=$(in_c_locale date -u -d "$date" +%F 2>/dev/null) ||
        fail "$name: the source archive's change log has no date that dpkg-parsechangelog reads"
    license=$(sed -n '1s/ License$//p' "$into/source/hallo-$version/LICENSE")
    copyright=$(grep -m 1 '^Copyright ' "$into/source/hallo-$version/LICENSE")
    # The installers, each with what the manifest's top gives them all.
    jq -c '.document | select(.ManifestType == "installer") | del(.Installers) as $all |
        .Installers[] | $all + .' "$into/winget" >"$into/installers"
    scoop=$(jq -c .document "$into/scoop")
    bin=$(jq -r '.bin' <<<"$scoop")
    autoupdate=$(jq -c --arg version "$version" '.autoupdate | walk(if type == "string" then
        gsub("\\$version"; $version) else . end)' <<<"$scoop")
    pattern=$(jq -r .hash.regex <<<"$autoupdate")
}

listed_in_sums() {
    local file
    for file in "${files[@]}" "$scoop_file"; do
        [[ -n $(listed_sum "$file") ]] || fail "SHA256SUMS does not list $file"
        [[ $(sha256sum <"$dist/$file" | cut -c1-64) == "$(listed_sum "$file")" ]] ||
            fail "$name: $file is not the file SHA256SUMS lists"
    done
}

# The layout, from the version manifest's identifier and version.
laid_out() {
    local folder expected
    [[ $identifier =~ ^[[:alnum:]-]+(\.[[:alnum:]-]+)+$ ]] ||
        fail "$name: no one version manifest with a PackageIdentifier: $identifier"
    folder=winget/manifests/${identifier:0:1}/${identifier//.//}/$version
    folder=${folder,}
    default=$(jq -r 'select(.document.ManifestType == "version") | .document.DefaultLocale' \
        "$into/winget")
    expected=("$identifier.installer.yaml" "$identifier.locale.$default.yaml")
    [[ $default == de-DE ]] || expected+=("$identifier.locale.de-DE.yaml")
    expected+=("$identifier.yaml")
    [[ $(printf '%s\n' "${files[@]}") == "$(printf "$folder/%s\n" "${expected[@]}" |
        in_c_locale sort)" ]] ||
        fail "$name: the winget files are not those of $folder/: ${files[*]}"
}

one_package() {
    local file id package_version type locale
    while read -r file id package_version type locale; do
        [[ $id == "$identifier" ]] || fail "${file#"$dist/"}: PackageIdentifier $id"
        [[ $package_version == "$version" ]] ||
            fail "${file#"$dist/"}: PackageVersion $package_version, not $version"
        case $type in
        version | installer) [[ $locale == null ]] ;;
        defaultLocale) [[ $locale == "$default" && $file == *".locale.$locale.yaml" ]] ;;
        locale) [[ $locale != "$default" && $file == *".locale.$locale.yaml" ]] ;;
        *) false ;;
        esac || fail "${file#"$dist/"}: a $type manifest of the locale $locale"
    done < <(jq -r '.document as $d | [.file, $d.PackageIdentifier, $d.PackageVersion,
        $d.ManifestType, $d.PackageLocale] | map(tostring) | join(" ")' "$into/winget")
}

described() {
    local locale length
    while read -r locale length; do
        ((length)) || fail "the $locale locale has no ShortDescription"
    done < <(of_type '.*ocale' | jq -r '"\(.PackageLocale) \(.ShortDescription // "" | length)"')
}

release_date() {
    [[ $(of_type installer | jq -r .ReleaseDate) == "$date" ]] ||
        fail "$name: ReleaseDate is not the change log's, $date"
}

# Where the package's pages are, in each locale and in Scoop's manifest: each field the page it
# names, and every locale names them all.
home_page_named() {
    local what field url count
    while IFS=$'\t' read -r what field url; do
        [[ $url == "${page_url[$field]}" ]] ||
            fail "$name: $what is $url, not ${page_url[$field]}"
    done < <({
        of_type '.*ocale' | jq -r '.PackageLocale as $locale | to_entries[] |
            select(.key | test("^(Publisher|Package|License|ReleaseNotes)Url$")) |
            "the \($locale) locale, its \(.key),\t\(.key)\t\(.value)"'
        jq -r '"hallo.json, its homepage,\thomepage\t\(.homepage)"' <<<"$scoop"
    })
    while read -r what count; do
        ((count == 4)) || fail "$name: the $what locale names $count of the 4 pages' URLs"
    done < <(of_type '.*ocale' | jq -r '"\(.PackageLocale) \([to_entries[] |
        select(.key | test("^(Publisher|Package|License|ReleaseNotes)Url$"))] | length)"')
}

licence() {
    local locale manifest_license manifest_copyright
    while read -r locale manifest_license; do
        [[ $manifest_license == "$license" ]] ||
            fail "the $locale locale's License, $manifest_license, is not LICENSE's, $license"
    done < <(of_type '.*ocale' | jq -r 'select(.License) | "\(.PackageLocale) \(.License)"')
    while IFS=$'\t' read -r locale manifest_copyright; do
        [[ $manifest_copyright == "$copyright" ]] ||
            fail "the $locale locale's Copyright, $manifest_copyright, is not LICENSE's, $copyright"
    done < <(of_type '.*ocale' | jq -r '"\(.PackageLocale)\t\(.Copyright // "")"')
}

# winget-pkgs' reviewers ask the default locale for these, and for Tags to search by.
reviewers_fields() {
    local field
    for field in PublisherUrl PackageUrl LicenseUrl Copyright ReleaseNotesUrl; do
        [[ -n $(of_type defaultLocale | jq -r ".$field // empty") ]] ||
            fail "the default locale has no $field"
    done
    (($(of_type defaultLocale | jq '.Tags // [] | length'))) || fail "the default locale has no Tags"
}

# Every URL of every manifest, Scoop's autoupdate for this version among them, resolves: to a file
# of the channel's tree that this release puts there (releases/<version>/<file>, and its winget/
# and scoop/ folders as they are), or to a page of the home page's (which channel-trees.sh
# fetches from the tree); winget refuses a manifest whose URL is not found.
urls_resolve() {
    local url path
    while read -r url; do
        [[ " ${page_url[*]} " == *" $url "* ]] && continue
        path=${url#"$base/"}
        if [[ $path == "$url" ]]; then
            fail "$url is neither under $base/ nor the home page $home"
        elif [[ $path == releases/"$version"/* ]]; then
            path=${path#releases/"$version"/}
            [[ $path != */* && -f $dist/$path ]] ||
                fail "$url is no file of the release in the channel's tree"
        elif [[ " ${files[*]} $scoop_file " != *" $path "* || ! -f $dist/$path ]]; then
            fail "$url is no file of the channel's tree, nor the home page $home"
        fi
    done < <({
        jq -c .document "$into/winget"
        jq -c '.document | del(.autoupdate)' "$into/scoop"
        echo "$autoupdate"
    } | jq -r '.. | strings | select(test("^[A-Za-z][A-Za-z0-9+.-]*://"))' | in_c_locale sort -u)
}

installers() {
    local installer url file what type architecture codes alias path
    while read -r installer; do
        get() { jq -r ".$1 // empty" <<<"$installer"; }
        url=$(get InstallerUrl) type=$(get InstallerType) architecture=$(get Architecture)
        what="the $architecture $type installer"
        release_file "$url" "$what" || continue
        what+=" $file"
        named[$file]+=x
        hash_is "$file" "$(get InstallerSha256)" "$what"
        case $(manifest_field "$dist" "$file" kind) in
        msi)
            [[ $type == msi && $(get Scope) == machine && $(get UpgradeBehavior) == install ]] ||
                fail "$what: not InstallerType msi, Scope machine, UpgradeBehavior install"
            [[ $architecture == "$(msi_architecture "$dist/$file")" ]] ||
                fail "$what: the package is for $(msi_architecture "$dist/$file")"
            [[ $(get ProductCode) == "$(property "$dist/$file" ProductCode)" ]] ||
                fail "$what: ProductCode $(get ProductCode)," \
                    "the package's is $(property "$dist/$file" ProductCode)"
            codes=$(jq -r '[.AppsAndFeaturesEntries[]?.UpgradeCode] | unique | join(" ")' \
                <<<"$installer")
            [[ $codes == "$(property "$dist/$file" UpgradeCode)" ]] ||
                fail "$what: UpgradeCode $codes, the package's is" \
                    "$(property "$dist/$file" UpgradeCode)"
            ;;
        zip)
            [[ $type == zip && $(get NestedInstallerType) == portable ]] ||
                fail "$what: not InstallerType zip, NestedInstallerType portable"
            jq -r '.NestedInstallerFiles[]? | "\(.PortableCommandAlias) \(.RelativeFilePath)"' \
                <<<"$installer" >"$into/nested"
            [[ -s $into/nested ]] || fail "$what: no NestedInstallerFiles"
            while read -r alias path; do
                [[ $alias == hallo ]] || fail "$what: $path's PortableCommandAlias is $alias"
                in_zip "$file" "${path//\\//}" || fail "$what: the zip holds no $path"
                [[ $(zip_architecture "$file" "${path//\\//}") == "$architecture" ]] ||
                    fail "$what: $path is no program for $architecture"
            done <"$into/nested"
            ;;
        *) fail "$what: a file that is no Windows package" ;;
        esac
    done <"$into/installers"
}

# An .msi has a language, its ProductLanguage; a zip has none, and names none.
installer_locales() {
    local url type locale file language expected
    while read -r url type locale; do
        file=${url##*/}
        [[ -f $dist/$file ]] || continue
        expected=null
        if [[ $type == msi ]]; then
            language=$(property "$dist/$file" ProductLanguage)
            expected=$(language_locale "$language") ||
                expected="the locale of ProductLanguage $language"
        fi
        [[ $locale == "$expected" ]] ||
            fail "the $type installer $file: InstallerLocale $locale, not $expected"
    done < <(jq -r '"\(.InstallerUrl) \(.InstallerType) \(.InstallerLocale)"' "$into/installers")
}

publisher() {
    local manufacturer locale publisher
    manufacturer=$(property "$dist/$(of_kind msi | head -n 1)" Manufacturer)
    while IFS=$'\t' read -r locale publisher; do
        [[ $publisher == "$manufacturer" ]] ||
            fail "the $locale locale's Publisher, $publisher, is not the .msi's, $manufacturer"
    done < <(of_type '.*ocale' | jq -r 'select(.Publisher) | "\(.PackageLocale)\t\(.Publisher)"')
}

scoop_manifest() {
    [[ $(jq -r .version <<<"$scoop") == "$version" ]] ||
        fail "hallo.json: version $(jq -r .version <<<"$scoop"), not $version"
    [[ $(jq -r .license <<<"$scoop") == "$license" ]] || fail "hallo.json: license is not $license"
    [[ $(jq -r .checkver.url <<<"$scoop") == "$base/"* ]] ||
        fail "hallo.json: checkver.url is not under $base/"
    [[ $(jq -r .hash.url <<<"$autoupdate") == "$base/releases/$version/SHA256SUMS" ]] ||
        fail "hallo.json: autoupdate's hash is not read from $base/releases/$version/SHA256SUMS"
}

scoop_architectures() {
    local scoop_name arch url extract what update found
    while read -r scoop_name; do
        arch=$(jq -c --arg name "$scoop_name" '.architecture[$name]' <<<"$scoop")
        url=$(jq -r .url <<<"$arch") extract=$(jq -r .extract_dir <<<"$arch")
        what="hallo.json's $scoop_name"
        release_file "$url" "$what" || continue
        named[$file]+=x
        hash_is "$file" "$(jq -r .hash <<<"$arch")" "$what"
        in_zip "$file" "$extract/" || fail "$what: the zip has no folder $extract"
        in_zip "$file" "$extract/$bin" || fail "$what: the zip holds no $extract/$bin"
        case $scoop_name in
        32bit) [[ $(zip_architecture "$file" "$extract/$bin") == x86 ]] ;;
        64bit) [[ $(zip_architecture "$file" "$extract/$bin") == x64 ]] ;;
        esac || fail "$what: $extract/$bin is no program for $scoop_name"
        update=$(jq -c --arg name "$scoop_name" '.architecture[$name]' <<<"$autoupdate")
        [[ $(jq -r .url <<<"$update") == "$url" &&
            $(jq -r .extract_dir <<<"$update") == "$extract" ]] ||
            fail "$what: autoupdate for $version gives $update, not its url and extract_dir"
        found=$(scoop_hash "$pattern" "$file" "$sums")
        [[ $found == "$(jq -r .hash <<<"$arch")" ]] ||
            fail "$what: autoupdate's pattern finds the hash \"$found\" of $file in SHA256SUMS"
    done < <(jq -r '.architecture | keys[]' <<<"$scoop")
}

# SHA256SUMS is in byte order, which puts a zip's line before that of its bill of materials,
# <zip>.spdx.json, whose name holds the zip's: in any other order, as a publisher's own tool may
# write it, the pattern must still find the zip's own line.
scoop_anchored() {
    local scoop_name url file found
    awk '{ print length($2), $0 }' "$sums" | in_c_locale sort -k1,1nr -k3 | cut -d' ' -f2- \
        >"$into/longest-first"
    while read -r scoop_name url; do
        file=${url##*/}
        [[ -n $(listed_sum "$file") ]] || continue
        found=$(scoop_hash "$pattern" "$file" "$into/longest-first")
        [[ $found == "$(listed_sum "$file")" ]] ||
            fail "hallo.json's $scoop_name: in a SHA256SUMS whose longest names come first," \
                "autoupdate's pattern finds the hash \"$found\" of $file"
    done < <(jq -r '.architecture | to_entries[] | "\(.key) \(.value.url)"' <<<"$scoop")
}

every_package_named() {
    local package expected_times
    while IFS= read -r package; do
        case $(manifest_field "$dist" "$package" kind) in
        msi) expected_times=x ;;
        zip) expected_times=xx ;;
        esac
        [[ ${named[$package]-} == "$expected_times" ]] ||
            fail "$package is named ${#named[$package]} time(s), not ${#expected_times}"
    done < <(printf '%s\n' "${packages[@]}")
}

# Judges the manifests of the release in DIST, row by row; leaves its installers' JSON, one a
# line, in $work/NAME/installers and its identifier and version in $work/NAME/package.
judge() { # NAME DIST
    local name=$1 dist=$2 into=$work/$1 record version sums files identifier default home date
    local license copyright scoop bin autoupdate pattern file archive scoop_file packages
    local -A named=()
    mkdir "$into" || harness_fault "cannot make $into"
    echo "== $name: ${dist}"
    gather || return
    row() { "$2"; }
    assertions
}

judge this "$dist"
if [[ -n $newer ]]; then
    judge newer "$newer"
    read -r identifier version <"$work/this/package"
    read -r newer_identifier newer_version <"$work/newer/package"
    echo "== $newer_version after $version"
    [[ $newer_identifier == "$identifier" ]] ||
        fail "the PackageIdentifier $newer_identifier of $newer_version is not $identifier"
    [[ $newer_version != "$version" ]] || fail "the newer release is $version too"
    while read -r architecture product upgrade; do
        read -r newer_product newer_upgrade < <(jq -r --arg arch "$architecture" \
            'select(.InstallerType == "msi" and .Architecture == $arch) |
            "\(.ProductCode) \(.AppsAndFeaturesEntries[0].UpgradeCode)"' "$work/newer/installers")
        [[ -n ${newer_product-} ]] || fail "$newer_version has no $architecture .msi"
        [[ ${newer_upgrade-} == "$upgrade" ]] ||
            fail "$architecture: $newer_version's UpgradeCode ${newer_upgrade-} is not $upgrade"
        [[ ${newer_product-} != "$product" ]] ||
            fail "$architecture: $newer_version's ProductCode is $version's, $product"
    done < <(jq -r 'select(.InstallerType == "msi") |
        "\(.Architecture) \(.ProductCode) \(.AppsAndFeaturesEntries[0].UpgradeCode)"' \
        "$work/this/installers")
fi
finish
