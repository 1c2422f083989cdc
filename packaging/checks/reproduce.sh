#!/usr/bin/env bash
# Checks that the release reproduces. A clone of the current commit makes the release of the
# presets named (packaging/release.sh --no-tests: the bytes are the question here, and the tests
# run where the release is made), varied in all that follows at once, and it must be
# byte-identical to the control: the dist/ folder named with --same-as, or else the release made
# first here, from another clone, under umask 0022 and TZ=GMT+12 in C.UTF-8. Debian's reprotest
# makes the varied build and compares it with the control, through diffoscope; it varies
#
#   path         another one
#   time zone    GMT-14 instead of GMT+12
#   locale       French (fr_CH.UTF-8, messages in French) instead of C.UTF-8: binutils, dpkg and
#                man-db speak French, and whatever reads their words must read them in the C
#                locale
#   file order   directories read in a shuffled order, through disorderfs
#   CPUs         one instead of all: its num_cpus left fixed, at --min-cpus (varied, it would
#                give more than its own control, a random number that may be all there are)
#   time         a clock that runs well ahead of the control's, preloaded (faketime)
#   and HOME, PATH, the environment, the kernel that uname names and the address space's layout,
#   as reprotest varies them.
#
# Around reprotest, this script varies what reprotest cannot here:
#   umask        0077 instead of 0022, which leaves the group and others nothing: reprotest's own
#                umask variation gives 0002, under which no one loses what 0022 gives them
#   file system  a tmpfs that it mounts for the varied build, and unmounts, instead of the
#                control's: how large a folder is, and in which order it lists its entries, are
#                the file system's
#   user         nobody instead of root: reprotest's user_group runs sudo -h localhost, which
#                bookworm's sudo refuses
#   host name    another one, in a UTS namespace of its own: reprotest's domain_host sets it in a
#                user namespace, where nobody has no user ID, or else through that sudo
#
# It runs as root, for the other user, the host name and the tmpfs. Where a variation cannot be
# had, it says so; under CI (CI set), that is a failure.
#
# With --same-as, the control is DIST, a release as it is published, signed or not, which is
# copied, never changed. What it is made of follows from it: the commit and the presets that its
# tools record names, the base URL that its bills of materials give, and the channel's public
# keys that its keyring package carries. A signed release is made again without the keys, which
# the varied build, as nobody, could not read anyway: it takes DIST's signatures in their place
# (packaging/release.sh's HALLO_SIGNATURES), each Windows file its .p7s attached, each RPM its
# signature header and the provenance its signature, so that every such file, and every file
# made from them (the manifests, the bills of materials, SHA256SUMS), is DIST's only where the
# bytes that the signatures sign are this source's; a Windows file that DIST did not sign with
# Authenticode, as a release made without a certificate signs none, is made unsigned, and a
# release with no .deb of a processor has no channel to compare.
#
# DIST is checked before anything is built or taken from it, and refused, with status 1, as
# DIST's fault and in words that name its file: each file must be as its SHA256SUMS lists it, and
# none there that it does not list; SHA256SUMS.asc, the source archive's .asc and any other
# signature beside a file must be by a key of the release, as gpgv verifies them against the
# keys that the repository names (packaging/project.sh's named_keys_folder), never those that
# DIST carries (packaging/project.sh's release_signed_by). Where the repository names none, a
# signed DIST's signatures are not verified, and it says so; under CI, that is a failure. What is not checked is said in one line: the OpenPGP signatures are
# verified, not made again, for that needs the private key, and they are set aside in the
# comparison, for they sign files whose bytes are compared.
#
# A varied build that fails is a failure (status 1), shown by what its failing steps' logs end
# with, which say why; a fault of reprotest or of the machine stops the check (status 2).
#
#   packaging/checks/reproduce.sh --same-as DIST
#   packaging/checks/reproduce.sh [PRESET...]    (default: every package preset)
set -uo pipefail
here=$(dirname "$(realpath "$0")")
# shellcheck source=lib/harness.sh
source "$here/../../lib/harness.sh"
# shellcheck source=packaging/project.sh
source "$here/../project.sh"

# The type of the file system that holds PATH, as stat names it: ext2/ext3, tmpfs, ...
file_system() { # PATH
    in_c_locale stat --file-system --format=%T "$1"
}

# The update channel's indexes, made unsigned from the release DIST into CHANNEL, a folder that
# the release's own build-release/ holds: only the signatures may differ between two builds, and
# these are the bytes that they sign.
readonly channel=build-release/channel
channel_indexes() { # DIST CHANNEL
    mkdir -p "$(dirname "$2")" && env -u HALLO_SIGNING_KEY -u HALLO_OTHER_SIGNING_KEY \
        bash "$here/../repository.sh" "$2" "$1" >/dev/null &&
        rm -r "${2:?}/releases"
}
# Whether the release DIST has an update channel: a .deb of a processor, which its APT
# repository is made for. A release of the Windows or WASI presets alone has none.
has_channel() { # DIST
    [[ -n $(manifest_files "$1" '.kind == "deb" and .package == "hallo"') ]]
}

# The lines between which a build that fails says why, in its own words, for whoever reads its
# log among reprotest's.
readonly failure_start='== the build failed:' failure_end='== the build failed: so far'
# What a build said of its failure in LOG, between those lines; where it said nothing there,
# the end of LOG.
build_failure() { # LOG
    local said
    said=$(sed -n "/^$failure_start\$/,/^$failure_end\$/p" "$1" | sed '1d;$d')
    [[ -n $said ]] || said=$(grep -v '^INFO:' "$1" | tail -n 40)
    printf '%s\n' "$said"
}

# Inner mode: says how it was called, then makes the release in the current directory, and the
# channel's indexes from it, where it has a channel. Where that fails, it says why between the
# lines above: the end of each failed step's log, or else of what the release said.
if [[ ${1-} == --build ]]; then
    shift
    echo "built as $(id -un) under umask $(umask) on $(hostname) with $(nproc) CPU(s)," \
        "on $(file_system .)," \
        "TZ=${TZ-} LC_ALL=${LC_ALL-} LANGUAGE=${LANGUAGE-}, in $PWD"
    said=$(mktemp) || harness_fault "mktemp made no file (TMPDIR=${TMPDIR-})"
    bash packaging/release.sh --no-tests "$@" >"$said" 2>&1 &&
        { ! has_channel dist || channel_indexes dist "$channel" >>"$said" 2>&1; }
    status=$?
    cat "$said"
    if ((status)); then
        echo "$failure_start"
        failed=0
        for step_status in build-release/logs/*.status; do
            [[ -f $step_status && $(<"$step_status") != 0 ]] || continue
            failed=1
            echo "the end of ${step_status%.status}.log:"
            tail -n 25 "${step_status%.status}.log"
        done
        ((failed)) || tail -n 25 "$said"
        echo "$failure_end"
    fi
    rm -f "$said"
    exit "$status"
fi

same_as=
if [[ ${1-} == --same-as ]]; then
    (($# == 2)) && [[ -f $2/SHA256SUMS ]] ||
        usage "--same-as DIST, a release's folder, or [PRESET...]"
    same_as=$(realpath -- "$2") || harness_fault "cannot find $2"
    shift 2
fi
presets=("$@")
((EUID == 0)) || harness_fault "it builds as another user in a host name of its own: run it as root"
command -v reprotest >/dev/null || harness_fault "no reprotest on this machine"
source_tree=$(git -C "$here" rev-parse --show-toplevel) || harness_fault "not in a git clone"
commit=HEAD

work_directory
chmod 755 "$work"

# DIST as it vouches for itself, before anything is taken from it: each file as its SHA256SUMS
# lists it, none that it does not list, and its OpenPGP signatures by the keys that the
# repository names, never those that DIST carries itself; where it names none, the signatures
# are not verified, and a line says so. Each fault is DIST's, and named so.
check_dist() {
    local line sum file keys=() keyring=$work/release-keys.pgp faults
    local -A listed=()
    while IFS= read -r line; do
        # sha256sum's own lines, of a path in DIST, never out of it.
        if ! [[ $line =~ ^([[:xdigit:]]{64})\ \ (.+)$ ]] ||
            [[ ${BASH_REMATCH[2]} == /* || /${BASH_REMATCH[2]}/ == */../* ]]; then
            fail "DIST's SHA256SUMS holds a line that is not a file's sum: $line"
            continue
        fi
        sum=${BASH_REMATCH[1]} file=${BASH_REMATCH[2]}
        listed[$file]=1
        if [[ ! -f $same_as/$file || -L $same_as/$file ]]; then
            fail "DIST's file $file is missing, which its SHA256SUMS lists"
        elif [[ $(sha256sum <"$same_as/$file") != "$sum  -" ]]; then
            fail "DIST's file $file is not the one its SHA256SUMS lists"
        fi
    done <"$same_as/SHA256SUMS"
    while IFS= read -r file; do
        [[ -n ${listed[$file]-} || $file == SHA256SUMS || $file == SHA256SUMS.asc ]] && continue
        [[ $file == *.asc && -n ${listed[${file%.asc}]-} ]] && continue
        fail "DIST's file $file is not listed in its SHA256SUMS"
    done < <(files_in "$same_as")

    if [[ ! -s $(named_keys_folder)/release.asc ]]; then
        if [[ -n $(find "$same_as" -maxdepth 1 -name '*.asc' | head -n 1) ]]; then
            not_checked "DIST's OpenPGP signatures are not verified: the repository names no" \
                "key in $(named_keys_folder)/release.asc"
        else
            echo "not checked: no OpenPGP signature, for DIST has none"
        fi
        return
    fi
    import_named_keys "$work/named" || harness_fault "cannot read the named keys"
    mapfile -t keys < <(fingerprints_in "$work/named")
    [[ ! -f $same_as/SHA256SUMS.asc ]] || release_key=${keys[0]}
    GNUPGHOME=$work/named gpg --batch --export --export-options export-minimal -- "${keys[@]}" \
        >"$keyring" || harness_fault "gpg cannot export the keys ${keys[*]}"
    gpgconf --homedir "$work/named" --kill all 2>/dev/null
    mapfile -t faults < <(release_signed_by "$keyring" "$same_as" \
        "the release's keys (${keys[*]})")
    for line in "${faults[@]}"; do
        fail "DIST's $line"
    done
    ((${#faults[@]})) ||
        echo "not checked: whether this source makes DIST's OpenPGP signatures, which need the" \
            "release's private key; they are verified with its public keys ${keys[*]}, not made"
}
release_key=''
# What cannot be checked, in one line; under CI (CI set), a failure.
not_checked() { # WHAT...
    if [[ -n ${CI-} ]]; then
        fail "$*"
    else
        echo "NOT CHECKED: $*"
    fi
}
if [[ -n $same_as ]]; then
    echo "== DIST, $same_as, against its SHA256SUMS and the release's keys"
    check_dist
    if ((failures)); then
        echo "reproduce.sh: DIST ($same_as) is refused: nothing was built"
        finish
    fi
fi
# What both builds are given besides the variations: no key of the caller's, and what DIST was
# made with.
given=(-u HALLO_SIGNING_KEY -u HALLO_OTHER_SIGNING_KEY -u HALLO_CODESIGN_CERT -u HALLO_CODESIGN_KEY
    -u HALLO_ATTESTATION_KEY -u HALLO_SIGNATURES -u GNUPGHOME -u HALLO_TRIAL_KEYS -u HALLO_BASE_URL)
# A trial's keys, which the repository does not name, as the caller names them in its place
# (packaging/project.sh's named_keys_folder), in a copy that the builds, as nobody, may read.
if [[ -n ${HALLO_TRIAL_KEYS-} ]]; then
    cp -R "$HALLO_TRIAL_KEYS" "$work/trial-keys" && chmod -R a+rX "$work/trial-keys" ||
        harness_fault "cannot copy $HALLO_TRIAL_KEYS"
    given+=("HALLO_TRIAL_KEYS=$work/trial-keys")
fi
if [[ -n $same_as ]]; then
    record=$(manifest_files "$same_as" '.kind == "tools-record"') && [[ -n $record ]] ||
        harness_fault "$same_as's manifest names no tools record, to say what made it"
    record=$same_as/$record
    commit=$(sed -n 's/^Commit: //p' "$record")
    git -C "$source_tree" cat-file -e "$commit^{commit}" 2>/dev/null ||
        harness_fault "$same_as was made from the commit '$commit', which this clone has not"
    mapfile -t presets < <(sed -n 's/^Build-Tools-\(.*\):$/\1/p' "$record")
    ((${#presets[@]})) || harness_fault "the tools record of $same_as names no preset"
    archive=$same_as/$(manifest_files "$same_as" '.kind == "source"').spdx.json
    location=$(jq -r '[.packages[].downloadLocation] | first // ""' "$archive" 2>/dev/null)
    case $location in
    NOASSERTION) ;;
    */releases/*/hallo-*.tar.gz) given+=("HALLO_BASE_URL=${location%/releases/*}") ;;
    *) harness_fault "the bill of materials of $same_as's source archive gives no base URL" ;;
    esac
    echo "== the control: $same_as, of ${commit:0:12}, ${presets[*]}, ${location%/releases/*}"
fi
not_varied() { # WHAT WHY
    if [[ -n ${CI-} ]]; then
        fail "cannot vary $1: $2"
    else
        echo "NOT VARIED: $1: $2"
    fi
}

# The control, laid out as reprotest lays out what it keeps of a build: the source tree's files
# that the artifact pattern names, under source-root/.
control=$work/control/source-root/dist
mkdir -p "${control%/dist}"
if [[ -n $same_as ]]; then
    cp -R "$same_as" "$control" || harness_fault "cannot copy $same_as"
    control_file_system=$(file_system "$same_as")
    signed=$(manifest_files "$control" '.signedBy != []' | head -n 1)
    if [[ -n $signed ]]; then
        # The signatures, for the builds to take, in a copy of their own that nobody may read.
        cp -R "$same_as" "$work/signatures" && chmod -R a+rX "$work/signatures" ||
            harness_fault "cannot copy $same_as"
        given+=("HALLO_SIGNATURES=$work/signatures")
        mapfile -t detached < <(manifest_signatures "$control")
        ((${#detached[@]})) && (cd "$control" && rm -f -- "${detached[@]}")
        taken=()
        [[ -n $(manifest_files "$control" '.kind == "authenticode-signature"') ]] &&
            taken+=("its Authenticode signatures (.p7s)")
        [[ -n $(manifest_files "$control" '.kind == "rpm" and (.signedBy | index("rpm"))') ]] &&
            taken+=("its RPMs' signature headers")
        [[ -n $(manifest_files "$control" '.kind == "provenance"') ]] &&
            taken+=("its provenance's signature")
        printf -v list '%s, ' "${taken[@]}"
        list=${list%, }
        list=${list:-none of its signatures, for it has OpenPGP ones alone}
        echo "signed: the builds take $list, and set its OpenPGP signatures aside; a Windows file that it did not sign with" \
            "Authenticode is made unsigned"
    fi
    # Signed with OpenPGP, it was made with HALLO_SIGNING_KEY, which the builds name too, as a
    # public key alone: the keyring packages carry the named keys, and the tools record names the
    # signing tools.
    [[ -z $release_key ]] || given+=("HALLO_SIGNING_KEY=$release_key")
else
    first=$work/first/hallo
    git clone --quiet --no-hardlinks "$source_tree" "$first" || harness_fault "cannot clone"
    echo "== the control, in $first"
    (cd "$first" && env "${given[@]}" TZ=GMT+12 LANG=C.UTF-8 LC_ALL=C.UTF-8 \
        bash -c 'umask 0022 && exec "$@"' - \
        bash packaging/checks/reproduce.sh --build "${presets[@]}") \
        >"$work/first.log" 2>&1 ||
        harness_fault "the control build failed: $(build_failure "$work/first.log")"
    head -n 1 "$work/first.log"
    control_file_system=$(file_system "$first")
    cp -R "$first/dist" "$control" || harness_fault "cannot copy $first/dist"
fi
# What reprotest compares: the release, and the channel's indexes where it has a channel.
artifacts="dist/*"
if ! has_channel "$control"; then
    :
elif [[ -n $same_as ]]; then
    channel_indexes "$control" "${control%/dist}/$channel" ||
        harness_fault "cannot make the channel's indexes of $same_as"
else
    mkdir -p "$(dirname "${control%/dist}/$channel")" &&
        cp -R "$first/$channel" "${control%/dist}/$channel" ||
        harness_fault "cannot copy $first/$channel"
fi
cat "$control/SHA256SUMS"
if has_channel "$control"; then
    artifacts+=" $channel"
    echo "and the update channel's indexes:"
    (cd "${control%/dist}/$channel" && find . -type f ! -path '*/by-hash/*' | in_c_locale sort)
else
    echo "and no update channel, for the release holds no .deb of a processor"
fi
[[ -s $control/SHA256SUMS ]] || fail "the control holds no package"

clone=$work/varied/hallo
git clone --quiet --no-hardlinks "$source_tree" "$clone" &&
    git -C "$clone" checkout --quiet "$commit" || harness_fault "cannot clone $commit"
# The umask is set in the build command below, after reprotest's own.
variations=+all,-user_group,-domain_host,-num_cpus,-umask,locales.locale=fr_CH.UTF-8
command -v disorderfs >/dev/null || {
    not_varied "file order" "no disorderfs on this machine"
    variations+=,-fileordering
}
# The varied build, and reprotest's copies of the tree, on a tmpfs of their own, through TMPDIR.
varied_file_system=()
if [[ $control_file_system == tmpfs ]]; then
    not_varied "file system" "the control was made on a tmpfs itself"
elif mkdir "$work/tmpfs" && mount -t tmpfs -o mode=1777 hallo-varied "$work/tmpfs"; then
    on_exit() {
        mountpoint -q "$work/tmpfs" || return 0
        umount "$work/tmpfs" && return
        echo "HARNESS FAULT: cannot unmount $work/tmpfs; $work is left as it is"
        exit 2
    }
    varied_file_system=("TMPDIR=$work/tmpfs")
    echo "the varied build on $(file_system "$work/tmpfs"), the control on $control_file_system"
else
    not_varied "file system" "cannot mount a tmpfs on $work/tmpfs"
fi

# A French locale that this machine lacks is compiled into a folder that the build is shown.
mkdir "$work/locales" && chmod 755 "$work/locales"
french=()
mapfile -t french < <(locale_environment fr_CH.UTF-8 fr "$work/locales")
((${#french[@]})) || {
    not_varied locale "no French locale"
    variations+=,-locales
}
locales=()
[[ ${french[0]-} == LOCPATH=* ]] && locales=("${french[0]}")

echo "== the varied build, by reprotest"
build="umask 0077 && bash packaging/checks/reproduce.sh --build ${presets[*]}"
(cd "$work" && unshare --uts -- sh -c 'hostname another-host && exec "$@"' - \
    runuser -u nobody -- env "${given[@]}" "${locales[@]}" "${varied_file_system[@]}" \
    reprotest --verbosity 1 --variations="$variations" --min-cpus=1 \
    --control-build "$work/control" --build-command "$build" "$clone" "$artifacts") \
    >"$work/varied.log" 2>&1
status=$?
grep -m 1 '^INFO:reprotest:build "experiment' "$work/varied.log"
grep -m 1 '^built as ' "$work/varied.log"
case $status in
0) ;;
1) fail "the varied build's release differs from the control:" \
    "$(grep -v '^INFO:' "$work/varied.log" | tail -n 80)" ;;
*)
    # The build's own words, where it failed; reprotest's where reprotest did.
    if grep -qx -- "$failure_start" "$work/varied.log"; then
        fail "the varied build failed: $(build_failure \
            "$work/varied.log")"
    else
        harness_fault "reprotest failed: $(grep -v -e '^INFO:' -e '^    ' "$work/varied.log" |
            tail -n 40)"
    fi
    ;;
esac
finish
