#!/usr/bin/env bash
# Writes the release's bills of materials: exactly the documents that the release's plan names
# (PLAN/manifest.json, its manifest without the sums: packaging/manifest.sh), the sbom of each of
# its files and each entry of kind sbom that describes one, each an SPDX 2.3 document in JSON, into
# OUT. What a document holds follows from the entry of the file that it describes, its kind,
# package and platform, and never from a name. Each names the file with its SHA-256; hallo, with
# its version, its licence and its source; and every component that the file's programs carry or
# load, with its version, licence and purl.
#
#   packaging/sbom.sh PLAN DIST OUT    the documents that PLAN names of DIST's files, into OUT
#
# The components come from DIST's tools record (packaging/tools-record.sh), read strictly: it
# names every file that each preset's link read, its Debian package and that package's source, and
# how the program holds it, so that a document and the record cannot disagree, and a new target
# or library needs no word here. A package of which the link took code that may be inside the
# program (an object, an archive's member) is one that the file CONTAINS and that hallo has a
# STATIC_LINK to. A package whose shared library the program loads is one that hallo was built
# against (BUILD_DEPENDENCY_OF), at the build's version; what it loads is the library of the
# system that it runs on, named by its soname, no distribution's package, of no version known
# here, and its comment says what the file's .deb Depends or RPM Requires ask of it; the DLLs of
# Windows are Microsoft's. A package of which the link read no more (a linker script, an archive
# of which it took nothing, a library left out as not needed) is none. The container image holds
# the programs of the tarballs that it is made of, and each platform's image in it, the one
# tarball's of its processor, in a document of its own (see below); the source archive holds hallo and others'
# files, which it names each with the licence and holder that its REUSE.toml gives; a keyring
# package holds no program, and its document names each file that it installs, the update
# channel's keys, its source and its copyright file, with their checksums. Each Debian package's
# purl names its distribution and source as syft writes them, and a cross-compiler's package is
# generated from the source that it embeds; its licence is what its copyright file on this
# machine declares, at the version that the record names (see the document below). hallo and
# each file are supplied by LICENSE's holder, and hallo's purl is its publisher's
# (hallo_purl_of).
#
# Every byte follows from DIST and the tree: the time of each document is SOURCE_DATE_EPOCH as
# the record gives it, and its namespace is made of that and the file's SHA-256. Where
# HALLO_BASE_URL names where the release is published ($HALLO_BASE_URL/releases/<version>/), each
# file and hallo's source archive are given their address there; without it, NOASSERTION, and the
# script says so in one line.
set -uo pipefail
here=$(dirname "$(realpath "$0")")
# shellcheck source=packaging/channel.sh
source "$here/channel.sh"

# shellcheck source=packaging/manifest.sh
source "$here/manifest.sh"

(($# == 3)) || usage "PLAN DIST OUT"
plan=$1 dist=$2 out=$3
mapfile -t records < <(manifest_files "$plan" '.kind == "tools-record"')
((${#records[@]} == 1)) && [[ -f $dist/${records[0]} ]] || {
    echo "sbom.sh: the plan in $plan names no one tools record that $dist holds" >&2
    exit 2
}
record=$dist/${records[0]}
refuse_record() { # MESSAGE...: a record that is not whole, or not as tools-record.sh writes it
    echo "sbom.sh: the tools record ${record##*/}: $*" >&2
    exit 2
}

# The record is read strictly, in the form that tools-record.sh's header gives: a section that is
# missing, or a line of another form, would silently drop or invent a component.
declare -A fields=() sections=()
current='' number=0
while IFS= read -r line; do
    number=$((number + 1))
    if [[ $line =~ ^([[:alnum:]-]+):\ (.+)$ ]]; then
        case ${BASH_REMATCH[1]} in
        Format | Source | Version | Commit | Source-Date-Epoch | Build-Architecture | \
            Build-Distribution | Build-Distribution-Id | Trial-Keys) ;;
        *) refuse_record "line $number names the field ${BASH_REMATCH[1]}, which it has none of" ;;
        esac
        [[ -z ${fields[${BASH_REMATCH[1]}]-} ]] ||
            refuse_record "line $number repeats ${BASH_REMATCH[1]}"
        fields[${BASH_REMATCH[1]}]=${BASH_REMATCH[2]} current=
    elif [[ $line =~ ^([[:alnum:]._+-]+):$ ]]; then
        current=${BASH_REMATCH[1]}
        case $current in
        Checksums-Sha256 | Link-Sources | Release-Tools | Build-Tools-?* | Files-?* | \
            Link-Inputs-?*) ;;
        *) refuse_record "line $number begins the section $current, which it has none of" ;;
        esac
        [[ -z ${sections[$current]+set} ]] ||
            refuse_record "line $number repeats the section $current"
        sections[$current]=
    elif [[ $line == ' '?* && -n $current ]]; then
        sections[$current]+=${line# }$'\n'
    else
        refuse_record "line $number is no field, section or line of a section: '$line'"
    fi
done <"$record"
[[ ${fields[Format]-} == 1.0 ]] || refuse_record "its Format is not 1.0"
version=${fields[Version]-} commit=${fields[Commit]-} epoch=${fields[Source-Date-Epoch]-}
distribution=${fields[Build-Distribution]-} distro=${fields[Build-Distribution-Id]-}
[[ -n $version && $commit =~ ^[0-9a-f]{40}$ && $epoch =~ ^[0-9]+$ && -n $distribution &&
    $distro =~ ^[[:alnum:].-]+$ ]] ||
    refuse_record "it names no version, commit, Source-Date-Epoch, Build-Distribution and" \
        "Build-Distribution-Id"
for name in Checksums-Sha256 Link-Sources Release-Tools; do
    [[ -n ${sections[$name]+set} ]] || refuse_record "it has no section $name"
done
# A package as the record names it: name:architecture (= version).
readonly package_form='[^ :]+:[[:alnum:]-]+ \(= [^ ()]+\)'
declare -A record_presets=()
for name in "${!sections[@]}"; do
    case $name in
    Build-Tools-* | Link-Inputs-*) record_presets[${name#*-*-}]=1 ;;
    Files-*) record_presets[${name#Files-}]=1 ;;
    esac
done
for preset in "${!record_presets[@]}"; do
    for name in "Build-Tools-$preset" "Files-$preset" "Link-Inputs-$preset"; do
        [[ -n ${sections[$name]+set} ]] || refuse_record "it has no section $name"
    done
done
for name in "${!sections[@]}"; do
    case $name in
    Checksums-Sha256) form='^[0-9a-f]{64} [0-9]+ [^ ]+$' ;;
    Build-Tools-* | Release-Tools)
        form='^([^ :]+(:[[:alnum:]-]+)? \(= [^ ()]+\)|/[^ ]+ \(in no package\))$'
        ;;
    *) continue ;;
    esac
    while read -r line; do
        [[ $line =~ $form ]] || refuse_record "a line of $name is of no form that it has: '$line'"
    done < <(printf '%s' "${sections[$name]}")
done
declare -A source_of=()
while read -r line; do
    [[ $line =~ ^($package_form)\ ([^ ]+\ \(=\ [^ ()]+\))$ ]] ||
        refuse_record "a line of Link-Sources is no package and its source: '$line'"
    source_of[${BASH_REMATCH[1]}]=${BASH_REMATCH[2]}
done < <(printf '%s' "${sections[Link-Sources]}")
declare -A made_by=()
for preset in "${!record_presets[@]}"; do
    while read -r file; do
        [[ $file =~ ^[^\ /]+$ ]] ||
            refuse_record "a line of Files-$preset is no file's name: '$file'"
        made_by[$file]=$preset
    done < <(printf '%s' "${sections[Files-$preset]}")
    while read -r line; do
        [[ $line =~ ^(static|dynamic|read)\ /[^\ ]+\ ($package_form|\(in\ no\ package\))$ ||
            $line =~ ^run-time\ [^\ /]+$ ]] ||
            refuse_record "a line of Link-Inputs-$preset is no file that the link read: '$line'"
        [[ $line == *'(in no package)' || $line == run-time* ||
            -n ${source_of[${line#* * }]-} ]] ||
            refuse_record "Link-Sources names no source of ${line#* * }"
    done < <(printf '%s' "${sections[Link-Inputs-$preset]}")
done

created=$(in_c_locale date -u -d "@$epoch" +%Y-%m-%dT%H:%M:%SZ) || exit 2
copyright=$(grep -m 1 '^Copyright' "$here/../LICENSE") || exit 2
# Who supplies hallo and writes these documents: the holder of its copyright.
authors=$(sed -n 's/^Copyright ([cC]) [0-9, -]* //p' <<<"$copyright")
[[ -n $authors ]] || {
    echo "sbom.sh: LICENSE's line '$copyright' names no holder" >&2
    exit 2
}
base_url=${HALLO_BASE_URL-}
base_url=${base_url%/}
[[ -n $base_url ]] ||
    echo "sbom.sh: no HALLO_BASE_URL, so the bills of materials give no download location"
# hallo's source, which every document names: the plan's source archive, or where it has none (a
# release made outside a git clone), the name that a release gives one.
source_archive=$(manifest_files "$plan" '.kind == "source" and .package == "hallo"') || exit 2
source_archive=${source_archive:-hallo-$version.tar.gz}

# Each Debian package's copyright file, as JSON: {"NAME:ARCHITECTURE": {text, sha256}}. The file
# is this machine's, so the package must be at the version that the record names.
copyright_files() { # PACKAGE (= VERSION)...
    local package name installed file
    for package; do
        name=${package%% *} && installed=$(in_c_locale dpkg-query --show \
            --showformat='${Version}' "$name" 2>/dev/null)
        [[ $package == "$name (= $installed)" ]] || {
            echo "sbom.sh: this machine's $name is ${installed:-not installed}, not the" \
                "record's $package: its copyright file may not be the one that was linked" >&2
            return 1
        }
        file=/usr/share/doc/${name%:*}/copyright
        [[ -f $file ]] || {
            echo "sbom.sh: $name has no $file" >&2
            return 1
        }
        jq -R -s --arg name "$name" --arg sha256 "$(sha256sum <"$file" | cut -d' ' -f1)" \
            '{($name): {text: ., sha256: $sha256}}' "$file" || return
    done | jq -s 'add // {}'
}

# What each Debian package of a cross-compiler embeds, as JSON: {"NAME:ARCHITECTURE": {source,
# version}}, the source and version that the first entry of its change log names, where that
# source is not the package's own (libc6-dev-arm64-cross, of cross-toolchain-base, holds glibc
# 2.36-8), for glibc's and gcc's advisories are filed under their own sources.
embedded_sources() { # PACKAGE (= VERSION)...
    local package name line
    for package; do
        name=${package%% *}
        line=$(zcat -f -- "/usr/share/doc/${name%:*}/changelog.Debian.gz" 2>/dev/null | head -n 1)
        [[ $line =~ ^([[:lower:][:digit:]][[:lower:][:digit:]+.-]*)\ \(([^\ ()]+)\) ]] || continue
        [[ ${BASH_REMATCH[1]} == "${source_of[$package]%% *}" ]] && continue
        jq -n --arg name "$name" --arg source "${BASH_REMATCH[1]}" \
            --arg version "${BASH_REMATCH[2]}" '{($name): {source: $source, version: $version}}' ||
            return
    done | jq -s 'add // {}'
}

# The requirements by which the file that DOCUMENT describes, a package, names the libraries that
# its program loads: a .deb's Depends, one clause a line; an RPM's Requires; nothing for any other
# kind of file.
requirements_of() { # DOCUMENT
    [[ -z ${image_tarball[$1]-} ]] || return 0
    case ${kind_of[$1]} in
    deb) in_c_locale dpkg-deb --field "$dist/${of[$1]}" Depends | sed 's/, */\n/g' ;;
    rpm) in_c_locale rpm "${rpm_database[@]}" --query --package --requires -- "$dist/${of[$1]}" ;;
    esac
}

# The package that provides SONAME at run time, by the name that a .deb's Depends gives it, as
# the symbols or shlibs file of PACKAGE, whose library the link read, says: a cross-compiler's
# libc6-arm64-cross names libc6.
run_time_package() { # SONAME PACKAGE:ARCHITECTURE
    local symbols shlibs provider
    symbols=$(dpkg-query --control-path "$2" symbols 2>/dev/null)
    shlibs=$(dpkg-query --control-path "$2" shlibs 2>/dev/null)
    [[ -n $symbols ]] && provider=$(awk -v soname="$1" '$1 == soname { print $2; exit }' "$symbols")
    [[ -z ${provider-} && -n $shlibs ]] && provider=$(awk -v soname="$1" '
        $1 !~ /:$/ && ($1 ".so." $2 == soname || $1 "-" $2 ".so" == soname) { print $3; exit }
        $1 ~ /:$/ && ($2 ".so." $3 == soname || $2 "-" $3 ".so" == soname) { print $4; exit }' \
        "$shlibs")
    provider=${provider:-${2%:*}}
    echo "${provider%:*}"
}

# What the link of each preset that made the file that DOCUMENT describes read, one a line as "KIND<tab>FILE<tab>NAME
# <tab>ARCHITECTURE<tab>VERSION<tab>SOURCE<tab>SOURCE VERSION<tab>SONAME<tab>PROVIDER": for a file
# of no package, the NAME is its path and the rest empty; for a library loaded from the system,
# only KIND (run-time), and NAME and SONAME, both the library's; a shared library that the program
# loads has its SONAME, and the PROVIDER of it at run time (run_time_package).
link_inputs_of() { # DOCUMENT
    local presets=() tarball kind path name release soname provider origin
    # Neither holds a program: the source, and the update channel's key and source.
    [[ ${kind_of[$1]} == source || ${package_of[$1]} == "$keyring_package" ]] && return
    if [[ -n ${image_tarball[$1]-} ]]; then
        # One platform's image: the program of the one tarball that it is made of.
        presets=("${made_by[${image_tarball[$1]}]-}")
    elif [[ ${kind_of[$1]} == oci ]]; then
        # The container image: the static programs of every tarball of the plan.
        while read -r tarball; do
            presets+=("${made_by[$tarball]-}")
        done < <(manifest_files "$plan" '.kind == "tarball"')
    else
        presets=("${made_by[${of[$1]}]-}")
    fi
    for preset in "${presets[@]}"; do
        [[ -n $preset ]] || {
            echo "sbom.sh: the tools record names no preset that made what $1 describes" >&2
            return 1
        }
        printf '%s' "${sections[Link-Inputs-$preset]}"
    done | while read -r kind path name release; do
        if [[ $kind == run-time ]]; then
            printf 'run-time\t\t%s\t\t\t\t\t%s\t\n' "$path" "$path"
        elif [[ $name == '(in' ]]; then
            printf '%s\t%s\t%s\t\t\t\t\t\t\n' "$kind" "$path" "$path"
        else
            soname='' provider=''
            if [[ $kind == dynamic ]]; then
                soname=$(in_c_locale readelf -d "$path" | sed -n 's/.*(SONAME).*\[\(.*\)\]$/\1/p')
                [[ -n $soname ]] || {
                    echo "sbom.sh: $path, which the program loads, has no soname" >&2
                    return 1
                }
                provider=$(run_time_package "$soname" "$name")
            fi
            origin=${source_of[$name $release]} release=${release#(= } release=${release%)}
            printf '%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\n' "$kind" "$path" "${name%:*}" \
                "${name##*:}" "$release" "${origin%% *}" "$(sed 's/^.*(= \(.*\))$/\1/' \
                <<<"$origin")" "$soname" "$provider"
        fi
    done
}

# What the file that DOCUMENT describes, a keyring package, installs, as JSON, sorted by path:
# [{path, sha1, sha256, kind}], each regular file of its data, its kind by where it is installed;
# [] for any other file.
contents_of() { # DOCUMENT
    local path kind
    [[ ${package_of[$1]} == "$keyring_package" ]] || { echo '[]' && return; }
    rm -rf "$work/unpacked" && mkdir "$work/unpacked" || return
    case ${kind_of[$1]} in
    deb) in_c_locale dpkg-deb --fsys-tarfile "$dist/${of[$1]}" | tar -x -C "$work/unpacked" ;;
    rpm)
        rpm2cpio "$dist/${of[$1]}" |
            (cd "$work/unpacked" && cpio -i -d --quiet --no-absolute-filenames)
        ;;
    *)
        echo "sbom.sh: ${of[$1]}, of $keyring_package, is of the kind ${kind_of[$1]}," \
            "no package" >&2
        false
        ;;
    esac || return
    (cd "$work/unpacked" && find . -type f -printf '%P\n' | in_c_locale sort) |
        while IFS= read -r path; do
            case /$path in
            /usr/share/keyrings/* | /etc/pki/rpm-gpg/*) kind=openpgp-keys ;;
            */hallo-attestation.pub) kind=attestation-key ;;
            /etc/apt/sources.list.d/* | /etc/yum.repos.d/*) kind=source ;;
            /usr/share/doc/*/copyright) kind=copyright ;;
            /usr/share/doc/*/changelog*) kind=changelog ;;
            /usr/share/lintian/overrides/*) kind=lintian-overrides ;;
            *) kind=other ;;
            esac
            jq -n --arg path "./$path" --arg kind "$kind" \
                --arg sha1 "$(sha1sum <"$work/unpacked/$path" | cut -d' ' -f1)" \
                --arg sha256 "$(sha256sum <"$work/unpacked/$path" | cut -d' ' -f1)" \
                '{path: $path, kind: $kind, sha1: $sha1, sha256: $sha256}' || exit
        done | jq -s .
}

# The files of the source archive that DOCUMENT describes that are others', as JSON, sorted by path: [{path,
# licence, holder, sha1, sha256}], with the licence and holder that its REUSE.toml gives them
# (REUSE 3.3: of the annotations whose path matches, the last; "*" matches within a folder, "**"
# across folders); [] for any other file. Each file of hallo's own authors is hallo's, which the
# document names as a whole.
others_files_of() { # DOCUMENT
    local prefix=hallo-$version/ path pattern holder licence match
    [[ ${kind_of[$1]} == source ]] || { echo '[]' && return; }
    set -- "${of[$1]}"
    local annotations=()
    mapfile -t annotations < <(tar -xzOf "$dist/$1" -- "${prefix}REUSE.toml" | in_c_locale awk '
        function flush() {
            for (i = 1; i <= n; i++) print paths[i] "\t" holder "\t" licence
            n = 0; holder = ""; licence = ""
        }
        function quoted(line) {
            while (match(line, /"[^"]*"/)) {
                paths[++n] = substr(line, RSTART + 1, RLENGTH - 2)
                line = substr(line, RSTART + RLENGTH)
            }
        }
        function value(line) { sub(/^[^"]*"/, "", line); sub(/"[^"]*$/, "", line); return line }
        /^\[\[annotations\]\]/ { flush(); next }
        /^path *=/ { inpath = ($0 ~ /\[/ && $0 !~ /\]/); quoted($0); next }
        inpath { quoted($0); if ($0 ~ /\]/) inpath = 0; next }
        /^SPDX-FileCopyrightText *=/ { holder = value($0) }
        /^SPDX-License-Identifier *=/ { licence = value($0) }
        END { flush() }') || return
    ((${#annotations[@]})) || {
        echo "sbom.sh: $1 holds no REUSE.toml that annotates its files" >&2
        return 1
    }
    # Each annotation's paths as a regular expression, made once: ** any path, * within a folder.
    local regexes=() index
    for pattern in "${annotations[@]}"; do
        regexes+=("$(sed -e 's/[].[^$+?(){}|\\]/\\&/g' -e 's/\*\*/\x01/g' -e 's/\*/[^\/]*/g' \
            -e 's/\x01/.*/g' <<<"${pattern%%$'\t'*}")")
    done
    tar -tzf "$dist/$1" | grep -v '/$' | in_c_locale sort | while IFS= read -r path; do
        path=${path#"$prefix"} match=''
        for index in "${!annotations[@]}"; do
            [[ $path =~ ^${regexes[index]}$ ]] && match=${annotations[index]}
        done
        [[ -n $match ]] || continue
        IFS=$'\t' read -r _ holder licence <<<"$match"
        [[ $holder == *"$authors" ]] && continue
        jq -n --arg path "./$path" --arg holder "$holder" --arg licence "$licence" \
            --arg sha1 "$(tar -xzOf "$dist/$1" -- "$prefix$path" | sha1sum | cut -d' ' -f1)" \
            --arg sha256 "$(tar -xzOf "$dist/$1" -- "$prefix$path" | sha256sum | cut -d' ' -f1)" \
            '{path: $path, holder: $holder, licence: $licence, sha1: $sha1, sha256: $sha256}' ||
            exit
    done | jq -s .
}

# hallo's purl in the file that DOCUMENT describes, as JSON [TYPE, NAMESPACE, NAME, VERSION, {QUALIFIERS}], which sbom.jq
# writes in the canonical form: hallo is no distribution's package, and so the deb and rpm types'
# namespace, the vendor, is its publisher's, hallo, as the purl rules let a vendor name itself;
# the version and architecture are the package's own; the container image is known by its index's
# digest, the oci type's version, and its tag, and the registry it is pushed to is not known when
# it is made, so it names no repository_url; any other file's hallo is generic, at its version.
hallo_purl_of() { # DOCUMENT
    local fields index file=${of[$1]}
    if [[ ${package_of[$1]} == "$keyring_package" ]]; then
        echo null
        return
    elif [[ -n ${image_tarball[$1]-} ]]; then
        jq -n --arg digest "${image_digest[$1]}" --arg platform "${image_platform_of[$1]}" \
            --arg tag "$version" '["oci", "", "hallo", $digest,
            {arch: ($platform | split("/")[1]), tag: $tag}]'
        return
    fi
    case ${kind_of[$1]} in
    deb)
        fields=$(in_c_locale dpkg-deb --showformat='${Version}\t${Architecture}' --show \
            "$dist/$file") || return
        jq -n --arg fields "$fields" '($fields | split("\t")) as [$version, $arch]
            | ["deb", "hallo", "hallo", $version, {arch: $arch}]'
        ;;
    rpm)
        fields=$(in_c_locale rpm --query --package --queryformat '%{VERSION}-%{RELEASE}\t%{ARCH}' \
            -- "$dist/$file" 2>/dev/null) || return
        jq -n --arg fields "$fields" '($fields | split("\t")) as [$version, $arch]
            | ["rpm", "hallo", "hallo", $version, {arch: $arch}]'
        ;;
    oci)
        index=$(tar -xOf "$dist/$file" index.json) || return
        jq -c '.manifests[0] | ["oci", "", "hallo", .digest, {tag:
            (.annotations["org.opencontainers.image.ref.name"] // "" | sub("^[^:]*:"; ""))}]' \
            <<<"$index"
        ;;
    *) jq -n --arg version "$version" '["generic", "", "hallo", $version, {}]' ;;
    esac
}

# component-licences, as JSON: {"short name": "SPDX identifier"}.
table=$(grep -v -e '^#' -e '^$' "$here/component-licences" | jq -R -s \
    'split("\n") | map(select(length > 0) | capture("^(?<key>[^ ]+) +(?<value>.+)$")
    | {(.key | ascii_downcase): .value}) | add') ||
    exit 2
work_directory
# The documents that the plan names, each as "DOCUMENT<tab>FILE<tab>KIND<tab>PACKAGE<tab>
# PROCESSOR": the file that it describes, that file's kind and package (- for none), and for the
# document of one platform's image in a container image (an entry of kind sbom that describes the
# image and is not its sbom) that platform's processor, as uname -m names it; - for any other. A
# document that the plan names as of two files, or as of a file that it does not hold, stops it.
plan_documents() {
    in_c_locale jq -r '.artifacts as $all
        | [($all[] | select(.sbom != null) | {document: .sbom, file}),
           ($all[] | select(.kind == "sbom" and .describes != null)
            | {document: .file, file: .describes})]
        | group_by(.document)[]
        | .[0].document as $document | (map(.file) | unique) as $files
        | if ($files | length) == 1 then . else
            error("the plan names \($document) as of \($files | join(" and "))") end
        | [$all[] | select(.file == $files[0])] as $described
        | if ($described | length) == 1 then $described[0] else
            error("the plan holds no one entry of \($files[0]), which \($document) describes") end
        | . as $of | [$all[] | select(.file == $document)][0] as $entry
        | [$document, $of.file, $of.kind, $of.package // "-",
           if $of.kind == "oci" and $of.sbom != $document then
             $entry.platform.processor // error("the plan gives \($document) no platform")
           else "-" end] | @tsv' "$plan/manifest.json"
}
declare -A of=() kind_of=() package_of=() processor_of=()
documents=()
listed=$(plan_documents) || exit 2
while IFS=$'\t' read -r document file kind package processor; do
    # A name is data, never a path out of OUT or DIST.
    for name in "$document" "$file"; do
        # The shell matches ranges in the user's locale (Turkish A-Z has no I): classes do not.
        [[ $name =~ ^[[:alnum:]_+~][[:alnum:]._+~-]*$ ]] || {
            echo "sbom.sh: the plan names '$name', no plain name of a file" >&2
            exit 2
        }
    done
    [[ -f $dist/$file ]] || {
        echo "sbom.sh: $dist holds no $file, which the plan's $document describes" >&2
        exit 2
    }
    documents+=("$document")
    of[$document]=$file kind_of[$document]=$kind package_of[$document]=$package
    processor_of[$document]=$processor
done <<<"$listed"
((${#documents[@]})) || {
    echo "sbom.sh: the plan in $plan names no bill of materials" >&2
    exit 2
}
# rpm checks an RPM's signature as it queries it, and warns NOKEY for a key that its database
# lacks: a database of the script's own holds the keys that the repository names, which sign them.
# A repository that names none makes unsigned RPMs alone, which rpm queries with no key.
rpm_database=()
if [[ " ${kind_of[*]} " == *" rpm "* && -s $(named_keys_folder)/release.asc ]]; then
    on_exit() { gpgconf --homedir "$work/named" --kill all 2>/dev/null; }
    import_named_keys "$work/named" && mkdir "$work/rpmdb" || exit 2
    for key in $(fingerprints_in "$work/named"); do
        GNUPGHOME=$work/named gpg --batch --armor --export -- "$key" >"$work/key.asc" &&
            rpmkeys --dbpath "$work/rpmdb" --import "$work/key.asc" || exit 2
    done
    rpm_database=(--dbpath "$work/rpmdb")
fi
# Each platform's image in the container image (linux/arm/v7): its own document describes its
# manifest, by digest, and what its one program holds, the program of the plan's one tarball of
# its processor, as publish-image.sh attests it to that manifest; the archive's describes the
# archive and all that its images hold, as attested to its index.
declare -A image_digest=() image_tarball=() image_platform_of=()
for document in "${documents[@]}"; do
    processor=${processor_of[$document]} archive=${of[$document]}
    [[ $processor != - ]] || continue
    platform=$(image_platform "$processor") &&
        layout_index=$(tar -xOf "$dist/$archive" index.json) &&
        image_index=$(jq -r '.manifests[0].digest | ltrimstr("sha256:")' <<<"$layout_index") &&
        image_index=$(tar -xOf "$dist/$archive" "blobs/sha256/$image_index") || exit 2
    digest=$(jq -r --arg platform "$platform" '[.manifests[] | select(.platform | [.os,
        .architecture, .variant // empty] | join("/") == $platform) | .digest]
        | if length == 1 then .[0] else empty end' <<<"$image_index")
    mapfile -t tarballs < <(manifest_files "$plan" \
        '.kind == "tarball" and .platform.processor == $processor' --arg processor "$processor")
    [[ -n $digest && ${#tarballs[@]} == 1 ]] || {
        echo "sbom.sh: $archive has no one image for $platform, or the plan no one tarball" \
            "of $processor, which $document describes" >&2
        exit 2
    }
    image_digest[$document]=$digest image_tarball[$document]=${tarballs[0]}
    image_platform_of[$document]=$platform
done
for document in "${documents[@]}"; do
    file=${of[$document]}
    [[ ! -e $out/$document ]] || {
        echo "sbom.sh: $out/$document is there already, and not this run's" >&2
        exit 2
    }
    name=$file sha256='' image=null package_kind=''
    if [[ -n ${image_tarball[$document]-} ]]; then
        purpose=CONTAINER name=${document%.spdx.json} sha256=${image_digest[$document]#sha256:}
        image=$(jq -n --arg archive "$file" --arg platform "${image_platform_of[$document]}" \
            '{archive: $archive, platform: $platform}')
    else
        case ${kind_of[$document]} in
        source) purpose=SOURCE ;;
        oci) purpose=CONTAINER ;;
        deb | rpm) purpose=INSTALL package_kind=${kind_of[$document]} ;;
        msi) purpose=INSTALL ;;
        wasm) purpose=APPLICATION ;;
        *) purpose=ARCHIVE ;;
        esac
    fi
    inputs=$(link_inputs_of "$document") || exit 2
    mapfile -t linked < <(awk -F '\t' '$1 != "read" && $5 != "" { print $3 ":" $4 " (= " $5 ")" }' \
        <<<"$inputs" | in_c_locale sort -u)
    copyright_files "${linked[@]}" >"$work/copyrights.json" || exit 2
    requirements=$(requirements_of "$document") || exit 2
    contents_of "$document" >"$work/contents.json" || exit 2
    others_files_of "$document" >"$work/others.json" || exit 2
    embedded_sources "${linked[@]}" >"$work/embedded.json" || exit 2
    purl=$(hallo_purl_of "$document") || exit 2
    # The document, packaging/sbom.jq, whose header says what each argument is.
    [[ -n $sha256 ]] || sha256=$(sha256sum <"$dist/$file" | cut -d' ' -f1) || exit 2
    jq -R -s --arg file "$name" --arg version "$version" --arg commit "$commit" \
        --arg epoch "$epoch" --arg created "$created" --arg copyright "$copyright" \
        --arg authors "$authors" --arg distribution "$distribution" --arg distro "$distro" \
        --arg base "$base_url" --arg source "$source_archive" --arg purpose "$purpose" \
        --argjson table "$table" --slurpfile copyrights "$work/copyrights.json" \
        --slurpfile contents "$work/contents.json" --slurpfile embedded "$work/embedded.json" \
        --slurpfile others "$work/others.json" --argjson purl "$purl" \
        --arg requirements "$requirements" --arg kind "$package_kind" --argjson image "$image" \
        --arg sha256 "$sha256" -f "$here/sbom.jq" <<<"$inputs" >"$work/$document" || exit 2
done
# All of them or none: a failed run leaves no document that looks finished.
for document in "${documents[@]}"; do
    mv "$work/$document" "$out/" || exit 2
done
