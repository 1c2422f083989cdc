#!/usr/bin/env bash
# A Windows Installer package judged as a Windows user meets it, under Wine, in one new prefix: the
# package's own Windows (32-bit for x86, 64-bit for x64), or a 64-bit one where the package of the
# other processor is given too.
#
# The package: a 64-bit one marks every component 64-bit (ICE80) and a 32-bit one none; it offers
# no Modify in Apps & features; its summary's language is its ProductLanguage.
#
# After every install, upgrade or reinstall below, the files of packaging/installed-files-windows are
# in the package's folder of Program Files, and the package's folder alone, its NOTICES.txt those of
# the code of others that hallo.exe holds (checks/notices.sh): PATH in the registry is
# exactly that folder followed by the value it had before, still REG_EXPAND_SZ (so no empty entry
# and no second copy); a new process (cmd /c hallo) finds hallo through it and gets the greeting;
# Apps & features lists exactly one hallo, this package's product, version and publisher, with no
# Modify. After every uninstall, PATH is exactly the old value again, and no file, folder or
# registry entry of hallo is left. Every cycle runs in the same prefix, and those of 2, 3 and 4
# from one PATH, not set again between them, so that anything an install or uninstall leaves
# behind is seen by the next.
#
#   1. For a system PATH of about 100, 2,000 and 5,000 characters, with many entries and
#      unexpanded ones (%SystemRoot%\…) among them, and for one with empty entries: install,
#      uninstall; at the three lengths, the installed program passes the behaviour table.
#   2. The same package three times over, with uninstalls between.
#   3. --newer NEWER, the package of a later version: this one, then NEWER over it in place;
#      this one over NEWER is refused and changes nothing.
#   4. --other-processor OTHER, the same version for the other processor: the x86 package, then
#      the x64 one over it, then the x86 one over that: each replaces the other as one product.
#
# With --winget-installer, winget's installer manifest of the release: where it names the package
# that is installed, the entry of Apps & features has its ProductCode and its DisplayVersion is the
# manifest's PackageVersion, by which winget knows what is installed.
#
# Wine hands a new process at most 1,024 characters of a registry variable; the folder comes first
# in PATH, so the new process still finds hallo.
#
#   packaging/formats/msi/check.sh [--newer NEWER.msi] [--other-processor OTHER.msi]
#       [--winget-installer INSTALLER.yaml] MSI
set -u
here=$(dirname "$(realpath "$0")")
# shellcheck source=lib/harness.sh
source "$here/../../../lib/harness.sh"
# shellcheck source=packaging/project.sh
source "$here/../../project.sh"
# shellcheck source=packaging/checks/notices.sh
source "$here/../../checks/notices.sh"

arguments="[--newer NEWER.msi] [--other-processor OTHER.msi]"
readonly arguments="$arguments [--winget-installer INSTALLER.yaml] MSI"
package_path() { # PATH
    [[ -f ${1-} ]] || usage "$arguments: no package ${1-}"
    realpath -- "$1"
}
newer='' other='' winget_installer=''
while (($#)); do
    case $1 in
    --newer) newer=$(package_path "${2-}") || exit ;;
    --other-processor) other=$(package_path "${2-}") || exit ;;
    --winget-installer) winget_installer=$(package_path "${2-}") || exit ;;
    -*) usage "$arguments" ;;
    *) break ;;
    esac
    shift 2
done
(($# == 1)) || usage "$arguments"
msi=$(package_path "$1") || exit
readonly environment='HKLM\System\CurrentControlSet\Control\Session Manager\Environment'
readonly uninstall='Microsoft\Windows\CurrentVersion\Uninstall'
readonly seconds_allowed=300

# Each package as winget's installer manifest names it, by the file name of its URL: its
# ProductCode and version, as "CODE VERSION".
declare -A winget_entry notices_judged
if [[ -n $winget_installer ]]; then
    for tool in node jq; do
        command -v "$tool" >/dev/null || harness_fault "no $tool on this machine"
    done
    while read -r name code version; do
        winget_entry[$name]="$code $version"
    done < <(NODE_PATH=/usr/share/nodejs node "$here/../../checks/windows-manifests.mjs" "$here/../../../vendor" \
        "$winget_installer" | sed -n 's/^document //p' | jq -r '.document as $manifest |
        $manifest.Installers[] | select(.InstallerType == "msi") | [(.InstallerUrl |
        sub(".*/"; "")), .ProductCode, $manifest.PackageVersion] | join(" ")')
    [[ -n ${winget_entry[${msi##*/}]-} ]] ||
        harness_fault "$winget_installer names no ${msi##*/}, the package checked"
fi

summary() { # MSI FIELD
    in_c_locale msiinfo suminfo "$1" | sed -n "s/^$2: //p"
}
property() { # MSI NAME
    in_c_locale msiinfo export "$1" Property | tr -d '\r' |
        awk -F '\t' -v name="$2" '$1 == name { print $2 }'
}
processor() { # MSI: x86 or x64, as its summary's Template names it
    case $(summary "$1" Template) in
    Intel\;*) echo x86 ;;
    x64\;*) echo x64 ;;
    *) harness_fault "$1 is for neither x86 nor x64: $(summary "$1" Template)" ;;
    esac
}

# The packages given, each path one word, whatever it holds.
given=("$msi")
[[ -z $other ]] || given+=("$other")
architecture=win32
for package in "${given[@]}"; do
    [[ $(processor "$package") == x64 ]] && architecture=win64
done
if [[ -n $other && $(processor "$msi") == "$(processor "$other")" ]]; then
    harness_fault "$msi and $other are for the same processor"
fi

work_directory
prefix=$work/wine
emulator=(sh "$here/../../../cmake/wine.sh" "$architecture" "$prefix")
wine() {
    timeout "$seconds_allowed" "${emulator[@]}" "$@"
}
# The prefix's own server and what still runs in it end before the prefix is removed. wineserver
# is a Unix program, not one to start through wine.
on_exit() { WINEDEBUG=-all WINEPREFIX=$prefix timeout 60 wineserver -k >/dev/null 2>&1; }

# The folder a package installs into: a 32-bit package on 64-bit Windows gets Program Files (x86).
folder() { # MSI
    if [[ $architecture == win64 && $(processor "$1") == x86 ]]; then
        echo 'C:\Program Files (x86)\hallo\'
    else
        echo 'C:\Program Files\hallo\'
    fi
}
unix_path() { # WINDOWS_PATH
    local path=${1#C:}
    echo "$prefix/drive_c${path//\\//}"
}

# The registry's PATH as TYPE VALUE, exactly as stored.
registry_path() {
    in_c_locale wine reg query "$environment" /v PATH | tr -d '\r' |
        in_c_locale sed -n 's/^    PATH    \(REG_[A-Z_]*\)    /\1 /p'
}
set_path() { # VALUE
    wine reg add "$environment" /v PATH /t REG_EXPAND_SZ /d "$1" /f >/dev/null ||
        harness_fault "cannot set PATH in the registry"
}
# What the prefix holds of hallo, its files and its registry entries, one a line.
traces() {
    (cd "$prefix/drive_c" && in_c_locale find . -iname '*hallo*')
    wine regedit /E "$work/registry.reg" && iconv -f UTF-16LE -t UTF-8 "$work/registry.reg" |
        tr -d '\r' | in_c_locale grep -i hallo
}
# The entries of Apps & features that name hallo, from both views of a 64-bit registry, as
# KEY NAME VERSION NOMODIFY PUBLISHER.
apps_entries() {
    local views=("HKLM\\Software\\$uninstall")
    [[ $architecture == win64 ]] && views+=("HKLM\\Software\\Wow6432Node\\$uninstall")
    for view in "${views[@]}"; do
        in_c_locale wine reg query "$view" /s 2>/dev/null | tr -d '\r' | awk '
            function entry() {
                if (name == "hallo") print key, name, version, nomodify, publisher
                name = version = publisher = ""; nomodify = "-"
            }
            /^HKEY/ { entry(); key = $0; sub(/.*\\/, "", key) }
            $1 == "DisplayName" { name = $3 }
            $1 == "DisplayVersion" { version = $3 }
            $1 == "NoModify" { nomodify = "NoModify=" $3 }
            $1 == "Publisher" { $1 = $2 = ""; publisher = substr($0, 3) }
            END { entry() }'
    done
}

# MSI and it alone is installed, over a PATH that was OLD.
check_installed() { # MSI OLD WHEN
    local package=$1 old=$2 when=$3 folder unix_folder entry named
    folder=$(folder "$package") unix_folder=$(unix_path "$(folder "$package")")
    while IFS= read -r file; do
        [[ -f $unix_folder/$file ]] || fail "$when: $folder$file is not installed"
    done < <(installed_files windows)
    # The notices are the same at every install: judged at the first of each package.
    if [[ -z ${notices_judged[${package##*/}]-} ]]; then
        check_notices "$unix_folder/NOTICES.txt" "$when: ${folder}NOTICES.txt" "$package"
        notices_judged[${package##*/}]=1
    fi
    for package_folder in "$(folder "$msi")" ${other:+"$(folder "$other")"}; do
        [[ $package_folder == "$folder" || ! -e $(unix_path "$package_folder") ]] ||
            fail "$when: $package_folder is still there beside $folder"
    done
    [[ $(registry_path) == "REG_EXPAND_SZ $folder;$old" ]] ||
        fail "$when: PATH is not $folder followed by the old one:" \
            "$(registry_path | head -c 200) ... $(registry_path | tail -c 100)"
    wine cmd /c hallo >"$work/out" 2>"$work/err" || fail "$when: cmd /c hallo: status $?"
    cmp -s "$work/out" "$work/greeting" ||
        fail "$when: a new process did not find hallo through PATH:" \
            "$(show_bytes "$work/out") $(<"$work/err")"
    entry="$(property "$package" ProductCode) hallo $(property "$package" ProductVersion)"
    entry+=" NoModify=0x1 $vendor"
    [[ $(apps_entries) == "$entry" ]] ||
        fail "$when: Apps & features does not list hallo once, as \"$entry\": $(apps_entries)"
    named=${winget_entry[${package##*/}]-}
    [[ -z $named || $(apps_entries | cut -d' ' -f1,3) == "$named" ]] ||
        fail "$when: Apps & features lists $(apps_entries | cut -d' ' -f1,3), not the ProductCode" \
            "and version that winget's manifest names: $named"
}
# Nothing of hallo is left, and PATH is OLD again.
check_removed() { # OLD WHEN
    traces >"$work/traces-after"
    diff "$work/traces-before" "$work/traces-after" >"$work/traces-left" ||
        fail "$2: left behind: $(grep '^>' "$work/traces-left")"
    [[ $(registry_path) == "REG_EXPAND_SZ $1" ]] ||
        fail "$2: PATH is not the old one: $(registry_path | tail -c 200)"
}
install() { # MSI WHEN
    wine msiexec /i "$1" /qn || fail "$2: msiexec /i ${1##*/}: status $?"
}
remove() { # MSI WHEN
    wine msiexec /x "$1" /qn || fail "$2: msiexec /x ${1##*/}: status $?"
}

# What the package says of itself.
for package in "${given[@]}"; do
    name=${package##*/}
    in_c_locale msiinfo export "$package" Component | tr -d '\r' | tail -n +4 >"$work/components"
    [[ -s $work/components ]] || fail "$name has no components"
    while IFS=$'\t' read -r component _ _ attributes _; do
        if [[ $(processor "$package") == x64 ]] && ((!(attributes & 256))); then
            fail "$name: component $component is not marked 64-bit (ICE80): attributes $attributes"
        elif [[ $(processor "$package") == x86 ]] && ((attributes & 256)); then
            fail "$name: component $component of a 32-bit package is marked 64-bit"
        fi
    done <"$work/components"
    [[ $(property "$package" ARPNOMODIFY) == 1 ]] || fail "$name: ARPNOMODIFY is not 1"
    [[ $(summary "$package" Template) == *";$(property "$package" ProductLanguage)" ]] ||
        fail "$name: its summary's language, $(summary "$package" Template), is not its" \
            "ProductLanguage, $(property "$package" ProductLanguage)"
done

# A new prefix, laid out by its first start, and what it holds of hallo before any install.
wine wineboot --init >/dev/null 2>&1 || harness_fault "Wine cannot make a prefix"
traces >"$work/traces-before"
write_greeting crlf "$work/greeting"
version=$(property "$msi" ProductVersion) vendor=$(summary "$msi" Author)
short_path='%SystemRoot%\system32;%SystemRoot%;%SystemRoot%\system32\wbem'

# PATHs of about 100, 2,000 and 5,000 characters, and one with empty entries, as an installer
# that appends and leaves its ';' behind makes it.
olds=()
for length in 100 2000 5000; do
    old=$short_path
    for ((i = 1; ${#old} < length; i++)); do
        if ((i % 3)); then old+=";C:\\Tools\\tool-$i\\bin"; else old+=";%SystemRoot%\\Tools\\$i"; fi
    done
    olds+=("$old")
done
olds+=("$short_path;;C:\\Tools\\bin;")
for old in "${olds[@]}"; do
    when="PATH of ${#old} characters" empty_entries=0
    [[ $old == *\;\;* || $old == *\; ]] && when+=", empty entries among them" empty_entries=1
    echo "== $when"
    set_path "$old"
    install "$msi" "$when"
    check_installed "$msi" "$old" "after the install, with $when"
    # The program itself, at each length; the empty entries concern only its finding.
    if ((!empty_entries)); then
        behaviour_table "$(unix_path "$(folder "$msi")")hallo.exe" >"$work/behaviour.log" ||
            fail "the behaviour table on the installed hallo.exe:" \
                "$(grep FAIL "$work/behaviour.log")"
    fi
    remove "$msi" "$when"
    check_removed "$old" "after the uninstall, with $when"
done

echo "== the same package three times over"
set_path "$short_path"
for cycle in 1 2 3; do
    install "$msi" "install $cycle"
    check_installed "$msi" "$short_path" "after install $cycle"
    remove "$msi" "install $cycle"
    check_removed "$short_path" "after uninstall $cycle"
done

if [[ -n $newer ]]; then
    newer_version=$(property "$newer" ProductVersion)
    echo "== $version, then $newer_version over it"
    install "$msi" "$version"
    check_installed "$msi" "$short_path" "after the install of $version"
    install "$newer" "$newer_version over $version"
    check_installed "$newer" "$short_path" "after the upgrade to $newer_version"
    echo "== $newer_version, then $version over it"
    wine msiexec /i "$msi" /qn && fail "msiexec /i $version over $newer_version was not refused"
    check_installed "$newer" "$short_path" "after the refused downgrade"
    msiextract -C "$work/newer" "$newer" >/dev/null || harness_fault "cannot unpack $newer"
    cmp -s "$(unix_path "$(folder "$newer")")hallo.exe" "$(find "$work/newer" -name hallo.exe)" ||
        fail "after the refused downgrade, hallo.exe is no longer $newer_version's"
    remove "$newer" "$newer_version"
    check_removed "$short_path" "after the uninstall of $newer_version"
fi

if [[ -n $other ]]; then
    x86=$msi x64=$other
    [[ $(processor "$msi") == x64 ]] && x86=$other x64=$msi
    echo "== x86, then x64 over it, then x86 over that"
    install "$x86" x86
    check_installed "$x86" "$short_path" "after the install of x86"
    install "$x64" "x64 over x86"
    check_installed "$x64" "$short_path" "after x64 over x86"
    install "$x86" "x86 over x64"
    check_installed "$x86" "$short_path" "after x86 over x64"
    remove "$x86" x86
    check_removed "$short_path" "after the uninstall of x86"
fi
finish
