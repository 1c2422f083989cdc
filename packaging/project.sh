# shellcheck shell=bash
# What the release, the package checks and CI know of the project: its version, its presets and
# where they build, and the packages a build made. Sourced in place of lib/harness.sh, which it
# brings along.
# shellcheck source=lib/harness.sh
source "$(dirname "${BASH_SOURCE[0]}")/../lib/harness.sh"

# The most bytes that a stripped hallo may take in a package that holds it alone (a tarball, a
# zip): a program that prints one line and needs nothing beside it.
# shellcheck disable=SC2034 # read by the checks that source this file
readonly largest_program=65536

# The name of the release's container image, an OCI archive of every platform's.
oci_archive_name() { # VERSION
    echo "hallo-$1-oci.tar"
}

# The version that project() names in a source tree's CMakeLists.txt.
project_version() { # [SOURCE_DIRECTORY]
    sed -n 's/^project(hallo VERSION \([0-9.]*\) .*/\1/p' "${1:-.}/CMakeLists.txt"
}

# The project's home page, for those who install hallo through a package manager: HALLO_HOME_URL,
# where the publisher keeps its README, licence and change log, or else the URL of the source
# archive of VERSION, which holds them, in the release under BASE_URL.
home_page() { # BASE_URL VERSION
    echo "${HALLO_HOME_URL:-$1/releases/$2/hallo-$2.tar.gz}"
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

# Where a configured preset builds, as CTest reads it from the presets.
build_directory() { # PRESET
    local build
    build=$(in_c_locale ctest --preset "$1" -N | sed -n 's/^Test project //p')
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

# The packages that a build has made, one a line: all it wrote under hallo's name but the
# description of what it staged that CPack's External generator writes beside the .msi.
packages_made_in() { # BUILD_DIRECTORY
    find "$1" -maxdepth 1 -type f -name 'hallo[-_]*' ! -name '*.json' | in_c_locale sort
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
