# shellcheck shell=bash
# What the update channel's checks share (channel-keys.sh, channel-trees.sh, channel-apt.sh,
# channel-dnf.sh). Each judges two releases that it is handed and never changes them:
#
#   CHECK KEYS DIST_N DIST_N1
#
#   KEYS     a folder of packaging/checks/throwaway-keys.sh, whose key old signs both releases
#   DIST_N   a release of every linux-* package preset, signed by old
#   DIST_N1  the next version's, signed by old with new beside it (HALLO_OTHER_SIGNING_KEY), as a
#            rotation begins (SECURITY.md)
#
# both made with the same HALLO_BASE_URL, an http:// URL on the loopback. From them
# packaging/repository.sh makes the channel's trees, in the check's work directory:
#
#   first    N alone, signed by old
#   both     N and N+1, signed by old and new
#   after    both's, with its indexes and keyring signed by new alone, as the rotation ends
#
# A check that serves them does so on a port of its own (serve.mjs), and its clients reach the
# releases' base URL through it as their http_proxy, so that the README's commands run as a user
# types them, and checks side by side never contend for the base URL's port.
#
here=$(dirname "$(realpath "${BASH_SOURCE[0]}")")
# shellcheck source=packaging/channel.sh
source "$here/../channel.sh"

source_tree=$(git -C "$here" rev-parse --show-toplevel) || harness_fault "not in a git clone"

# A release's version, from its tools record's name.
dist_version() { # DIST
    local record
    record=$(find "$1" -maxdepth 1 -name 'hallo-*-tools-record.txt' -printf '%f\n' | head -n 1)
    record=${record#hallo-} && echo "${record%-tools-record.txt}"
}

# The base URL that a release's keyring package names, as its apt source gives it.
dist_base_url() { # DIST VERSION
    dpkg-deb --fsys-tarfile "$1/${keyring_package}_$2_all.deb" 2>/dev/null |
        tar -xOf - ".$apt_source" 2>/dev/null | sed -n 's|^URIs: \(.*\)/apt$|\1|p'
}

# Reads the arguments and sets: keys (the fingerprints of old, new and stranger), this and next
# (the releases), version and next_version, base (their base URL), origin (its scheme, host and
# port) and base_path (the rest). gpg works on a copy of the keys' GNUPGHOME, for it writes there.
channel_inputs() { # KEYS DIST_N DIST_N1
    (($# == 3)) || usage "KEYS DIST_N DIST_N1"
    local keys_folder=$1 name other_base
    this=$(realpath "$2") next=$(realpath "$3") || usage "KEYS DIST_N DIST_N1"
    declare -gA key
    for name in old new stranger; do
        [[ -s $keys_folder/$name.fpr ]] ||
            usage "KEYS DIST_N DIST_N1: $keys_folder has no $name.fpr"
        key[$name]=$(<"$keys_folder/$name.fpr")
    done
    version=$(dist_version "$this") next_version=$(dist_version "$next")
    [[ -n $version && -n $next_version && $version != "$next_version" ]] ||
        usage "KEYS DIST_N DIST_N1: two releases of different versions, each with its tools record"
    base=$(dist_base_url "$this" "$version") other_base=$(dist_base_url "$next" "$next_version")
    [[ $base == http://* && $base == "$other_base" ]] ||
        usage "KEYS DIST_N DIST_N1: releases whose keyring packages name one http:// base URL" \
            "(they name '$base' and '$other_base')"
    origin=$(sed -n 's|^\(http://[^/]*\).*|\1|p' <<<"$base") base_path=${base#"$origin"}
    [[ -n $base_path ]] || usage "KEYS DIST_N DIST_N1: the base URL $base has no path"
    work_directory
    chmod 755 "$work"
    cp -R "$keys_folder/gnupg" "$work/gnupg" || harness_fault "cannot copy $keys_folder/gnupg"
    export GNUPGHOME=$work/gnupg
    expected=$work/greeting
    write_greeting lf "$expected"
    mkdir "$work/trees"
}

# Makes the tree NAME in $work/trees with the keys given: KEY [OTHER_KEY] -- DIST...
tree() {
    local name=$1 signing=$2 other=
    shift 2
    [[ $1 == -- ]] || { other=$1 && shift; }
    HALLO_SIGNING_KEY=$signing HALLO_OTHER_SIGNING_KEY=$other \
        bash "$here/../repository.sh" "$work/trees/$name" "${@:2}" >"$work/tree-$name.log" 2>&1 ||
        harness_fault "repository.sh cannot make $name: $(<"$work/tree-$name.log")"
}
# The rotation ends with releases signed by the new key alone, and repository.sh makes a tree
# signed by it alone only of such releases, which N and N+1 are not: after is both's tree signed
# again as repository.sh signs, by the new key alone, which is what apt and dnf then verify.
channel_trees() {
    local suite=$work/trees/after/apt/dists/$apt_suite
    local repomd=$work/trees/after/rpm/repodata/repomd.xml
    local sign=(gpg --batch --yes --quiet --local-user "${key[new]}" --digest-algo SHA512 --armor)
    tree first "${key[old]}" -- "$this"
    tree both "${key[old]}" "${key[new]}" -- "$this" "$next"
    cp -a "$work/trees/both" "$work/trees/after" &&
        "${sign[@]}" --clearsign --output "$suite/InRelease" "$suite/Release" &&
        "${sign[@]}" --detach-sign --output "$suite/Release.gpg" "$suite/Release" &&
        "${sign[@]}" --detach-sign --output "$repomd.asc" "$repomd" &&
        gpg --batch --export "${key[new]}" >"$work/trees/after/$keyring_package.pgp" &&
        gpg --batch --armor --export "${key[new]}" >"$work/trees/after/$keyring_package.asc" ||
        harness_fault "cannot sign after with the new key"
}

# Serves $work/www, which publish fills, and sets proxy, through which the base URL is reached.
# At exit the server and gpg's agent are stopped, and the roots unmounted.
server=''
channel_on_exit() {
    [[ -z $server ]] || { kill "$server" 2>/dev/null && wait "$server"; }
    gpgconf --kill all 2>/dev/null
    unmount_roots
}
on_exit() { channel_on_exit; }
# The harness's root_mounts, which makes unmounting the roots all that is done at exit: the
# server and the agent are stopped too.
channel_root_mounts() { # DIRECTORY
    root_mounts "$1"
    on_exit() { channel_on_exit; }
}
serve_channel() {
    mkdir -p "$work/www${base_path%/*}"
    node "$here/serve.mjs" "$work/www" "$work/port" "$origin" 2>"$work/serve.log" &
    server=$!
    for _ in $(seq 100); do
        [[ -s $work/port ]] && break
        kill -0 "$server" 2>/dev/null || harness_fault "the server ended: $(<"$work/serve.log")"
        sleep 0.1
    done
    [[ -s $work/port ]] || harness_fault "the server does not listen after 10 s"
    # shellcheck disable=SC2034 # read by the checks' clients
    proxy=http://127.0.0.1:$(<"$work/port")
}
# Publishes the tree NAME at the base URL, as the publisher's web server would.
publish() { ln -sfn "$work/trees/$1" "$work/www$base_path"; }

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

# Whether hallo greets: the exact bytes, an empty stderr, status 0.
greets() { # WHAT PROGRAM...
    local status
    timeout 10 "${@:2}" >"$work/out" 2>"$work/err" </dev/null
    status=$?
    ((status == 0)) && cmp -s "$expected" "$work/out" && [[ ! -s $work/err ]] ||
        fail "$1: status $status, stdout $(show_bytes "$work/out"), stderr $(<"$work/err")"
}
