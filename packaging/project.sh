# shellcheck shell=bash
# What the release, the package checks and CI know of the project: its version, its presets and
# where they build, the tables of what an install makes and of the processors, and the packages a
# build made. It brings packaging/basics.sh along; a check sources lib/harness.sh beside it.
# shellcheck source=packaging/basics.sh
source "$(dirname "${BASH_SOURCE[0]}")/basics.sh"

# The root of the source tree, in which the functions below find the project's tables.
project_root=$(realpath "$(dirname "${BASH_SOURCE[0]}")/..")
# shellcheck source=packaging/manifest.sh
source "$project_root/packaging/manifest.sh"

# The most bytes that a stripped hallo may take in a package that holds it alone (a tarball, a
# zip): a program that prints one line and needs nothing beside it.
# shellcheck disable=SC2034 # read by the checks that source this file
readonly largest_program=65536

# The files that an install makes, one a line: of a Linux build (installed-files), of a Windows
# one (installed-files-windows), or of a static one against musl (installed-files-static).
# shellcheck disable=SC2120 # the Windows packages' checks pass windows
installed_files() { # [windows | static]
    grep -v '^#' "$project_root/packaging/installed-files${1:+-$1}" | cut -d ' ' -f 1
}
# The files of a static build's tarball that its container image carries, one a line, each as
# TARBALL_PATH IMAGE_PATH: the tarball's path within its folder, and the path in the image.
image_files() {
    grep -v '^#' "$project_root/packaging/installed-files-static" | awk 'NF == 2 { print $1, $2 }'
}

# The table of processors (cmake/processors), its rows alone, one a line, each as TRIPLET UNAME_M
# QEMU IMAGE RPM LINKER MUSL ELF LARGEST PLATFORM.
processors() {
    grep -v '^#' "$project_root/cmake/processors"
}
# The platform (os/architecture, and /variant where there is one) that the OCI image index and
# the registries call a processor by, as the table of processors says, where uname -m names it
# as the tarballs are named; where its row has no image, says so on stderr.
image_platform() { # UNAME_M
    local uname_m image
    while read -r _ uname_m _ image _; do
        [[ $uname_m == "$1" && $image != - ]] || continue
        echo "linux/$image"
        return
    done < <(processors)
    echo "${0##*/}: no container image's platform for the processor $1 in cmake/processors" >&2
    return 1
}
# The most bytes that the static program of the processor that uname -m names UNAME_M, stripped,
# and its image's compressed layer may take, as PROGRAM LAYER, where its row gives its own;
# nothing where the checks' own limits hold.
largest_of() { # UNAME_M
    local uname_m largest
    while read -r _ uname_m _ _ _ _ _ _ largest _; do
        [[ $uname_m == "$1" && $largest != - ]] || continue
        echo "${largest/,/ }"
        return
    done < <(processors)
}

# Whether an install into PREFIX wrote exactly the files of installed-files, as the MANIFEST that
# it wrote (install_manifest.txt) lists them; where not, shows the difference.
installs_expected_files() { # PREFIX MANIFEST
    diff <(installed_files) <(sed "s|^$1/||" "$2" | in_c_locale sort)
}

# The version that project() names in a source tree's CMakeLists.txt.
project_version() { # [SOURCE_DIRECTORY]
    sed -n 's/^project(hallo VERSION \([0-9.]*\) .*/\1/p' "${1:-.}/CMakeLists.txt"
}

# The files of the home page that packaging/repository.sh puts at the root of the channel's tree
# under BASE_URL, from the newest release's source archive, and their URLs, which the winget and
# Scoop manifests name: the page, the licence and the change log, which holds every version's
# entry, and so stays the notes of each version that a manifest once named. HALLO_HOME_URL, where
# the publisher keeps a page of its own, takes the place of the page alone.
# shellcheck disable=SC2034 # read by repository.sh
readonly home_index=index.html home_licence=LICENSE.txt home_changelog=changelog.txt
home_page() { # BASE_URL
    echo "${HALLO_HOME_URL:-$1/$home_index}"
}
licence_url() { # BASE_URL
    echo "$1/$home_licence"
}
release_notes_url() { # BASE_URL
    echo "$1/$home_changelog"
}

# The locale, as winget names it, of a Windows language identifier, as an .msi's ProductLanguage
# gives it; nothing, and false, for one not known here.
language_locale() { # LANGUAGE
    case $1 in
    1031) echo de-DE ;;
    1033) echo en-US ;;
    *) return 1 ;;
    esac
}

# The names of the presets of KIND (configure, build, test, package or workflow), one a line, as
# cmake lists them.
presets_of() { # KIND
    in_c_locale cmake --list-presets="$1" | sed -n 's/^ *"\(.*\)".*/\1/p'
}

# Where a preset builds, configured or not, as CTest reads it from the presets. Where that
# directory is absent, ctest makes it (its Testing/) and names the current one: it is then asked
# again.
preset_directory() { # PRESET
    local build
    build=$(in_c_locale ctest --preset "$1" -N | sed -n 's/^Test project //p') || return
    [[ $build != "$PWD" || -f $build/CMakeCache.txt ]] ||
        build=$(in_c_locale ctest --preset "$1" -N | sed -n 's/^Test project //p') || return
    echo "$build"
}
# Where a configured preset builds.
build_directory() { # PRESET
    local build
    build=$(preset_directory "$1")
    [[ -f $build/CMakeCache.txt ]] || {
        echo "the preset $1 is not configured: no build directory at ${build:-its binaryDir}" >&2
        return 1
    }
    echo "$build"
}

# The files under DIRECTORY, by their paths in it, one a line, in byte order: the order in which
# the release lists its files, those of its folders (winget/, scoop/) among them. A DIRECTORY
# that begins with - is no option of find's.
files_in() { # DIRECTORY
    local directory=$1
    [[ $directory != -* ]] || directory=./$directory
    find "$directory" -type f -printf '%P\n' | in_c_locale sort
}
# The same, each path ended by a NUL rather than a line break: for whatever takes a path as data,
# which a name with a line break must not split (xargs -0, mapfile -d '', grep -z, sort -z).
files_in_nul() { # DIRECTORY
    local directory=$1
    [[ $directory != -* ]] || directory=./$directory
    find "$directory" -type f -printf '%P\0' | in_c_locale sort -z
}

# Whether the release DIST is signed by a key of KEYRING, a keyring file of public keys as gpgv
# reads it: SHA256SUMS by SHA256SUMS.asc, each file that DIST's manifest says is signed by a
# FILE.asc (the source archive) by it, and each other FILE.asc beside the FILE it signs. Where not, prints each fault, one a line, in words that follow the
# release's name ("SHA256SUMS.asc is not a signature ..."), and fails; NAME is what they call
# the keys (default: KEYRING).
release_signed_by() { # KEYRING DIST [NAME]
    local keyring dist=$2 name=${3:-$1} signed_files=(SHA256SUMS) file said faults=0
    keyring=$(realpath -- "$1") || return
    # What its manifest says is signed beside it, and every other signature that DIST holds.
    if [[ -f $dist/manifest.json ]]; then
        mapfile -t -O 1 signed_files < <(manifest_signatures "$dist" | grep -vx SHA256SUMS.asc |
            sed 's/\.asc$//')
    else
        echo "manifest.json is not there, to say what else is signed"
        ((faults += 1))
    fi
    while IFS= read -r file; do
        file=${file%.asc}
        [[ " ${signed_files[*]} " == *" $file "* ]] || signed_files+=("$file")
    done < <(find "$dist" -maxdepth 1 -name '*?.asc' -printf '%f\n' | in_c_locale sort)
    for file in "${signed_files[@]}"; do
        if [[ ! -f $dist/$file.asc ]]; then
            echo "$file has no signature beside it, $file.asc"
            ((faults += 1))
        elif [[ ! -f $dist/$file ]]; then
            echo "$file.asc signs a $file that is not there"
            ((faults += 1))
        elif ! said=$(in_c_locale gpgv --keyring "$keyring" -- "$dist/$file.asc" "$dist/$file" \
            2>&1 >/dev/null); then
            echo "$file.asc is not a signature of its $file by a key of $name:" \
                "$(grep -v -e '^gpgv: *Signature made' -e '^gpgv: *using' <<<"$said" |
                    head -n 2 | paste -sd ' ')"
            ((faults += 1))
        fi
    done
    ((!faults))
}

# Whether URL may be the base URL under which the releases and the update channel are served;
# where not, says why on stderr. apt's sources, dnf's repository and the winget and Scoop
# manifests take it as it is, and apt ends a URI at a space or a quote: so it is https, a host
# (a name, an IPv4 address or a bracketed IPv6 one) with an optional port, and a path of plain
# segments (letters, digits, - . _ ~), nothing after it and no slash at its end, for every file
# is named as URL/PATH. Plain http is for a loopback host alone (127.0.0.0/8, localhost, [::1]),
# where the checks serve it: winget refuses it, and apt and dnf would fetch over it unencrypted.
base_url_fit() { # URL
    local url=$1 why='' octet='(25[0-5]|2[0-4][0-9]|1[0-9][0-9]|[1-9]?[0-9])'
    local label='[[:alnum:]]([[:alnum:]-]*[[:alnum:]])?'
    local ipv4="$octet(\\.$octet){3}" port='(:[0-9]{1,5})?' path='(/[[:alnum:]._~-]+)*'
    local loopback="(localhost|127(\\.$octet){3}|\\[::1\\])"
    # grep reads lines, and a URL of two lines would pass as its first.
    if [[ $url == *$'\n'* ]]; then
        why="it holds a line break"
    elif [[ $url == */ ]]; then
        why="it ends in a slash: give it without the slash, for every path is put after one"
    elif [[ $url =~ /\.\.?(/|$) ]]; then
        why="a segment of its path is . or .."
    elif [[ $url == http://* ]]; then
        in_c_locale grep -Eqx "http://$loopback$port$path" <<<"$url" ||
            why="plain http is only for a loopback host (127.0.0.0/8, localhost, [::1])"
    elif ! in_c_locale grep -Eqx \
        "https://($label(\\.$label)*|$ipv4|\\[[[:xdigit:]:.]+\\])$port$path" <<<"$url"; then
        why="it is not https://HOST[:PORT][/PATH], with a path of letters, digits, - . _ ~ and"
        why+=" single slashes"
    fi
    [[ -z $why ]] && return 0
    echo "${0##*/}: HALLO_BASE_URL \"$url\" cannot be the base URL: $why" >&2
    return 1
}

# The keys that users trust, as the repository names them in keys/ (whose README says what each
# file is): the only keys that may sign a release, its update channel, its provenance and its
# image, so that they change only by a commit. HALLO_TRIAL_KEYS names a folder of the same files
# in their place, for a run that signs with keys of its own, as CI does; whatever such a run
# makes says that it is a trial (trial_keys_note), and so cannot pass for a release.
named_keys_folder() {
    if [[ -n ${HALLO_TRIAL_KEYS-} ]]; then
        realpath -- "$HALLO_TRIAL_KEYS"
    else
        realpath -- "$(dirname "${BASH_SOURCE[0]}")/../keys"
    fi
}
# The words that a trial's files carry where a release's name its keys; nothing for a release.
trial_keys_note() {
    [[ -n ${HALLO_TRIAL_KEYS-} ]] || return 0
    echo "a trial, signed with keys that the repository does not name (HALLO_TRIAL_KEYS)"
}
# Imports the named OpenPGP keys into GNUPGHOME, a folder of the caller's that does not exist yet,
# from which gpg and gpgv then judge and export them; says on stderr where there are none.
import_named_keys() { # GNUPGHOME
    local folder said wanted
    folder=$(named_keys_folder) || return
    [[ -s $folder/release.asc ]] || {
        echo "${0##*/}: the repository names no OpenPGP key: $folder/release.asc is not there" \
            "(keys/README.md says how a key is named)" >&2
        return 1
    }
    mkdir -m 700 -- "$1" || return
    # Imported whole, whatever gpg's status: Debian 13's gpg fails an import of public keys alone
    # where no gpg-agent is installed, as in a minimal root, though it has imported them.
    said=$(GNUPGHOME=$1 in_c_locale gpg --batch --import -- "$folder/release.asc" 2>&1)
    wanted=$(GNUPGHOME=$1 in_c_locale gpg --batch --with-colons --show-keys -- \
        "$folder/release.asc" 2>/dev/null | primary_fingerprints | in_c_locale sort)
    [[ -n $wanted && $(fingerprints_in "$1" | in_c_locale sort) == "$wanted" ]] || {
        echo "${0##*/}: gpg cannot read $folder/release.asc: $said" >&2
        return 1
    }
}
# The fingerprints of the primary keys of gpg's --with-colons listing on stdin, one a line: each
# pub line's first fpr, not its subkeys'.
primary_fingerprints() {
    awk -F: '$1 == "pub" { primary = 1 } $1 == "fpr" && primary { print $10; primary = 0 }'
}
# The fingerprints of the primary keys in GNUPGHOME, one a line.
fingerprints_in() { # GNUPGHOME
    GNUPGHOME=$1 in_c_locale gpg --batch --with-colons --list-keys 2>/dev/null |
        primary_fingerprints
}
# Whether VALUE, given as VARIABLE, is the full fingerprint of a key that GNUPGHOME, the named
# keys, holds; where not, says why on stderr. A short ID or a user ID could pick a stranger's key
# that shares it.
named_fingerprint() { # GNUPGHOME VARIABLE VALUE
    if [[ ! $3 =~ ^[[:xdigit:]]{40}$ ]]; then
        echo "${0##*/}: $2 \"$3\" is not a key's full fingerprint: give its 40 hexadecimal" \
            "digits, without spaces, as gpg --with-colons --fingerprint shows them" >&2
        return 1
    fi
    fingerprints_in "$1" | grep -qxiF -e "$3" || {
        echo "${0##*/}: $2 $3 is not a key that the repository names in" \
            "$(named_keys_folder)/release.asc: a key changes only by a commit there" \
            "(keys/README.md)" >&2
        return 1
    }
}
# Whether gpg's secret key FINGERPRINT signs now with no terminal, as every step that signs runs
# (release.sh's, repository.sh): where gpg would ask for a passphrase, it would end in
# "Inappropriate ioctl for device". Where not, says on stderr what to do, before anything is made.
signs_without_terminal() { # FINGERPRINT
    local said
    said=$(echo | in_c_locale gpg --batch --pinentry-mode error --local-user "$1" \
        --detach-sign 2>&1 >/dev/null) && return 0
    if [[ $said == *pinentry* || $said == *assphrase* ]]; then
        echo "${0##*/}: the key $1 cannot sign without its passphrase, which ${0##*/} has no" \
            "terminal to ask for. Unlock it first, at this terminal: export GPG_TTY=\$(tty);" \
            "echo | gpg --local-user $1 --clearsign >/dev/null; then run ${0##*/} again while" \
            "gpg-agent holds the passphrase (default-cache-ttl and max-cache-ttl in" \
            "gpg-agent.conf say how long)" >&2
    else
        echo "${0##*/}: gpg cannot sign with the key $1: $said" >&2
    fi
    return 1
}
# Whether the PEM file KEY is the attestation key that the repository names: a readable,
# unencrypted ECDSA P-256 private key whose public half is keys/attestation.pub; where not, says
# why on stderr, in words, before anything is made or pushed with it.
named_attestation_key() { # KEY
    local named why='' text
    named=$(named_keys_folder)/attestation.pub
    if [[ ! -f $1 || ! -r $1 ]]; then
        why="it is no file that can be read"
    elif [[ ! -s $1 ]]; then
        why="it is an empty file"
    elif grep -q -e '^-----BEGIN ENCRYPTED' -e '^Proc-Type: 4,ENCRYPTED' -- "$1"; then
        why="it is encrypted, and the steps that sign have no terminal to ask its passphrase on:"
        why+=" give an unencrypted copy (openssl pkey -in KEY -out COPY), kept where the key is"
    elif ! text=$(in_c_locale openssl pkey -in "$1" -passin pass: -noout -text 2>/dev/null); then
        if in_c_locale openssl pkey -pubin -in "$1" -noout >/dev/null 2>&1; then
            why="it is a public key, not the private key"
        else
            why="it is no private key in PEM that openssl reads"
        fi
    elif [[ $text != *"NIST CURVE: P-256"* ]]; then
        case $text in
        *"ASN1 OID: "*) why="it is an EC key on $(sed -n 's/^ASN1 OID: //p' <<<"$text"), not P-256" ;;
        *ED25519*) why="it is an Ed25519 key, not ECDSA on P-256" ;;
        *ED448*) why="it is an Ed448 key, not ECDSA on P-256" ;;
        *modulus:*) why="it is an RSA key, not ECDSA on P-256" ;;
        *) why="it is not an ECDSA key on P-256: $(head -n 1 <<<"$text")" ;;
        esac
    elif [[ ! -s $named ]]; then
        why="the repository names no attestation key: $named is not there (keys/README.md)"
    elif ! public_half_of "$1" "$named"; then
        why="its public half is not $named, the key that users trust: a key changes only by a"
        why+=" commit there (keys/README.md)"
    fi
    [[ -z $why ]] && return 0
    echo "${0##*/}: HALLO_ATTESTATION_KEY ($1) cannot sign: $why" >&2
    return 1
}
# Whether PUBLIC_KEY (PEM) is the public half of the private KEY, compared as openssl writes both,
# in DER.
public_half_of() { # KEY PUBLIC_KEY
    local ours theirs
    ours=$(openssl pkey -in "$1" -passin pass: -pubout -outform DER 2>/dev/null | base64 -w0) &&
        theirs=$(openssl pkey -pubin -in "$2" -outform DER 2>/dev/null | base64 -w0) &&
        [[ -n $ours && $ours == "$theirs" ]]
}

# The rule that packaging/component-licences gives for the Debian package NAME, "ASKS
# [EXPRESSION]": its first #notice line whose pattern matches the name; false where none does.
notice_rule() { # NAME
    local pattern rule
    while read -r pattern rule; do
        # shellcheck disable=SC2053 # the pattern is a pattern
        [[ $1 == $pattern ]] && echo "$rule" && return 0
    done < <(sed -n 's/^#notice //p' "$project_root/packaging/component-licences")
    return 1
}
