#!/usr/bin/env bash
# Makes the update channel's published tree TREE, a folder that does not exist yet, from one or
# more releases' dist/ folders, so that the last releases stand side by side. Served at the base
# URL that the release's keyring packages name (HALLO_BASE_URL when it was made), it holds
#
#   apt/                    the APT repository: one suite, stable, component main, for every
#                           Debian architecture of the .debs; SHA-256 and SHA-512 only, by-hash,
#                           InRelease and Release.gpg
#   rpm/                    the RPM repository: the RPMs, and repodata/ with repomd.xml.asc
#   releases/VERSION/FILE   every file of each release's dist/, as published, in its folders
#   winget/, scoop/         the manifests of winget (every release's, side by side as winget's
#                           own repository keeps them) and of Scoop (that of the newest release
#                           that has one, for Scoop's checkver reads it there)
#   hallo-archive-keyring.pgp, hallo-archive-keyring.asc   the channel's keys, binary and armoured
#   hallo-attestation.pub   the public key of the provenance and the image's signatures, the
#                           newest release's that has one
#   index.html, LICENSE.txt, changelog.txt   the home page, which the winget and Scoop
#                           manifests name: the README's introduction, links to every release's
#                           files and the licence, from the newest release's source archive,
#                           as its licence and change log are (the change log holds every
#                           version's entry, so a manifest of an older version names it too)
#   install.sh              the script that verifies a release and installs it for one user,
#                           the newest release's that has one
#
# The indexes' times are SOURCE_DATE_EPOCH's, or else the newest release's, from its tools
# record: made again from the same releases, the indexes are the same bytes, and only the
# signatures differ. Release has no Valid-Until: hallo's releases are few and far between, and a
# Release that must be signed again on a schedule breaks every user's apt-get update the day a
# signing is missed; what a stale mirror can serve is an older tree, never a changed one, and
# SECURITY.md says what apt and dnf do with it.
#
# Signed by the keys of packaging/channel.sh's channel_keys (HALLO_SIGNING_KEY, and during a
# rotation HALLO_OTHER_SIGNING_KEY), each given by its full fingerprint and named by the
# repository (packaging/project.sh's named_keys_folder), and the tree's keyring is every key that
# the repository names; each is checked first, and each that signs must sign with no terminal,
# as this script has none to ask a passphrase on. Without HALLO_SIGNING_KEY the indexes are made
# unsigned, and it says so. HALLO_BASE_URL, where it is set, is judged as release.sh judges it
# (base_url_fit).
#
# Nothing is signed that was not verified. Before it gathers anything, each DIST must hold
# SHA256SUMS, and, for a signed channel, SHA256SUMS.asc, a signature by a key that the repository
# names; every file must be there with its sum, and none that SHA256SUMS does not list but the
# signatures beside it; every RPM must be signed by a named key, as rpm checks it against those
# keys alone (an rpmdb of this run's own). What is published is gathered from that
# list, never from the folder: the files that SHA256SUMS lists, each copy checked against its sum
# again, and the signatures beside them that verified. The tree is then checked whole before its
# indexes are signed, and again before it is moved into place: every index parses, every sum and
# size that an index gives holds, and the signatures verify.
#
# Where each file goes is what the release's manifest.json says (packaging/manifest.sh), read only
# once SHA256SUMS, which must list it, is verified: apt takes the entries whose channels hold apt,
# dnf those of dnf, winget/ and scoop/ those of kinds winget and scoop, the root the kinds
# attestation-key and installer; every path in it plain, every entry a listed file with its sum.
#
# A file's name is data, never an option or a pattern: SHA256SUMS is read as sha256sum writes it,
# a line "SUM  PATH" with LF alone, each PATH a file of DIST's own folders, neither a symlink nor
# under one, with no empty, . or .. segment and no control character (sha256sum escapes a name
# with a line break or a backslash, and its line begins with a backslash: no release's file is so
# named). A message shows a name as it is, or, where it holds a character that does not print,
# quoted as bash's $'...'. A DIST that is a symlink, as a publisher's dist-1.0.1 may be, is
# followed once, and named by its real path from then on.
#
# A client mid-update holds the Release of the tree served before and fetches the indexes that it
# names by their hashes (by-hash). With --previous OLD_TREE, the tree that this one replaces, the
# by-hash files of the indexes that OLD_TREE's Release names, and the RPM metadata files that its
# repomd.xml names, are kept in TREE; so are those that OLD_TREE kept itself, until 7 days
# (retention) after the Release that replaced them, by the Releases' dates: long enough for a
# client, or a cache in front of the server, that read an InRelease just before a tree was
# replaced, and short enough that a tree replaced often does not grow. TREE's kept-indexes names
# each file that it kept, with the date of the Release that replaced it, which the next run reads,
# signed as the indexes are (kept-indexes.asc). Serve TREE in place of OLD_TREE in one step, as
# DEVELOPING says (a symlink renamed over the web root's).
#
# OLD_TREE is the web server's, and nothing is taken from it on its word. For a signed channel,
# its InRelease (whose text must be its Release), Release.gpg and repomd.xml.asc, and its
# kept-indexes.asc where it has kept-indexes, must each hold a good signature by a key of the
# channel, and no bad one (a tree signed by both keys of a rotation is judged by this one's, which
# may be the new one alone); else it is refused, with nothing made. Only what those signed files
# name is kept, each file checked against its sum; anything else in OLD_TREE, such as a file
# planted in by-hash/, is left. And a release's file that OLD_TREE holds too, under releases/,
# apt/pool or rpm/, must be the same bytes: a version once published never changes, and a
# release made again with other bytes (an RPM signed again) is refused, with the files named.
#
#   packaging/repository.sh [--previous OLD_TREE] TREE DIST...
set -uo pipefail
here=$(dirname "$(realpath "$0")")
# shellcheck source=packaging/channel.sh
source "$here/channel.sh"
# shellcheck source=packaging/manifest.sh
source "$here/manifest.sh"

readonly retention=$((7 * 86400))
previous=
if [[ ${1-} == --previous ]]; then
    (($# >= 2)) || usage "[--previous OLD_TREE] TREE DIST..."
    previous=$2
    # A name from outside is never an option of the tools that read it.
    [[ $previous == /* ]] || previous=./$previous
    shift 2
fi
(($# >= 2)) || usage "[--previous OLD_TREE] TREE DIST..."
tree=$1
shift
dists=("$@")
# TREE/ names the folder TREE, and is made as TREE.
while [[ $tree == ?*/ ]]; do tree=${tree%/}; done
# A symlink at TREE, even one that points nowhere, is someone else's.
[[ ! -e $tree && ! -L $tree ]] || {
    echo "repository.sh: $tree exists already: name a new folder" >&2
    exit 2
}
[[ -z $previous || -f $previous/apt/dists/$apt_suite/Release ]] || {
    echo "repository.sh: $previous is no channel's tree: it has no apt/dists/$apt_suite/Release" >&2
    exit 2
}
[[ -z ${HALLO_BASE_URL-} ]] || base_url_fit "$HALLO_BASE_URL" || exit 2
for tool in apt-ftparchive createrepo_c gpg gpgv rpmkeys xmllint xz gzip jq tar; do
    command -v "$tool" >/dev/null || machine_fault "no $tool on this machine"
done
mapfile -t keys < <(channel_keys)
((${#keys[@]})) || echo "repository.sh: unsigned indexes: no HALLO_SIGNING_KEY"

partial=''
on_exit() {
    [[ -z $partial ]] || rm -rf --one-file-system "$partial"
    gpgconf --homedir "$work/named" --kill all 2>/dev/null
}
work_directory
# The keys that the repository names judge every signature that this run takes in, and are the
# tree's keyring; those that sign must be among them, and fit to sign, as their users' keyrings
# hold them.
if ((${#keys[@]})); then
    import_named_keys "$work/named" || exit 1
    mapfile -t named < <(fingerprints_in "$work/named")
    for key in HALLO_SIGNING_KEY HALLO_OTHER_SIGNING_KEY; do
        [[ -z ${!key-} ]] || named_fingerprint "$work/named" "$key" "${!key}" || exit 1
    done
    for key in "${named[@]}"; do
        GNUPGHOME=$work/named signing_key_fit "$key" || exit 1
    done
    for key in "${keys[@]}"; do
        signs_without_terminal "$key" || exit 1
    done
fi
# A name as a message shows it: as it is, or, where it holds a character that does not print (a
# line break, an escape), quoted as bash's $'...', so that no name breaks a message's line or
# passes for another.
shown() { # NAME
    if [[ $1 == *[![:print:]]* ]]; then printf '%q' "$1"; else printf '%s' "$1"; fi
}
# Each DIST by its real path, followed once: a symlink to a release is read where it points, and
# find, which does not follow one that it is handed, sees the release's files.
for i in "${!dists[@]}"; do
    [[ -d ${dists[i]} ]] || {
        echo "repository.sh: $(shown "${dists[i]}") is no folder: name a release's dist/" >&2
        exit 2
    }
    dists[i]=$(realpath -e -- "${dists[i]}") || exit 2
done

# The named keys, as gpgv and rpm read them: each of the keyrings that verify is made of these
# alone, never the machine's.
keyring=$work/channel.pgp rpmdb=$work/rpmdb
if ((${#keys[@]})); then
    GNUPGHOME=$work/named gpg --batch --export --export-options export-minimal "${named[@]}" \
        >"$keyring" || machine_fault "gpg cannot export the named keys"
    # rpm imports the first key of a file alone.
    for key in "${named[@]}"; do
        GNUPGHOME=$work/named gpg --batch --armor --export --export-options export-minimal \
            "$key" >"$work/key.asc" &&
            rpmkeys --dbpath "$rpmdb" --import "$work/key.asc" ||
            machine_fault "rpm cannot import the key $key into $rpmdb"
    done
fi
# Whether SIGNATURE, of FILE where it is detached, is by a key of the channel; where not, says why.
signed_by_channel() { # SIGNATURE [FILE]
    in_c_locale gpgv --keyring "$keyring" "$@" >"$work/gpgv.log" 2>&1 || {
        echo "repository.sh: $1 is not a signature by a key of the channel:" \
            "$(grep -v -e '^gpgv: *Signature made' -e '^gpgv: *using' "$work/gpgv.log" |
                head -n 3)" >&2
        return 1
    }
}

# What a DIST vouches for, checked before anything is taken from it: see the header. Writes what
# may be published, the files listed and the signatures beside them that verified, to
# $work/verified-INDEX, each path ended by a NUL, in byte order, which verified_of[DIST] names, and
# each listed file's sum to listed_sums[DIST/PATH].
declare -A listed_sums=() verified_of=()
verify_dist() { # INDEX
    local dist=${dists[$1]} line sum file folder sums
    local -A listed=()
    local verified=()
    sums=$(shown "$dist/SHA256SUMS")
    for file in SHA256SUMS SHA256SUMS.asc; do
        [[ ! -L $dist/$file ]] ||
            refuse "$(shown "$dist/$file") is a symlink: a release's files are published as" \
                "files of its own alone"
    done
    [[ -f $dist/SHA256SUMS ]] ||
        refuse "$(shown "$dist") holds no SHA256SUMS: it is no release, or not whole"
    if ((${#keys[@]})); then
        [[ -f $dist/SHA256SUMS.asc ]] ||
            refuse "$(shown "$dist") holds no SHA256SUMS.asc: its files are vouched for by no key"
        signed_by_channel "$dist/SHA256SUMS.asc" "$dist/SHA256SUMS" || exit 1
    fi
    # read drops a NUL byte unseen, and would read the name after it as part of this one.
    tr -d '\000' <"$dist/SHA256SUMS" | cmp -s - "$dist/SHA256SUMS" ||
        refuse "$sums holds a NUL byte: it is not as sha256sum writes it"
    # The last line is read too where it has no line break at its end, as sha256sum -c reads it.
    while IFS= read -r line || [[ -n $line ]]; do
        [[ $line != *$'\r' ]] ||
            refuse "$sums has CR LF line ends, as a Windows editor or a transfer in text mode" \
                "writes them: sha256sum writes LF alone, and the names would end in a CR"
        [[ $line != \\* ]] ||
            refuse "$sums lists a name with a line break or a backslash, which sha256sum" \
                "escapes in a line that begins with a backslash: no release's file is so named:" \
                "$(shown "$line")"
        # sha256sum's own lines, of a path in DIST, never out of it, and plain: no empty, . or ..
        # segment, no control character.
        [[ $line =~ ^([[:xdigit:]]{64})\ \ (.+)$ ]] &&
            [[ ${BASH_REMATCH[2]} != /* && /${BASH_REMATCH[2]}/ != */../* &&
                /${BASH_REMATCH[2]}/ != */./* && /${BASH_REMATCH[2]}/ != *//* &&
                ${BASH_REMATCH[2]} != *[[:cntrl:]]* ]] ||
            refuse "$sums holds a line that is not a file's sum: $(shown "$line")"
        sum=${BASH_REMATCH[1]} file=${BASH_REMATCH[2]}
        # Published from DIST's own folders alone: a folder on the way that is a symlink would
        # publish what lies elsewhere, or be passed over as the tree is gathered.
        folder=$file
        while [[ $folder == */* ]]; do
            folder=${folder%/*}
            [[ ! -L $dist/$folder ]] ||
                refuse "$(shown "$dist/$file") lies under a symlink, $(shown "$dist/$folder"):" \
                    "SHA256SUMS lists it, and a release's files are published from its own" \
                    "folders alone"
        done
        [[ ! -L $dist/$file ]] ||
            refuse "$(shown "$dist/$file") is a symlink: SHA256SUMS lists it, and a release's" \
                "files are published as files of its own alone"
        [[ -f $dist/$file ]] || refuse "$(shown "$dist/$file") is missing: SHA256SUMS lists it"
        [[ $(sha256sum <"$dist/$file") == "$sum  -" ]] ||
            refuse "$(shown "$dist/$file") is not the file that SHA256SUMS lists: its SHA-256" \
                "differs"
        if [[ -z ${listed[$file]-} ]]; then
            listed[$file]=$sum
            verified+=("$file")
        fi
        listed_sums["$dist/$file"]=$sum
    done <"$dist/SHA256SUMS"
    # Whatever else DIST holds but its folders: a file, a symlink or anything else of a name that
    # SHA256SUMS does not list is refused, by name; a signature of a listed file is taken once it
    # verifies.
    while IFS= read -r -d '' file; do
        case $file in
        # Published beside the files, as the release's page has them.
        SHA256SUMS | SHA256SUMS.asc)
            if [[ -f $dist/$file ]]; then
                verified+=("$file")
                continue
            fi
            ;;
        # A signature of a listed file, as the source archive's, by a key of the channel.
        *.asc)
            if [[ -n ${listed[${file%.asc}]-} && -f $dist/$file && ! -L $dist/$file ]]; then
                ((!${#keys[@]})) || signed_by_channel "$dist/$file" "$dist/${file%.asc}" || exit 1
                verified+=("$file")
                continue
            fi
            ;;
        esac
        [[ -n ${listed[$file]-} ]] ||
            refuse "$(shown "$dist/$file") is not listed in its SHA256SUMS"
    done < <(find "$dist" -mindepth 1 ! -type d -printf '%P\0' | in_c_locale sort -z)
    for file in "${verified[@]}"; do
        [[ $file == *.rpm && -n ${listed[$file]-} ]] || continue
        if ((${#keys[@]})); then
            line=$(in_c_locale rpmkeys --dbpath "$rpmdb" --checksig -- "$dist/$file" 2>&1)
            [[ $line == "$dist/$file: digests signatures OK" ]] ||
                refuse "$(shown "$dist/$file") is not signed by a key of the channel: rpm says" \
                    "$(shown "${line#"$dist/$file: "}")"
        else
            # Unsigned channel: the RPMs' own digests still hold.
            in_c_locale rpmkeys --dbpath "$rpmdb" --checksig --nosignature -- "$dist/$file" \
                >/dev/null 2>&1 ||
                refuse "$(shown "$dist/$file") is not whole: its digests do not hold"
        fi
    done
    ((${#listed[@]})) || refuse "$sums lists no file"
    printf '%s\0' "${verified[@]}" | in_c_locale sort -z >"$work/verified-$1" ||
        machine_fault "cannot write $work/verified-$1"
    verified_of[$dist]=$work/verified-$1
}
for i in "${!dists[@]}"; do
    verify_dist "$i"
done

# The paths that may be published of a DIST that verify_dist verified, each ended by a NUL.
verified_files() { # DIST
    cat -- "${verified_of[$1]}"
}
# What each verified DIST's manifest.json says its files are, read only once SHA256SUMS, which
# lists it, is verified, and taken as data: every path in it plain (manifest_files), every entry
# a file that SHA256SUMS lists with the entry's own sum. Into roles[DIST/FILE] go the roles that
# place a file in the tree, each between spaces: apt and dnf (its channels), winget, scoop,
# attestation-key, installer, tools-record and source (its kind); into apt_package[DIST/FILE] a
# .deb's package, which names its folder in the pool; into version_of[DIST] the version.
declare -A roles=() apt_package=() version_of=()
read_manifest() { # DIST
    local dist=$1 manifest sum file role package
    manifest=$(shown "$dist/manifest.json")
    [[ -n ${listed_sums["$dist/manifest.json"]-} ]] ||
        refuse "$(shown "$dist/SHA256SUMS") lists no manifest.json: the release's files are" \
            "found through its manifest, and it has none that is vouched for"
    in_c_locale jq -e '.artifacts | arrays' "$dist/manifest.json" >/dev/null 2>&1 ||
        refuse "$manifest is no release's manifest: it has no list of artifacts"
    manifest_files "$dist" true >/dev/null 2>"$work/manifest.log" ||
        refuse "$manifest names a file by a path that is not plain:" \
            "$(shown "$(head -n 1 "$work/manifest.log")")"
    # Every path is plain by now: a tab ends none. One line an entry, read by one jq: its sum,
    # its file, its roles, and its package where it goes to apt, - for none, since read joins
    # the tabs of an empty field; then the version.
    while IFS=$'\t' read -r sum file role package; do
        [[ -n ${listed_sums["$dist/$file"]-} ]] ||
            refuse "$manifest names $(shown "$file"), which its SHA256SUMS does not list"
        [[ $sum == "${listed_sums["$dist/$file"]}" ]] ||
            refuse "$manifest gives $(shown "$file") another SHA-256 than its SHA256SUMS does"
        [[ $role == - ]] || roles["$dist/$file"]+=$role
        if [[ " $role " == *" apt "* ]]; then
            plain_package "$package" || refuse "$manifest gives $(shown "$file"), which goes to" \
                "apt, no plain package name"
            apt_package["$dist/$file"]=$package
        fi
    done < <(in_c_locale jq -r '.artifacts[] | [(.sha256 | tostring), .file,
        ([(.channels[]? | select(. == "apt" or . == "dnf")),
          (.kind | select(IN("winget", "scoop", "attestation-key", "installer", "tools-record",
            "source")))] | map(" \(.) ") | join("") | if . == "" then "-" else . end),
        (.package // "-" | tostring)] | @tsv' "$dist/manifest.json")
    version_of[$dist]=$(manifest_version "$dist") ||
        refuse "$manifest gives no version"
    # The version names the folder releases/VERSION: a digit first, and no / or line break.
    [[ ${version_of[$dist]} =~ ^[0-9][[:alnum:].+~-]*$ ]] ||
        refuse "$manifest names no version of hallo: $(shown "${version_of[$dist]}")"
}
# A package goes into the pool, and so into an index, under a plain name alone: letters, digits
# and . _ + ~ -, a letter or digit first, as Debian's and RPM's own names are.
plain_package() { # NAME
    [[ $1 =~ ^[[:alnum:]][[:alnum:]._+~-]*$ ]] ||
        refuse "$(shown "$dist/$1") is a package of a name that the channel does not index:" \
            "a package's name is letters, digits and . _ + ~ -, a letter or digit first"
}
# The files of DIST that its manifest gives ROLE, one a line.
files_of() { # DIST ROLE
    local file
    while IFS= read -r -d '' file; do
        [[ ${roles["$1/$file"]-} != *" $2 "* ]] || printf '%s\n' "$file"
    done < <(verified_files "$1")
}
# The newest release's time, and the newest release that has a Scoop manifest (one made without
# the Windows presets has none), an attestation key (one made without it has none) and an install
# script (one made before there was one has none).
newest='' newest_time='' newest_scoop='' newest_attestation='' newest_installer=''
newer() { # VERSION THAN: whether VERSION is the newer of the two, or THAN is none
    [[ -z $2 || $(printf '%s\n' "$2" "$1" | sort -V | tail -n 1) == "$1" ]]
}
for dist in "${dists[@]}"; do
    read_manifest "$dist"
    version=${version_of[$dist]}
    record=$(files_of "$dist" tools-record | head -n 1)
    [[ -n $record ]] || {
        echo "repository.sh: $(shown "$dist") holds no release: its manifest names no tools" \
            "record" >&2
        exit 2
    }
    if newer "$version" "$newest"; then
        newest=$version
        newest_time=$(sed -n 's/^Source-Date-Epoch: //p' "$dist/$record")
    fi
    if [[ -n $(files_of "$dist" scoop) ]] && newer "$version" "$newest_scoop"; then
        newest_scoop=$version
    fi
    if [[ -n $(files_of "$dist" attestation-key) ]] && newer "$version" "$newest_attestation"
    then
        newest_attestation=$version
    fi
    if [[ -n $(files_of "$dist" installer) ]] && newer "$version" "$newest_installer"; then
        newest_installer=$version
    fi
done
export SOURCE_DATE_EPOCH=${SOURCE_DATE_EPOCH:-$newest_time}
[[ $SOURCE_DATE_EPOCH =~ ^[0-9]+$ ]] || machine_fault "no time for the indexes"

# The tree is made beside its place, under a name of this run's own, and moved there whole: an
# interrupted or failed run leaves none.
partial=$(mktemp -d -- "$(dirname -- "$tree")/.${tree##*/}.partial.XXXXXX") || exit 2
chmod 0755 "$partial" || exit 2
apt=$partial/apt rpm_tree=$partial/rpm
mkdir -p "$apt/pool/$apt_component" "$rpm_tree" || exit 2

# FILE into FOLDER, where a file of the same name must be the same bytes; where SUM is given, the
# copy is checked against it, the sum that SHA256SUMS lists: what is published is what was
# verified, whatever became of FILE since.
gather() { # FILE FOLDER [SUM]
    local target=$2/${1##*/}
    if [[ -e $target ]]; then
        cmp -s -- "$1" "$target" && return
        echo "repository.sh: two different $(shown "${1##*/}") in the releases given" >&2
        return 1
    fi
    cp -- "$1" "$target" && chmod 0644 -- "$target" &&
        touch --date="@$SOURCE_DATE_EPOCH" -- "$target" || return
    [[ -z ${3-} || $(sha256sum <"$target") == "$3  -" ]] || {
        echo "repository.sh: $(shown "$1") changed after it was verified: it is not the file" \
            "that SHA256SUMS lists" >&2
        return 1
    }
}
# Each release's verified files, and nothing else of its folder (see verify_dist), each under
# releases/, and each placed in the tree as its manifest says (read_manifest).
for dist in "${dists[@]}"; do
    version=${version_of[$dist]}
    while IFS= read -r -d '' file; do
        sum=${listed_sums["$dist/$file"]-}
        folder=${file%/*}
        [[ $folder != "$file" ]] || folder=
        mkdir -p -- "$partial/releases/$version/$folder" &&
            gather "$dist/$file" "$partial/releases/$version/$folder" "$sum" || exit 1
        role=${roles["$dist/$file"]-}
        # winget's manifests side by side, in their folders; Scoop's of the newest release.
        if [[ $role == *" winget "* || ($role == *" scoop "* && $version == "$newest_scoop") ]]
        then
            mkdir -p -- "$partial/$folder" && gather "$dist/$file" "$partial/$folder" "$sum" ||
                exit 1
        fi
        if [[ $role == *" apt "* ]]; then
            package=${apt_package["$dist/$file"]}
            plain_package "${file##*/}"
            mkdir -p -- "$apt/pool/$apt_component/${package:0:1}/$package" &&
                gather "$dist/$file" "$apt/pool/$apt_component/${package:0:1}/$package" "$sum" ||
                exit 1
        fi
        if [[ $role == *" dnf "* ]]; then
            plain_package "${file##*/}" && gather "$dist/$file" "$rpm_tree" "$sum" || exit 1
        fi
        if [[ ($role == *" attestation-key "* && $version == "$newest_attestation") ||
            ($role == *" installer "* && $version == "$newest_installer") ]]; then
            gather "$dist/$file" "$partial" "$sum" || exit 1
        fi
    done < <(verified_files "$dist")
done

# The home page at the tree's root, from the newest release's source archive, which holds the
# README, the licence and the change log as that version has them: index.html (the README's
# introduction, the licence, and links to every file of each release), LICENSE.txt and
# changelog.txt, at the names that project.sh gives the manifests' URLs.
# The replacements are quoted, for bash 5.2 reads an & in one as the text replaced.
html() { # TEXT: escaped for HTML
    local text=${1//'&'/'&amp;'}
    text=${text//'<'/'&lt;'} text=${text//'>'/'&gt;'}
    printf '%s' "${text//'"'/'&quot;'}"
}
home_files() {
    local dist='' archive folder version file readme
    for dist in "${dists[@]}"; do [[ ${version_of[$dist]} == "$newest" ]] && break; done
    archive=$(files_of "$dist" source | head -n 1)
    [[ -n $archive ]] ||
        refuse "$(shown "$dist") holds no source archive, hallo-$newest.tar.gz, for the home page"
    folder=hallo-$newest
    mkdir "$work/home" &&
        tar -xzf "$dist/$archive" -C "$work/home" -- "$folder/README.md" "$folder/LICENSE" \
            "$folder/changelog" ||
        refuse "$(shown "$dist/$archive") holds no README.md, LICENSE and changelog in $folder/"
    cp "$work/home/$folder/LICENSE" "$partial/$home_licence" &&
        cp "$work/home/$folder/changelog" "$partial/$home_changelog" || exit 1
    # The README's introduction: its text up to its first section.
    readme=$(sed -n '1{/^# /d};/^## /q;p' "$work/home/$folder/README.md")
    {
        printf '%s\n' '<!DOCTYPE html>' '<html lang="en">' '<head>' '<meta charset="utf-8">' \
            '<title>hallo</title>' '</head>' '<body>' '<h1>hallo</h1>'
        printf '<pre id="readme">%s</pre>\n' "$(html "$readme")"
        printf '%s\n' '<h2>Releases</h2>'
        for version in $(find "$partial/releases" -mindepth 1 -maxdepth 1 -printf '%f\n' |
            sort -V -r); do
            printf '<h3>%s</h3>\n<ul>\n' "$(html "$version")"
            while IFS= read -r -d '' file; do
                printf '<li><a href="releases/%s/%s">%s</a></li>\n' "$(html "$version")" \
                    "$(html "$file")" "$(html "$file")"
            done < <(cd "$partial/releases/$version" && find . -type f -printf '%P\0' |
                in_c_locale sort -z)
            printf '%s\n' '</ul>'
        done
        printf '%s\n' '<h2>Change log</h2>' \
            "<p><a href=\"$home_changelog\">$home_changelog</a></p>" '<h2>Licence</h2>' \
            "<p><a href=\"$home_licence\">$home_licence</a></p>"
        printf '<pre id="licence">%s</pre>\n' "$(html "$(<"$work/home/$folder/LICENSE")")"
        printf '%s\n' '</body>' '</html>'
    } >"$partial/$home_index" || exit 1
    chmod 0644 "$partial/$home_index" "$partial/$home_licence" "$partial/$home_changelog"
}
home_files

# Signs FILE with every key into OUTPUT: --clearsign or --detach-sign.
sign() { # MODE FILE OUTPUT
    ((${#keys[@]})) || return 0
    local users=() key
    for key in "${keys[@]}"; do users+=(--local-user "$key"); done
    gpg --batch --yes --quiet "${users[@]}" --digest-algo SHA512 --armor "$1" --output "$3" "$2"
}
if ((${#keys[@]})); then
    cp "$keyring" "$partial/$keyring_package.pgp" &&
        GNUPGHOME=$work/named gpg --batch --armor --export --export-options export-minimal \
            "${named[@]}" >"$partial/$keyring_package.asc" || exit 1
fi

# APT: one Packages a Debian architecture, the architecture-independent packages in each.
hashes=(-o APT::FTPArchive::MD5=false -o APT::FTPArchive::SHA1=false
    -o APT::FTPArchive::SHA256=true -o APT::FTPArchive::SHA512=true)
mapfile -t architectures < <(find "$apt/pool" -name '*.deb' ! -name '*_all.deb' -printf '%f\n' |
    sed 's/.*_\([^_]*\)\.deb$/\1/' | in_c_locale sort -u)
((${#architectures[@]})) || {
    echo "repository.sh: the releases given hold no .deb of any architecture" >&2
    exit 1
}
suite=$apt/dists/$apt_suite
for architecture in "${architectures[@]}"; do
    index=$suite/$apt_component/binary-$architecture
    mkdir -p "$index" &&
        (cd "$apt" && in_c_locale apt-ftparchive "${hashes[@]}" --arch "$architecture" \
            packages pool) >"$index/Packages" &&
        gzip -9n <"$index/Packages" >"$index/Packages.gz" &&
        xz -9 <"$index/Packages" >"$index/Packages.xz" || exit 1
    # by-hash: a client mid-update fetches the index that its Release names, whatever has been
    # published since (and --previous keeps the indexes of the tree replaced).
    for file in Packages Packages.gz Packages.xz; do
        for algorithm in SHA256 SHA512; do
            mkdir -p "$index/by-hash/$algorithm" || exit 1
            sum=$("${algorithm,,}sum" "$index/$file") && sum=${sum%% *}
            cp "$index/$file" "$index/by-hash/$algorithm/$sum" || exit 1
        done
    done
done
date=$(in_c_locale date -u -R -d "@$SOURCE_DATE_EPOCH")
(cd "$suite" && in_c_locale apt-ftparchive "${hashes[@]}" \
    -o APT::FTPArchive::Release::Origin=hallo -o APT::FTPArchive::Release::Label=hallo \
    -o APT::FTPArchive::Release::Suite="$apt_suite" \
    -o APT::FTPArchive::Release::Codename="$apt_suite" \
    -o APT::FTPArchive::Release::Architectures="${architectures[*]}" \
    -o APT::FTPArchive::Release::Components="$apt_component" \
    -o APT::FTPArchive::Release::Description="hallo's releases" \
    -o APT::FTPArchive::Release::Acquire-By-Hash=yes release .) |
    sed "s/^Date: .*/Date: $date/" >"$partial/Release" && mv "$partial/Release" "$suite/" || exit 1
grep -qx "Date: $date" "$suite/Release" || machine_fault "apt-ftparchive wrote no Date"

# RPM: the metadata at the release's time, without the SQLite databases, whose bytes vary.
(cd "$rpm_tree" && find . -maxdepth 1 -name '*.rpm' -printf '%f\n' | in_c_locale sort) \
    >"$work/rpms" &&
    createrepo_c --quiet --no-database --workers 1 --revision "$SOURCE_DATE_EPOCH" \
        --set-timestamp-to-revision --pkglist "$work/rpms" "$rpm_tree" >/dev/null || exit 1

# Whether FILE is SIZE bytes with the SHA256 (or SHA512) SUM; where not, says so.
holds() { # FILE SIZE ALGORITHM SUM
    [[ -f $1 ]] || { echo "repository.sh: $1 is missing" >&2 && return 1; }
    [[ -z $2 || $(stat -c %s "$1") == "$2" ]] &&
        [[ $("${3,,}sum" <"$1") == "$4  -" ]] || {
        echo "repository.sh: $1 is not the file that its index names: its size or $3 differs" >&2
        return 1
    }
}
# The fields FIELD of the deb822 INDEX's checksums section, one "SUM SIZE PATH" a line.
checksums_of() { # INDEX FIELD
    awk -v field="$2:" '/^[^ ]/ { inside = ($1 == field) } inside && /^ / { print $1, $2, $3 }' "$1"
}
# The APT and RPM indexes of the tree at ROOT, whole: see the header.
indexes_whole() { # ROOT
    local root=$1 suite=$1/apt/dists/$apt_suite line sum size path count packages architecture
    local algorithm index repodata=$1/rpm/repodata found rpms
    for algorithm in SHA256 SHA512; do
        count=0
        while read -r sum size path; do
            holds "$suite/$path" "$size" "$algorithm" "$sum" || return
            ((count += 1))
        done < <(checksums_of "$suite/Release" "$algorithm")
        ((count == 3 * ${#architectures[@]})) || {
            echo "repository.sh: $suite/Release names $count indexes by $algorithm," \
                "not the 3 of each of ${architectures[*]}" >&2
            return 1
        }
    done
    for architecture in "${architectures[@]}"; do
        index=$suite/$apt_component/binary-$architecture
        packages=$(find "$root/apt/pool" -name "*_$architecture.deb" -o -name '*_all.deb' | wc -l)
        [[ $(grep -c '^Package: ' "$index/Packages") == "$packages" ]] &&
            gzip -dc "$index/Packages.gz" | cmp -s - "$index/Packages" &&
            xz -dc "$index/Packages.xz" | cmp -s - "$index/Packages" || {
            echo "repository.sh: $index/Packages* do not list the $packages packages" >&2
            return 1
        }
        while read -r path size sum; do
            holds "$root/apt/$path" "$size" SHA256 "$sum" || return
        done < <(awk '/^Filename: / { f = $2 } /^Size: / { s = $2 }
            /^SHA256: / { print f, s, $2 }' "$index/Packages")
    done
    # by-hash files are named by their sums, those kept from an earlier tree too.
    for algorithm in SHA256 SHA512; do
        while IFS= read -r path; do
            holds "$path" '' "$algorithm" "${path##*/}" || return
        done < <(find "$suite" -path "*/by-hash/$algorithm/*" -type f)
    done
    in_c_locale xmllint --noout "$repodata/repomd.xml" 2>"$work/xmllint.log" || {
        echo "repository.sh: $repodata/repomd.xml does not parse:" \
            "$(head -n 3 "$work/xmllint.log")" >&2
        return 1
    }
    found=0
    while read -r sum size path; do
        holds "$root/rpm/$path" "$size" SHA256 "$sum" || return
        ((found += 1))
    done < <(in_c_locale xmllint --xpath '//*[local-name()="data"]' "$repodata/repomd.xml" \
        2>/dev/null |
        awk -F'[<>"]' '/<checksum type="sha256">/ { s = $5 } /<location href=/ { p = $3 }
            /<size>/ { print s, $3, p }')
    ((found >= 3)) || {
        echo "repository.sh: $repodata/repomd.xml names $found metadata files, not" \
            "primary, filelists and other" >&2
        return 1
    }
    rpms=$(find "$root/rpm" -maxdepth 1 -name '*.rpm' | wc -l)
    path=$(in_c_locale xmllint --xpath 'string(//*[local-name()="data"][@type="primary"]
        /*[local-name()="location"]/@href)' "$repodata/repomd.xml")
    [[ $(gzip -dc "$root/rpm/$path" 2>/dev/null | in_c_locale xmllint --xpath \
        'count(//*[local-name()="package"])' - 2>/dev/null) == "$rpms" ]] || {
        echo "repository.sh: $root/rpm/$path does not list the $rpms RPMs" >&2
        return 1
    }
    # The files kept from the trees replaced, each named by its sum.
    [[ -f $root/kept-indexes ]] || return 0
    while read -r _ path; do
        if [[ $path == rpm/* ]]; then
            sum=${path##*/} && holds "$root/$path" '' SHA256 "${sum%%-*}" || return
        else
            algorithm=${path%/*} && holds "$root/$path" '' "${algorithm##*/}" "${path##*/}" ||
                return
        fi
    done <"$root/kept-indexes"
}
# The signatures, each by the channel's keys.
signatures_whole() { # ROOT
    ((${#keys[@]})) || return 0
    local suite=$1/apt/dists/$apt_suite
    signed_by_channel "$suite/InRelease" &&
        gpgv --keyring "$keyring" --output - "$suite/InRelease" 2>/dev/null |
        cmp -s - "$suite/Release" || {
        echo "repository.sh: $suite/InRelease is not Release signed" >&2
        return 1
    }
    signed_by_channel "$suite/Release.gpg" "$suite/Release" &&
        signed_by_channel "$1/rpm/repodata/repomd.xml.asc" "$1/rpm/repodata/repomd.xml" &&
        { [[ ! -f $1/kept-indexes ]] || signed_by_channel "$1/kept-indexes.asc" "$1/kept-indexes"; }
}

# The tree replaced, judged before anything is taken from it, as the header says: whose
# signatures are by a key of the channel, whose files of a release's name are the bytes given
# again, and what its signed indexes vouch for, which alone is kept.
#
# Whether SIGNATURE, of FILE where it is detached, holds a good signature by a key of the
# channel and no bad one; where not, says why. The tree replaced during a rotation is signed by
# both keys, and is judged by the keys of this tree, which may be the new one alone: a signature
# by a key that the keyring lacks is passed over, as apt and dnf pass it over. gpgv's --output,
# OUTPUT or none, is the text that it verified.
previous_signed() { # OUTPUT SIGNATURE [FILE]
    local output=(--output "$1")
    [[ -n $1 ]] || output=()
    shift
    in_c_locale gpgv --status-fd 3 --keyring "$keyring" "${output[@]}" -- "$@" \
        3>"$work/previous.status" >"$work/gpgv.log" 2>&1
    grep -q '^\[GNUPG:\] VALIDSIG ' "$work/previous.status" &&
        ! grep -q '^\[GNUPG:\] BADSIG ' "$work/previous.status" || {
        echo "repository.sh: $1 is not a signature by a key of the channel, and nothing is" \
            "taken from $previous:" "$(grep -v -e '^gpgv: *Signature made' -e '^gpgv: *using' \
                "$work/gpgv.log" | head -n 3)" >&2
        return 1
    }
}
# The files that the tree replaced vouches for, one "REPLACED SIZE RELATIVE" a line (SIZE - where
# its index gives none), RELATIVE its path in the tree, named by its sum: the by-hash files of the
# indexes that its Release names, and the metadata files that its repomd.xml names, replaced now;
# and those that it kept itself, as its kept-indexes says, with the time each was replaced.
previous_vouched() {
    local suite=$previous/apt/dists/$apt_suite release=$work/previous-Release algorithm sum
    local size path replaced
    if ((${#keys[@]})); then
        previous_signed "$release" "$suite/InRelease" || exit 1
        cmp -s "$release" "$suite/Release" ||
            refuse "$suite/InRelease is not its Release: nothing is taken from $previous"
        previous_signed '' "$suite/Release.gpg" "$suite/Release" &&
            previous_signed '' "$previous/rpm/repodata/repomd.xml.asc" \
                "$previous/rpm/repodata/repomd.xml" || exit 1
        if [[ -e $previous/kept-indexes || -L $previous/kept-indexes ]]; then
            previous_signed '' "$previous/kept-indexes.asc" "$previous/kept-indexes" || exit 1
        fi
    else
        cp "$suite/Release" "$release" || exit 1
    fi
    for algorithm in SHA256 SHA512; do
        while read -r sum size path; do
            [[ $path =~ ^[[:alnum:]]+/binary-[[:alnum:]-]+/Packages(\.gz|\.xz)?$ ]] ||
                refuse "$suite/Release names an index that is none of this channel's: $path"
            echo "$SOURCE_DATE_EPOCH $size apt/dists/$apt_suite/${path%/*}/by-hash/$algorithm/$sum"
        done < <(checksums_of "$release" "$algorithm")
    done
    in_c_locale xmllint --xpath '//*[local-name()="data"]' "$previous/rpm/repodata/repomd.xml" \
        2>/dev/null | awk -F'[<>"]' '/<checksum type="sha256">/ { s = $5 }
            /<location href=/ { p = $3 } /<size>/ { print s, $3, p }' |
        while read -r sum size path; do
            [[ $path == "repodata/$sum-"* ]] ||
                refuse "$previous/rpm/repodata/repomd.xml names a file not named by its sum: $path"
            echo "$SOURCE_DATE_EPOCH $size rpm/$path"
        done || exit 1
    [[ -f $previous/kept-indexes ]] || return 0
    # The shell's [[ =~ ]] matches in the user's locale: classes, never ranges of letters.
    local by_hash="apt/dists/$apt_suite/[[:alnum:]]+/binary-[[:alnum:]-]+/by-hash/SHA(256|512)/"
    while read -r replaced path; do
        [[ $replaced =~ ^[[:digit:]]+$ && ($path =~ ^${by_hash}[[:xdigit:]]+$ ||
            $path =~ ^rpm/repodata/[[:xdigit:]]{64}-[[:alnum:]_.]+$) ]] ||
            refuse "$previous/kept-indexes holds a line that is no kept file's: $replaced $path"
        echo "$replaced - $path"
    done <"$previous/kept-indexes"
}
# Every file of a release's that the tree replaced holds too (under releases/, apt/pool, and the
# RPMs in rpm/) must be the same bytes: a version once published never changes, and a client
# that holds its sums would refuse it, or worse, take it.
previous_same_bytes() {
    local path relative changed=()
    while IFS= read -r -d '' path; do
        relative=${path#"$partial/"}
        [[ -e $previous/$relative || -L $previous/$relative ]] || continue
        [[ -f $previous/$relative && ! -L $previous/$relative ]] &&
            cmp -s -- "$path" "$previous/$relative" || changed+=("$relative")
    done < <(find "$partial/releases" "$apt/pool" -type f -print0 &&
        find "$rpm_tree" -maxdepth 1 -type f -name '*.rpm' -print0)
    ((${#changed[@]})) || return 0
    echo "repository.sh: $previous, the tree served, holds other bytes under the names of" \
        "the releases given, and a published version never changes: make the change a new" \
        "version. Changed:" >&2
    printf '  %s\n' "${changed[@]}" >&2
    exit 1
}
# The files vouched for, each checked against its name, which is its sum, before it is kept with
# the time at which it was replaced, unless that was longer ago than retention; kept-indexes
# names them for the next run.
kept=() kept_times=()
if [[ -n $previous ]]; then
    previous_vouched >"$work/vouched" || exit 1
    previous_same_bytes
    while read -r replaced size relative; do
        ((SOURCE_DATE_EPOCH - replaced <= retention)) || continue
        [[ -e $partial/$relative ]] && continue
        name=${relative##*/}
        if [[ $relative == rpm/* ]]; then
            algorithm=SHA256 sum=${name%%-*}
        else
            algorithm=${relative%/*} algorithm=${algorithm##*/} sum=$name
        fi
        [[ $size != - ]] || size=''
        holds "$previous/$relative" "$size" "$algorithm" "$sum" || {
            echo "repository.sh: $previous vouches for $relative, and does not hold it:" \
                "nothing is taken from it" >&2
            exit 1
        }
        mkdir -p "$(dirname "$partial/$relative")" &&
            cp "$previous/$relative" "$partial/$relative" && chmod 0644 "$partial/$relative" &&
            touch --date="@$replaced" "$partial/$relative" || exit 1
        kept+=("$partial/$relative") kept_times+=("$replaced")
        echo "$replaced $relative" >>"$work/kept-indexes"
    done <"$work/vouched"
    if ((${#kept[@]})); then
        in_c_locale sort -k 2 "$work/kept-indexes" >"$partial/kept-indexes" || exit 1
    fi
fi

# Nothing is signed that is not whole: a full disk lets createrepo_c write an empty repomd.xml.
indexes_whole "$partial" || exit 1
sign --clearsign "$suite/Release" "$suite/InRelease" &&
    sign --detach-sign "$suite/Release" "$suite/Release.gpg" &&
    sign --detach-sign "$rpm_tree/repodata/repomd.xml" "$rpm_tree/repodata/repomd.xml.asc" ||
    exit 1
if [[ -f $partial/kept-indexes ]]; then
    sign --detach-sign "$partial/kept-indexes" "$partial/kept-indexes.asc" || exit 1
fi
find "$partial" -exec touch --no-dereference --date="@$SOURCE_DATE_EPOCH" {} + || exit 1
for i in "${!kept[@]}"; do
    touch --date="@${kept_times[i]}" "${kept[i]}" || exit 1
done
# Checked again as it is to be served, then moved into place unless something is there by now:
# rename(2) with RENAME_NOREPLACE, which mv -n uses, leaves the tree where it is if so.
indexes_whole "$partial" && signatures_whole "$partial" || exit 1
mv --no-clobber --no-target-directory -- "$partial" "$tree" && [[ ! -e $partial ]] || {
    echo "repository.sh: $tree was made by something else while this run went on:" \
        "nothing was put there" >&2
    exit 1
}
partial=''
echo "repository.sh: $tree holds hallo $(ls -- "$tree/releases" | tr "\n" " ")for" \
    "${architectures[*]}${HALLO_TRIAL_KEYS:+; $(trial_keys_note), and no channel to serve}"
