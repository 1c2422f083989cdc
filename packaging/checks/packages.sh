#!/usr/bin/env bash
# Judges every package of a release that a preset made, each by the check of its kind
# (packaging/formats/KIND/check.sh), as its users meet it: under the preset's own emulator
# where its program is for another processor. The release's manifest says which files those are
# and of what kind. Runs as root, as the checks do.
#
#   packaging/checks/packages.sh [--newer RELEASE] RELEASE PRESET
#
# --newer names the release of the next version, for the checks that upgrade. The release is
# also where the rest of it is: for the 64-bit Windows Installer package's check, which installs
# the 32-bit one first and then itself over it, as on a 64-bit Windows, for winget's manifest,
# whose codes each Windows Installer package's uninstall entry must bear, and for the tools
# record, to which each package's notices are held (checks/notices.sh).
set -u
here=$(dirname "$(realpath "$0")")
# shellcheck source=lib/harness.sh
source "$here/../../lib/harness.sh"
# shellcheck source=packaging/project.sh
source "$here/../project.sh"

newer=''
if [[ ${1-} == --newer ]]; then
    newer=$(realpath -- "${2-}") || usage "[--newer RELEASE] RELEASE PRESET"
    shift 2
fi
(($# == 2)) || usage "[--newer RELEASE] RELEASE PRESET"
release=$(realpath -- "$1") preset=$2
build=$(build_directory "$preset") || harness_fault "cannot find the build of $preset"
[[ -f $build/emulator ]] || harness_fault "$build is no build directory that packs: configure it"
mapfile -t emulator <"$build/emulator"
# The build, for the checks that hold a package to what its configure converted.
export HALLO_PACKAGE_BUILD=$build
record=$(manifest_files "$release" '.kind == "tools-record"') &&
    [[ -n $record ]] || harness_fault "$release has no tools record in its manifest"
# Absolute, for the checks judge from folders of their own.
export HALLO_TOOLS_RECORD=$release/$record

# The file of the release whose entry is of KIND for the same processor as FILE's, if any.
alike() { # RELEASE KIND FILE
    manifest_files "$1" '.kind == $kind and .platform.processor == $processor' --arg kind "$2" \
        --arg processor "$(manifest_field "$release" "$3" platform | jq -r .processor)"
}

mapfile -t packages < <(manifest_files "$release" \
    '.preset == $preset and .package == "hallo"' --arg preset "$preset")
((${#packages[@]})) || fail "$release holds no package of $preset"
for name in "${packages[@]}"; do
    package=$release/$name
    kind=$(manifest_field "$release" "$name" kind) || harness_fault "no kind for $name"
    echo "== $name"
    case $kind in
    msi)
        options=()
        if [[ -n $newer ]]; then
            next=$(alike "$newer" msi "$name") && [[ -n $next ]] ||
                harness_fault "$newer has no .msi for $name's processor"
            options+=(--newer "$newer/$next")
        fi
        # A 64-bit Windows runs the 32-bit package too, which it replaces.
        if [[ $(manifest_field "$release" "$name" platform | jq -r .processor) == x86_64 ]]; then
            other=$(manifest_files "$release" '.kind == "msi" and .platform.processor == "i686"')
            [[ -n $other ]] && options+=(--other-processor "$release/$other")
        fi
        # winget's manifest of the release names each .msi by its codes, as it is to be installed.
        winget=$(manifest_files "$release" \
            '.kind == "winget" and (.file | endswith(".installer.yaml"))')
        [[ -n $winget ]] && options+=(--winget-installer "$release/$winget")
        bash "$here/../formats/msi/check.sh" "${options[@]}" "$package"
        ;;
    *) bash "$here/../formats/$kind/check.sh" "$package" "${emulator[@]}" ;;
    esac || fail "$name"
done
finish
