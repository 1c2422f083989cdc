#!/usr/bin/env bash
# hallo included by another project, as a dependency is: a parent with tests of its own, its own
# folder for notes and targets of its own with plain names, which then says only
# add_subdirectory(hallo). The parent keeps its own build type (none), has no BUILD_TESTING and no
# tests of hallo's, and no CPack configuration of hallo's in its build tree; it gets the hallo
# target, which builds and greets, and hallo's install rules, which put hallo's notes in hallo's
# own folder, not the parent's, in components named after hallo; with HALLO_INSTALL off, none.
#
#   subproject.sh SOURCE_DIRECTORY CMAKE GENERATOR CXX_COMPILER
set -u
# shellcheck source=lib/harness.sh
source "$(dirname "$0")/../lib/harness.sh"
# shellcheck source=packaging/project.sh
source "$(dirname "$0")/../packaging/project.sh"

(($# == 4)) || usage "SOURCE_DIRECTORY CMAKE GENERATOR CXX_COMPILER"
source_directory=$1 cmake=$2 generator=$3 compiler=$4
readonly seconds_allowed=300

work_directory
write_greeting lf "$work/greeting"
mkdir "$work/parent" && ln -s "$source_directory" "$work/parent/hallo" ||
    harness_fault "cannot make the parent project in $work"
cat >"$work/parent/CMakeLists.txt" <<'PARENT'
cmake_minimum_required(VERSION 3.22)
project(parent LANGUAGES CXX)
enable_testing()
include(GNUInstallDirs)
foreach(name IN ITEMS program notices debian documents compressed-documents build-options)
  add_custom_target(${name})
endforeach()
add_subdirectory(hallo)
PARENT

build=$work/build
run() { # WHAT COMMAND...: a step that must succeed
    timeout "$seconds_allowed" "${@:2}" >"$work/log" 2>&1 && return
    fail "$1 failed: $(tail -n 20 "$work/log")"
    finish
}
run "configuring the parent" "$cmake" -S "$work/parent" -B "$build" -G "$generator" \
    -DCMAKE_CXX_COMPILER="$compiler"

build_type=$(in_c_locale sed -n 's/^CMAKE_BUILD_TYPE:[A-Z]*=//p' "$build/CMakeCache.txt")
[[ -z $build_type ]] || fail "the parent's build type was set to $build_type"
grep -q '^BUILD_TESTING:' "$build/CMakeCache.txt" && fail "the parent was given BUILD_TESTING"
tests=$(cd "$build" && in_c_locale "${cmake%cmake}ctest" -N | sed -n 's/^Total Tests: //p')
[[ $tests == 0 ]] || fail "the parent's ctest lists ${tests:-no count of} tests"
cpack_files=$(find "$build" -name 'CPack*Config.cmake')
[[ -z $cpack_files ]] || fail "hallo wrote a CPack configuration into the parent:" $cpack_files

run "building the parent" "$cmake" --build "$build" --config Release
mapfile -t programs < <(find "$build" -type f -name hallo)
if ((${#programs[@]} == 1)); then
    "${programs[0]}" >"$work/out" 2>"$work/err" || fail "the parent's hallo exited with $?"
    cmp -s "$work/out" "$work/greeting" || fail "the parent's hallo wrote $(show_bytes "$work/out")"
    [[ -s $work/err ]] && fail "the parent's hallo wrote to stderr: $(<"$work/err")"
else
    fail "the parent's build made ${#programs[@]} programs named hallo:" "${programs[@]}"
fi
[[ -z $(find "$build" -name 'startup-peer*') ]] || fail "the parent built hallo's benchmark"

run "installing the parent" "$cmake" --install "$build" --config Release --prefix "$work/root"
installs_expected_files "$work/root" "$build/install_manifest.txt" >"$work/installed.diff" ||
    fail "the parent's install differs from installed-files:" "$(<"$work/installed.diff")"
[[ -e $work/root/share/doc/parent ]] && fail "hallo's notes were installed into the parent's folder"
# A component of a name not hallo's, the default one among them, installs nothing of hallo's.
for component in program notices debian Unspecified; do
    run "installing the parent's component $component" "$cmake" --install "$build" \
        --config Release --component "$component" --prefix "$work/generic"
done
[[ -z $(find "$work/generic" -type f 2>/dev/null) ]] ||
    fail "hallo installs into components not named after it:" "$(find "$work/generic" -type f)"

run "configuring the parent with HALLO_INSTALL off" "$cmake" -DHALLO_INSTALL=OFF "$build"
run "installing the parent with HALLO_INSTALL off" "$cmake" --install "$build" --config Release \
    --prefix "$work/without"
[[ -z $(find "$work/without" -type f 2>/dev/null) ]] ||
    fail "with HALLO_INSTALL off, the parent's install made:" "$(find "$work/without" -type f)"
finish
