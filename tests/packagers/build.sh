#!/usr/bin/env bash
# hallo's source archive built as distributions and parent projects build it: by each recipe
# beside this script, unpatched, with hallo's own tests run where the recipe runs them. Each
# result is then judged: the program greets (the exact bytes, an empty stderr, status 0) and is
# hardened as the distribution's flags ask, as tests/hardening.sh reads it with readelf (a
# position-independent executable, GNU_RELRO with BIND_NOW, the fortified printf). Runs as root:
# it makes a root to build in, and builds as an unprivileged user where a tool refuses root.
#
#   tests/packagers/build.sh [--keys KEYS] ARCHIVE RECIPE...
#   tests/packagers/build.sh --list          the recipes, one a line
#
# debian and arch verify the archive's signature, ARCHIVE.asc beside it, against the keys that the
# repository names (packaging/project.sh's named_keys_folder: keys/, or HALLO_TRIAL_KEYS), and
# refuse one by the key new of KEYS (packaging/checks/throwaway-keys.sh's folder), which must not
# be named. No recipe holds a key or a base URL: keys/ changes by a commit, and names no key
# before the first release, and the base URL is the publisher's. They are put in here, from the
# named keys and HALLO_BASE_URL, as the version and the archive's sum are, where @VALIDPGPKEYS@,
# @BASE_URL@ and @HOMEPAGE@ (project.sh's home_page) stand, and debian/upstream/signing-key.asc
# is the named keys exported minimal.
# The watch file finds a release where the channel serves it, as BASE/releases/VERSION/FILE, in
# the index of each folder that the publisher's web server gives for a URL ending in /.
#
#   debian        debian/: dpkg-buildpackage -us -uc -b in a minimal root of this machine's Debian
#                 release that gets only the recipe's Build-Depends, with its tests; again with
#                 DEB_BUILD_OPTIONS=nocheck, which runs none; then for arm64 (-aarm64), with
#                 nocheck and with the tests, where those that must run the program skip with a
#                 reason. lintian (its notes too) and blhc on each build say nothing. First, in
#                 that root, uscan follows debian/watch to the release served on the loopback,
#                 downloads and verifies it, and refuses it changed, signed by new, or unsigned;
#                 dpkg-source makes the source package of what it downloaded, on which lintian
#                 --pedantic says nothing.
#   rpm           hallo.rpm-recipe: rpmbuild -ba with Fedora's flags; its debugsource package holds
#                 hallo.cpp.
#   arch          PKGBUILD: makepkg with Arch's makepkg.conf, as the user nobody, who has imported
#                 the named keys from keys/pgp/FINGERPRINT.asc beside the PKGBUILD, as an Arch
#                 packager keeps them; makepkg --verifysource refuses the archive signed by new,
#                 though nobody's keyring holds that key too.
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
keys=''
if [[ ${1-} == --keys ]]; then
    keys=$(realpath -- "${2-}") || usage "[--keys KEYS] ARCHIVE RECIPE..."
    shift 2
fi
(($# >= 2)) || usage "[--keys KEYS] ARCHIVE RECIPE...: ${recipes[*]}"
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

# A recipe as a packager fills it in for this release: its version, the archive's sum, the named
# keys' fingerprints, and the base URL and home page under it, where BASE_URL is given.
fill() { # RECIPE_FILE COPY [BASE_URL]
    sed -e "s/@VERSION@/$version/g" -e "s/@SHA256@/$sha256/g" \
        -e "s/@VALIDPGPKEYS@/${fingerprints[*]-}/g" -e "s|@BASE_URL@|${3-}|g" \
        -e "s|@HOMEPAGE@|$(home_page "${3-}" "$version")|g" "$1" >"$2" ||
        harness_fault "cannot write $2"
}

# What debian and arch verify the signature with: the named keys, imported into $named, their
# fingerprints, and the archive signed by new, $work/other.asc.
server='' named=$work/named signer=$work/signer fingerprints=()
on_exit() {
    [[ -z $server ]] || { kill "$server" 2>/dev/null && wait "$server"; }
    for home in "$named" "$signer"; do
        [[ ! -d $home ]] || GNUPGHOME=$home gpgconf --kill all 2>/dev/null
    done
}
signatures() {
    [[ -n $keys ]] || usage "--keys KEYS ARCHIVE RECIPE...: debian and arch need the key new"
    [[ -s $archive.asc ]] || harness_fault "there is no $archive.asc beside the archive"
    import_named_keys "$named" || harness_fault "cannot import the named keys"
    mapfile -t fingerprints < <(fingerprints_in "$named")
    local new
    new=$(<"$keys/new.fpr") && cp -R "$keys/gnupg" "$signer" ||
        harness_fault "cannot copy the key new from $keys"
    named_fingerprint "$named" new "$new" 2>/dev/null &&
        harness_fault "the named keys hold new, which is to sign what they refuse"
    GNUPGHOME=$signer gpg --batch --yes --quiet --local-user "$new" --armor --detach-sign \
        --output "$work/other.asc" "$archive" || harness_fault "new cannot sign $archive"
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
    [[ -n ${HALLO_BASE_URL-} ]] && base_url_fit "$HALLO_BASE_URL" ||
        usage "ARCHIVE debian: HALLO_BASE_URL names where the release is published"
    # lintian calls a plain http URL insecure, as base_url_fit does, which takes one for a loopback
    # host alone, where the checks serve it.
    local insecure=()
    [[ $HALLO_BASE_URL == http://* ]] &&
        insecure=(--suppress-tags "debian-watch-uses-insecure-uri,homepage-field-uses-insecure-uri")
    minimal_debian_root "$root"
    # The Debian source as released; a copy of it, SOURCE_COPY, for uscan and dpkg-source.
    debian_source() { # SOURCE_COPY BASE_URL
        local debian=$root$1/debian file
        mkdir -p "$root$1" && cp -a "$source_tree/." "$root$1" && cp -r "$here/debian" "$root$1" &&
            mkdir "$debian/upstream" &&
            GNUPGHOME=$named gpg --batch --export --export-options export-minimal --armor \
                "${fingerprints[@]}" >"$debian/upstream/signing-key.asc" &&
            cp "$source_tree/packaging/copyright" "$debian/copyright" || return
        for file in changelog control watch; do
            fill "$here/debian/$file" "$debian/$file" "$2" || return
        done
    }
    debian_source "$source" "$HALLO_BASE_URL" ||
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
    debian_watch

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
        in_c_locale runuser -u nobody -- lintian --display-info "${insecure[@]}" \
            "$output"/*.changes >"$output/lintian.log" 2>&1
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

# uscan, in the root of recipe_debian, against each case's release served on the loopback at
# BASE/CASE/releases/VERSION/, each case in a copy of the Debian source whose watch file names
# that base URL.
debian_watch() {
    build_step "devscripts" "$work/devscripts.log" "${in_root[@]}" apt-get install -y \
        --no-install-recommends devscripts || return
    local case verdict folder copy log status
    while IFS='|' read -r case verdict; do
        folder=$work/www/$case/releases/$version
        mkdir -p "$folder" && cp "$archive" "$folder" && case $case in
        genuine) cp "$archive.asc" "$folder" ;;
        changed) cp "$archive.asc" "$folder" && change_byte "$folder/$name.tar.gz" 1000 ;;
        other-signer) cp "$work/other.asc" "$folder/$name.tar.gz.asc" ;;
        unsigned) ;;
        esac || harness_fault "cannot serve the case $case"
    done <<<"$watch_cases"
    serve_folder "$work/www" ""
    while IFS='|' read -r case verdict; do
        copy=/build/watch/$case/$name log=$work/uscan-$case.log status=0
        debian_source "$copy" "$proxy/$case" &&
            chown -R --reference="$root/home/builder" "$root/build/watch" ||
            harness_fault "cannot lay out the Debian source for $case"
        timeout 120 "${root_chroot[@]}" "$root" runuser -u builder -- env -i PATH=/usr/bin:/bin \
            HOME=/home/builder LC_ALL=C \
            sh -c 'cd "$1" && uscan --verbose --download-current-version' - "$copy" >"$log" 2>&1 ||
            status=$?
        local orig=$root${copy%/*}/hallo_$version.orig.tar.gz
        case $verdict in
        takes)
            if ((status != 0)); then
                fail "uscan refused the $case release (status $status): $(tail -n 5 "$log")"
            elif ! cmp -s "$orig" "$archive" || ! cmp -s "$orig.asc" "$archive.asc"; then
                fail "uscan's orig tarball and its signature are not the release's $case files:" \
                    "$(ls "$root${copy%/*}")"
            else
                echo "uscan: took the $case release, verified"
            fi
            ;;
        refuses)
            if ((status == 0)) || [[ -e $orig ]]; then
                fail "uscan took the $case release (status $status): $(tail -n 5 "$log")"
            else
                echo "uscan: refused the $case release: $(tail -n 2 "$log" | tr -s '\n ' ' ')"
            fi
            ;;
        esac
    done <<<"$watch_cases"
    # The source package, of the genuine release's download, its signature beside it.
    local sources=$root/build/source
    debian_source "/build/source/$name" "$HALLO_BASE_URL" &&
        cp "$root/build/watch/genuine/hallo_$version.orig.tar.gz"{,.asc} "$sources" &&
        chown -R --reference="$root/home/builder" "$sources" ||
        harness_fault "cannot lay out the source package in $sources"
    build_step "dpkg-source -b" "$work/dpkg-source.log" "${root_chroot[@]}" "$root" runuser \
        -u builder -- env -i PATH=/usr/bin:/bin sh -c 'cd "$1" && dpkg-source -b "$2"' - \
        /build/source "$name" || return
    in_c_locale runuser -u nobody -- lintian --pedantic --display-info "${insecure[@]}" \
        "$sources/hallo_$version-1.dsc" >"$sources/lintian.log" 2>&1
    if [[ -s $sources/lintian.log ]]; then
        fail "lintian --pedantic on the source package: $(head -n 20 "$sources/lintian.log")"
    else
        echo "lintian --pedantic on the source package: nothing to say"
    fi
}
# Each case of debian_watch: its release, and whether uscan takes it or refuses it.
watch_cases='genuine|takes
changed|refuses
other-signer|refuses
unsigned|refuses'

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
    local start=$work/arch log=$work/makepkg.log package fingerprint
    # A folder of nobody's, with the PKGBUILD, the archive, its signature SIGNATURE and the named
    # keys, which nobody imports into the keyring in HOME=START, with the key new too.
    arch_folder() { # START SIGNATURE
        install -d -o nobody -g nogroup "$1" "$1/keys" "$1/keys/pgp" &&
            cp "$archive" "$here/makepkg.conf" "$keys/new.asc" "$1" &&
            cp "$2" "$1/$name.tar.gz.asc" &&
            fill "$here/PKGBUILD" "$1/PKGBUILD" || return
        for fingerprint in "${fingerprints[@]}"; do
            GNUPGHOME=$named gpg --batch --armor --export "$fingerprint" \
                >"$1/keys/pgp/$fingerprint.asc" || return
        done
        chown -R nobody:nogroup "$1" &&
            build_step "gpg --import" "$work/import.log" runuser -u nobody -- env -i \
                PATH=/usr/bin:/bin HOME="$1" \
                sh -c 'cd "$1" && gpg --batch --import keys/pgp/*.asc new.asc' - "$1"
    }
    # makepkg refuses root. This is no Arch system, whose pacman would check the dependencies.
    # shellcheck disable=SC2016 # the script is sh's, given START and makepkg's options
    local makepkg=(runuser -u nobody -- env -i PATH=/usr/bin:/bin LC_ALL=C sh -c \
        'export HOME="$1" && cd "$1" && shift && makepkg --config makepkg.conf --nodeps "$@"' -)
    arch_folder "$work/arch-other" "$work/other.asc" || harness_fault "cannot lay out $start"
    if timeout "$build_seconds" "${makepkg[@]}" "$work/arch-other" --verifysource \
        >"$work/makepkg-other.log" 2>&1; then
        fail "makepkg took the archive signed by new, which validpgpkeys does not list:" \
            "$(tail -n 5 "$work/makepkg-other.log")"
    else
        echo "makepkg: refused the archive signed by new:" \
            "$(grep -m 1 -i 'FAILED' "$work/makepkg-other.log")"
    fi
    arch_folder "$start" "$archive.asc" || harness_fault "cannot lay out $start"
    build_step makepkg "$log" "${makepkg[@]}" "$start" || return
    # The sums are validated first, each file named the same way: the signatures' lines alone.
    sed -n '/^==> Verifying source file signatures/,/^==> [^V]/p' "$log" |
        grep -qE "^ +$name\.tar\.gz \.\.\. Passed" ||
        fail "makepkg verified no signature of $name.tar.gz: $(grep -A 3 -i signature "$log")"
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
[[ " $* " == *" debian "* || " $* " == *" arch "* ]] && signatures
for recipe; do
    echo "== $recipe"
    "recipe_$recipe"
done
finish
