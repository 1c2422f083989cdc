#!/usr/bin/env bash
# The release's container image (packaging/formats/oci/oci-image.sh) judged as its users and its publishers
# meet it. Its layout, its index, its manifests and its configs validate against the OCI image
# format's own JSON schemas; every blob is the digest it is named by. The index holds one
# image for each static program that the release's tarballs carry, under that processor's
# platform, each from one layer, compressed within largest_layer (or its processor's own largest,
# in the table of processors), that holds the files that
# packaging/installed-files-static places in it and nothing else, each the same bytes as the tarball's
# (/hallo its bin/hallo, a program for that processor as its ELF header says; its notices those of
# the code of others that the program holds, checks/notices.sh), every time in it
# the release's SOURCE_DATE_EPOCH; each manifest names the licences that its platform's bill of
# materials declares of what its program holds, and the index those of them all. Each image runs /hallo as a user who is not root, and carries
# the release's version, commit and time in its annotations. The programs are the tarballs',
# whose check runs the behaviour table on them: it is not run here again.
#
# The archive is then pushed with skopeo to a registry of the check's own on 127.0.0.1 (Debian's
# docker-registry, on the port that it says it took). Where the release holds this machine's own
# image, podman loads and runs it, and pulls it from the registry and runs it again.
# podman runs it with runc and explicit limits: crun refuses the hybrid cgroups of some machines,
# and raising the limits is refused there. The cases that stdout's faults make stay with the
# tarball's check: with stdout full, podman fails in its own relay, not hallo.
#
#   packaging/formats/oci/check.sh DIST
#
# DIST is the release's folder: the check needs nothing of its builds.
set -uo pipefail
here=$(dirname "$(realpath "$0")")
# shellcheck source=lib/harness.sh
source "$here/../../../lib/harness.sh"
# shellcheck source=packaging/project.sh
source "$here/../../project.sh"
# shellcheck source=packaging/checks/notices.sh
source "$here/../../checks/notices.sh"

(($# == 1)) || usage "DIST"
dist=$(realpath -- "$1")
# The OCI image format's own JSON schemas, found where Debian's Go package of them puts them.
schemas=$(find /usr/share/gocode -name image-index-schema.json -printf '%h\n' -quit 2>/dev/null)
# The program, and the notices that the licences of the code of others that it holds ask, 17 to
# 24 KB compressed, most of them the program.
readonly largest_layer=$((24 * 1024))
for tool in podman skopeo docker-registry runc node jq; do
    command -v "$tool" >/dev/null || harness_fault "no $tool on this machine"
done
[[ -n $schemas ]] || harness_fault "no OCI image format schemas under /usr/share/gocode"

# What the release says of itself, in its record.
mapfile -t record < <(manifest_files "$dist" '.kind == "tools-record"')
((${#record[@]} == 1)) || harness_fault "$dist's manifest names no one tools record"
field() { sed -n "s/^$1: //p" "$dist/${record[0]}"; }
version=$(field Version) commit=$(field Commit) epoch=$(field Source-Date-Epoch)
archive_name=$(manifest_files "$dist" '.kind == "oci"')
archive=$dist/$archive_name
[[ -f $archive ]] || harness_fault "$dist holds no $archive_name: make the release first"
cut -c67- "$dist/SHA256SUMS" | grep -qxF -e "$archive_name" ||
    fail "SHA256SUMS does not list $archive_name"

work_directory
write_greeting lf "$work/greeting"
mkdir "$work/layout" && tar -xf "$archive" -C "$work/layout" || fail "tar -xf $archive_name"

# The platforms that the release's tarballs call for.
declare -A expected_platforms
while read -r tarball; do
    uname_m=${tarball##*-Linux-} uname_m=${uname_m%.tar.gz}
    if platform=$(image_platform "$uname_m"); then
        expected_platforms[$platform]=$tarball
    else
        fail "no platform for $uname_m"
    fi
done < <(find "$dist" -maxdepth 1 -name "hallo-$version-Linux-*.tar.gz" | in_c_locale sort)
((${#expected_platforms[@]})) || fail "$dist holds no tarball hallo-$version-Linux-*.tar.gz"

# What each layer holds, as the layout's judge takes it: each file's path and mode, a program
# (what the tarball holds in bin/) executable, and every other file not.
layer_files=()
while read -r from to; do
    mode=644
    [[ $from == bin/* ]] && mode=755
    layer_files+=("$to" "$mode")
done < <(image_files)

# The layout judged as JSON and bytes against the schemas (oci-layout.mjs), which writes each fault
# as "fail MESSAGE", each image as "image PLATFORM LAYER", and the image index as "index DIGEST".
judge_layout() { # LAYOUT
    NODE_PATH=/usr/share/nodejs node "$here/oci-layout.mjs" "$1" "$schemas" "$version" "$commit" \
        "$epoch" "${layer_files[@]}"
}

declare -A layer_of
index_digest=
while read -r kind first second; do
    case $kind in
    fail) fail "$first $second" ;;
    image) layer_of[$first]=$second ;;
    index) index_digest=$first ;;
    *) harness_fault "the layout's judge said: $kind $first $second" ;;
    esac
done < <(judge_layout "$work/layout" || echo "fail the layout's judge failed")
echo "the image index: $index_digest"

for platform in "${!layer_of[@]}"; do
    [[ -n ${expected_platforms[$platform]-} ]] ||
        fail "an image for $platform, which has no tarball"
done
# The platform of a program as its ELF header and attributes say, by the row of the table of
# processors whose elf column they match, apart from the uname -m that named its tarball and wrote
# the index, so that a program of another processor, or a row that says the wrong facts, shows.
program_platform() { # PROGRAM
    local header class machine order tag found=() elf image
    header=$(in_c_locale readelf -h "$1")
    class=$(sed -n 's/^ *Class: *//p' <<<"$header")
    machine=$(sed -n 's/^ *Machine: *//p' <<<"$header")
    order=$(elf_byte_order "$1")
    tag=$(in_c_locale readelf -A "$1" 2>/dev/null | sed -n 's/^ *Tag_CPU_arch: *//p')
    while read -r _ _ _ image _ _ _ elf _; do
        [[ $image != - ]] || continue
        [[ $elf == "$class,$order,${machine// /_}" || $elf == "$class,$order,${machine// /_},$tag" ]] &&
            found+=("linux/$image")
    done < <(processors)
    if ((${#found[@]} == 1)); then
        echo "${found[0]}"
    else
        echo "$class $machine, $order-endian${tag:+, $tag}, which the table's elf column" \
            "names ${#found[@]} times"
    fi
}

# Each platform's layer, against its tarball.
mapfile -t platforms < <(printf '%s\n' "${!expected_platforms[@]}" | in_c_locale sort)
for platform in "${platforms[@]}"; do
    layer=${layer_of[$platform]-}
    if [[ -z $layer ]]; then
        fail "no image for $platform, which has a tarball"
        continue
    fi
    size=$(stat -c %s "$work/layout/$layer")
    echo "== $platform: a layer of $size bytes"
    uname_m=${expected_platforms[$platform]##*-Linux-} uname_m=${uname_m%.tar.gz}
    read -r _ largest_here < <(largest_of "$uname_m")
    largest_here=${largest_here:-$largest_layer}
    ((size <= largest_here)) || fail "the $platform layer is $size bytes, more than $largest_here"
    root=$work/$platform/root tarball=$work/$platform/tarball
    mkdir -p "$root" "$tarball" && tar -xzf "$work/layout/$layer" -C "$root" &&
        tar -xzf "${expected_platforms[$platform]}" -C "$tarball" --strip-components=1 ||
        fail "the $platform layer or its tarball cannot be unpacked"
    while read -r from to; do
        cmp -s "$root/$to" "$tarball/$from" ||
            fail "the $platform image's /$to is not the tarball's $from"
    done < <(image_files)
    check_notices "$root/usr/share/doc/hallo/NOTICES" "the $platform image's /usr/share/doc/hallo/NOTICES" \
        "${expected_platforms[$platform]}"
    said=$(program_platform "$root/hallo")
    [[ $said == "$platform" ]] || fail "the $platform image's /hallo is a program for $said"
done

# The licences that each image's manifest names: the SPDX AND of those that its platform's own
# bill of materials declares of hallo and of each package that hallo STATIC_LINKs there, each
# package's through its rule in packaging/component-licences (the first "#notice" line whose
# pattern matches its name, read here); the index's, those of every platform; each term once.
rule_expression() { # NAME
    local pattern expression
    while read -r pattern _ expression; do
        # shellcheck disable=SC2053 # the pattern is a pattern
        [[ $1 == $pattern ]] && echo "$expression" && return
    done < <(sed -n 's/^#notice //p' "$project_root/packaging/component-licences")
}
# The terms of an SPDX expression of ANDs, one a line, sorted.
terms_of() { sed 's/ AND /\n/g' <<<"$1" | in_c_locale sort; }
blobs=$work/layout/blobs/sha256
all_terms=''
while IFS=$'\t' read -r digest platform; do
    document=$(for file in "$dist"/*.spdx.json; do
        jq -e --arg digest "${digest#sha256:}" 'any(.packages[] | select(.name == "hallo")
            | .externalRefs[]?; .referenceLocator | startswith("pkg:oci/hallo@sha256%3A\($digest)?"))' \
            "$file" >/dev/null && echo "$file"
    done)
    if [[ -z $document || $document == *$'\n'* ]]; then
        fail "no one bill of materials in $dist names the $platform image, $digest: ${document:-none}"
        continue
    fi
    terms=$(jq -r '.packages[] | select(.name == "hallo") | .licenseDeclared' "$document"
        while read -r name; do
            expression=$(rule_expression "$name")
            [[ -n $expression ]] || fail "packaging/component-licences gives no licences of $name"
            echo "$expression"
        done < <(jq -r '. as $d | .relationships[] | select(.spdxElementId == "SPDXRef-Package-hallo"
            and .relationshipType == "STATIC_LINK") | .relatedSpdxElement as $id
            | $d.packages[] | select(.SPDXID == $id) | .name' "$document"))
    terms=$(terms_of "$(paste -sd $'\t' <<<"$terms" | sed 's/\t/ AND /g')" | in_c_locale sort -u)
    all_terms+=$terms$'\n'
    said=$(jq -r '.annotations["org.opencontainers.image.licenses"] // "nothing"' "$blobs/${digest#sha256:}")
    [[ $(terms_of "$said") == "$terms" ]] ||
        fail "the $platform image names the licences $said, not those that ${document##*/} declares:" \
            $terms
done < <(jq -r '.manifests[] | [.digest, ([.platform.os, .platform.architecture,
    .platform.variant // empty] | join("/"))] | @tsv' "$blobs/${index_digest#sha256:}")
all_terms=$(sed '/^$/d' <<<"$all_terms" | in_c_locale sort -u)
said=$(jq -r '.annotations["org.opencontainers.image.licenses"] // "nothing"' "$blobs/${index_digest#sha256:}")
echo "the licences that the index names: $said"
[[ $(terms_of "$said") == "$all_terms" ]] ||
    fail "the index names the licences $said, not those of its platforms' documents:" $all_terms

# podman with a store of the check's own, whose driver copies where overlay might not mount (on
# an overlay itself, in a container), and what these machines need to run a container.
podman=(podman --root "$work/podman/root" --runroot "$work/podman/run" --storage-driver vfs)
run_options=(--rm --runtime runc --ulimit nofile=1024:1024 --ulimit nproc=1024:1024
    --network none)
readonly seconds_allowed=120
bounded() { timeout "$seconds_allowed" "$@"; }

# One row a case: name, stdin, then podman run's options, --, and hallo's arguments.
#   stdin: null (/dev/null), text (a pipe of two lines, which then ends), silent (a FIFO whose
#   writer stays open and never writes)
# Text that hallo never reads is given it through the passthrough log driver, which hands the
# container podman's own stdin, stdout and stderr. Relayed by conmon instead, hallo's line is now
# and then lost, with podman's status 0 (Debian 12's podman 4.3): podman may send the text only
# once hallo has exited, and conmon, closing the attach socket with that text unread, makes the
# kernel answer podman's next read with ECONNRESET in place of the line still queued, which podman
# takes for the stream's end. A stdin that sends nothing, as the silent FIFO, leaves nothing
# unread, and stays relayed.
podman_cases() {
    podman_case no-arguments null --
    podman_case arguments null -- eins --help -h '%s%n' $'\xff\xfe' ''
    podman_case environment null --env LANG=de_DE.UTF-8 --env LC_ALL=de_DE.UTF-8 \
        --env POSIXLY_CORRECT=1 --
    podman_case stdin-text text -i --log-driver passthrough --
    podman_case stdin-silent silent -i --
}
podman_case() { # NAME STDIN OPTION... -- ARGUMENT...
    local name=$1 stdin=$2 options=() status before=$failures
    shift 2
    while [[ $1 != -- ]]; do
        options+=("$1")
        shift
    done
    shift
    case $stdin in
    null) exec 3</dev/null ;;
    text) exec 3< <(printf 'eins\nzwei\n') ;;
    silent)
        rm -f "$work/fifo" && mkfifo "$work/fifo" && exec 4<>"$work/fifo" 3<"$work/fifo" ||
            harness_fault "no FIFO"
        ;;
    esac
    bounded "${podman[@]}" run "${run_options[@]}" "${options[@]}" "$image" "$@" \
        <&3 >"$work/out" 2>"$work/err"
    status=$?
    exec 3<&- 4>&-
    ((status == 0)) || fail "$where, $name: exit status $status, expected 0"
    [[ -s $work/err ]] && fail "$where, $name: stderr holds: $(show_bytes "$work/err")"
    cmp -s "$work/out" "$work/greeting" ||
        fail "$where, $name: stdout holds: $(show_bytes "$work/out")"
    ((failures == before)) && echo "passed: $where, $name"
}

# podman runs the image of this machine's processor where the release has its tarball, and so its
# image (whose absence fails above). A release of other processors' alone, as a run of some rows
# makes, is pushed and compared, and podman runs none of it: it would need an emulator.
native=$(image_platform "$(uname -m)")
runs=0
[[ -n ${expected_platforms[$native]-} && -n ${layer_of[$native]-} ]] && runs=1
((runs)) || echo "no image for this machine's platform, $native: podman runs none"
if ((runs)); then
    where="podman load"
    image=localhost/hallo:$version
    bounded "${podman[@]}" load -i "$archive" >"$work/load.log" 2>&1 ||
        fail "podman load -i $archive_name: $(<"$work/load.log")"
    grep -qx "Loaded image: $image" "$work/load.log" ||
        fail "podman load named no $image: $(<"$work/load.log")"
    podman_cases
    inspect() { # FORMAT
        bounded "${podman[@]}" image inspect --format "$1" "$image"
    }
    # podman 4.3's inspect has no variant.
    said=$(inspect '{{.Os}}/{{.Architecture}}')
    [[ $said == "$(cut -d/ -f1,2 <<<"$native")" ]] ||
        fail "podman image inspect says the platform is $said, not $native"
    said=$(inspect '{{json .Config.Entrypoint}}')
    [[ $said == '["/hallo"]' ]] || fail "podman image inspect says the entry point is $said"
    said=$(inspect '{{.User}}')
    [[ -n $said && ${said%%:*} != @(0|root) ]] || fail "podman image inspect says the user is '$said'"
    for pair in "version:$version" "revision:$commit" "title:hallo" \
        "created:$(in_c_locale date -u -d "@$epoch" +%Y-%m-%dT%H:%M:%SZ)" licenses: description:; do
        said=$(inspect "{{index .Annotations \"org.opencontainers.image.${pair%%:*}\"}}")
        [[ -n $said && ( -z ${pair#*:} || $said == "${pair#*:}" ) ]] ||
            fail "podman image inspect says org.opencontainers.image.${pair%%:*} is '$said'"
    done
fi

on_exit() { [[ -z $registry_pid ]] || { kill "$registry_pid" && wait "$registry_pid"; } 2>/dev/null; }
start_registry

where="through the registry"
pushed=$registry/hallo:$version
bounded skopeo copy --quiet --all --dest-tls-verify=false "oci-archive:$archive" \
    "docker://$pushed" >"$work/push.log" 2>&1 || fail "skopeo copy --all: $(<"$work/push.log")"
bounded skopeo inspect --raw --tls-verify=false "docker://$pushed" >"$work/pushed.json" ||
    fail "skopeo inspect --raw docker://$pushed"
[[ sha256:$(sha256sum <"$work/pushed.json" | cut -d' ' -f1) == "$index_digest" ]] ||
    fail "the registry's image index is not the archive's, $index_digest"
said=$(jq -r '.manifests[]?.platform | [.os, .architecture, .variant] |
    map(strings | select(. != "")) | join("/")' "$work/pushed.json" | in_c_locale sort)
[[ $said == "$(printf '%s\n' "${!expected_platforms[@]}" | in_c_locale sort)" ]] ||
    fail "the registry's index has the platforms" $said
if ((runs)); then
    bounded "${podman[@]}" rmi "$image" >/dev/null || fail "podman rmi $image"
    bounded "${podman[@]}" pull --quiet --tls-verify=false "$pushed" >"$work/pull.log" 2>&1 ||
        fail "podman pull $pushed: $(<"$work/pull.log")"
    image=$pushed
    podman_case pulled null --
fi
finish
