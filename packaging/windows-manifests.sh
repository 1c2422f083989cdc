#!/usr/bin/env bash
# Writes the manifests with which the Windows package managers install a release, from the
# release's own files, so that they cannot drift from them:
#
#   OUTPUT/winget/manifests/h/hallo/hallo/VERSION/   winget's manifests (1.10.0), laid out as its
#                     community repository keeps them: the version manifest, the installers (each
#                     .msi, with the ProductCode and UpgradeCode of its own Property table, and each
#                     zip as a portable program), and the English and German locales
#   OUTPUT/scoop/hallo.json                          Scoop's app manifest of the zips, for a bucket
#
# Every URL is that of a file of the release as published, $HALLO_BASE_URL/releases/VERSION/FILE,
# or of the home page at the channel's root (project.sh's home_page, licence_url and
# release_notes_url, which packaging/repository.sh makes), and every hash the one that the
# release's SHA256SUMS gives it: winget's validation refuses a URL that is not found. The version is
# the source tree's, whose packages DIST must hold; the date is the change log's. The manifests name
# the Windows packages that the release's plan (packaging/plan.sh) holds, each processor's entries
# of kind msi and zip, in $plan/manifest.json, where plan is the folder that release.sh exports;
# where it holds none, or where HALLO_BASE_URL is not set, none are written, and the script says
# so in one line. What it writes are the plan's entries of kind winget and scoop, at their paths:
# winget's names its own, in the plan's one folder of them, and it refuses where they are not
# exactly those planned.
#
#   packaging/windows-manifests.sh DIST OUTPUT
#
# OUTPUT may be DIST itself; the first folder of no planned path may be in OUTPUT yet. What the
# script writes appears there only once all of it is written.
set -uo pipefail
here=$(dirname "$(realpath "$0")")
# shellcheck source=packaging/project.sh
source "$here/project.sh"

(($# == 2)) || usage "DIST OUTPUT"
dist=$1 output=$2
# winget knows a package by its identifier alone, across all its versions: it never changes.
readonly identifier=hallo.hallo
readonly manifest_version=1.10.0
# What a search in winget finds hallo by, beside its name and moniker.
readonly tags=(greeting german cli)

if [[ -z ${HALLO_BASE_URL-} ]]; then
    echo "windows-manifests.sh: no winget or Scoop manifests: no HALLO_BASE_URL"
    exit 0
fi
base_url_fit "$HALLO_BASE_URL" || exit 2
base=$HALLO_BASE_URL
root=$here/..
version=$(project_version "$root")
[[ -n $version ]] || machine_fault "no version in $root/CMakeLists.txt"
[[ -f $dist/SHA256SUMS ]] || usage "DIST OUTPUT: $dist holds no SHA256SUMS"
[[ -f ${plan-}/manifest.json ]] ||
    usage "DIST OUTPUT, with plan the folder whose manifest.json is the release's plan"
planned=$(manifest_files "$plan" '.kind == "winget" or .kind == "scoop"' | in_c_locale sort) ||
    exit 2
scoop_file=$(manifest_files "$plan" '.kind == "scoop"') || exit 2
# The planned paths' first folders, each moved into OUTPUT once all is written.
mapfile -t tops < <(sed 's|/.*||' <<<"$planned" | in_c_locale sort -u | grep .)
for made in "${tops[@]}"; do
    [[ ! -e $output/$made ]] || usage "DIST OUTPUT: $output/$made is there already"
done

# Each processor as winget, the plan's platform (uname -m) and Scoop name it; its .msi and zip,
# the plan's entries of kinds msi and zip for it.
processors=()
declare -A msi_of zip_of scoop_of
for line in "x86 i686 32bit" "x64 x86_64 64bit"; do
    read -r processor uname_m scoop <<<"$line"
    for kind in msi zip; do
        file=$(manifest_files "$plan" '.kind == $kind and .platform.system == "windows"
            and .platform.processor == $processor' --arg kind "$kind" --arg processor "$uname_m") ||
            exit 2
        [[ $file != *$'\n'* ]] || machine_fault "the plan holds more than one $kind for $uname_m"
        [[ -z $file || -f $dist/$file ]] || machine_fault "$dist holds no $file, which is planned"
        if [[ $kind == msi ]]; then msi_of[$processor]=$file; else zip_of[$processor]=$file; fi
    done
    [[ -n ${msi_of[$processor]} && -n ${zip_of[$processor]} ]] || continue
    processors+=("$processor")
    scoop_of[$processor]=$scoop
done
if ((!${#processors[@]})); then
    echo "windows-manifests.sh: no winget or Scoop manifests: the plan holds no Windows package"
    exit 0
fi
[[ -n $planned && -n $scoop_file && $scoop_file != *$'\n'* ]] ||
    machine_fault "the plan holds Windows packages, and not winget's manifests and one of Scoop's"

url() { # FILE
    echo "$base/releases/$version/$1"
}
home=$(home_page "$base") licence_page=$(licence_url "$base") notes=$(release_notes_url "$base")
sha256() { # FILE: as SHA256SUMS gives it
    local sum
    # The line of the whole name, in text or binary mode ("SUM  FILE", "SUM *FILE"), the name
    # through the environment, which awk takes as it is (-v would read its backslashes).
    sum=$(file=$1 awk 'substr($0, 65, 1) == " " && substr($0, 67) == ENVIRON["file"] {
        print $1 }' "$dist/SHA256SUMS")
    [[ $sum =~ ^[0-9a-f]{64}$ ]] || machine_fault "SHA256SUMS gives no SHA-256 for $1"
    echo "$sum"
}
property() { # MSI NAME: from the package's Property table
    local value
    value=$(in_c_locale msiinfo export "$dist/$1" Property | tr -d '\r' |
        awk -F '\t' -v name="$2" '$1 == name { print $2 }')
    [[ -n $value ]] || machine_fault "$1 has no $2 in its Property table"
    printf '%s\n' "$value"
}
# The locale, as winget names it, of the language that an .msi's ProductLanguage gives.
msi_locale() { # MSI
    local language
    language=$(property "$1" ProductLanguage) || return
    # On stderr, for the caller keeps what this prints.
    language_locale "$language" || {
        echo "windows-manifests.sh: $1 has the ProductLanguage $language, whose locale" \
            "project.sh's language_locale does not know" >&2
        return 2
    }
}
# A YAML scalar in single quotes, in which only the quote itself is escaped, by doubling it.
quoted() { # TEXT
    local quote="'"
    echo "'${1//$quote/$quote$quote}'"
}
# A zip unpacks into one folder, named as the zip is, that holds hallo.exe.
folder() { # ZIP
    basename "$1" .zip
}

date=$(cmake -DPROJECT_SOURCE_DIR="$root" -DPROJECT_VERSION="$version" \
    -P "$here/release-date.cmake") || exit
publisher=$(property "${msi_of[${processors[0]}]}" Manufacturer) || exit
english=$(sed -n 's/^set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "\(.*\)")$/\1/p' "$here/package.cmake")
german=$(sed -n 's/^project(hallo .* DESCRIPTION "\([^"]*\)".*/\1/p' "$root/CMakeLists.txt")
license=$(sed -n '1s/ License$//p' "$root/LICENSE")
copyright=$(grep -m 1 '^Copyright ' "$root/LICENSE")
for fact in english german license copyright; do
    [[ -n ${!fact} ]] || machine_fault "no $fact description or licence found in the source tree"
done
english=${english^}

command -v jq >/dev/null || machine_fault "no jq on this machine"
mkdir -p "$output" && staging=$(mktemp -d "$output/.windows-manifests.XXXXXX") ||
    machine_fault "cannot make a folder in $output"
trap 'rm -rf "$staging"' EXIT
# winget's folder: the one that the plan's winget manifests share.
winget=$(manifest_files "$plan" '.kind == "winget"' | sed 's|/[^/]*$||' | in_c_locale sort -u)
[[ -n $winget && $winget != *$'\n'* ]] ||
    machine_fault "the plan's winget manifests are not in one folder: $winget"
winget=$staging/$winget
mkdir -p "$winget" "$(dirname "$staging/$scoop_file")" || machine_fault "cannot make $winget"

# What every winget manifest of TYPE begins and ends with: the header that names its schema,
# which winget-pkgs requires of a manifest of version 1.10.0 or later, then its identity.
head_lines() { # TYPE
    echo "# yaml-language-server: \$schema=https://aka.ms/winget-manifest.$1.$manifest_version.schema.json"
    echo "PackageIdentifier: $identifier"
    echo "PackageVersion: $(quoted "$version")"
}
tail_lines() { # TYPE
    echo "ManifestType: $1"
    echo "ManifestVersion: $manifest_version"
}

{
    head_lines version
    echo "DefaultLocale: en-US"
    tail_lines version
} >"$winget/$identifier.yaml"

# A newer .msi installs over an older one, as its MajorUpgrade says (UpgradeBehavior install).
{
    head_lines installer
    echo "ReleaseDate: $(quoted "$date")"
    echo "Installers:"
    for processor in "${processors[@]}"; do
        msi=${msi_of[$processor]} zip=${zip_of[$processor]}
        product=$(property "$msi" ProductCode) && upgrade=$(property "$msi" UpgradeCode) &&
            msi_sum=$(sha256 "$msi") && zip_sum=$(sha256 "$zip") && locale=$(msi_locale "$msi") ||
            exit
        echo "- Architecture: $processor"
        echo "  InstallerLocale: $locale"
        echo "  InstallerType: msi"
        echo "  Scope: machine"
        echo "  InstallerUrl: $(quoted "$(url "$msi")")"
        echo "  InstallerSha256: $msi_sum"
        echo "  ProductCode: $(quoted "$product")"
        echo "  UpgradeBehavior: install"
        echo "  AppsAndFeaturesEntries:"
        echo "  - UpgradeCode: $(quoted "$upgrade")"
        echo "- Architecture: $processor"
        echo "  InstallerType: zip"
        echo "  NestedInstallerType: portable"
        echo "  NestedInstallerFiles:"
        echo "  - RelativeFilePath: $(quoted "$(folder "$zip")\\hallo.exe")"
        echo "    PortableCommandAlias: hallo"
        echo "  InstallerUrl: $(quoted "$(url "$zip")")"
        echo "  InstallerSha256: $zip_sum"
    done
    tail_lines installer
} >"$winget/$identifier.installer.yaml" || exit

locale_manifest() { # LOCALE TYPE DESCRIPTION
    head_lines "$2"
    echo "PackageLocale: $1"
    echo "Publisher: $(quoted "$publisher")"
    echo "PackageName: hallo"
    echo "PublisherUrl: $(quoted "$home")"
    echo "PackageUrl: $(quoted "$home")"
    echo "License: $(quoted "$license")"
    echo "LicenseUrl: $(quoted "$licence_page")"
    echo "Copyright: $(quoted "$copyright")"
    echo "ShortDescription: $(quoted "$3")"
    echo "ReleaseNotesUrl: $(quoted "$notes")"
    if [[ $2 == defaultLocale ]]; then
        echo "Moniker: hallo"
        echo "Tags:"
        printf -- '- %s\n' "${tags[@]}"
    fi
    tail_lines "$2"
}
locale_manifest en-US defaultLocale "$english" >"$winget/$identifier.locale.en-US.yaml"
locale_manifest de-DE locale "$german" >"$winget/$identifier.locale.de-DE.yaml"

# Scoop: each processor's zip, and, for a bucket's updates, where the next version's are: the
# newest version is the published tree's scoop/hallo.json, and its zips and their sums are under
# releases/, where Scoop puts the version it found for $version.
architectures='{}' updates='{}'
for processor in "${processors[@]}"; do
    zip=${zip_of[$processor]}
    zip_sum=$(sha256 "$zip") || exit
    pattern=${zip//$version/\$version}
    architectures=$(jq -c --arg name "${scoop_of[$processor]}" --arg url "$(url "$zip")" \
        --arg hash "$zip_sum" --arg folder "$(folder "$zip")" \
        '.[$name] = {url: $url, hash: $hash, extract_dir: $folder}' <<<"$architectures") &&
        updates=$(jq -c --arg name "${scoop_of[$processor]}" \
            --arg url "$base/releases/\$version/$pattern" --arg folder "$(folder "$pattern")" \
            '.[$name] = {url: $url, extract_dir: $folder}' <<<"$updates") || exit
done
# The hash's pattern takes the line whose name is the zip's, whole: unanchored, the zip's name also
# matches within the line of its bill of materials, <zip>.spdx.json, whose hash Scoop would take
# where it came first. A pattern that Scoop's schema takes has no flags, such as (?m).
jq -n --indent 4 --arg version "$version" --arg description "$english" --arg homepage "$home" \
    --arg license "$license" --argjson architecture "$architectures" --argjson updates "$updates" \
    --arg newest "$base/scoop/hallo.json" --arg sums "$base/releases/\$version/SHA256SUMS" '{
        version: $version, description: $description, homepage: $homepage, license: $license,
        architecture: $architecture, bin: "hallo.exe",
        checkver: {url: $newest, jsonpath: "$.version"},
        autoupdate: {architecture: $updates,
            hash: {url: $sums, regex: "$sha256\\s+\\*?$basename(?=\\s|$)"}}
    }' >"$staging/$scoop_file" || exit

written=$(cd "$staging" && find . -type f -printf '%P\n' | in_c_locale sort)
[[ $written == "$planned" ]] || machine_fault "the manifests written are not those planned:" \
    "$(diff <(echo "$planned") <(echo "$written") | sed -n 's/^[<>]/ /p' | xargs)"
mv -- "${tops[@]/#/$staging/}" "$output/" || machine_fault "cannot move them into $output"
echo "windows-manifests.sh: winget's and Scoop's manifests of hallo $version for" \
    "${processors[*]}, under $base"
