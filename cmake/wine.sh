#!/bin/sh
# Runs a Windows program under Wine, in a prefix of its own that is the Windows it is built for:
# a 32-bit one (win32) for the 32-bit build, as the program's home is, rather than a 64-bit one
# running it in WoW64; a 64-bit one (win64) for the 64-bit build.
#
#   cmake/wine.sh win32|win64 PREFIX PROGRAM [ARGUMENT...]
#
# The status is the program's, or 125 where Wine, not the program, failed: then stderr says so in
# the words of lib/harness.sh's harness_fault, with Wine's own. The program's stderr is a file,
# passed on whole once it has ended, for Wine's words on it are to be read first.
#
# A prefix that Wine lays out holds some 600 MB (win32) or 1.3 GB in 1,800 files (win64), and
# takes seconds to write. So Wine lays one out once for each architecture, Wine and user, as a
# template in ${XDG_CACHE_HOME:-$HOME/.cache}/hallo/wine, under a lock, and a new PREFIX is a copy
# of it: the Windows folder's programs and libraries hard links to the template's where both are
# on one file system, everything else (the registry, the users' folders, Program Files) files of
# its own. Nothing that runs in a prefix writes to those programs and libraries; should anything
# ever have done so, the template's times show it, and it is laid out anew before the next copy.
# Where there is no cache folder to write, PREFIX is laid out in place. Each PREFIX has its own
# server, and no copy is made of a template that is still being laid out.
#
# WINEDEBUG keeps Wine's messages out of the program's stderr, but for those of the virtual memory
# manager, which say why Wine could end a process before the program in it starts, and, while the
# program runs, those that say Wine loaded it, read and taken out below. Without .NET and Gecko,
# which no console program needs, a prefix is laid out faster, and Wine asks to install neither.
if [ $# -lt 3 ]; then
    echo "usage: $0 win32|win64 PREFIX PROGRAM [ARGUMENT...]" >&2
    exit 2
fi
architecture=$1 prefix=$2
shift 2
# Debian's wine command starts Windows's own tools (reg, msiexec) as their 32-bit builds whenever
# 32-bit Wine is installed, even in a 64-bit prefix, where they would see the registry as a 32-bit
# program does. A 64-bit prefix runs its 64-bit ones, through wine64: on PATH where a distribution
# puts it there, in /usr/lib/wine on Debian.
loader=wine
if [ "$architecture" = win64 ]; then
    loader=$(PATH=${PATH:+$PATH:}/usr/lib/wine command -v wine64) || loader=wine
fi
export WINEDEBUG=-all,err+virtual WINEARCH="$architecture" WINEPREFIX="$prefix" \
    WINEDLLOVERRIDES="mscoree,mshtml="

machine_fault() { # WHAT
    echo "HARNESS FAULT in $0, not a fault of the program: $*" >&2
    exit 125
}

# What this script makes and has not finished is removed when it ends, however it ends.
staging='' words=''
clean_up_on_exit() {
    trap 'rm -rf -- ${staging:+"$staging"} ${words:+"$words"}' EXIT
    trap 'exit 129' HUP
    trap 'exit 130' INT
    trap 'exit 143' TERM
}
clean_up_on_exit

# Wine lays out a new prefix in DIRECTORY, and its server ends, so that it can be moved or copied.
lay_out() { # DIRECTORY
    if ! WINEPREFIX=$1 "$loader" wineboot --init </dev/null >/dev/null 2>"$1.log" ||
        ! WINEPREFIX=$1 wineserver -w; then
        set -- "$1" "$(tail -n 5 "$1.log")"
        rm -f -- "$1.log"
        machine_fault "Wine could not lay out a prefix in $1: $2"
    fi
    rm -f -- "$1.log"
}

templates=${XDG_CACHE_HOME:-${HOME:+$HOME/.cache}}
template=''
if [ -n "$templates" ] && mkdir -p "$templates/hallo/wine" 2>/dev/null; then
    template=$templates/hallo/wine/$architecture-$(id -u)-$(LC_ALL=C wine --version | cksum |
        cut -d ' ' -f 1)
fi
# The template is laid out and nothing has written into it since.
template_ready() {
    [ -f "$template/laid-out" ] &&
        [ -z "$(find "$template/prefix" -newer "$template/laid-out" 2>/dev/null | head -n 1)" ]
}
# Lays out the template, under the lock that every copy of it holds shared.
make_template() {
    (
        staging='' words=''
        clean_up_on_exit
        flock 9 || exit
        template_ready && exit 0
        if [ -e "$template" ]; then
            echo "$0: $template was written to after it was laid out; laying it out anew" >&2
            rm -rf -- "$template" || exit
        fi
        staging=$(mktemp -d "$template.new.XXXXXX") || exit
        lay_out "$staging/prefix"
        touch "$staging/laid-out" && mv -T -- "$staging" "$template" && staging=''
    ) 9>"$template.lock"
}
# Copies the template into the empty directory COPY: the Windows folder's programs and libraries
# as hard links, where the file system allows them, and the rest as files of its own.
copy_template() { # COPY
    (
        flock -s 9 && template_ready || exit
        if ! cp -al -- "$template/prefix/." "$1" 2>/dev/null; then
            find "$1" -mindepth 1 -delete && cp -a --reflink=auto -- "$template/prefix/." "$1"
            exit
        fi
        cd "$1" && find . -type f -links +1 ! \( -path './drive_c/windows/*' \( -name '*.dll' \
            -o -name '*.exe' -o -name '*.drv' -o -name '*.sys' -o -name '*.ocx' -o -name '*.cpl' \
            -o -name '*.acm' -o -name '*.nls' \) \) -exec sh -c '
                for file; do cp -p -- "$file" "$file.copy" && mv -f -- "$file.copy" "$file" ||
                    exit; done' sh {} +
    ) 9>"$template.lock"
}

# A new prefix is made under another name and moved into place whole, so that a prefix is never
# seen half made; where another start made it meanwhile, that one is taken.
if [ ! -d "$prefix" ]; then
    staging=$(mktemp -d "$prefix.new.XXXXXX") ||
        machine_fault "cannot make a directory beside $prefix"
    if [ -z "$template" ]; then
        rmdir -- "$staging" && lay_out "$staging"
    elif ! copy_template "$staging" && ! { make_template && copy_template "$staging"; }; then
        machine_fault "cannot copy the prefix template $template into $staging"
    fi
    if mv -T -- "$staging" "$prefix" 2>/dev/null; then staging=''; fi
    [ -d "$prefix" ] || machine_fault "cannot move $staging to $prefix"
fi

# The prefix's server is started here, to stay a while after its last program has ended. Debian's
# wine starts it with no such time (-p0): it ends with its last program, and a program that starts
# in that moment finds it going and fails ("wine client error:0: recvmsg: Connection reset by
# peer"), as one program after another, the way a test suite starts them, does on a busy machine.
readonly server_seconds=30
# wineserver exits with 0 where it started the server, with 2 where the prefix's server runs.
if wineserver -p"$server_seconds" </dev/null >/dev/null 2>&1; then
    # The services a server starts with hold the standard streams of the program that starts
    # them until the server ends; started here, they hold none of the program's.
    "$loader" wineboot </dev/null >/dev/null 2>&1
fi

# Now and then Wine ends a process before the program in it starts, with status 1 and these words
# ("failed to map the shared user data: c0000018", where something else already lies at the
# address that Windows keeps for it): the machine's fault, not the program's. That start is tried
# once more, and told in PREFIX-start-failures.log; a second one like it stops here. A run that
# wrote to stdout, or in which Wine loaded the program, has started, and is never tried again: its
# status and stderr are the program's. Wine says what it loads (trace+loaddll), before the program
# can write anything, whatever stdout is; those words are its own, and are taken out of the stderr
# that is passed on. Where stdout is a file, its position says whether anything was written.
readonly start_failure='err:virtual:virtual_alloc_first_teb ' loaded=':trace:loaddll:'
stdout_position() {
    sed -n 's/^pos:[[:space:]]*//p' "/proc/$$/fdinfo/1" 2>/dev/null
}
words=$(mktemp) || machine_fault "mktemp made no file (TMPDIR=${TMPDIR-})"
for attempt in first second; do
    position=$(stdout_position)
    WINEDEBUG=$WINEDEBUG,trace+loaddll "$loader" "$@" 2>"$words"
    status=$?
    if [ "$status" = 0 ] || [ "$(stdout_position)" != "$position" ] ||
        grep -qF -- "$loaded" "$words" || ! grep -qF -- "$start_failure" "$words"; then
        sed "/$loaded/d" -- "$words" >&2
        exit "$status"
    fi
    if [ "$attempt" = second ]; then
        machine_fault "Wine ended twice before $1 started, with status $status:" \
            "$(cat -- "$words")"
    fi
    { date -u; cat -- "$words"; } >>"$prefix-start-failures.log"
done
