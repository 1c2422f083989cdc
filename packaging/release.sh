#!/usr/bin/env bash
# Makes a release, from the root of a clone or of an unpacked source archive: the source archive
# hallo-<version>.tar.gz, then each package preset's workflow configures, builds, tests and packs,
# with SOURCE_DATE_EPOCH at the commit's time, and their packages are gathered in dist/ with the
# record of the tools that made them, hallo-<version>-tools-record.txt, a bill of materials of
# each file, <file>.spdx.json (packaging/sbom.sh), and the SHA-256 sums of all in
# dist/SHA256SUMS. Its steps run side by side (packaging/steps.sh), and a failing one stops only
# those that need it; every step's whole log is kept in build-release/logs/.
#
# dist/ must be empty or absent: the release is made in build-release/unfinished/ and moved there
# only once it is whole, and nothing is written but into the build directories and dist/. One
# release at a time in a tree, for as long as any of its steps runs; INT or TERM stops every step
# at once and leaves no release.
#
#   packaging/release.sh [--no-tests] [--output FOLDER] [PRESET...]
#                                                   (default: dist/, every package preset)
#
# --no-tests configures, builds and packs only: what packaging/checks/reproduce.sh builds.
# --output puts the release into FOLDER in place of dist/, under the same rules: what CI makes
# is its own, and leaves a developer's dist/ alone.
#
# The commit and its time are git's in a clone, and in an unpacked source archive those that git
# archive wrote into packaging/archive-commit; a SOURCE_DATE_EPOCH in the environment wins.
#
# Signed where keys are given, unsigned otherwise, and only by keys that the repository names in
# keys/ (or a trial's HALLO_TRIAL_KEYS names in their place: packaging/project.sh's
# named_keys_folder), each judged before anything is built:
#   HALLO_SIGNING_KEY     the full fingerprint of a named OpenPGP key, whose secret half is in
#                         gpg's keyring (GNUPGHOME is honoured): the RPMs are signed, and SHA256SUMS
#                         and the source archive get detached ASCII-armoured signatures,
#                         SHA256SUMS.asc and hallo-<version>.tar.gz.asc
#   HALLO_CODESIGN_CERT   PEM files of an Authenticode certificate and its key: hallo.exe and each
#   HALLO_CODESIGN_KEY    .msi are signed as they are packed, their signatures also beside them as
#                         .p7s (packaging/prepare.cmake, packaging/formats/msi/msi.cmake)
#   HALLO_CODESIGN_TIMESTAMP_URL   an RFC 3161 time-stamp server; without one, the signing time is
#                         the release's, and the signed files reproduce
#   HALLO_ATTESTATION_KEY an ECDSA P-256 private key, PEM, not encrypted, whose public half is
#                         keys/attestation.pub: the release's signed provenance,
#                         hallo-<version>.intoto.jsonl and hallo-<version>.sigstore.json, and that
#                         public half beside it
#                         (packaging/provenance.sh)
#
# Or made again without the keys, to compare it with a signed release (packaging/checks/
# reproduce.sh):
#   HALLO_SIGNATURES      a signed release's folder, whose signatures are taken in place of new
#                         ones: each Windows file gets its .p7s attached (and stays unsigned
#                         where that release has none, as one made without a certificate), each
#                         RPM its signature header and the provenance its signature, so that a
#                         file is that release's only where the bytes that those signatures sign
#                         are the same; no OpenPGP signature is made. HALLO_SIGNING_KEY then names
#                         a public key alone, and says that the release had keyring packages
#
# Where the publisher serves the release and its update channel, where it is given:
#   HALLO_BASE_URL        the base URL under which each file of a release is published as
#                         releases/<version>/<file>, and the channel's tree (packaging/repository.sh
#                         makes it), judged first (project.sh's base_url_fit): dist/winget/ and
#                         dist/scoop/ get the manifests of winget and Scoop that install it
#                         (packaging/windows-manifests.sh), and, where
#                         HALLO_SIGNING_KEY signs the channel, the keyring packages, which install
#                         its key and source, are made for it (packaging/keyring-packages.sh)
#   HALLO_HOME_URL        the project's home page, which the manifests name (packaging/project.sh's
#                         home_page says what stands for it where it is not given)
set -uo pipefail
caller=$PWD
cd "$(dirname "$0")/.." || exit 2
# shellcheck source=packaging/channel.sh
source packaging/channel.sh
# shellcheck source=packaging/steps.sh
source packaging/steps.sh
# shellcheck source=packaging/manifest.sh
source packaging/manifest.sh

tests=1 dist=dist
while (($#)); do
    case $1 in
    --no-tests) tests=0 ;;
    --output)
        [[ -n ${2-} ]] || usage "[--no-tests] [--output FOLDER] [PRESET...]"
        # As the caller named it: relative to where it was called.
        dist=$(cd "$caller" && realpath -m -- "$2") || exit 2
        shift
        ;;
    -*) usage "[--no-tests] [--output FOLDER] [PRESET...]" ;;
    *) break ;;
    esac
    shift
done
presets=("$@")
if ((!${#presets[@]})); then
    mapfile -t presets < <(presets_of package)
fi

# The release's commit and time; sets $commit, $in_clone and SOURCE_DATE_EPOCH.
release_origin() {
    local time
    in_clone=
    if [[ $(in_c_locale git rev-parse --show-toplevel 2>/dev/null) == "$PWD" ]]; then
        in_clone=1
        commit=$(in_c_locale git rev-parse HEAD) &&
            time=$(in_c_locale git log -1 --format=%ct) || return
        [[ -z $(in_c_locale git status --porcelain) ]] ||
            echo "release.sh: the work tree has changes that are not committed;" \
                "these packages are not those of ${commit:0:12}" >&2
    else
        read -r commit time <packaging/archive-commit
        [[ $commit =~ ^[0-9a-f]{40}$ && $time =~ ^[0-9]+$ ]] || {
            echo "release.sh: neither a git clone nor a source archive made by git archive:" \
                "packaging/archive-commit holds no commit and time" >&2
            return 1
        }
    fi
    export SOURCE_DATE_EPOCH=${SOURCE_DATE_EPOCH:-$time}
}

# Which signatures the release gets; says so in one line where it gets none of a kind. A key that
# cannot sign the release, or its update channel, stops it here, before anything is built.
signing_keys() {
    local key
    if [[ -n ${HALLO_SIGNATURES-} ]]; then
        [[ -z ${HALLO_CODESIGN_CERT-}${HALLO_CODESIGN_KEY-}${HALLO_ATTESTATION_KEY-} &&
            -f $HALLO_SIGNATURES/SHA256SUMS ]] || {
            echo "release.sh: HALLO_SIGNATURES names a signed release's folder, and takes" \
                "the place of HALLO_CODESIGN_CERT, HALLO_CODESIGN_KEY and HALLO_ATTESTATION_KEY" >&2
            return 1
        }
        export HALLO_SIGNATURES
        HALLO_SIGNATURES=$(realpath -- "$HALLO_SIGNATURES")
        echo "release.sh: the signatures are taken from $HALLO_SIGNATURES; none is made"
        return 0
    fi
    if [[ -n ${HALLO_SIGNING_KEY-} ]]; then
        # The keys as the repository names them, and as the keyring packages carry them, are
        # what is judged: an extension made in gpg's keyring alone reaches no user.
        import_named_keys "$named" &&
            named_fingerprint "$named" HALLO_SIGNING_KEY "$HALLO_SIGNING_KEY" || return 1
        gpg --batch --list-secret-keys -- "$HALLO_SIGNING_KEY" >/dev/null 2>&1 || {
            echo "release.sh: gpg has no secret key $HALLO_SIGNING_KEY (HALLO_SIGNING_KEY)" >&2
            return 1
        }
        if [[ -n ${HALLO_BASE_URL-} ]]; then
            for key in $(fingerprints_in "$named"); do
                GNUPGHOME=$named signing_key_fit "$key" || return 1
            done
        fi
        signs_without_terminal "$HALLO_SIGNING_KEY" || return 1
    fi
    if [[ -n ${HALLO_CODESIGN_CERT-}${HALLO_CODESIGN_KEY-} ]]; then
        [[ -r ${HALLO_CODESIGN_CERT-} && -r ${HALLO_CODESIGN_KEY-} ]] || {
            echo "release.sh: HALLO_CODESIGN_CERT and HALLO_CODESIGN_KEY must both name" \
                "readable PEM files" >&2
            return 1
        }
        # Read by packaging/prepare.cmake and formats/msi/msi.cmake as they pack, as files.
        export HALLO_CODESIGN_CERT HALLO_CODESIGN_KEY
        HALLO_CODESIGN_CERT=$(realpath -- "$HALLO_CODESIGN_CERT")
        HALLO_CODESIGN_KEY=$(realpath -- "$HALLO_CODESIGN_KEY")
    fi
    if [[ -n ${HALLO_ATTESTATION_KEY-} ]]; then
        named_attestation_key "$HALLO_ATTESTATION_KEY" || return 1
        export HALLO_ATTESTATION_KEY
        HALLO_ATTESTATION_KEY=$(realpath -- "$HALLO_ATTESTATION_KEY")
    fi
    [[ -z $(trial_keys_note) ]] || echo "release.sh: $(trial_keys_note), so no release to publish"
    if [[ -z ${HALLO_SIGNING_KEY-} && -z ${HALLO_CODESIGN_CERT-} ]]; then
        echo "release.sh: unsigned: no HALLO_SIGNING_KEY, HALLO_CODESIGN_CERT or HALLO_CODESIGN_KEY"
    elif [[ -z ${HALLO_SIGNING_KEY-} ]]; then
        echo "release.sh: no OpenPGP signatures and unsigned RPMs: no HALLO_SIGNING_KEY"
    elif [[ -z ${HALLO_CODESIGN_CERT-} ]]; then
        echo "release.sh: the Windows files are unsigned:" \
            "no HALLO_CODESIGN_CERT and HALLO_CODESIGN_KEY"
    fi
}

# The commit's tracked files under hallo-<version>/, the same bytes from any clone: modes from a
# fixed umask, line endings as committed, gzip with no name or time.
source_archive() {
    local name=hallo-$version
    if [[ -z $in_clone ]]; then
        echo "release.sh: not a git clone, so no source archive: this tree is one"
        return
    fi
    git -c tar.umask=022 -c core.autocrlf=false -c core.attributesFile=/dev/null \
        archive --format=tar --prefix="$name/" "$commit" | gzip -9n >"$staging/$name.tar.gz"
}

# The byte just past an RPM's signature header, where the header and payload that it signs begin:
# a lead of 96 bytes, then the header's 16 bytes, its index of 16 bytes an entry and its data,
# padded to 8 bytes.
signed_part() { # RPM
    local entries size end
    read -r entries size < <(in_c_locale od -An -tu1 -j 104 -N 8 "$1" |
        awk '{ print $1 * 16777216 + $2 * 65536 + $3 * 256 + $4,
            $5 * 16777216 + $6 * 65536 + $7 * 256 + $8 }')
    [[ $(in_c_locale od -An -tx1 -j 96 -N 3 "$1" | tr -d ' ') == 8eade8 && -n $size ]] || return 1
    end=$((96 + 16 + entries * 16 + size))
    echo $(((end + 7) / 8 * 8))
}
# The RPMs are signed once they are final, before their sums are taken; or, made again, take the
# signature headers of the release that HALLO_SIGNATURES names.
sign_packages() {
    if [[ -n ${HALLO_SIGNATURES-} ]]; then
        while IFS= read -r rpm; do
            rpm=$staging/$rpm
            local signed=$HALLO_SIGNATURES/${rpm##*/} ours theirs
            [[ -f $signed ]] || {
                echo "release.sh: $HALLO_SIGNATURES has no ${rpm##*/} to take its signature" \
                    "from" >&2
                return 1
            }
            ours=$(signed_part "$rpm") && theirs=$(signed_part "$signed") || {
                echo "release.sh: ${rpm##*/} or its signed one is no RPM" >&2
                return 1
            }
            { head -c "$theirs" "$signed" && tail -c +"$((ours + 1))" "$rpm"; } >"$rpm.signed" &&
                mv "$rpm.signed" "$rpm" || return
        done < <(manifest_files "$plan" '.kind == "rpm"')
        return 0
    fi
    [[ -n ${HALLO_SIGNING_KEY-} ]] || return 0
    while IFS= read -r rpm; do
        rpmsign --addsign --define "_gpg_name $HALLO_SIGNING_KEY" \
            --define "__gpg $(command -v gpg)" "$staging/$rpm" >/dev/null || return
    done < <(manifest_files "$plan" '.kind == "rpm"')
}

# SHA256SUMS and the source archive get detached signatures; SHA256SUMS lists every other file,
# the .p7s signatures among them, and so vouches for each.
sign_release() {
    [[ -n ${HALLO_SIGNING_KEY-} && -z ${HALLO_SIGNATURES-} ]] || return 0
    for file in "$staging/SHA256SUMS" "$staging/hallo-$version.tar.gz"; do
        [[ -e $file ]] || continue
        gpg --batch --yes --quiet --local-user "$HALLO_SIGNING_KEY" --armor --detach-sign \
            --output "$file.asc" "$file" || return
    done
}

# The OpenPGP keys that the repository names, which verify SHA256SUMS.asc, go out with every signed
# release, so that its own files suffice to check it: hallo-archive-keyring.pgp, binary, the same
# bytes as the update channel's keyring of the same keys (packaging/repository.sh), which gpgv
# reads, and hallo-archive-keyring.key, armoured, for rpm --import. Not .asc, which the release
# keeps for a signature of the file of the name before it. They are among the files that
# SHA256SUMS lists, and so signed; no bill of materials describes them, for they hold no program.
release_keys() {
    [[ -n ${HALLO_SIGNING_KEY-} ]] || return 0
    local home=$release/release-keys status
    rm -rf --one-file-system "$home" && import_named_keys "$home" &&
        GNUPGHOME=$home gpg --batch --export --export-options export-minimal \
            >"$staging/hallo-archive-keyring.pgp" &&
        GNUPGHOME=$home gpg --batch --armor --export --export-options export-minimal \
            >"$staging/hallo-archive-keyring.key"
    status=$?
    gpgconf --homedir "$home" --kill all 2>/dev/null
    rm -rf --one-file-system "$home"
    return "$status"
}

# The tools that the release's steps run, one a line, each with the Debian package that has it and
# when the release needs it: always; where HALLO_SIGNING_KEY signs (sign); where Windows files are
# signed (codesign), or take HALLO_SIGNATURES' signatures (attach). Beside them, what each kind
# of file that the plan holds needs, as its folder's tools names it (packaging/formats/KIND/tools
# and packaging/channels/CHANNEL/tools, its lines for make). A preset's compiler is its
# configure's to find.
release_tools() {
    cat <<'EOF2'
make make always
flock util-linux always
setsid util-linux always
gzip gzip always
jq jq always
readelf binutils always
dpkg-query dpkg always
strip-nondeterminism strip-nondeterminism always
gpg gnupg sign
rpmsign rpm sign
osslsigncode osslsigncode codesign
openssl openssl attach
EOF2
}
# Where a tool that this release needs is missing, says which, and the packages that have them,
# before anything is built.
tools_present() {
    local when=(always) tool package need missing=() packages folder
    [[ -n ${HALLO_SIGNING_KEY-} ]] && when+=(sign)
    if [[ -n $(manifest_files "$plan" '.kind == "authenticode-signature"') ]]; then
        when+=(codesign)
        [[ -n ${HALLO_SIGNATURES-} ]] && when+=(attach)
    fi
    while read -r tool package need; do
        [[ " ${when[*]} " == *" $need "* ]] && ! command -v "$tool" >/dev/null || continue
        missing+=("$tool")
        packages+=$'\n'$package
    done < <(release_tools)
    while read -r folder; do
        while read -r need tool package; do
            [[ $need == make ]] && ! command -v "$tool" >/dev/null || continue
            missing+=("$tool")
            packages+=$'\n'$package
        done < <(grep -v '^#' "$folder/tools")
    done < <(tool_folders "$plan")
    ((${#missing[@]})) || return 0
    echo "release.sh: this release needs ${missing[*]}, which this machine lacks: install" \
        "them (apt-get install$(in_c_locale sort -u <<<"$packages" | paste -sd ' ')), then run" \
        "again" >&2
    return 1
}

# The named keys are judged in a GNUPGHOME of this run's own, made for that alone.
judged_keys() {
    local home status
    home=$(mktemp -d) || return
    named=$home/gnupg signing_keys
    status=$?
    [[ ! -d $home/gnupg ]] || gpgconf --homedir "$home/gnupg" --kill all 2>/dev/null
    rm -rf --one-file-system "$home"
    return "$status"
}
release_origin && judged_keys || exit 2
[[ -z ${HALLO_BASE_URL-} ]] || base_url_fit "$HALLO_BASE_URL" || exit 2
version=$(project_version)
# Every file of the release, planned before anything is built (packaging/plan.sh): what the
# steps make is held to it, and it becomes the release's manifest.
export in_clone
plan=$(mktemp -d) && bash packaging/plan.sh "$version" "$commit" "${presets[@]}" \
    >"$plan/manifest.json" && tools_present || {
    rm -rf -- "$plan"
    exit 2
}

# One release at a time in a tree, for two would build in the same build directories: the lock
# is on the tree's own folder, which a release writes nothing into, and on fd 9, which
# packaging/steps.sh passes on to every step, so that it is held until the run's last process ends.
exec 9<. && flock --nonblock 9 || {
    echo "release.sh: another release is being made in $PWD: let it end, then run again" >&2
    exit 2
}
# A release writes only into an empty dist/, and never deletes what it did not make.
if [[ -e $dist || -L $dist ]]; then
    [[ -d $dist ]] || {
        echo "release.sh: $dist is not a folder: move it away, then run again" >&2
        exit 2
    }
    mapfile -d '' held < <(find "$dist/" -mindepth 1 -maxdepth 1 -printf '%P\0' |
        in_c_locale sort -z)
    if ((${#held[@]})); then
        echo "release.sh: $dist/ is not empty, and a release is made only into an empty one." \
            "It holds:" >&2
        printf '  %s\n' "${held[@]}" >&2
        echo "release.sh: move what you keep out of $dist/ (or remove $dist/, if it holds a" \
            "release you no longer need), then run again" >&2
        exit 2
    fi
fi

# The release is made in a folder of its own, moved to dist/ only once every step has passed and
# every file is checked against SHA256SUMS; each step's whole log is kept beside it. Both are the
# release's own, made again at each run. Interrupted or failed, it leaves no part of a release in
# dist/, and removes the unfinished one.
readonly release=build-release
staging=$release/unfinished logs=$release/logs
rm -rf --one-file-system "$staging" "$logs" "$release/plan" && mkdir -p "$staging" &&
    mv -T -- "$plan" "$release/plan" || exit 2
plan=$release/plan
published='' made_dist='' moved=() made_folders=()
unfinished() {
    [[ -n $published ]] && return
    rm -rf --one-file-system "$staging"
    ((${#moved[@]})) && rm -f -- "${moved[@]}"
    ((${#made_folders[@]})) && rmdir -- "${made_folders[@]}"
    [[ -z $made_dist ]] || rmdir "$dist"
}
trap unfinished EXIT

# What a release's configure of PRESET in BUILD is made from, one line each: the preset, CMake,
# the preset's own settings, the environment that the configure reads, the File API query, and
# the cache as the configure left it.
configure_record() { # PRESET BUILD
    local variable
    echo "preset $1"
    echo "cmake $(in_c_locale cmake --version | head -n 1)"
    echo "settings $(in_c_locale cmake --preset "$1" -N | sha256sum | cut -d ' ' -f 1)"
    for variable in CPPFLAGS CC CXX CFLAGS CXXFLAGS LDFLAGS PATH; do
        printf '%s=%s\0' "$variable" "${!variable-}"
    done | sha256sum | sed 's/^/environment /; s/ *-$//'
    (cd "$2" && find .cmake/api/v1/query -type f -print0 2>/dev/null | in_c_locale sort -z |
        xargs -r -0 sha256sum --) | sha256sum | sed 's/^/query /; s/ *-$//'
    sha256sum <"$2/CMakeCache.txt" | sed 's/^/cache /; s/ *-$//'
}
# A preset's workflow: configure, build, test unless --no-tests, pack; then the files that the
# plan holds of it are taken, each as the build made it, where CPack made exactly the packages
# planned. A package left from an earlier run in its build directory must not pass for this
# one's. The tools record's query of CMake's File API is written first, for the one configure
# to answer.
#
# A build directory that an earlier release configured, from what configure_record still gives,
# is not configured again: cmake --build re-runs the configure itself where a file that it read
# changed (CMakeLists.txt, cmake/*.cmake, the table of processors, the changelog), and the record
# covers the rest that it reads, the cache that a developer's own configure changes among them.
# The record is removed before a configure, and written only once it has passed.
workflow() { # PRESET
    local build planned made record packed
    build=$(preset_directory "$1") && planned=$(manifest_files "$plan" \
        '.preset == $preset and .kind != "sbom"' --arg preset "$1") || return
    (cd "$build" 2>/dev/null && [[ -n $planned ]] && xargs -r -d '\n' rm -f -- <<<"$planned")
    record=$build/release-configure.txt
    bash packaging/tools-record.sh --query "$build" || return
    if [[ ! -f $record || ! -f $build/CMakeCache.txt ||
        $(configure_record "$1" "$build") != "$(<"$record")" ]]; then
        rm -f -- "$record" && cmake --preset "$1" &&
            configure_record "$1" "$build" >"$record.new" && mv -- "$record.new" "$record" ||
            return
    fi
    cmake --build --preset "$1" && { ((!tests)) || ctest --preset "$1"; } &&
        packed=$(in_c_locale cpack --preset "$1") && printf '%s\n' "$packed" &&
        made=$(sed -n 's|^CPack: - package: .*/\([^/]*\) generated\.$|\1|p' <<<"$packed" |
            grep -v '\.json$') || return
    # CPack's External generator reports the description it writes, not a package; a signature
    # that packing writes beside a program (its .p7s) is no package of CPack's.
    [[ $(in_c_locale sort <<<"$made") == "$(grep -v '\.exe\.p7s$' <<<"$planned" |
        in_c_locale sort)" ]] || {
        echo "release.sh: $1 made the packages"$'\n'"$made"$'\n'"where the plan holds" \
            $'\n'"$planned" >&2
        return 1
    }
    (cd "$build" && xargs -r -d '\n' cp -t "$OLDPWD/$staging/" -- <<<"$planned")
}
# The record and the sums list the files made before them, and so are written beside, not among
# them; cat says where a write failed.
tools_record() { # PRESET...
    bash packaging/tools-record.sh "$version" "$commit" "$staging" "$@" |
        cat >"$release/tools-record.txt" &&
        mv "$release/tools-record.txt" \
            "$staging/$(manifest_files "$plan" '.kind == "tools-record"')"
}
checksums() {
    (cd "$staging" && files_in_nul . | grep -zvx SHA256SUMS | xargs -r -0 sha256sum --) \
        >"$release/SHA256SUMS" &&
        mv "$release/SHA256SUMS" "$staging/SHA256SUMS"
}
# The manifest: the plan, each file's size and sum added, once every file but the sums is made,
# and only where those files are exactly the plan's.
manifest() {
    local made planned
    # The sums of the packages, which the Windows manifests read, are made again after it.
    made=$(files_in "$staging" | grep -vx SHA256SUMS)
    planned=$(manifest_files "$plan" true | in_c_locale sort) ||
        return
    [[ $made == "$planned" ]] || {
        echo "release.sh: the release's files are not those planned:" >&2
        diff <(echo "$planned") <(echo "$made") |
            sed -n 's/^</  planned, not made:/p; s/^>/  made, not planned:/p' >&2
        return 1
    }
    # One sha256sum and one stat for all the files, whose plain paths hold no space or line break.
    (cd "$staging" && manifest_files "$OLDPWD/$plan" true >"$OLDPWD/$release/files" &&
        xargs -r -d '\n' sha256sum -- <"$OLDPWD/$release/files" >"$OLDPWD/$release/sums" &&
        xargs -r -d '\n' stat -c '%s %n' -- <"$OLDPWD/$release/files" >"$OLDPWD/$release/sizes") &&
        jq --rawfile sums "$release/sums" --rawfile sizes "$release/sizes" '
            def lines($text; $pattern): $text | split("\n") | map(select(. != "")
                | capture($pattern)) | map({(.file): .value}) | add;
            lines($sums; "^(?<value>[0-9a-f]{64})  (?<file>.*)$") as $sha256
            | lines($sizes; "^(?<value>[0-9]+) (?<file>.*)$") as $size
            | .artifacts |= map(. + {size: ($size[.file] | tonumber), sha256: $sha256[.file]})' \
            "$plan/manifest.json" >"$release/manifest.json" &&
        mv "$release/manifest.json" "$staging/manifest.json"
}
export tests release staging version commit in_clone plan

step source-archive -- source_archive
step keyring-packages -- bash packaging/keyring-packages.sh "$version" "$staging"
for preset in "${presets[@]}"; do
    step "$preset" -- workflow "$preset"
done
step rpm-signatures keyring-packages "${presets[@]}" -- sign_packages
# The container image of the static programs gathered, for every processor they are built for.
step container-image "${presets[@]}" -- \
    bash packaging/formats/oci/oci-image.sh "$version" "$commit" "$staging" "${presets[@]}"
step tools-record source-archive keyring-packages rpm-signatures container-image -- \
    tools_record "${presets[@]}"
# The manifests of winget and Scoop take the Windows packages' sums from SHA256SUMS, which then
# lists them too.
# Each file's bill of materials, from the record's list of what its link read.
step sboms tools-record -- bash packaging/sbom.sh "$plan" "$staging" "$staging"
step release-keys sboms -- release_keys
# The install script carries the fingerprints of the keys that release-keys exports.
step installer release-keys -- bash packaging/channels/installer/make.sh "$version" "$staging"
step package-checksums sboms release-keys installer -- checksums
step windows-manifests package-checksums -- \
    bash packaging/windows-manifests.sh "$staging" "$staging"
# The provenance lists every file but the sums and their signature, which list it in turn.
step provenance windows-manifests -- \
    bash packaging/provenance.sh "$version" "$commit" "$staging" "${presets[@]}"
step manifest provenance -- manifest
step checksums manifest -- checksums
step openpgp-signatures checksums -- sign_release
run_steps "$logs" || {
    echo "release.sh: FAILED: nothing was put into $dist/"
    exit 1
}

# Every file read back against its sum; none that is neither listed nor a signature.
verified() {
    local unlisted
    (cd "$staging" && in_c_locale sha256sum --check --strict --quiet SHA256SUMS) || return
    unlisted=$(files_in_nul "$staging" | grep -zvxF -e SHA256SUMS -e SHA256SUMS.asc \
        -e "hallo-$version.tar.gz.asc" | grep -zvxF -f <(cut -c67- "$staging/SHA256SUMS") |
        tr '\0' ' ')
    [[ -z $unlisted ]] || {
        echo "release.sh: files that SHA256SUMS does not list: $unlisted"
        return 1
    }
}
# Each file is written under a name no release has, then renamed: SHA256SUMS last, so that a
# dist/ with SHA256SUMS holds all of the release.
publish() {
    local file partial files
    [[ -z $(find "$dist/" -mindepth 1 -maxdepth 1 2>/dev/null) ]] || {
        echo "release.sh: something was put into $dist/ while the release was made"
        return 1
    }
    if [[ ! -d $dist ]]; then
        mkdir "$dist" && made_dist=1 || return
    fi
    mapfile -d '' files < <(files_in_nul "$staging" | grep -zvx SHA256SUMS)
    for file in "${files[@]}" SHA256SUMS; do
        folders "$file" || return
        partial=$(dirname "$file")/.${file##*/}.partial
        moved+=("$dist/$partial")
        mv -T "$staging/$file" "$dist/$partial" || return
        moved+=("$dist/$file")
        mv -T "$dist/$partial" "$dist/$file" || return
    done
    find "$staging" -depth -type d -empty -delete
}
# The folders of a file's path in dist/ (winget/, scoop/), each made here, and so the release's.
folders() { # FILE
    local folder=${1%/*}
    [[ $folder != "$1" && ! -d $dist/$folder ]] || return 0
    folders "$folder" || return
    mkdir "$dist/$folder" && made_folders=("$dist/$folder" "${made_folders[@]}")
}
verified && publish || {
    echo "release.sh: FAILED: the release could not be put into $dist/ whole;" \
        "nothing was left there"
    exit 1
}
published=1
echo "release.sh: $dist/ holds $(($(wc -l <"$dist/SHA256SUMS"))) files, listed in its" \
    "SHA256SUMS${HALLO_TRIAL_KEYS:+; $(trial_keys_note), and no release to publish}"
