# shellcheck shell=bash
# What the update channel's checks share (channel-keys.sh, channel-trees.sh, channel-apt.sh,
# channel-dnf.sh). Each judges three releases that it is handed and never changes them:
#
#   CHECK KEYS DIST_N DIST_N1 DIST_N2
#
#   KEYS     a folder of packaging/checks/throwaway-keys.sh, whose keys old and new sign them
#   DIST_N   a release of every linux-* package preset, signed by old
#   DIST_N1  the next version's, signed by old with new beside it (HALLO_OTHER_SIGNING_KEY), as a
#            rotation begins (SECURITY.md)
#   DIST_N2  the version after, signed by new alone, as the rotation ends
#
# all made with the same HALLO_BASE_URL, an http:// URL on the loopback. From them
# packaging/repository.sh makes the channel's trees, in the check's work directory, each as the
# publisher makes it (DEVELOPING.md):
#
#   first    N alone, signed by old
#   both     N and N+1, signed by old and new
#   after    N+2 alone, signed by new, the only release of the three that new alone vouches for,
#            with both's indexes kept for clients in the middle of an update (--previous)
#
# A check that serves them does so on a port of its own (serve.mjs), and its clients reach the
# releases' base URL through it as their http_proxy, so that the README's commands run as a user
# types them, and checks side by side never contend for the base URL's port.
#
here=$(dirname "$(realpath "${BASH_SOURCE[0]}")")
# shellcheck source=lib/harness.sh
source "$here/../../lib/harness.sh"
# shellcheck source=packaging/channel.sh
source "$here/../channel.sh"
# shellcheck source=packaging/manifest.sh
source "$here/../manifest.sh"

source_tree=$(git -C "$here" rev-parse --show-toplevel) || harness_fault "not in a git clone"

# A release's version, as its manifest gives it.
dist_version() { # DIST
    manifest_version "$1" 2>/dev/null
}

# The base URL that a release's keyring package names, as its apt source gives it.
dist_base_url() { # DIST
    local deb
    deb=$(manifest_files "$1" '.kind == "deb" and .package == $package' \
        --arg package "$keyring_package" 2>/dev/null | head -n 1)
    [[ -n $deb ]] || return
    dpkg-deb --fsys-tarfile "$1/$deb" 2>/dev/null |
        tar -xOf - ".$apt_source" 2>/dev/null | sed -n 's|^URIs: \(.*\)/apt$|\1|p'
}

# What the keyring packages install as FILE (hallo.sources, hallo.repo), as reviewed in
# expected/channel/ (update-expected.sh writes it again), with the base URL BASE_URL put in: the
# check's own word for it, not channel.sh's.
expected_channel_file() { # FILE BASE_URL
    local line
    [[ -f $here/expected/channel/$1 ]] || harness_fault "no $here/expected/channel/$1"
    while IFS= read -r line; do
        printf '%s\n' "${line//@BASE_URL@/$2}"
    done <"$here/expected/channel/$1"
}

# The keys in a keyring file, binary or armoured, their fingerprints sorted on one line.
keyring_keys() { # FILE
    in_c_locale gpg --batch --with-colons --show-keys "$1" 2>/dev/null |
        sed -n 's/^fpr:*\([0-9A-F]*\):$/\1/p' | in_c_locale sort | xargs
}

# Reads the arguments and sets: keys_folder (KEYS), key (the fingerprints of old, new and
# stranger), both_keys (old's
# and new's as keyring_keys gives them), this, next and last (the releases), version,
# next_version and last_version, base (their base URL), origin (its scheme, host and port) and
# base_path (the rest). gpg works on a copy of the keys' GNUPGHOME, for it writes there.
channel_inputs() { # KEYS DIST_N DIST_N1 DIST_N2
    local arguments="KEYS DIST_N DIST_N1 DIST_N2"
    (($# == 4)) || usage "$arguments"
    local name other_base last_base
    keys_folder=$(realpath -- "$1")
    this=$(realpath -- "$2") next=$(realpath -- "$3") last=$(realpath -- "$4") || usage "$arguments"
    declare -gA key
    for name in old new stranger; do
        [[ -s $keys_folder/$name.fpr ]] || usage "$arguments: $keys_folder has no $name.fpr"
        key[$name]=$(<"$keys_folder/$name.fpr")
    done
    # shellcheck disable=SC2034 # read by the checks
    both_keys=$(printf '%s\n' "${key[old]}" "${key[new]}" | in_c_locale sort | xargs)
    version=$(dist_version "$this") next_version=$(dist_version "$next")
    last_version=$(dist_version "$last")
    [[ -n $version && -n $next_version && -n $last_version && $version != "$next_version" &&
        $next_version != "$last_version" && $version != "$last_version" ]] ||
        usage "$arguments: three releases of different versions, each with its manifest"
    base=$(dist_base_url "$this") other_base=$(dist_base_url "$next")
    last_base=$(dist_base_url "$last")
    [[ $base == http://* && $base == "$other_base" && $base == "$last_base" ]] ||
        usage "$arguments: releases whose keyring packages name one http:// base URL" \
            "(they name '$base', '$other_base' and '$last_base')"
    origin=$(sed -n 's|^\(http://[^/]*\).*|\1|p' <<<"$base") base_path=${base#"$origin"}
    [[ -n $base_path ]] || usage "$arguments: the base URL $base has no path"
    work_directory
    chmod 755 "$work"
    cp -R "$keys_folder/gnupg" "$work/gnupg" || harness_fault "cannot copy $keys_folder/gnupg"
    export GNUPGHOME=$work/gnupg
    expected=$work/greeting
    write_greeting lf "$expected"
    mkdir "$work/trees"
}

# Makes the tree NAME in $work/trees, signed by the keys given (the other one - where there is
# none), of the releases given, after the tree PREVIOUS where one is named; the keys that sign are
# those that the repository names then, as throwaway-keys.sh's named-* folders name them.
tree() { # NAME KEY OTHER_KEY [--previous PREVIOUS] DIST...
    local name=$1 signing=${key[$2]} other='' previous=() named=$keys_folder/named-$2
    [[ $3 == - ]] || other=${key[$3]} named=$keys_folder/named-both
    shift 3
    [[ $1 == --previous ]] && previous=(--previous "$work/trees/$2") && shift 2
    HALLO_TRIAL_KEYS=$named HALLO_SIGNING_KEY=$signing HALLO_OTHER_SIGNING_KEY=$other \
        bash "$here/../repository.sh" \
        "${previous[@]}" "$work/trees/$name" "$@" >"$work/tree-$name.log" 2>&1 ||
        harness_fault "repository.sh cannot make $name: $(<"$work/tree-$name.log")"
}
channel_trees() {
    tree first old - "$this"
    tree both old new "$this" "$next"
    tree after new - --previous both "$last"
}

# Serves $work/www, which publish fills, and sets proxy, through which the base URL is reached.
# At exit the server and gpg's agent are stopped.
server=''
on_exit() {
    [[ -z $server ]] || { kill "$server" 2>/dev/null && wait "$server"; }
    gpgconf --kill all 2>/dev/null
}
serve_channel() {
    mkdir -p "$work/www${base_path%/*}"
    serve_folder "$work/www" "$origin"
}
# Publishes the tree NAME at the base URL as DEVELOPING.md tells the publisher to: a symlink,
# renamed over the one served, so that each request is answered from one whole tree.
publish() {
    ln -s "$work/trees/$1" "$work/www$base_path.next" &&
        mv -T "$work/www$base_path.next" "$work/www$base_path" ||
        harness_fault "cannot publish $1"
}

# The README's sh and ini blocks of its section on the update channel, in order, into blocks.
readme_blocks() { # COUNT
    mapfile -d '' blocks < <(awk '
        /^## / { section = $0 }
        section ~ /^## Get every release/ && /^```(sh|ini)$/ { block = ""; inside = 1; next }
        inside && /^```$/ { printf "%s%c", block, 0; inside = 0; next }
        inside { block = block (block == "" ? "" : "\n") $0 }' "$source_tree/README.md")
    ((${#blocks[@]} == $1)) ||
        harness_fault "README.md's section on the update channel has ${#blocks[@]} blocks, not $1"
}

# What SECURITY.md's table of the clients says CLIENT (as its first column names it) does with a
# signed tree older than the one it read last: "keeps the newer" or "takes the older", which the
# checks hold to what the client does.
rollback_said() { # CLIENT
    awk -F' *[|] *' -v client="$1" '/^## / { section = $0 }
        section ~ /^## The update channel/ && $2 == client { print $3 }' "$source_tree/SECURITY.md"
}

# Whether hallo greets: the exact bytes, an empty stderr, status 0.
greets() { # WHAT PROGRAM...
    local status
    timeout 10 "${@:2}" >"$work/out" 2>"$work/err" </dev/null
    status=$?
    ((status == 0)) && cmp -s "$expected" "$work/out" && [[ ! -s $work/err ]] ||
        fail "$1: status $status, stdout $(show_bytes "$work/out"), stderr $(<"$work/err")"
}
