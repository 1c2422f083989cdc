#!/usr/bin/env bash
# hallo built by a compiler that fortifies by itself when it optimises, at level 3, as some
# distributions' compilers do: the build must leave the compiler's level alone, so that it neither
# lowers it nor warns of a second definition, which warnings as errors would turn into a failed
# build. Stands in for such a compiler with a wrapper around this build's own.
#
#   predefined-fortify.sh SOURCE_DIR GENERATOR CXX_COMPILER READELF fortified|plain
set -u
# shellcheck source=tests/harness.sh
source "$(dirname "$0")/harness.sh"

(($# == 5)) || usage "SOURCE_DIR GENERATOR CXX_COMPILER READELF fortified|plain"
source_dir=$1 generator=$2 compiler=$3 readelf=$4 printf=$5

work_directory
cat >"$work/c++" <<EOF
#!/bin/sh
for option; do
    case \$option in -O0) ;; -O*) set -- -D_FORTIFY_SOURCE=3 "\$@"; break ;; esac
done
exec '$compiler' "\$@"
EOF
chmod +x "$work/c++"

if ! cmake -S "$source_dir" -B "$work/build" -G "$generator" -DCMAKE_CXX_COMPILER="$work/c++" \
    -DCMAKE_BUILD_TYPE=Release -DCMAKE_COMPILE_WARNING_AS_ERROR=ON -DBUILD_TESTING=OFF \
    -DCMAKE_EXPORT_COMPILE_COMMANDS=ON >"$work/configure.log" 2>&1; then
    harness_fault "cannot configure with the wrapper: $(tail -n 5 "$work/configure.log")"
fi
if ! cmake --build "$work/build" --config Release --target hallo >"$work/build.log" 2>&1; then
    fail "the build fails under a compiler that fortifies by itself:"
    grep -m 5 -i 'error\|warning' "$work/build.log"
    finish
fi

program=$(find "$work/build" -name hallo -type f -perm -u+x | head -n 1)
grep -q _FORTIFY_SOURCE "$work/build/compile_commands.json" &&
    fail "hallo is compiled with a _FORTIFY_SOURCE of the build's own, over the compiler's:" \
        "$(grep -o -- '-D_FORTIFY_SOURCE=[0-9]*' "$work/build/compile_commands.json" | sort -u)"
bash "$(dirname "$0")/hardening.sh" "$readelf" "$program" "$printf" >"$work/hardening.log" ||
    fail "the build is not hardened: $(grep FAIL "$work/hardening.log")"
finish
