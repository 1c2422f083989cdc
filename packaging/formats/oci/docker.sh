#!/usr/bin/env bash
# The README's Docker commands on a release's OCI archive, under Debian's Docker (docker.io), as
# a user of Docker 20.10 meets them: `docker load -i` loads every platform's image under the tag
# hallo:VERSION-PLATFORM, each named after the platform its image is for and with the archive's
# own digest as its ID, to run as the user 65534; `docker run --rm` of this machine's tag writes
# the greeting with status 0 and nothing on stderr.
#
# The daemon is one of the check's own, on a socket, a data root and an exec root in the work
# directory, with a configuration and a cgroup parent of its own, and stopped at the end. It
# leaves the machine's network as it is: no iptables, no bridge, no forwarding, no masquerading.
# With no forwarding, Docker's client warns that networking will not work, which is that
# daemon's, not the program's, and so passed over. Runs as root, as dockerd does.
#
#   packaging/formats/oci/docker.sh DIST    (the release, whose manifest gives its OCI archive)
set -u
here=$(dirname "$(realpath "$0")")
# shellcheck source=lib/harness.sh
source "$here/../../../lib/harness.sh"
# shellcheck source=packaging/project.sh
source "$here/../../project.sh"

(($# == 1)) && [[ -f $1/manifest.json ]] || usage "DIST"
dist=$(realpath -- "$1") && version=$(manifest_version "$dist") &&
    archive=$(manifest_files "$dist" '.kind == "oci"') || usage "DIST: no manifest of a release"
[[ -n $archive && -f $dist/$archive ]] || usage "DIST: $dist holds no OCI archive"
archive=$dist/$archive
needs_root "dockerd runs as root"
# Debian's client and daemon, by their paths, for another docker may come first on PATH.
readonly docker_client=/usr/bin/docker dockerd=/usr/sbin/dockerd seconds_allowed=60
[[ -x $docker_client && -x $dockerd ]] || harness_fault "no Docker: apt-get install docker.io"
readonly forwarding_warning='WARNING: IPv4 forwarding is disabled. Networking will not work.'

work_directory
daemon=$work/docker
mkdir "$daemon" && echo "{\"deprecated-key-path\": \"$daemon/key.json\"}" >"$daemon/daemon.json" &&
    write_greeting lf "$work/greeting" ||
    harness_fault "cannot write into $work"
cgroup_parent=hallo-docker-check-$$
export DOCKER_HOST=unix://$daemon/docker.sock DOCKER_CONFIG=$daemon/client
docker() {
    timeout "$seconds_allowed" "$docker_client" "$@"
}

# The daemon ends, and what it mounted and the cgroups it made go with it; where a mount stays,
# the work directory is left as it is.
daemon_pid=''
on_exit() {
    local mount
    if [[ -n $daemon_pid ]]; then
        kill -TERM "$daemon_pid" 2>/dev/null
        timeout 60 tail --pid="$daemon_pid" -f /dev/null || kill -KILL "$daemon_pid"
    fi
    find /sys/fs/cgroup -maxdepth 3 -depth -type d -path "*/$cgroup_parent*" -exec rmdir {} + \
        2>/dev/null
    # findmnt -r writes a space or a line break in a mount point as \x20, \x0a.
    while IFS= read -r mount; do
        mount=$(printf '%b' "$mount")
        umount -- "$mount" && continue
        echo "HARNESS FAULT: cannot unmount $mount; $work is left as it is"
        exit 2
    done < <(in_c_locale findmnt -rn -o TARGET | grep -F -e "$work/")
}
"$dockerd" --config-file "$daemon/daemon.json" --host "$DOCKER_HOST" \
    --data-root "$daemon/data" --exec-root "$daemon/exec" --pidfile "$daemon/docker.pid" \
    --cgroup-parent "/$cgroup_parent" \
    --iptables=false --ip6tables=false --bridge=none --ip-forward=false --ip-masq=false \
    >"$daemon/dockerd.log" 2>&1 &
daemon_pid=$!
for ((waited = 0; waited < seconds_allowed * 2; waited++)); do
    docker version >/dev/null 2>&1 && break
    kill -0 "$daemon_pid" 2>/dev/null || break
    sleep 0.5
done
server=$(docker version --format '{{.Server.Version}} {{.Server.Os}}-{{.Server.Arch}}' 2>&1) ||
    harness_fault "dockerd did not start: $server; $(tail -n 5 "$daemon/dockerd.log")"
echo "== Docker $server"
platform=${server#* }

# The platforms the archive's image index names, as os-architecture[-variant], and the image
# that Docker's legacy manifest.json gives each tag.
tar -xf "$archive" -C "$work" index.json manifest.json ||
    harness_fault "$archive holds no index.json and manifest.json"
index=$(jq -r '.manifests[0].digest | sub(":"; "/")' "$work/index.json") &&
    tar -xf "$archive" -C "$work" "blobs/$index" &&
    mapfile -t platforms < <(jq -r '.manifests[].platform | [.os, .architecture, .variant // empty]
        | join("-")' "$work/blobs/$index" | in_c_locale sort) ||
    harness_fault "cannot read the image index of $archive"
((${#platforms[@]})) || fail "the image index names no platform"
expected_tags=$(printf "hallo:$version-%s\n" "${platforms[@]}")

echo "== docker load -i ${archive##*/}"
docker load -i "$archive" >"$work/load" 2>&1 || fail "docker load: status $?: $(<"$work/load")"
loaded=$(sed -n 's/^Loaded image: //p' "$work/load" | in_c_locale sort)
[[ $loaded == "$expected_tags" ]] ||
    fail "docker load did not load the tags" "${expected_tags//$'\n'/ }" "but:" "${loaded//$'\n'/ }"
mapfile -t tags <<<"$expected_tags"
for tag in "${tags[@]}"; do
    expected="${tag#"hallo:$version-"} 65534:65534"
    expected+=" sha256:$(jq -r --arg tag "$tag" '.[] | select(.RepoTags == [$tag]) | .Config |
        sub("^blobs/sha256/"; "")' "$work/manifest.json")"
    actual=$(docker image inspect "$tag" | jq -r '.[0] |
        ([.Os, .Architecture, .Variant // empty] | join("-")) + " " + .Config.User + " " + .Id')
    [[ $actual == "$expected" ]] ||
        fail "$tag is not the image of its platform, user and digest, \"$expected\": \"$actual\""
done

tag=hallo:$version-$platform
echo "== docker run --rm $tag"
grep -qxF -e "$tag" <<<"$expected_tags" || harness_fault "the archive has no image for $platform"
# A tag that was not loaded is not run, for Docker would look for it on the network.
grep -qxF -e "$tag" <<<"$loaded" || { fail "$tag was not loaded, so not run"; finish; }
docker run --rm "$tag" >"$work/out" 2>"$work/err"
status=$?
((status == 0)) || fail "docker run: status $status, not 0"
cmp -s "$work/out" "$work/greeting" ||
    fail "docker run: stdout is not exactly the greeting: $(show_bytes "$work/out")"
grep -vxF "$forwarding_warning" "$work/err" >"$work/program-err"
[[ -s $work/program-err ]] && fail "docker run: stderr is not empty: $(<"$work/program-err")"
finish
