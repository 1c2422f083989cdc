#!/usr/bin/env bash
# Plans a release before anything is built: every file that it will hold, as the entries of its
# manifest (packaging/manifest.sh says their fields) without their sums, from the presets, the
# table of processors (cmake/processors), the table of formats (packaging/formats/table) and the
# settings that release.sh was given. The plan is JSON on stdout; release.sh builds to it, and
# refuses a release whose files are not those planned.
#
#   packaging/plan.sh VERSION COMMIT PRESET...
#
# The settings, as release.sh exports them: in_clone (a source archive is made), HALLO_SIGNING_KEY
# (the release keys; with HALLO_BASE_URL the keyring packages), HALLO_BASE_URL (with a Windows
# preset, the winget and Scoop manifests), HALLO_CODESIGN_CERT (the Windows files' .p7s),
# HALLO_ATTESTATION_KEY (the provenance), HALLO_SIGNATURES (a signed release made again, whose
# .p7s and provenance are taken where it has them).
set -uo pipefail
cd "$(dirname "$0")/.." || exit 2
# shellcheck source=packaging/project.sh
source packaging/project.sh

(($# >= 3)) || usage "VERSION COMMIT PRESET..."
version=$1 commit=$2
shift 2

# The row of the table of processors whose triplet pattern matches TRIPLET, or whose uname -m is
# this machine's where the preset names no triplet.
processor_row() { # TRIPLET
    local row pattern uname_m
    while read -r row; do
        read -r pattern uname_m _ <<<"$row"
        # shellcheck disable=SC2053 # the table's triplet is a pattern
        if [[ -n $1 && $1 == $pattern ]] || [[ -z $1 && $uname_m == "$(uname -m)" ]]; then
            echo "$row"
            return
        fi
    done < <(processors)
    refuse "no row of cmake/processors for the triplet ${1:-of this machine}"
}

# The entries of one preset's files: the formats of its family, named as the table says.
preset_entries() { # PRESET
    local triplet family system processor libc row uname_m image='' rpm deb_arch='' kind made name
    local sbom channels
    triplet=$(in_c_locale cmake --preset "$1" -N |
        in_c_locale sed -n 's/^ *HALLO_TARGET_TRIPLET\(:[A-Z]*\)\?="\(.*\)"$/\2/p') ||
        refuse "cmake cannot read the preset $1"
    case $triplet in
    *-w64-mingw32)
        family=windows system=windows processor=${triplet%%-*} libc=msvcrt
        ;;
    wasm32-wasi) family=wasi system=wasi processor=wasm32 libc=wasi-libc ;;
    *)
        row=$(processor_row "$triplet") || exit
        read -r _ uname_m _ image rpm _ <<<"$row"
        system=linux processor=$uname_m
        if [[ $triplet == *-linux-musl* ]]; then
            family=musl libc=musl
        else
            family=glibc libc=glibc
            [[ $rpm == rpm ]] && family=glibc-rpm
            if [[ -n $triplet ]]; then
                deb_arch=$(in_c_locale dpkg-architecture -t "$triplet" -qDEB_HOST_ARCH 2>/dev/null)
            else
                deb_arch=$(in_c_locale dpkg --print-architecture)
            fi
            [[ -n $deb_arch ]] || refuse "dpkg names no architecture for $triplet"
        fi
        ;;
    esac
    while read -r kind made name sbom channels; do
        [[ ",$made," == *",$family,"* ]] || continue
        name=${name//'{version}'/$version}
        name=${name//'{deb-arch}'/$deb_arch}
        name=${name//'{uname-m}'/$processor}
        name=${name//'{image}'/linux-${image//\//-}}
        sbom=${sbom//'{version}'/$version}
        case $processor in
        x86_64) name=${name//'{windows}'/win64} name=${name//'{msi-arch}'/x64} ;;
        *) name=${name//'{windows}'/win32} name=${name//'{msi-arch}'/x86} ;;
        esac
        # A Windows file's Authenticode signature beside it, where it is signed.
        if [[ $kind == authenticode-signature ]]; then
            if [[ -n ${HALLO_SIGNATURES-} ]]; then
                [[ -f $HALLO_SIGNATURES/$name ]] || continue
            else
                [[ -n ${HALLO_CODESIGN_CERT-} ]] || continue
            fi
        fi
        entry "$kind" "$name" "$1" "$sbom" "$channels" \
            "{\"system\":\"$system\",\"processor\":\"$processor\",\"libc\":\"$libc\"}"
    done < <(grep -v '^#' packaging/formats/table)
}

# One entry, as JSON on a line.
entry() { # KIND FILE PRESET SBOM CHANNELS PLATFORM
    jq -nc --arg kind "$1" --arg file "$2" --arg preset "$3" --arg sbom "$4" --arg channels "$5" \
        --argjson platform "${6:-null}" '{
            file: $file, kind: $kind,
            package: (if $file | startswith("hallo-archive-keyring") then "hallo-archive-keyring"
                elif ($kind | IN("deb", "rpm", "tarball", "zip", "msi", "wasm", "oci", "source"))
                then "hallo" else null end),
            preset: (if $preset == "" then null else $preset end),
            platform: $platform,
            sbom: (if $sbom == "yes" then $file + ".spdx.json" else null end),
            describes: (if $kind == "sbom" then $sbom else null end),
            channels: (if $channels == "-" then [] else $channels | split(",") end)
        }'
}

# The files of the release as a whole, made once whatever its presets: those of the table's
# family release, where the settings make them.
release_entries() {
    local kind made name sbom channels when musl=$1 windows=$2
    while read -r kind made name sbom channels; do
        [[ $made == release:* ]] || continue
        when=${made#release:}
        case $when in
        always) ;;
        clone) [[ -n ${in_clone-} ]] || continue ;;
        sign) [[ -n ${HALLO_SIGNING_KEY-} ]] || continue ;;
        channel) [[ -n ${HALLO_SIGNING_KEY-} && -n ${HALLO_BASE_URL-} ]] || continue ;;
        image) ((musl)) || continue ;;
        manifests) ((windows)) && [[ -n ${HALLO_BASE_URL-} ]] || continue ;;
        attest)
            if [[ -n ${HALLO_SIGNATURES-} ]]; then
                [[ -f $HALLO_SIGNATURES/${name//'{version}'/$version} ]] || continue
            else
                [[ -n ${HALLO_ATTESTATION_KEY-} ]] || continue
            fi
            ;;
        *) machine_fault "packaging/formats/table says $made, which it does not know" ;;
        esac
        entry "$kind" "${name//'{version}'/$version}" "" "$sbom" "$channels"
    done < <(grep -v '^#' packaging/formats/table)
}

entries=$(for preset; do preset_entries "$preset" || exit; done) || exit 2
musl=0 windows=0
[[ $entries == *'"libc":"musl"'* ]] && musl=1
[[ $entries == *'"system":"windows"'* ]] && windows=1
release=$(release_entries "$musl" "$windows") || exit 2
# Each bill of materials is a file of the release too, of the file it describes. What vouches
# for a file: SHA256SUMS.asc where the release is signed, and an RPM's own signature, the source
# archive's detached one and a Windows file's Authenticode signature beside that.
printf '%s\n' "$entries" "$release" | grep . |
    jq -s --arg version "$version" --arg commit "$commit" \
        --arg signed "${HALLO_SIGNING_KEY:+yes}" '
    [.[] | .file] as $files
    | . + [.[] | select(.sbom) | {
        file: .sbom, kind: "sbom", package: null, preset: .preset, platform: .platform,
        sbom: null, describes: .file, channels: []
    }]
    | map(. + {signedBy: (
        (if $signed != "" then ["SHA256SUMS.asc"] else [] end)
        + (if $signed != "" and .kind == "rpm" then ["rpm"] else [] end)
        + (if $signed != "" and .kind == "source" then [.file + ".asc"] else [] end)
        + ((.file | sub("zip$"; "exe") + ".p7s") as $p7s
            | if (.kind == "zip" or .kind == "msi") and any($files[]; . == $p7s)
              then ["authenticode"] else [] end))})
    | {manifestVersion: 1, name: "hallo", version: $version, commit: $commit,
        artifacts: sort_by(.file)}'
