#!/usr/bin/env bash
# hallo built by a compiler that fortifies by itself when it optimises, at level 3, as some
# distributions' compilers do: the build must leave the compiler's level alone, so that it neither
# lowers it nor warns of a second definition, which warnings as errors would turn into a failed
# build. Stands in for such a compiler with a wrapper around this build's own, with none of the
# flags this build may have from its environment: the compiler alone fortifies. The hardening is
# then judged by that build's own hardening test.
#
#   predefined-fortify.sh SOURCE_DIR GENERATOR CXX_COMPILER READELF
set -u
# shellcheck source=lib/harness.sh
source "$(dirname "$0")/../lib/harness.sh"

(($# == 4)) || usage "SOURCE_DIR GENERATOR CXX_COMPILER READELF"
source_dir=$1 generator=$2 compiler=$3 readelf=$4

work_directory
cat >"$work/c++" <<EOF
#!/bin/sh
for option; do
    case \$option in -O0) ;; -O*) set -- -D_FORTIFY_SOURCE=3 "\$@"; break ;; esac
done
exec '$compiler' "\$@"
EOF
chmod +x "$work/c++"

if ! env -u CXXFLAGS -u CPPFLAGS -u LDFLAGS cmake -S "$source_dir" -B "$work/build" \
    -G "$generator" -DCMAKE_CXX_COMPILER="$work/c++" -DCMAKE_READELF="$readelf" \
    -DCMAKE_BUILD_TYPE=Release -DCMAKE_COMPILE_WARNING_AS_ERROR=ON \
    -DCMAKE_EXPORT_COMPILE_COMMANDS=ON >"$work/configure.log" 2>&1; then
    harness_fault "cannot configure with the wrapper: $(tail -n 5 "$work/configure.log")"
fi
if ! in_c_locale env -u CXXFLAGS -u CPPFLAGS -u LDFLAGS cmake --build "$work/build" \
    --config Release --target hallo printf-fortification >"$work/build.log" 2>&1; then
    fail "the build fails under a compiler that fortifies by itself:"
    in_c_locale grep -m 5 -i 'error\|warning' "$work/build.log"
    finish
fi

grep -q _FORTIFY_SOURCE "$work/build/compile_commands.json" &&
    fail "hallo is compiled with a _FORTIFY_SOURCE of the build's own, over the compiler's:" \
        "$(grep -o -- '-D_FORTIFY_SOURCE=[0-9]*' "$work/build/compile_commands.json" |
            in_c_locale sort -u)"
in_c_locale ctest --test-dir "$work/build" -C Release -R '^hardening$' --no-tests=error \
    --output-on-failure >"$work/hardening.log" 2>&1 ||
    fail "the build is not hardened: $(grep -E 'FAIL|HARNESS' "$work/hardening.log")"
finish
