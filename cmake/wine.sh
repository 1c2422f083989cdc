#!/bin/sh
# Runs a Windows program under Wine, in a prefix of its own that is the Windows it is built for:
# a 32-bit one (win32) for the 32-bit build, as the program's home is, rather than a 64-bit one
# running it in WoW64; a 64-bit one (win64) for the 64-bit build.
#
#   cmake/wine.sh win32|win64 PREFIX PROGRAM [ARGUMENT...]
#
# WINEDEBUG=-all keeps Wine's own messages out of the program's stderr. Without .NET and Gecko,
# which no console program needs, the prefix is laid out faster at its first start, and Wine
# asks to install neither. That first start still says on stderr that it made the prefix.
if [ $# -lt 3 ]; then
    echo "usage: $0 win32|win64 PREFIX PROGRAM [ARGUMENT...]" >&2
    exit 2
fi
architecture=$1 prefix=$2
shift 2
# Debian's wine command starts Windows's own tools (reg, msiexec) as their 32-bit builds whenever
# 32-bit Wine is installed, even in a 64-bit prefix, where they would see the registry as a 32-bit
# program does. A 64-bit prefix runs its 64-bit ones.
loader=wine
if [ "$architecture" = win64 ] && [ -x /usr/lib/wine/wine64 ]; then
    loader=/usr/lib/wine/wine64
fi
export WINEDEBUG=-all WINEARCH="$architecture" WINEPREFIX="$prefix" \
    WINEDLLOVERRIDES="mscoree,mshtml="

# The prefix's server is started here, to stay a while after its last program has ended. Debian's
# wine starts it with no such time (-p0): it ends with its last program, and a program that starts
# in that moment finds it going and fails ("wine client error:0: recvmsg: Connection reset by
# peer"), as one program after another, the way a test suite starts them, does on a busy machine.
# The server needs the prefix laid out, so a new one is laid out first, under a server of its own.
readonly server_seconds=30
if [ ! -d "$prefix" ]; then
    "$loader" wineboot --init </dev/null >/dev/null || exit
    wineserver -w
fi
# wineserver exits with 0 where it started the server, with 2 where the prefix's server runs.
if wineserver -p"$server_seconds" </dev/null >/dev/null 2>&1; then
    # The services a server starts with hold the standard streams of the program that starts
    # them until the server ends; started here, they hold none of the program's.
    "$loader" wineboot </dev/null >/dev/null 2>&1
fi
exec "$loader" "$@"
