#!/usr/bin/env bash
# Judges every package that a build made, each by the check of its kind, as its users meet it:
# under the build's own emulator where its program is for another processor. Runs as root, as the
# checks do.
#
#   packaging/checks/packages.sh BUILD_DIRECTORY [NEWER_DIRECTORY]
#
# NEWER_DIRECTORY holds the packages of the next version, for the checks that upgrade.
set -u
here=$(dirname "$(realpath "$0")")
# shellcheck source=tests/harness.sh
source "$here/../../tests/harness.sh"

(($# == 1 || $# == 2)) || usage "BUILD_DIRECTORY [NEWER_DIRECTORY]"
build=$1 newer=${2-}
[[ -f $build/emulator ]] || harness_fault "$build is no build directory that packs: configure it"
mapfile -t emulator <"$build/emulator"

packages=()
for package in "$build"/hallo[-_]*; do
    # The External generator's description of what it staged is no package.
    [[ -f $package && $package != *.json ]] && packages+=("$package")
done
((${#packages[@]})) || fail "$build holds no package: pack it first (cpack)"
for package in "${packages[@]}"; do
    echo "== ${package##*/}"
    case $package in
    *.deb) bash "$here/deb.sh" "$package" "${emulator[@]}" ;;
    *.rpm) bash "$here/rpm.sh" "$package" "${emulator[@]}" ;;
    *.tar.gz) bash "$here/tarball.sh" "$package" "${emulator[@]}" ;;
    *.zip) bash "$here/windows-zip.sh" "$package" "${emulator[@]}" ;;
    *.msi)
        later=()
        [[ -n $newer ]] && later=("$newer"/hallo-*-"${package##*-}")
        bash "$here/msi.sh" "$package" "${later[@]}"
        ;;
    # A detached signature, which checks/signed-release.sh checks.
    *.p7s) ;;
    *) false ;;
    esac || fail "${package##*/}"
done
finish
