#!/usr/bin/env bash
# Makes a release, from the root of a clone or of an unpacked source archive: the source archive
# hallo-<version>.tar.gz, then each package preset's workflow configures, builds, tests and packs,
# with SOURCE_DATE_EPOCH at the commit's time, and their packages are gathered in dist/ with the
# record of the tools that made them, hallo-<version>-tools-record.txt, and the SHA-256 sums of
# all in dist/SHA256SUMS. The presets run side by side, as many at once as the machine has CPUs,
# each into a log of its own that is shown where it fails. A failing preset does not stop the
# others; the last line names every one that failed.
#
#   packaging/release.sh [--no-tests] [PRESET...]    (default: every package preset)
#
# --no-tests configures, builds and packs only: what packaging/checks/reproduce.sh builds.
#
# The commit and its time are git's in a clone, and in an unpacked source archive those that git
# archive wrote into packaging/archive-commit; a SOURCE_DATE_EPOCH in the environment wins.
#
# Signed where keys are given, unsigned otherwise:
#   HALLO_SIGNING_KEY     an OpenPGP key's fingerprint, in gpg's keyring (GNUPGHOME is honoured):
#                         the RPMs are signed, and SHA256SUMS and the source archive get detached
#                         ASCII-armoured signatures, SHA256SUMS.asc and hallo-<version>.tar.gz.asc
#   HALLO_CODESIGN_CERT   PEM files of an Authenticode certificate and its key: hallo.exe and each
#   HALLO_CODESIGN_KEY    .msi are signed as they are packed, their signatures also beside them as
#                         .p7s (packaging/prepare.cmake, packaging/msi.cmake)
#   HALLO_CODESIGN_TIMESTAMP_URL   an RFC 3161 time-stamp server; without one, the signing time is
#                         the release's, and the signed files reproduce
# The update channel, where HALLO_SIGNING_KEY signs it:
#   HALLO_BASE_URL        where the channel is served (packaging/repository.sh makes its tree): the
#                         keyring packages, which install its key and source, are made for it
set -uo pipefail
cd "$(dirname "$0")/.." || exit 2
# shellcheck source=packaging/project.sh
source packaging/project.sh

tests=1
if [[ ${1-} == --no-tests ]]; then
    shift
    tests=0
fi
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

# Which signatures the release gets; says so in one line where it gets none of a kind.
signing_keys() {
    if [[ -n ${HALLO_SIGNING_KEY-} ]]; then
        gpg --batch --list-secret-keys "$HALLO_SIGNING_KEY" >/dev/null 2>&1 || {
            echo "release.sh: gpg has no secret key $HALLO_SIGNING_KEY (HALLO_SIGNING_KEY)" >&2
            return 1
        }
    fi
    if [[ -n ${HALLO_CODESIGN_CERT-}${HALLO_CODESIGN_KEY-} ]]; then
        [[ -r ${HALLO_CODESIGN_CERT-} && -r ${HALLO_CODESIGN_KEY-} ]] || {
            echo "release.sh: HALLO_CODESIGN_CERT and HALLO_CODESIGN_KEY must both name" \
                "readable PEM files" >&2
            return 1
        }
        # Read by packaging/prepare.cmake and packaging/msi.cmake as they pack, as files.
        export HALLO_CODESIGN_CERT HALLO_CODESIGN_KEY
        HALLO_CODESIGN_CERT=$(realpath "$HALLO_CODESIGN_CERT")
        HALLO_CODESIGN_KEY=$(realpath "$HALLO_CODESIGN_KEY")
    fi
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
        archive --format=tar --prefix="$name/" "$commit" | gzip -9n >"dist/$name.tar.gz"
}

# The RPMs are signed once they are final, before their sums are taken.
sign_packages() {
    [[ -n ${HALLO_SIGNING_KEY-} ]] || return 0
    for rpm in dist/*.rpm; do
        [[ -e $rpm ]] || continue
        rpmsign --addsign --define "_gpg_name $HALLO_SIGNING_KEY" \
            --define "__gpg $(command -v gpg)" "$rpm" >/dev/null || return
    done
}

# SHA256SUMS and the source archive get detached signatures; SHA256SUMS lists every other file,
# the .p7s signatures among them, and so vouches for each.
sign_release() {
    [[ -n ${HALLO_SIGNING_KEY-} ]] || return 0
    for file in dist/SHA256SUMS "dist/hallo-$version.tar.gz"; do
        [[ -e $file ]] || continue
        gpg --batch --yes --quiet --local-user "$HALLO_SIGNING_KEY" --armor --detach-sign \
            --output "$file.asc" "$file" || return
    done
}

release_origin && signing_keys || exit 2
version=$(project_version)
rm -rf dist && mkdir dist || exit 2
source_archive || exit 2
bash packaging/keyring-packages.sh "$version" dist || exit 2
logs=$(mktemp -d) || exit 2
trap 'rm -rf "$logs"' EXIT
# A preset's workflow: configure, build, test unless --no-tests, pack. A package left from an
# earlier run in its build directory must not pass for this one's.
# The tools record's query of CMake's File API is answered by the configure that follows it.
workflow() { # PRESET
    local build
    cmake --preset "$1" && build=$(build_directory "$1") && rm -f "$build"/hallo[-_]* &&
        bash packaging/tools-record.sh --query "$build" && cmake --preset "$1" &&
        cmake --build --preset "$1" && { ((!tests)) || ctest --preset "$1"; } &&
        cpack --preset "$1"
}
# One preset, its output into its log, and its result, passed or failed, beside it.
release_preset() { # PRESET
    local started=$SECONDS
    if workflow "$1" >"$logs/$1.log" 2>&1; then
        echo "== $1: passed in $((SECONDS - started)) s"
        echo passed >"$logs/$1.result"
    else
        echo "== $1: FAILED after $((SECONDS - started)) s; its last lines:"
        tail -n 40 "$logs/$1.log"
        echo failed >"$logs/$1.result"
    fi
}
for preset in "${presets[@]}"; do
    while (($(jobs -pr | wc -l) >= $(nproc))); do wait -n; done
    release_preset "$preset" &
done
wait

failed=()
for preset in "${presets[@]}"; do
    if [[ $(<"$logs/$preset.result") == passed ]]; then
        packages_made_in "$(build_directory "$preset")" | xargs -r -d '\n' cp -t dist/ ||
            failed+=("$preset")
    else
        failed+=("$preset")
    fi
done
sign_packages || failed+=("the RPMs' signatures")
# The container image of the static programs gathered, for every processor they are built for.
bash packaging/oci-image.sh "$version" "$commit" dist || failed+=("the container image")
bash packaging/tools-record.sh "$version" "$commit" dist "${presets[@]}" >tools-record.new &&
    mv tools-record.new "dist/hallo-$version-tools-record.txt" || failed+=("the tools record")
(cd dist && files_in . | xargs -r -d '\n' sha256sum) >SHA256SUMS.new &&
    mv SHA256SUMS.new dist/SHA256SUMS
if ((${#failed[@]})); then
    echo "release.sh: FAILED, and so without OpenPGP signatures: ${failed[*]}"
    exit 1
fi
sign_release || {
    echo "release.sh: FAILED: the OpenPGP signatures"
    exit 1
}
echo "release.sh: dist/ holds $(($(wc -l <dist/SHA256SUMS))) files, listed in its SHA256SUMS"
