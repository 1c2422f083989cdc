#!/usr/bin/env bash
# Judges every package that a build made, each by the check of its kind, as its users meet it:
# under the build's own emulator where its program is for another processor. Runs as root, as the
# checks do.
#
#   packaging/checks/packages.sh [--newer DIRECTORY] [--release DIRECTORY] BUILD_DIRECTORY
#
# --newer names where the packages of the next version are, for the checks that upgrade;
# --release where the rest of this release is: for the 64-bit Windows Installer package's check,
# which installs the 32-bit one first and then itself over it, as on a 64-bit Windows, for
# winget's manifest, whose codes each Windows Installer package's uninstall entry must bear, and
# for the tools record, to which each package's notices are held (checks/notices.sh).
set -u
here=$(dirname "$(realpath "$0")")
# shellcheck source=lib/harness.sh
source "$here/../../lib/harness.sh"
# shellcheck source=packaging/project.sh
source "$here/../project.sh"

newer='' release=''
while (($# > 1)); do
    case $1 in
    --newer) newer=$2 ;;
    --release) release=$2 ;;
    *) break ;;
    esac
    shift 2
done
(($# == 1)) || usage "[--newer DIRECTORY] [--release DIRECTORY] BUILD_DIRECTORY"
build=$1
if [[ -n $release ]]; then
    record=$(find "$release" -maxdepth 1 -name 'hallo-*-tools-record.txt' | head -n 1)
    # Absolute, for the checks judge from folders of their own.
    [[ -n $record ]] && HALLO_TOOLS_RECORD=$(realpath -- "$record") && export HALLO_TOOLS_RECORD
fi
[[ -f $build/emulator ]] || harness_fault "$build is no build directory that packs: configure it"
mapfile -t emulator <"$build/emulator"

mapfile -t packages < <(packages_made_in "$build")
((${#packages[@]})) || fail "$build holds no package: pack it first (cpack)"
for package in "${packages[@]}"; do
    echo "== ${package##*/}"
    case $package in
    *.deb) bash "$here/deb.sh" "$package" "${emulator[@]}" ;;
    *.rpm) bash "$here/rpm.sh" "$package" "${emulator[@]}" ;;
    *.tar.gz) bash "$here/tarball.sh" "$package" "${emulator[@]}" ;;
    *.zip) bash "$here/windows-zip.sh" "$package" "${emulator[@]}" ;;
    *.wasm) bash "$here/wasi-module.sh" "$package" "${emulator[@]}" ;;
    *.msi)
        options=()
        [[ -n $newer ]] && options+=(--newer "$newer"/hallo-*-"${package##*-}")
        [[ -n $release && $package == *-x64.msi ]] &&
            options+=(--other-processor "$release"/hallo-*-x86.msi)
        # winget's manifest of the release names each .msi by its codes, as it is to be installed.
        winget=()
        [[ -n $release && -d $release/winget ]] &&
            mapfile -t winget < <(find "$release/winget" -name '*.installer.yaml')
        ((${#winget[@]} == 1)) && options+=(--winget-installer "${winget[0]}")
        bash "$here/msi.sh" "${options[@]}" "$package"
        ;;
    # A detached signature, which checks/signed-release.sh checks; the notices beside a module,
    # which its check judges.
    *.p7s | *-NOTICES.txt) ;;
    *) false ;;
    esac || fail "${package##*/}"
done
finish
