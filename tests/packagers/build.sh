#!/usr/bin/env bash
# hallo's source archive built as distributions and parent projects build it: by each recipe
# beside this script, unpatched, with hallo's own tests run where the recipe runs them. Each
# result is then judged: the program greets (the exact bytes, an empty stderr, status 0) and is
# hardened as the distribution's flags ask, as tests/hardening.sh reads it with readelf (a
# position-independent executable, GNU_RELRO with BIND_NOW, the fortified printf). Runs as root:
# it makes a root to build in, and builds as an unprivileged user where a tool refuses root.
#
#   tests/packagers/build.sh ARCHIVE RECIPE...
#   tests/packagers/build.sh --list          the recipes, one a line
#
#   debian        debian/: dpkg-buildpackage -us -uc -b in a minimal root of this machine's Debian
#                 release that gets only the recipe's Build-Depends, with its tests; again with
#                 DEB_BUILD_OPTIONS=nocheck, which runs none; then for arm64 (-aarm64), with
#                 nocheck and with the tests, where those that must run the program skip with a
#                 reason. lintian (its notes too) and blhc on each build say nothing.
#   rpm           hallo.rpm-recipe: rpmbuild -ba with Fedora's flags; its debugsource package holds
#                 hallo.cpp.
#   arch          PKGBUILD: makepkg with Arch's makepkg.conf, as the user nobody.
#   fetchcontent  parent/: a project that takes the archive with FetchContent, built once and
#                 installed with HALLO_INSTALL off (nothing of hallo's) and on (installed-files).
set -u
here=$(dirname "$(realpath "$0")")
# shellcheck source=lib/harness.sh
source "$here/../../lib/harness.sh"
# shellcheck source=packaging/project.sh
source "$here/../../packaging/project.sh"

recipes=(debian rpm arch fetchcontent)
if [[ ${1-} == --list ]]; then
    printf '%s\n' "${recipes[@]}"
    exit
fi
(($# >= 2)) || usage "ARCHIVE RECIPE...: ${recipes[*]}"
archive=$(realpath -- "$1")
shift
needs_root "it builds in a root of its own and as another user"
readonly build_seconds=1800

work_directory
# Readable by nobody, who builds the Arch package in a folder of its own here.
chmod 755 "$work"
write_greeting lf "$work/greeting"
mkdir "$work/source" && tar -xzf "$archive" -C "$work/source" ||
    harness_fault "cannot unpack $archive"
name=$(basename "$archive" .tar.gz)
source_tree=$work/source/$name
[[ -f $source_tree/CMakeLists.txt ]] || harness_fault "$archive holds no $name/CMakeLists.txt"
version=$(project_version "$source_tree")
[[ $name == "hallo-$version" ]] || harness_fault "$archive holds hallo $version, not ${name#hallo-}"
sha256=$(sha256sum "$archive") && sha256=${sha256%% *}

# A recipe as a packager fills it in for this release: its version, and the archive's sum.
fill() { # RECIPE_FILE COPY
    sed -e "s/@VERSION@/$version/g" -e "s/@SHA256@/$sha256/g" "$1" >"$2" ||
        harness_fault "cannot write $2"
}

# A build step, into LOG; where it fails, the errors it names and its last lines.
build_step() { # WHAT LOG COMMAND...
    timeout "$build_seconds" "${@:3}" >"$2" 2>&1 && return
    fail "$1 failed (status $?):" \
        "$(grep -E 'Error|error:|FAIL|ERROR' "$2" | head -n 20; tail -n 10 "$2")"
    return 1
}

greets() { # WHAT PROGRAM [EMULATOR...]
    local status=0
    timeout 10 "${@:3}" "$2" >"$work/out" 2>"$work/err" </dev/null || status=$?
    ((status == 0)) || fail "$1 exited with status $status"
    [[ -s $work/err ]] && fail "$1 wrote to stderr: $(head -c 500 "$work/err")"
    cmp -s "$work/out" "$work/greeting" || fail "$1 wrote $(show_bytes "$work/out")"
}

# What every recipe's flags ask for, on every processor built here, fortification included: the
# readelf rules of hallo's own hardening test.
hardened() { # WHAT PROGRAM
    [[ -f $2 ]] || {
        fail "$1 is missing: there is no $2"
        return
    }
    local log=$work/hardening.log
    bash "$here/../hardening.sh" readelf "$2" fortified >"$log" 2>&1 ||
        fail "$1 is not hardened as the flags ask:" \
            "$(grep -E '^(FAIL|HARNESS FAULT)' "$log" || tail -n 5 "$log")"
}

# CTest's summary in a build's log: every test that ran passed, and some ran.
tests_passed() { # WHAT LOG
    local summary
    summary=$(grep -E '^[0-9]+% tests passed, [0-9]+ tests failed out of [0-9]+' "$2" | tail -n 1)
    if [[ -z $summary ]]; then
        fail "$1 ran no tests"
    elif [[ ! $summary =~ tests\ failed\ out\ of\ [1-9] || $summary != *" 0 tests failed"* ]]; then
        fail "$1: $summary"
    else
        echo "$1: $summary"
    fi
}

recipe_debian() {
    local source=/build/$name root=$work/root
    minimal_debian_root "$root"
    mkdir "$root/build" && cp -a "$source_tree" "$root$source" &&
        cp -r "$here/debian" "$root$source" &&
        fill "$here/debian/changelog" "$root$source/debian/changelog" &&
        cp "$source_tree/packaging/copyright" "$root$source/debian/copyright" ||
        harness_fault "cannot lay out the Debian source in $root"
    local in_root=("${root_chroot[@]}" "$root" env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin
        DEBIAN_FRONTEND=noninteractive)
    # mmdebstrap leaves the root with no package lists.
    build_step "apt-get update" "$work/update.log" "${in_root[@]}" apt-get update &&
        build_step "apt-get build-dep" "$work/build-dep.log" "${in_root[@]}" apt-get build-dep -y \
            "$source" &&
        "${in_root[@]}" useradd --create-home builder &&
        chown -R --reference="$root/home/builder" "$root/build" ||
        return

    # NAME DEB_BUILD_OPTIONS [OPTION...]: one build, its packages moved into $work/NAME.
    deb_build() {
        local log=$work/$1.build output=$work/$1 program
        build_step "dpkg-buildpackage ($1)" "$log" "${root_chroot[@]}" "$root" runuser -u builder -- \
            env -i PATH=/usr/bin:/bin HOME=/home/builder DEB_BUILD_OPTIONS="$2" \
            sh -c 'cd "$1" && shift && dpkg-buildpackage -us -uc -b "$@"' - "$source" "${@:3}" ||
            return
        mkdir "$output" && mv "$root"/build/hallo{,-dbgsym}_* "$output" ||
            harness_fault "cannot move the packages of $1 out of $root"
        # Its notes too (extra-license-file is one), as nobody, since it warns of root.
        in_c_locale runuser -u nobody -- lintian --display-info "$output"/*.changes \
            >"$output/lintian.log" 2>&1
        [[ -s $output/lintian.log ]] && fail "lintian on $1: $(head -n 20 "$output/lintian.log")"
        in_c_locale blhc --all "$log" >"$output/blhc.log" 2>&1 ||
            fail "blhc on $1: $(head -n 20 "$output/blhc.log")"
        dpkg-deb -x "$output"/hallo_*.deb "$output/unpacked" || fail "dpkg-deb -x on $1's package"
        program=$output/unpacked/usr/bin/hallo
        [[ -f $program ]] || {
            fail "$1's package holds no /usr/bin/hallo"
            return
        }
        hardened "$1's hallo" "$program"
        if [[ $* == *-aarm64* ]]; then
            greets "$1's hallo" "$program" qemu-aarch64 -L "$root/usr/aarch64-linux-gnu"
        else
            greets "$1's hallo" "$program"
        fi
    }
    no_tests() { # NAME
        if grep -Eq '^Test project |tests passed' "$work/$1.build"; then
            fail "$1 ran tests, under DEB_BUILD_OPTIONS=nocheck"
        else
            echo "$1: ran no tests"
        fi
    }

    deb_build native "" && tests_passed native "$work/native.build"
    deb_build nocheck nocheck && no_tests nocheck
    # The cross compiler, and the target's own C library, whose symbols dpkg-shlibdeps reads (the
    # cross toolchain's copy is no package of the target's); then the Build-Depends resolved for
    # arm64.
    "${in_root[@]}" dpkg --add-architecture arm64 &&
        build_step "apt-get update" "$work/update.log" "${in_root[@]}" apt-get update &&
        build_step "crossbuild-essential-arm64" "$work/cross.log" "${in_root[@]}" \
            apt-get install -y crossbuild-essential-arm64 libc-dev:arm64 &&
        build_step "apt-get build-dep -a arm64" "$work/build-dep-arm64.log" "${in_root[@]}" \
            apt-get build-dep -y -a arm64 "$source" || return
    deb_build arm64-nocheck nocheck -aarm64 && no_tests arm64-nocheck
    if deb_build arm64 "" -aarm64; then
        tests_passed arm64 "$work/arm64.build"
        # ctest lists what did not run; those that need to run the program say why they skip.
        local skipped reason
        skipped=$(grep -c '(Skipped)' "$work/arm64.build")
        ((skipped)) || fail "the arm64 build with its tests skipped none: it ran the program?"
        reason=$(grep -m 1 -oE 'SKIP: [[:alnum:]].*' "$work/arm64.build") ||
            fail "the arm64 build's skipped tests give no reason"
        echo "arm64: $skipped tests skipped, such as: $reason"
    fi
}

recipe_rpm() {
    local top=$work/rpm log=$work/rpmbuild.log package
    mkdir -p "$top/SOURCES" && cp "$archive" "$top/SOURCES" &&
        fill "$here/hallo.rpm-recipe" "$top/hallo.rpm-recipe" || harness_fault "cannot lay out $top"
    # Debian's rpm knows none of the build dependencies' packages: --nodeps.
    build_step "rpmbuild -ba" "$log" rpmbuild -ba --nodeps --define "_topdir $top" \
        "$top/hallo.rpm-recipe" || return
    tests_passed rpm "$log"
    package=$(find "$top/RPMS" -name "hallo-$version-*.rpm" ! -name '*-debug*')
    [[ -f $package ]] || {
        fail "rpmbuild made no hallo package: $(find "$top/RPMS" -name '*.rpm')"
        return
    }
    for debug in debuginfo debugsource; do
        [[ -n $(find "$top/RPMS" -name "hallo-$debug-$version-*.rpm") ]] ||
            fail "rpmbuild made no $debug package"
    done
    in_c_locale rpm -qlp "$top"/RPMS/*/hallo-debugsource-*.rpm 2>/dev/null |
        grep -q '/src/hallo\.cpp$' || fail "the debugsource package holds no hallo.cpp"
    mkdir "$work/rpm-unpacked" &&
        (cd "$work/rpm-unpacked" && rpm2cpio "$package" | cpio -idm --quiet) ||
        fail "cannot unpack $package"
    hardened "the RPM's hallo" "$work/rpm-unpacked/usr/bin/hallo"
    greets "the RPM's hallo" "$work/rpm-unpacked/usr/bin/hallo"
}

recipe_arch() {
    local start=$work/arch log=$work/makepkg.log package
    install -d -o nobody -g nogroup "$start" && cp "$archive" "$here/makepkg.conf" "$start" &&
        fill "$here/PKGBUILD" "$start/PKGBUILD" || harness_fault "cannot lay out $start"
    # makepkg refuses root. This is no Arch system, whose pacman would check the dependencies.
    build_step makepkg "$log" runuser -u nobody -- env -i PATH=/usr/bin:/bin HOME="$start" \
        sh -c 'cd "$1" && makepkg --config makepkg.conf --nodeps' - "$start" || return
    tests_passed arch "$log"
    package=$start/hallo-$version-1-x86_64.pkg.tar.zst
    mkdir "$work/arch-unpacked" && bsdtar -xf "$package" -C "$work/arch-unpacked" || {
        fail "cannot unpack ${package##*/}: $(ls "$start")"
        return
    }
    hardened "the Arch package's hallo" "$work/arch-unpacked/usr/bin/hallo"
    greets "the Arch package's hallo" "$work/arch-unpacked/usr/bin/hallo"
}

recipe_fetchcontent() {
    local build=$work/parent log=$work/parent.log programs parent_files
    build_step "configuring the parent" "$log" cmake -S "$here/parent" -B "$build" \
        -DPARENT_HALLO_ARCHIVE="$archive" -DPARENT_HALLO_SHA256="$sha256" -DHALLO_INSTALL=OFF &&
        build_step "building the parent" "$log" cmake --build "$build" || return
    mapfile -t programs < <(find "$build" -type f -name hallo)
    if ((${#programs[@]} == 1)); then
        greets "the parent's hallo" "${programs[0]}"
    else
        fail "the parent's build made ${#programs[@]} programs named hallo:" "${programs[@]}"
    fi
    # MANIFEST PREFIX EXPECTED...: the files an install made, as its manifest lists them.
    installed() {
        diff <(printf '%s\n' "${@:3}" | in_c_locale sort) \
            <(sed "s|^$2/||" "$build/$1" | in_c_locale sort)
    }
    parent_files=(bin/program share/doc/parent/notes.gz)
    build_step "installing the parent with HALLO_INSTALL off" "$log" cmake --install "$build" \
        --prefix "$work/off" && {
        installed install_manifest.txt "$work/off" "${parent_files[@]}" >"$work/diff" ||
            fail "with HALLO_INSTALL off, the parent's install is not its own alone:" \
                "$(<"$work/diff")"
    }
    build_step "installing the parent's component program" "$log" cmake --install "$build" \
        --component program --prefix "$work/program" && {
        installed install_manifest_program.txt "$work/program" bin/program >"$work/diff" ||
            fail "the parent's component program holds what is not its: $(<"$work/diff")"
    }
    local hallo_files
    mapfile -t hallo_files < <(installed_files)
    build_step "configuring the parent with HALLO_INSTALL on" "$log" cmake -S "$here/parent" \
        -B "$build" -DHALLO_INSTALL=ON &&
        build_step "building the parent again" "$log" cmake --build "$build" &&
        build_step "installing the parent with HALLO_INSTALL on" "$log" cmake --install "$build" \
            --prefix "$work/on" && {
        installed install_manifest.txt "$work/on" "${parent_files[@]}" "${hallo_files[@]}" \
            >"$work/diff" ||
            fail "with HALLO_INSTALL on, the parent's install is not its own and hallo's:" \
                "$(<"$work/diff")"
    }
    echo "fetchcontent: installed with HALLO_INSTALL off and on"
}

for recipe; do
    [[ " ${recipes[*]} " == *" $recipe "* ]] ||
        usage "ARCHIVE RECIPE...: there is no recipe $recipe"
done
for recipe; do
    echo "== $recipe"
    "recipe_$recipe"
done
finish
