# shellcheck shell=bash
# What hallo's tests and package checks share, sourced by each: failures are reported as they are
# found and counted, and the closing line says how it went; beside what every script shares
# (packaging/basics.sh: usage, in_c_locale, the work directory), locales, the greeting, ELF
# programs and minimal Debian roots.
#
# A check calls fail for each fault it finds and finish at its end; harness_fault stops it when
# the machine, not the program, is at fault. The roots that root_mounts mounted into are
# unmounted at exit, after on_exit, before the work directory is removed.
# shellcheck source=packaging/basics.sh
source "$(dirname "${BASH_SOURCE[0]}")/../packaging/basics.sh"

harness_directory=$(dirname "$(realpath "${BASH_SOURCE[0]}")")
failures=0
fail() {
    echo "FAIL: $*"
    ((failures += 1))
}

# A fault of the script or of the machine it runs on, not of the program: the check stops here.
# On stderr, as usage's words are, so that a person reads them where the fault is met inside
# $(...), whose subshell alone then stops.
harness_fault() {
    echo "HARNESS FAULT in $0, not a fault of the program: $*" >&2
    exit 2
}

# Runs COMMAND in the background as the job NAME, its status kept in the work directory for
# waited to give: bash forgets a finished job's status once another child of the shell is given
# the same process ID, as a busy machine whose IDs wrap around gives it sooner or later, and wait
# then says "pid ... is not a child of this shell".
declare -A background_jobs=()
in_background() { # NAME COMMAND...
    (
        trap 'echo "$?" >"$work/$1.status"' EXIT
        "${@:2}"
    ) &
    background_jobs[$1]=$!
}
waited() { # NAME: waits for the job NAME to end, and returns its status
    wait "${background_jobs[$1]}" 2>/dev/null
    [[ -f $work/$1.status ]] || harness_fault "the job $1 left no status"
    return "$(<"$work/$1.status")"
}

# Serves FOLDER over HTTP on a loopback port of its own (packaging/checks/serve.mjs), answering
# for ORIGIN as a proxy does, so that a client given http_proxy=$proxy fetches ORIGIN's URLs from
# FOLDER: sets server, its process, which the caller's on_exit ends, and proxy.
serve_folder() { # FOLDER ORIGIN
    rm -f "$work/port"
    node "$harness_directory/../packaging/checks/serve.mjs" "$1" "$work/port" "$2" \
        2>"$work/serve.log" &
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

finish() {
    if ((failures)); then
        echo "${0##*/}: FAILED, $failures fault(s)"
        exit 1
    fi
    echo "${0##*/}: every check passed"
    exit 0
}

# Changes the byte at OFFSET of FILE, as a check plants a fault: to the next value, never to the
# one that is there already, as a fixed value would be one time in 256.
change_byte() { # FILE OFFSET
    local byte
    byte=$(in_c_locale od -An -tu1 -j "$2" -N 1 "$1" | tr -d ' ')
    [[ -n $byte ]] || harness_fault "$1 has no byte at $2"
    # shellcheck disable=SC2059 # the format is the byte, as an octal escape
    printf "$(printf '\\%03o' $(((byte + 1) % 256)))" |
        dd of="$1" bs=1 seek="$2" conv=notrunc status=none || harness_fault "cannot change $1"
}

# Shows what a file holds, byte by byte, so that a stray space or line ending is plain to see.
show_bytes() {
    od -An -c "$1" | head -n 20
}

# The greeting as hallo writes it, with the line ending of its platform: lf or crlf.
write_greeting() { # LINE_ENDING FILE
    case $1 in
    lf) printf 'Hallo, Welt: 14\n' ;;
    crlf) printf 'Hallo, Welt: 14\r\n' ;;
    *) harness_fault "unknown line ending: $1" ;;
    esac >"$2" || harness_fault "cannot write $2"
}

# Finds a locale NAME (such as de_DE.UTF-8) that really takes effect, and prints the environment
# that selects it, messages in LANGUAGE, one NAME=VALUE a line: the system's own, or else one
# compiled with localedef into DIRECTORY. Where there is none, says why on stderr and returns 77,
# CTest's code for a skipped test.
#
# BYTE_ORDER (little or big; default: this machine's) is that of the program that is to read the
# locale. glibc reads compiled locales only in its own byte order, and ignores any other: a
# big-endian program under an emulator needs a locale compiled for it, and the one compiled for
# this machine stands in for it in the check that the locale takes effect.
locale_environment() { # NAME LANGUAGE DIRECTORY [BYTE_ORDER]
    local name=$1 language=$2 directory=$3 native target locales
    if (($(printf '\1\0' | in_c_locale od -An -tu2) == 1)); then native=little; else native=big; fi
    target=${4:-$native}
    # Where the locale is missing, glibc says so and falls back to C, whose character set is
    # ASCII.
    takes_effect() {
        [[ -z $(env "$@" LC_ALL="$name" locale 2>&1 >/dev/null) &&
            $(env "$@" LC_ALL="$name" locale charmap 2>/dev/null) == UTF-8 ]]
    }
    compile() { # DIRECTORY BYTE_ORDER
        mkdir -p "$1" && localedef -c "--$2-endian" -i "${name%%.*}" -f UTF-8 "$1/$name" \
            >"$directory/localedef.log" 2>&1
    }

    if [[ $target == "$native" ]] && takes_effect; then
        printf '%s\n' "LANG=$name" "LC_ALL=$name" "LANGUAGE=$language"
        return 0
    fi
    if ! command -v localedef >/dev/null; then
        echo "no $name on this machine, and no localedef to make one" >&2
        return 77
    fi
    compile "$directory/native" "$native"
    if ! takes_effect LOCPATH="$directory/native"; then
        echo "no $name on this machine, and localedef could not make one:" \
            "$(tail -n 1 "$directory/localedef.log")" >&2
        return 77
    fi
    locales=$directory/native
    if [[ $target != "$native" ]]; then
        locales=$directory/$target
        compile "$locales" "$target" || {
            echo "localedef could not make $name for a $target-endian program:" \
                "$(tail -n 1 "$directory/localedef.log")" >&2
            return 77
        }
    fi
    printf '%s\n' "LOCPATH=$locales" "LANG=$name" "LC_ALL=$name" "LANGUAGE=$language"
}
german_locale() { # DIRECTORY [BYTE_ORDER]
    locale_environment de_DE.UTF-8 de "$@"
}

# The byte order of an ELF program, little or big, and its word size, 32 or 64, read from its
# header's identification bytes.
elf_byte_order() { # PROGRAM
    case $(in_c_locale od -An -tu1 -j5 -N1 "$1" | tr -d ' ') in
    1) echo little ;;
    2) echo big ;;
    *) harness_fault "$1 is not an ELF program" ;;
    esac
}
elf_word_size() { # PROGRAM
    case $(in_c_locale od -An -tu1 -j4 -N1 "$1" | tr -d ' ') in
    1) echo 32 ;;
    2) echo 64 ;;
    *) harness_fault "$1 is not an ELF program" ;;
    esac
}

# Whether FILE is a WebAssembly module, by its first four bytes.
wasm_module() { # FILE
    [[ $(in_c_locale od -An -tx1 -N4 "$1" | tr -d ' ') == 0061736d ]]
}

# What a package check is given: PACKAGE [EMULATOR...], named by KIND in its usage. Sets $package,
# its full path, and the array $emulator, which runs the package's program on a machine of another
# processor.
package_check_arguments() { # KIND ARGUMENT...
    (($# >= 2)) || usage "$1 [EMULATOR...]"
    # shellcheck disable=SC2034 # for the check that calls it
    package=$(realpath -- "$2")
    emulator=("${@:3}")
}

# Makes DIRECTORY a minimal root of a Debian release (mmdebstrap --variant=minbase): SUITE, or
# else this machine's, with the PACKAGES named (comma-separated) besides; then mounts its machine
# folders (root_mounts). Needs root and the work directory.
minimal_debian_root() { # DIRECTORY [SUITE [PACKAGES]]
    debian_root "$@" && root_mounts "$1"
}
# The root alone, unmounted, which a check may make beside others in the background. Its
# packages' maintainer scripts run in it, and so in the clean environment of root_environment.
#
# Where HALLO_ROOT_CACHE names a folder (CI's own, made again at each run), the root of each
# suite and list of packages is made there once, as mmdebstrap's tarball, and unpacked for every
# check that asks for it: the same files, without making the same root again for each.
debian_root() { # DIRECTORY [SUITE [PACKAGES]]
    local suite=${2:-$(. /etc/os-release && echo "$VERSION_CODENAME")}
    local log=$work/mmdebstrap-${1##*/}.log tarball
    if [[ -z ${HALLO_ROOT_CACHE-} ]]; then
        made_root "$suite" "${3-}" "$1" "$log"
        return
    fi
    tarball=$HALLO_ROOT_CACHE/$suite${3:+-${3//,/-}}.tar
    (
        flock 8 || harness_fault "cannot lock $tarball.lock"
        [[ -s $tarball ]] && exit 0
        made_root "$suite" "${3-}" "${tarball%.tar}.partial.tar" "$log" &&
            mv "${tarball%.tar}.partial.tar" "$tarball" || harness_fault "cannot keep $tarball"
    ) 8>"$tarball.lock" || exit 2
    mkdir -p "$1" && tar -C "$1" --numeric-owner -xpf "$tarball" ||
        harness_fault "cannot unpack $tarball into $1"
}
# mmdebstrap's root of SUITE with PACKAGES (comma-separated, or none) at TARGET, a folder or a
# .tar; what fails leaves no TARGET.
made_root() { # SUITE PACKAGES TARGET LOG
    timeout 900 "${root_environment[@]}" mmdebstrap --variant=minbase --quiet \
        ${2:+"--include=$2"} "$1" "$3" >"$4" 2>&1 && return
    rm -rf --one-file-system "$3"
    harness_fault "mmdebstrap could not make a $1 root: $(tail -n 5 "$4")"
}
# A fresh machine has none of the caller's variables, and a root knows nothing of the caller's
# folders (TMPDIR, HOME): what runs in a root gets the environment that a login as root gives.
# shellcheck disable=SC2034 # for the checks that run in a root
root_environment=(env -i PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin
    HOME=/root TERM="${TERM:-dumb}")
# What a check runs in place of chroot, as "${root_chroot[@]}" DIRECTORY COMMAND..., under env
# or timeout as chroot is: the command, chrooted, in a PID namespace of its own with a /proc of
# its own, whose first process waits for it and then ends every process that it left there,
# whatever their session or parent: gpg's daemons (gpg-agent, keyboxd, dirmngr, which gpg starts
# for any GNUPGHOME), podman's conmon, a server sent to the background. They are sent SIGTERM,
# on which gpg's daemons remove their sockets, and given a few seconds; then the first process
# leaves, and the kernel kills what is left of its namespace with it, as it does where unshare
# is killed with SIGKILL (--kill-child). unshare ignores SIGTERM: timeout, which signals its
# whole process group, stops the command itself. So what a command starts ends with it, and
# nothing of it holds the root's mounts at exit: a daemon that a check needs is started by the
# command that needs it. The status is the command's; what the command mounts is in a mount
# namespace of its own, and goes with it.
# shellcheck disable=SC2016 # the script is the namespace's first process's
root_chroot=(unshare --pid --fork --kill-child --mount --propagation private bash -c '
    mount -t proc proc "$1/proc" || exit 125
    chroot "$@"
    status=$?
    others() { # whether a process but the first lives in the namespace
        local process stat
        for process in "$1"/proc/[0-9]*; do
            [[ ${process##*/} != 1 ]] && read -r stat 2>/dev/null <"$process/stat" || continue
            stat=${stat##*) }
            [[ ${stat%% *} == Z ]] || return 0
        done
        return 1
    }
    if others "$1"; then
        kill -s TERM -1 2>/dev/null
        for ((tries = 0; tries < 30; tries++)); do
            others "$1" || break
            sleep 0.1
        done
    fi
    exit "$status"' root-command)
in_root() { # DIRECTORY COMMAND...
    "${root_environment[@]}" "${root_chroot[@]}" "$@"
}
# Mounts /proc, and /dev with what is mounted below it (/dev/pts, /dev/shm), into the Debian root
# DIRECTORY, as a machine has them; for a root that runs containers, also /sys (their cgroups),
# and the root onto itself, which runc's pivot_root needs of the root it is in. They are
# unmounted at exit (unmount_roots), after on_exit, and before the work directory is removed;
# where they cannot be, the work directory is left as it is.
minimal_roots=()
root_mounts() { # DIRECTORY [containers]
    minimal_roots+=("$1")
    if [[ ${2-} == containers ]]; then
        mount --bind "$1" "$1" || harness_fault "cannot mount $1 onto itself"
    fi
    mount -t proc proc "$1/proc" && mount --rbind /dev "$1/dev" && mount --make-rslave "$1/dev" ||
        harness_fault "cannot mount into $1"
    if [[ ${2-} == containers ]]; then
        mount --rbind /sys "$1/sys" && mount --make-rslave "$1/sys" ||
            harness_fault "cannot mount /sys into $1"
    fi
}

# The processes whose root is ROOT or a folder in it (a container's), one PID a line: what was
# started in it by other means than root_chroot, and outlived its command.
root_processes() { # ROOT
    local root process its
    root=$(realpath "$1") || return
    for process in /proc/[0-9]*; do
        its=$(readlink "$process/root" 2>/dev/null) || continue
        [[ $its == "$root" || $its == "$root"/* ]] && echo "${process#/proc/}"
    done
}
# Each PID as PID (NAME), on one line.
process_names() { # PID...
    local pid name names=()
    for pid; do
        name=$(cat "/proc/$pid/comm" 2>/dev/null) || name=gone
        names+=("$pid ($name)")
    done
    (IFS=,; echo "${names[*]}" | sed 's/,/, /g')
}
# Ends the processes of ROOT (root_processes), and says so on stderr: SIGTERM, then, after a few
# seconds, SIGKILL to what is left; each wait is bounded.
end_root_processes() { # ROOT
    local pids pid signal tries alive
    for signal in TERM KILL; do
        mapfile -t pids < <(root_processes "$1")
        ((${#pids[@]})) || return 0
        echo "${0##*/}: SIG$signal to what still runs in $1: $(process_names "${pids[@]}")" >&2
        kill -s "$signal" "${pids[@]}" 2>/dev/null
        for ((tries = 0; tries < 30; tries++)); do
            alive=0
            # A zombie, whose parent has not waited for it yet, holds nothing: it has no root.
            for pid in "${pids[@]}"; do
                [[ -e /proc/$pid/root ]] && alive=1
            done
            ((alive)) || return 0
            sleep 0.1
        done
    done
}
# What holds ROOT's mounts, as fuser would say, read from /proc: each process whose root,
# working folder, program, open file or mapped file is in ROOT, or that holds a socket bound at
# a path in it (gpg-agent's in a GNUPGHOME there), one a line: PID (NAME): what, where.
root_holders() { # ROOT
    local root link target pid inode path
    local -A sockets=()
    root=$(realpath "$1") || return
    while read -r inode path; do
        sockets[$inode]=$path
    done < <(in_c_locale awk -v root="$root/" 'NR > 1 && index($8, root) == 1 { print $7, $8 }' \
        /proc/net/unix)
    {
        find /proc/[0-9]*/root /proc/[0-9]*/cwd /proc/[0-9]*/exe -maxdepth 0 -printf '%p %l\n'
        find /proc/[0-9]*/fd -mindepth 1 -maxdepth 1 -printf '%p %l\n'
    } 2>/dev/null | while read -r link target; do
        pid=${link#/proc/} pid=${pid%%/*} link=${link#/proc/*/}
        if [[ $target == socket:\[*\] && -n ${sockets[${target//[^0-9]/}]-} ]]; then
            target="socket ${sockets[${target//[^0-9]/}]}"
        elif [[ $target != "$root" && $target != "$root"/* ]]; then
            continue
        fi
        echo "$(process_names "$pid"): $link $target"
    done
    grep -lF -- "$root/" /proc/[0-9]*/maps 2>/dev/null | while read -r link; do
        pid=${link#/proc/} pid=${pid%%/*}
        echo "$(process_names "$pid"): maps a file in $root"
    done
}

# Unmounts what root_mounts mounted into each root, once what still runs in it is ended; where a
# mount is still held, says by what, and stops the script, leaving the work directory.
unmount_roots() {
    local root mount said holders
    for root in "${minimal_roots[@]}"; do
        end_root_processes "$root"
        for mount in "$root" "$root/sys" "$root/dev" "$root/proc"; do
            mountpoint -q "$mount" || continue
            said=$(umount -R "$mount" 2>&1) && continue
            holders=$(root_holders "$root" | sed "s/^/    /")
            echo "HARNESS FAULT: cannot unmount $mount ($said); $work is left as it is." \
                "What holds it:${holders:+$'\n'}${holders:- nothing that /proc shows}" >&2
            exit 2
        done
    done
}
# At exit, before the work directory is removed (packaging/basics.sh).
work_teardown() { unmount_roots; }

# Starts a registry of the check's own on 127.0.0.1 (Debian's docker-registry), on a port that it
# takes itself and names in its log once it listens there, and sets $registry (HOST:PORT) and
# $registry_pid; the check's on_exit stops it. Needs the work directory.
registry_pid=''
start_registry() {
    local port='' tries
    cat >"$work/registry.yml" <<YAML || harness_fault "cannot write $work/registry.yml"
version: 0.1
log:
  level: info
storage:
  filesystem:
    rootdirectory: $work/registry
http:
  addr: 127.0.0.1:0
  secret: a registry of this check alone
YAML
    # The log is there before the registry's first line, for the loop below to read from the start.
    : >"$work/registry.log" || harness_fault "cannot write $work/registry.log"
    docker-registry serve "$work/registry.yml" >>"$work/registry.log" 2>&1 &
    registry_pid=$!
    for ((tries = 0; tries < 100; tries++)); do
        port=$(in_c_locale sed -n 's/.*msg="listening on 127\.0\.0\.1:\([0-9][0-9]*\)".*/\1/p' \
            "$work/registry.log")
        [[ -n $port ]] && break
        kill -0 "$registry_pid" 2>/dev/null || break
        sleep 0.1
    done
    [[ -n $port ]] ||
        harness_fault "docker-registry named no port that it listens on: $(<"$work/registry.log")"
    registry=127.0.0.1:$port
    echo "a registry of its own on $registry"
}

needs_root() { # WHY
    ((EUID == 0)) || harness_fault "$1: run it as root"
}

# The whole behaviour table on PROGRAM, under $emulator, with the line ending and the byte order of
# the program's platform.
behaviour_table() { # PROGRAM
    local line_ending=lf byte_order=little
    if [[ $1 == *.exe ]]; then
        line_ending=crlf
    elif wasm_module "$1"; then
        : # WebAssembly is little-endian wherever it runs.
    else
        byte_order=$(elf_byte_order "$1")
    fi
    bash "$harness_directory/../tests/behaviour.sh" --every-case "$line_ending" "$byte_order" \
        "${emulator[@]}" "$1"
}
