#!/usr/bin/env bash
# Writes the release's container image: one OCI archive, hallo-<version>-oci.tar in DIST, whose
# image index holds one image for each static program that DIST's tarballs
# (hallo-<version>-Linux-<uname -m>.tar.gz) carry, under the platform that registries and clients
# name that processor by (cmake/processors). Each image is built from scratch with one layer that
# holds those of the tarball's files that packaging/installed-files-static places in it: /hallo, and
# the licences that travel with it, in /usr/share/doc/hallo. It runs /hallo as the unprivileged
# user 65534:65534, nobody on most systems.
#
#   packaging/formats/oci/oci-image.sh VERSION COMMIT DIST PRESET...
#                                                   the archive, from the tarballs in DIST, which
#                                                   the builds of the PRESETs made
#   packaging/formats/oci/oci-image.sh --inputs VERSION DIST
#                                                   the tarballs in DIST that it is made of
#   packaging/formats/oci/oci-image.sh --tools      the tools that write it, one path a line
#
# The layout is written here, with tar, gzip and sha256sum, and not by an image tool: Debian 12's
# umoci 0.4.7, buildah 1.28 and podman 4.3 stamp the build's own time into what they write, and
# skopeo's oci-archive writer the outer tar's times, so that no two builds would share a digest.
# Written here, every byte follows from the tarballs, the version, the commit and
# SOURCE_DATE_EPOCH: names sorted, owner and group 0, modes set whatever the umask, every time
# SOURCE_DATE_EPOCH, gzip with no name or time, and each JSON document hashed as written.
set -uo pipefail
here=$(dirname "$(realpath "$0")")
# shellcheck source=packaging/project.sh
source "$here/../../project.sh"

# The tarballs in DIST whose programs the archive holds, one path a line, in name order: the
# static programs that the release's plan holds.
tarballs_in() { # VERSION DIST
    manifest_files "${plan:?the plan of the release that release.sh makes}" \
        '.kind == "tarball"' | sed "s|^|$2/|" | in_c_locale sort
}

# The tar of a directory's contents as image layers and archives hold them: the same bytes from
# the same files, whoever writes them and when.
reproducible_tar() { # DIRECTORY
    (cd "$1" && find . -mindepth 1 -printf '%P\0' | in_c_locale sort -z |
        tar --create --format=ustar --owner=0 --group=0 --numeric-owner \
            --mtime="@$SOURCE_DATE_EPOCH" --no-recursion --null --verbatim-files-from \
            --files-from=-)
}

# Puts a file among the blobs under its digest; sets $digest ("sha256:...") and $size.
add_blob() { # FILE
    digest=sha256:$(sha256sum <"$1" | cut -d' ' -f1) && size=$(stat -c %s "$1") &&
        mv "$1" "$layout/blobs/sha256/${digest#sha256:}"
}

# A descriptor of the blob just added (add_blob), with more members where they are given, as JSON.
descriptor() { # MEDIA_TYPE [MEMBERS]
    printf '{"mediaType":"%s","digest":"%s","size":%s%s}' "$1" "$digest" "$size" "${2:+,$2}"
}

# One image from one tarball; appends its manifest's descriptor, with its platform, to
# $descriptors.
add_image() { # TARBALL
    local uname_m os architecture variant platform_json root layer diff_id config manifest
    local layer_digest config_digest
    uname_m=${1##*-Linux-} uname_m=${uname_m%.tar.gz}
    IFS=/ read -r os architecture variant <<<"$(image_platform "$uname_m")" && [[ -n $architecture ]] ||
        return 1
    platform_json="\"architecture\":\"$architecture\",\"os\":\"$os\""
    platform_json+=${variant:+,\"variant\":\"$variant\"}

    root=$work/$uname_m/root
    mkdir -p "$work/$uname_m/tarball" &&
        tar -xzf "$1" -C "$work/$uname_m/tarball" || return
    local folder=$work/$uname_m/tarball/${1##*/}
    folder=${folder%.tar.gz}
    local from to
    while read -r from to; do
        mkdir -p -- "$(dirname -- "$root/$to")" && cp -- "$folder/$from" "$root/$to" || return
    done < <(image_files)
    # Modes whatever the umask: a program and a folder executable, everything readable.
    chmod -R u=rwX,go=rX "$root" || return

    layer=$work/$uname_m/layer.tar
    reproducible_tar "$root" >"$layer" || return
    diff_id=sha256:$(sha256sum <"$layer" | cut -d' ' -f1)
    gzip -9n "$layer" && add_blob "$layer.gz" || return
    layer_digest=${digest#sha256:}
    layer=$(descriptor application/vnd.oci.image.layer.v1.tar+gzip)

    config=$work/$uname_m/config.json
    printf '{"created":"%s",%s,"config":{"User":"65534:65534","Entrypoint":["/hallo"]},%s}' \
        "$created" "$platform_json" "\"rootfs\":{\"type\":\"layers\",\"diff_ids\":[\"$diff_id\"]}" \
        >"$config" && add_blob "$config" || return
    config_digest=${digest#sha256:}
    config=$(descriptor application/vnd.oci.image.config.v1+json)

    manifest=$work/$uname_m/manifest.json
    printf '{"schemaVersion":2,"mediaType":"%s","config":%s,"layers":[%s],"annotations":%s}' \
        application/vnd.oci.image.manifest.v1+json "$config" "$layer" "$annotations" \
        >"$manifest" && add_blob "$manifest" || return
    descriptors+=("$(descriptor application/vnd.oci.image.manifest.v1+json \
        "\"platform\":{$platform_json}")")
    # What Docker 20.10's docker load reads, which knows no OCI layout: each image's config and
    # layer by path, and a tag of its own, since the tags of an image index's images would clash.
    legacy+=("$(printf '{"Config":"blobs/sha256/%s","RepoTags":["hallo:%s"],"Layers":["%s"]}' \
        "$config_digest" "$version-$os-$architecture${variant:+-$variant}" \
        "blobs/sha256/$layer_digest")")
}

case ${1-} in
--inputs)
    (($# == 3)) || usage "--inputs VERSION DIST"
    tarballs_in "$2" "$3"
    exit
    ;;
--tools)
    command -v tar gzip sha256sum
    exit
    ;;
esac
(($# >= 4)) || usage "VERSION COMMIT DIST PRESET... | --inputs VERSION DIST | --tools"
version=$1 commit=$2 dist=$3
shift 3
presets=("$@")
: "${SOURCE_DATE_EPOCH:?the release sets it}"
mapfile -t tarballs < <(tarballs_in "$version" "$dist")
# A release of other presets alone has no static program, and so no image.
((${#tarballs[@]})) || exit 0

work_directory
layout=$work/layout
mkdir -p "$layout/blobs/sha256" || exit 2
created=$(in_c_locale date -u -d "@$SOURCE_DATE_EPOCH" +%Y-%m-%dT%H:%M:%SZ) || exit 2
description=$(sed -n 's/^project(hallo .* DESCRIPTION "\([^"]*\)".*/\1/p' "$here/../../../CMakeLists.txt")
# The link list of the preset's build that made TARBALL, its copy there the same bytes.
link_list_of() { # TARBALL
    local preset build list
    for preset in "${presets[@]}"; do
        build=$(preset_directory "$preset") && cmp -s -- "$1" "$build/${1##*/}" || continue
        for list in "$build/hallo.link.d" "$build/hallo.link.trace"; do
            [[ -f $list ]] && echo "$list" && return
        done
    done
    echo "oci-image.sh: no build of ${presets[*]} made ${1##*/} and has its link list" >&2
    return 1
}
# The licences of what the images hold, as an SPDX expression: hallo's, MIT, and those that
# packaging/component-licences gives of the code of each package that the programs' links took
# code from (their static inputs, as packaging/notices.sh reads them), through the same rule
# that decides their notices, each term once.
licences=MIT
for tarball in "${tarballs[@]}"; do
    list=$(link_list_of "$tarball") && bash "$here/../../notices.sh" --packages "$list" || exit 2
done | in_c_locale sort -u >"$work/packages" || exit 2
while read -r name; do
    expression=
    read -r _ expression < <(notice_rule "$name")
    [[ -n $expression ]] || {
        echo "oci-image.sh: the programs hold code of $name, whose licences" \
            "packaging/component-licences does not give" >&2
        exit 2
    }
    licences+=" AND $expression"
done <"$work/packages"
licences=$(sed 's/ AND /\n/g' <<<"$licences" | awk '!seen[$0]++' | paste -s -d '\t' |
    sed 's/\t/ AND /g')
annotations=$(printf '{%s,%s,%s,%s,%s,%s}' \
    "\"org.opencontainers.image.created\":\"$created\"" \
    "\"org.opencontainers.image.description\":\"$description\"" \
    "\"org.opencontainers.image.licenses\":\"$licences\"" \
    "\"org.opencontainers.image.revision\":\"$commit\"" \
    '"org.opencontainers.image.title":"hallo"' \
    "\"org.opencontainers.image.version\":\"$version\"")

descriptors=() legacy=()
for tarball in "${tarballs[@]}"; do
    add_image "$tarball" || {
        echo "oci-image.sh: no image from ${tarball##*/}" >&2
        exit 1
    }
done
index=$work/index.json
printf '{"schemaVersion":2,"mediaType":"%s","manifests":[%s],"annotations":%s}' \
    application/vnd.oci.image.index.v1+json "$(IFS=, && echo "${descriptors[*]}")" \
    "$annotations" >"$index" && add_blob "$index" || exit 2
# The layout's own index names the image index, and through its name podman names the image.
printf '{"schemaVersion":2,"mediaType":"%s","manifests":[%s]}' \
    application/vnd.oci.image.index.v1+json "$(descriptor application/vnd.oci.image.index.v1+json \
        "\"annotations\":{\"org.opencontainers.image.ref.name\":\"hallo:$version\"}")" \
    >"$layout/index.json" &&
    printf '[%s]' "$(IFS=, && echo "${legacy[*]}")" >"$layout/manifest.json" &&
    printf '{"imageLayoutVersion":"1.0.0"}' >"$layout/oci-layout" || exit 2
find "$layout" -type d -exec chmod 0755 {} + && find "$layout" -type f -exec chmod 0644 {} + &&
    reproducible_tar "$layout" >"$work/archive" &&
    mv "$work/archive" "$dist/$(manifest_files "$plan" '.kind == "oci"')"
