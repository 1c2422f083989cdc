#!/usr/bin/env bash
# Checks a release's signed provenance, hallo-<version>.intoto.jsonl, as a user holding the
# attestation key's public half checks it, with cosign in a Debian 13 root (Debian 12 has none),
# offline: no transparency log is asked.
#
#   verifies        cosign verify-blob-attestation --type slsaprovenance1 passes for every file
#                   that SHA256SUMS lists, the provenance aside
#   refuses         a file changed by one byte; a stranger's key; the statement edited after
#                   signing; a statement, signed by the right key, that leaves a file out
#   says            one envelope on one line, of DSSE's in-toto type; subjects exactly the files and
#                   sums of SHA256SUMS; the commit that the tools record names, and the source
#                   archive's sum; the key beside it and in the keyring packages, KEYS' own
#   holds           SLSA Provenance v1's and in-toto's field rules (no field that they do not
#                   define, a builder and a build type, each dependency a resource descriptor with
#                   a uri, digest or content, every digest lowercase hexadecimal, RFC 3339 times),
#                   and facts taken elsewhere than provenance.sh: the build type that SECURITY.md
#                   documents, the tag and presets of the tools record, the commit that git knows,
#                   its times Source-Date-Epoch's, the source archive's address under
#                   HALLO_BASE_URL, and, as canonical purls (purl.sh), exactly the Debian packages
#                   of the tools record, which dpkg-query finds installed at those versions where
#                   the check runs on the machine that built the release; with VARIED_DIST, the
#                   same release made again under other conditions: the same statement, byte for
#                   byte; only the signature may differ
#
# Needs root, for the Debian root. It reads KEYS and DIST, and changes neither.
#
#   packaging/checks/provenance.sh KEYS DIST [VARIED_DIST]
#       KEYS          a folder of packaging/checks/throwaway-keys.sh, whose attestation key signed
#       DIST          the release, made with HALLO_ATTESTATION_KEY
set -uo pipefail
here=$(dirname "$(realpath "$0")")
# shellcheck source=lib/harness.sh
source "$here/../../lib/harness.sh"
# shellcheck source=packaging/project.sh
source "$here/../project.sh"
# shellcheck source=packaging/checks/purl.sh
source "$here/purl.sh"

(($# == 2 || $# == 3)) || usage "KEYS DIST [VARIED_DIST]"
keys=$(realpath -- "$1") dist=$(realpath -- "$2") varied=${3:+$(realpath -- "$3")}
needs_root "the check runs cosign in a Debian 13 root"
for tool in mmdebstrap jq openssl dpkg-deb rpm2cpio cpio; do
    command -v "$tool" >/dev/null || harness_fault "no $tool on this machine"
done
[[ -r $keys/attestation.pub ]] || usage "KEYS DIST: $keys holds no attestation.pub"
[[ -f $dist/manifest.json ]] || usage "KEYS DIST: $dist holds no manifest.json"
version=$(manifest_version "$dist") provenance=$(manifest_files "$dist" '.kind == "provenance"')
bundle=$(manifest_files "$dist" '.kind == "sigstore-bundle"')
record=$dist/$(manifest_files "$dist" '.kind == "tools-record"')
[[ -n $version && -n $provenance && -f $dist/$provenance && -f $record ]] ||
    usage "KEYS DIST: $dist holds no provenance and tools record, as its manifest gives them"
work_directory
root=$work/trixie
# The root of the image's signatures check, which has cosign and jq: CI makes it once for both.
in_background root debian_root "$root" trixie cosign,skopeo,podman,runc,gpg,jq,python3,python3-nacl,openssl

# The statement of an envelope, as its payload's bytes.
statement_of() { # ENVELOPE
    jq -j .payload "$1" | base64 -d
}
# The files and sums that a statement names, as sha256sum lists them.
subjects_of() { # STATEMENT
    jq -r '.subject[] | "\(.digest.sha256)  \(.name)"' "$1"
}
# The sums that SHA256SUMS lists, the provenance, its bundle and the manifest aside, which list
# them: their lines, by the whole name they list.
listed() {
    name=$provenance bundle=$bundle awk 'substr($0, 67) != ENVIRON["name"] &&
        substr($0, 67) != ENVIRON["bundle"] && substr($0, 67) != "manifest.json"' "$dist/SHA256SUMS"
}
# The same, as the manifest's entries give them.
entered() {
    in_c_locale jq -r --arg name "$provenance" --arg bundle "$bundle" '.artifacts[]
        | select(.file != $name and .file != $bundle) | "\(.sha256)  \(.file)"' "$dist/manifest.json"
}

envelope=$dist/$provenance
statement=$work/statement.json
statement_of "$envelope" >"$statement" || fail "$provenance's payload is not base64"
(($(wc -l <"$envelope") == 1)) || fail "$provenance holds $(wc -l <"$envelope") lines, not one envelope"
[[ $(jq -r .payloadType "$envelope") == application/vnd.in-toto+json ]] ||
    fail "the envelope's payloadType is $(jq -r .payloadType "$envelope")"
[[ $(jq -r '._type, .predicateType' "$statement" | paste -sd ' ') == \
    "https://in-toto.io/Statement/v1 https://slsa.dev/provenance/v1" ]] ||
    fail "not an in-toto Statement v1 of SLSA Provenance v1: $(jq -c '{_type, predicateType}' "$statement")"
cut -c67- "$dist/SHA256SUMS" | grep -qxF -e "$provenance" ||
    fail "SHA256SUMS does not list $provenance"
diff <(listed) <(subjects_of "$statement") >"$work/subjects.diff" ||
    fail "the subjects are not the files of SHA256SUMS: $(<"$work/subjects.diff")"
diff <(entered) <(subjects_of "$statement") >"$work/subjects.diff" ||
    fail "the subjects are not the manifest's entries: $(<"$work/subjects.diff")"
release_commit=$(sed -n 's/^Commit: //p' "$record")
[[ $(jq -r .predicate.buildDefinition.externalParameters.commit "$statement") == "$release_commit" ]] ||
    fail "buildDefinition names the commit" \
        "$(jq -r .predicate.buildDefinition.externalParameters.commit "$statement"), the release $release_commit"
# The release makes the source archive: it is a subject, never an input.
jq -e --arg name "$(manifest_files "$dist" '.kind == "source"')" '[.predicate.buildDefinition.resolvedDependencies[] |
    select(.name == $name or (.uri // "" | endswith("/" + $name)))] == []' "$statement" >/dev/null ||
    fail "resolvedDependencies name the source archive, which the release makes"
jq -e '[.predicate.buildDefinition.resolvedDependencies[] | .uri // "" | select(startswith("pkg:deb/debian/") and test("@[^?]+"))] | length > 0' \
    "$statement" >/dev/null || fail "resolvedDependencies name no Debian package with its version"
# Of the Debian release that the tools record names, as the bills of materials' purls say it.
distro=$(sed -n 's/^Build-Distribution-Id: //p' "$record")
jq -r '.predicate.buildDefinition.resolvedDependencies[] | .uri // "" |
    select(startswith("pkg:deb/"))' "$statement" | grep -v "[?&]distro=$distro\(&\|$\)" \
    >"$work/other-distros" && fail "purls of another Debian release than $distro:" \
    "$(head -n 3 "$work/other-distros")"

# The key beside the provenance and in each keyring package is KEYS' own, as DER. A release
# without an update channel has no keyring packages.
der() { openssl pkey -pubin -in "$1" -outform DER 2>/dev/null | sha256sum; }
mapfile -t published_keys < <(manifest_files "$dist" '.kind == "attestation-key"' |
    sed "s|^|$dist/|")
((${#published_keys[@]})) || fail "the manifest gives no attestation key"
while IFS= read -r package; do
    kind=$(manifest_field "$dist" "$package" kind)
    unpacked=$work/$package package=$dist/$package
    mkdir "$unpacked" || harness_fault "cannot make $unpacked"
    if [[ $kind == deb ]]; then
        dpkg-deb -x "$package" "$unpacked"
    else
        (cd "$unpacked" && rpm2cpio "$package" | cpio -idm --quiet)
    fi || fail "cannot unpack ${package##*/}"
    published_keys+=("$unpacked/usr/share/hallo-archive-keyring/hallo-attestation.pub")
done < <(manifest_files "$dist" '.package == "hallo-archive-keyring" and
    (.kind | IN("deb", "rpm"))')
for key in "${published_keys[@]}"; do
    [[ -f $key && $(der "$key") == "$(der "$keys/attestation.pub")" ]] ||
        fail "${key#"$work"/} is not the attestation key's public half"
done

# SLSA Provenance v1's and in-toto Statement v1's rules for the fields, one fault a line.
jq -r -f "$here/slsa-rules.jq" \
    "$statement" >"$work/rules" 2>&1 || fail "jq cannot read the statement: $(<"$work/rules")"
while IFS= read -r fault; do fail "$fault"; done <"$work/rules"

# Facts that the statement must give, each taken from where it is kept.
said() { jq -c "$1" "$statement"; }
# SECURITY.md's names are under the publisher's home page, which provenance-ids holds.
home=$(sed -n 's/^home //p' "$here/../provenance-ids")
documented=$(sed -n 's/^Its build type, `<home>\([^`]*\)`.*/\1/p' "$here/../../SECURITY.md")
documented=${documented:+$home$documented}
builder_row=$(grep '^| `runDetails.builder.id` |' "$here/../../SECURITY.md")
maintainers=$(sed -n 's/^| `runDetails.builder.id` | `<home>\([^`]*\)`.*/\1/p' <<<"$builder_row")
trial_builder=$(sed -n 's/.* is `<home>\([^`]*\)`.*/\1/p' <<<"$builder_row")
[[ -n $home && -n $maintainers && -n $trial_builder && $maintainers != "$trial_builder" ]] ||
    harness_fault "SECURITY.md names no builders under <home>, or provenance-ids no home"
trial=$(sed -n 's/^Trial-Keys: //p' "$record")
wanted_builder=$home${trial:+$trial_builder}
[[ -n $trial ]] || wanted_builder=$home$maintainers
[[ $(said .predicate.runDetails.builder.id) == "\"$wanted_builder\"" ]] ||
    fail "the builder $(said .predicate.runDetails.builder.id) is not SECURITY.md's $wanted_builder" \
        "${trial:+(a trial: $trial)}"
[[ -n $documented && $(said .predicate.buildDefinition.buildType) == "\"$documented\"" ]] ||
    fail "the buildType $(said .predicate.buildDefinition.buildType) is not SECURITY.md's, $documented"
[[ $(said '.predicate.buildDefinition.externalParameters.presets | sort | join(" ")') == \
    "\"$(sed -n 's/^Build-Tools-\(.*\):$/\1/p' "$record" | in_c_locale sort | paste -sd ' ')\"" ]] ||
    fail "the presets $(said .predicate.buildDefinition.externalParameters.presets) are not" \
        "those of the tools record's sections"
source_tree=$(git -C "$here" rev-parse --show-toplevel) || harness_fault "not in a git clone"
[[ $(git -C "$source_tree" cat-file -t "$release_commit" 2>/dev/null) == commit ]] ||
    fail "git knows no commit $release_commit, which the release names"
# The tag only where git has it on the commit; CI's clone has none.
tag=
in_c_locale git -C "$source_tree" tag --points-at "$release_commit" | grep -qxF -e "v$version" && tag=v$version
[[ $(said '.predicate.buildDefinition.externalParameters.tag // ""') == "\"$tag\"" ]] ||
    fail "the tag $(said .predicate.buildDefinition.externalParameters.tag) is not '$tag'," \
        "what git has on $release_commit"
[[ $(jq -c --arg commit "$release_commit" --arg ref "${tag:+refs/tags/$tag}" \
    '[.predicate.buildDefinition.resolvedDependencies[] | select(.digest.gitCommit)] ==
    [{uri: "git+\(.predicate.buildDefinition.externalParameters.repository)@\(if $ref == "" then $commit else $ref end)",
      digest: {gitCommit: $commit}}]' "$statement" 2>/dev/null) == true ]] ||
    fail "resolvedDependencies name not the one commit $release_commit${tag:+, by the tag $tag}"
[[ $(said '.predicate.runDetails | has("metadata")') == false ]] ||
    fail "the statement has times, which are not the same at every build: $(said .predicate.runDetails.metadata)"
[[ $(said '.predicate.buildDefinition.internalParameters.trialKeys // ""') == "\"$trial\"" ]] ||
    fail "the statement's trialKeys are not the tools record's Trial-Keys, '$trial'"

# The Debian packages: the binary package that each line of the tools record's sections names
# first, "NAME[:ARCHITECTURE] (= VERSION)" (what follows on a line, such as Link-Sources' source
# package, is said of it), each once, as a canonical purl with its architecture. The architecture
# of a name without one, and each .deb's SHA-256, are dpkg's and apt's word, asked where the check
# runs on the machine that built the release; elsewhere the names and versions are held alone.
distro=$(sed -n 's/^Build-Distribution-Id: //p' "$record")
in_c_locale awk '/^ / { for (i = 1; i < NF - 1; i++) if ($(i + 1) == "(=" && $(i + 2) ~ /\)$/) {
        print $i, substr($(i + 2), 1, length($(i + 2)) - 1); next } }' "$record" | in_c_locale sort -u \
    >"$work/recorded"
said '.predicate.buildDefinition.resolvedDependencies[] | select(.uri // "" | startswith("pkg:"))' \
    >"$work/dependencies"
jq -r .uri "$work/dependencies" | in_c_locale sort >"$work/purls"
[[ -s $work/recorded ]] || fail "the tools record names no Debian package"
[[ -z $(uniq -d "$work/purls") ]] || fail "purls named twice: $(uniq -d "$work/purls" | head -n 3)"
grep -v '?arch=[^&]*&distro=' "$work/purls" >"$work/no-arch" &&
    fail "purls without their architecture: $(head -n 3 "$work/no-arch")"
# shellcheck source=/dev/null
if [[ $distro == "$(. /etc/os-release && echo "$ID-$VERSION_ID")" &&
    $(sed -n 's/^Build-Architecture: //p' "$record") == "$(in_c_locale dpkg --print-architecture)" ]]; then
    while read -r name package_version; do
        if [[ $name != *:* ]]; then
            arch=$(in_c_locale dpkg-query -W -f='${Architecture} ${Version}\n' -- "$name" 2>/dev/null |
                awk -v v="$package_version" '$2 == v { print $1 }')
            [[ -n $arch ]] || fail "the tools record's $name (= $package_version) is not installed here"
            name=$name:$arch
        fi
        echo "$name $package_version"
    done <"$work/recorded" | in_c_locale sort -u >"$work/binaries"
    # apt's records of them all, at once (it takes seconds a call): "NAME:ARCH=VERSION SHA256".
    mapfile -t asked < <(tr ' ' '=' <"$work/binaries")
    in_c_locale apt-cache show -- "${asked[@]}" 2>/dev/null |
        awk '/^Package: / { p = $2 } /^Version: / { v = $2 } /^Architecture: / { a = $2 }
            /^SHA256: / { print p ":" a "=" v, $2 }' >"$work/apt-sums"
    while read -r name package_version; do
        purl=$(canonical_purl "${name%%:*}" "$package_version" "arch=${name#*:}" "distro=$distro")
        sum=$(awk -v k="$name=$package_version" '$1 == k { print $2; exit }' "$work/apt-sums")
        jq -nc --arg purl "$purl" --arg sum "$sum" --arg name "$name=$package_version" \
            'if $sum == "" then {uri: $purl, annotations: {digest: "none: apt has no record of \($name)"}}
            else {uri: $purl, digest: {sha256: $sum}} end'
    done <"$work/binaries" >"$work/wanted-dependencies"
    canonical() { jq -S -c . "$1" | in_c_locale sort; }
    diff <(canonical "$work/wanted-dependencies") <(canonical "$work/dependencies") >"$work/deps.diff" ||
        fail "resolvedDependencies are not the tools record's binary packages as canonical purls" \
            "with apt's SHA-256 (or its word that it has none): $(head -n 20 "$work/deps.diff")"
else
    echo "not the machine that built the release: its packages' architectures and sums are not asked"
    sed 's/^\([^:?]*\)\(:[^ ]*\)\? /\1 /' "$work/recorded" | in_c_locale sort -u >"$work/names"
    sed 's|^pkg:deb/debian/\([^@]*\)@\([^?]*\)?.*|\1 \2|' "$work/purls" | while read -r name at; do
        printf '%s %b\n' "$name" "${at//%/\\x}"
    done | in_c_locale sort -u >"$work/named"
    diff "$work/names" "$work/named" >"$work/names.diff" ||
        fail "resolvedDependencies are not the tools record's packages: $(head -n 20 "$work/names.diff")"
fi

if [[ -n $varied ]]; then
    statement_of "$varied/$provenance" >"$work/varied.json"
    cmp "$statement" "$work/varied.json" ||
        fail "the varied build's statement differs: $(diff <(jq . "$statement") <(jq . "$work/varied.json") | head -n 20)"
fi

waited root || exit 2
root_mounts "$root"
mkdir "$root/check" && cp -r "$dist" "$root/check/dist" && cp "$keys/attestation.pub" "$root/check/" ||
    harness_fault "cannot copy the release into $root"
openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 -out "$work/stranger.key" 2>/dev/null &&
    openssl pkey -in "$work/stranger.key" -pubout -out "$root/check/stranger.pub" ||
    harness_fault "openssl cannot make a key"
# cosign's verdict on FILE, by ENVELOPE and KEY, paths in the root; its output in $work/cosign.log.
cosign_verifies() { # ENVELOPE KEY FILE
    in_c_locale timeout 60 "${root_chroot[@]}" "$root" cosign verify-blob-attestation --insecure-ignore-tlog \
        --key "$2" --type slsaprovenance1 --signature "$1" "$3" >"$work/cosign.log" 2>&1
}

while IFS= read -r line; do
    file=${line:66}
    cosign_verifies "/check/dist/$provenance" /check/attestation.pub "/check/dist/$file" ||
        fail "cosign does not verify $file: $(tail -n 2 "$work/cosign.log")"
done < <(listed)

# The forgeries, each made from the release's own provenance.
first=$(listed | head -n 1 | cut -c67-)
cp "$dist/$first" "$root/check/changed" || harness_fault "cannot copy $first"
change_byte "$root/check/changed" 100
# The statement edited to vouch for the changed file, its signature kept.
jq -c --arg sum "$(sha256sum <"$root/check/changed" | cut -d ' ' -f 1)" \
    '.subject[0].digest.sha256 = $sum' "$statement" >"$work/edited.json"
jq -c --arg payload "$(base64 -w0 <"$work/edited.json")" '.payload = $payload' "$envelope" \
    >"$root/check/edited.jsonl"
# STATEMENT signed with the right key as the release signs (DSSE's encoding, ECDSA-SHA256), as
# the envelope ENVELOPE.
signed() { # STATEMENT ENVELOPE
    printf 'DSSEv1 28 application/vnd.in-toto+json %d ' "$(wc -c <"$1")" | cat - "$1" |
        openssl dgst -sha256 -sign "$keys/attestation.key" -out "$1.sig" &&
        jq -c --arg payload "$(base64 -w0 <"$1")" --arg sig "$(base64 -w0 <"$1.sig")" \
            '.payload = $payload | .signatures = [{keyid: "", sig: $sig}]' "$envelope" >"$2" ||
        harness_fault "cannot sign ${1##*/}"
}
# A statement signed with the right key that leaves the first file out.
jq -c 'del(.subject[0])' "$statement" >"$work/short.json"
signed "$work/short.json" "$root/check/short.jsonl"
diff <(listed) <(subjects_of "$work/short.json") >/dev/null &&
    fail "the comparison of subjects with SHA256SUMS misses a file left out"

# Each: what is changed, the envelope, the key, the file, and what cosign must say.
refusals=(
    "a byte of $first|/check/dist/$provenance|/check/attestation.pub|/check/changed|no matching subject digest"
    "a stranger's key|/check/dist/$provenance|/check/stranger.pub|/check/dist/$first|accepted signatures do not match threshold"
    "the statement edited after signing|/check/edited.jsonl|/check/attestation.pub|/check/changed|accepted signatures do not match threshold"
    "$first left out of the subjects|/check/short.jsonl|/check/attestation.pub|/check/dist/$first|no matching subject digest"
)
for case in "${refusals[@]}"; do
    IFS='|' read -r what signed key file says <<<"$case"
    if cosign_verifies "$signed" "$key" "$file"; then
        fail "cosign verifies despite $what"
    elif ! grep -qiF "$says" "$work/cosign.log"; then
        fail "cosign refuses $what, but not with \"$says\": $(tail -n 2 "$work/cosign.log")"
    fi
done
# The short statement still vouches for the files it names: the refusal above is the one file's.
second=$(listed | sed -n 2p | cut -c67-)
cosign_verifies /check/short.jsonl /check/attestation.pub "/check/dist/$second" ||
    fail "the re-signed short statement does not verify for $second: $(tail -n 2 "$work/cosign.log")"

# SECURITY.md's commands, as written there, each in a folder of the files they name: what they
# accept and what they refuse, for cosign's word alone is not enough.
documented_block() { # N: the Nth sh block of the provenance's section, for this version
    awk '/^## How each file was built/ { on = 1 } on && /^## The attestation key/ { exit }
        on && /^```sh$/ { n++; code = 1; next } /^```$/ { code = 0 } on && code && n == N' \
        N="$1" "$here/../../SECURITY.md" | sed "s/<version>/$version/g"
}
deb=$(manifest_files "$dist" '.kind == "deb" and .package == "hallo"
    and .platform.processor == "x86_64"')
[[ $deb == "hallo_${version}_amd64.deb" && -f $dist/$deb ]] ||
    harness_fault "the release has no hallo_${version}_amd64.deb, which SECURITY.md's commands name"
for n in 1 2; do
    documented_block "$n" >"$root/check/doc-$n.sh"
    grep -q cosign "$root/check/doc-$n.sh" || harness_fault "SECURITY.md's provenance section has no command $n"
done
jq -c '.predicate = "not a provenance"' "$statement" >"$work/string.json"
signed "$work/string.json" "$root/check/string.jsonl"
jq -c '.predicateType = "https://slsa.dev/provenance/v0.2"' "$statement" >"$work/type.json"
signed "$work/type.json" "$root/check/type.jsonl"
# Each: what, SECURITY.md's command, the envelope or bundle it is given, the file, and whether it
# must pass.
documented=(
    "the release|1|/check/dist/$provenance|/check/dist/$deb|passes"
    "a string predicate|1|/check/string.jsonl|/check/dist/$deb|refuses"
    "another predicateType|1|/check/type.jsonl|/check/dist/$deb|refuses"
    "a byte of $deb|1|/check/dist/$provenance|/check/changed-deb|refuses"
    "the release's bundle|2|/check/dist/$bundle|/check/dist/$deb|passes"
    "a byte of $deb, by the bundle|2|/check/dist/$bundle|/check/changed-deb|refuses"
)
cp "$dist/$deb" "$root/check/changed-deb" && change_byte "$root/check/changed-deb" 100
[[ $bundle == "hallo-$version.sigstore.json" && -f $dist/$bundle ]] ||
    fail "the release has no hallo-$version.sigstore.json, which SECURITY.md's commands name"
cut -c67- "$dist/SHA256SUMS" | grep -qxF -e "$bundle" ||
    fail "SHA256SUMS does not list $bundle"
i=0
for case in "${documented[@]}"; do
    IFS='|' read -r what n signed_file file wanted <<<"$case"
    i=$((i + 1))
    folder=/check/case-$i
    [[ -f $root$signed_file ]] || continue # said above
    mkdir "$root$folder" && cp "$keys/attestation.pub" "$root$folder/hallo-attestation.pub" &&
        cp "$root$signed_file" "$root$folder/${signed_file##*/}" && cp "$root$file" "$root$folder/$deb" ||
        harness_fault "cannot lay out $folder"
    [[ $signed_file == *.jsonl && ${signed_file##*/} != "$provenance" ]] && { mv "$root$folder/${signed_file##*/}" "$root$folder/$provenance" ||
        harness_fault "cannot lay out $folder"; }
    if in_c_locale timeout 60 "${root_chroot[@]}" "$root" sh -ec 'cd "$1" && sh -e ../doc-"$2".sh' sh \
        "$folder" "$n" >"$work/doc.log" 2>&1; then
        [[ $wanted == passes ]] || fail "SECURITY.md's command $n accepts $what"
    else
        [[ $wanted == refuses ]] ||
            fail "SECURITY.md's command $n refuses $what: $(tail -n 3 "$work/doc.log")"
    fi
done
finish
