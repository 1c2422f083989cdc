#!/bin/sh
# Runs a link whose --trace names every file it reads, and keeps those lines in TRACE.
#
#   trace-link.sh TRACE LINK-COMMAND...
trace=$1
shift
exec "$@" >"$trace"
