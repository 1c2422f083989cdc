#!/usr/bin/env bash
# A Windows Installer package judged as a Windows user meets it, under Wine, in a new prefix of the
# package's own Windows (32-bit for x86, 64-bit for x64). For a system PATH of about 100, 2,000 and
# 5,000 characters, with many entries and unexpanded ones (%SystemRoot%\…) among them:
#
#   msiexec /i … /qn succeeds, and puts hallo.exe, README.txt and LICENSE.txt into
#   C:\Program Files\hallo; PATH in the registry is then exactly the old value followed by that
#   folder, still REG_EXPAND_SZ; a new process finds hallo through PATH; the installed program
#   passes the behaviour table; Apps & features lists hallo with its version and publisher;
#   msiexec /x … /qn succeeds and leaves no file, folder or registry entry of hallo; PATH is the
#   old value again.
#
# Wine hands a new process at most 1,024 characters of a registry variable, so where PATH is
# longer, the new process that must find hallo is a test of Wine, not of the package: there, the
# program is run by its full path. Wine's msiexec was measured to leave a trailing ';' on PATH
# after the uninstall, one more at each cycle, which Windows itself is not known to do: that one
# artefact is allowed, and nothing else.
#
# With NEWER, the package of a later version: it installs over this one in place, leaving one entry
# in Apps & features, of the newer version; this one over it is refused, and changes nothing.
#
#   packaging/checks/msi.sh MSI [NEWER]
set -u
here=$(dirname "$(realpath "$0")")
# shellcheck source=tests/harness.sh
source "$here/../../tests/harness.sh"

(($# == 1 || $# == 2)) || usage "MSI [NEWER]"
msi=$(realpath "$1")
newer=${2:+$(realpath "$2")}
readonly environment='HKLM\System\CurrentControlSet\Control\Session Manager\Environment'
readonly uninstall='HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall'
readonly folder='C:\Program Files\hallo\' seconds_allowed=300

case $(msiinfo suminfo "$msi" | sed -n 's/^Template: //p') in
"Intel;1033") architecture=win32 ;;
"x64;1033") architecture=win64 ;;
*) harness_fault "$msi is for neither x86 nor x64: $(msiinfo suminfo "$msi")" ;;
esac
property() { # MSI NAME
    msiinfo export "$1" Property | tr -d '\r' | awk -F '\t' -v name="$2" '$1 == name { print $2 }'
}

work_directory
prefix=$work/wine
unix_folder="$prefix/drive_c/Program Files/hallo"
emulator=(sh "$here/../../cmake/wine.sh" "$architecture" "$prefix")
wine() {
    timeout "$seconds_allowed" "${emulator[@]}" "$@"
}
on_exit() { wine wineserver -k >/dev/null 2>&1; }

# The registry's PATH as TYPE VALUE, exactly as stored.
registry_path() {
    wine reg query "$environment" /v PATH | tr -d '\r' | sed -n 's/^    PATH    \(REG_[A-Z_]*\)    /\1 /p'
}
set_path() { # VALUE
    wine reg add "$environment" /v PATH /t REG_EXPAND_SZ /d "$1" /f >/dev/null ||
        harness_fault "cannot set PATH in the registry"
}
# What the prefix holds of hallo, its files and its registry entries, one a line.
traces() {
    (cd "$prefix/drive_c" && find . -iname '*hallo*')
    wine regedit /E "$work/registry.reg" && iconv -f UTF-16LE -t UTF-8 "$work/registry.reg" |
        tr -d '\r' | grep -i hallo
}
# The entries of Apps & features that name hallo, as NAME VERSION PUBLISHER.
apps_entries() {
    wine reg query "$uninstall" /s | tr -d '\r' | awk '
        /^HKEY/ { name = version = publisher = "" }
        $1 == "DisplayName" { name = $3 }
        $1 == "DisplayVersion" { version = $3 }
        $1 == "Publisher" { $1 = $2 = ""; publisher = substr($0, 3) }
        name == "hallo" && version != "" && publisher != "" { print name, version, publisher; name = "" }'
}

# A new prefix, laid out by its first start, and what it holds of hallo before any install.
wine wineboot --init >/dev/null 2>&1 || harness_fault "Wine cannot make a prefix"
traces >"$work/traces-before"
write_greeting crlf "$work/greeting"
version=$(property "$msi" ProductVersion) vendor=$(msiinfo suminfo "$msi" | sed -n 's/^Author: //p')

for length in 100 2000 5000; do
    echo "== PATH of about $length characters"
    old='%SystemRoot%\system32;%SystemRoot%;%SystemRoot%\system32\wbem'
    for ((i = 1; ${#old} < length; i++)); do
        if ((i % 3)); then old+=";C:\\Tools\\tool-$i\\bin"; else old+=";%SystemRoot%\\Tools\\$i"; fi
    done
    set_path "$old"

    wine msiexec /i "$msi" /qn || fail "msiexec /i with PATH of ${#old}: status $?"
    for file in hallo.exe README.txt LICENSE.txt; do
        [[ -f $unix_folder/$file ]] || fail "$folder$file is not installed"
    done
    [[ $(registry_path) == "REG_EXPAND_SZ $old;$folder" ]] ||
        fail "after the install, PATH of ${#old} is not the old one and ${folder}:" \
            "$(registry_path | tail -c 200)"
    if ((${#old} + ${#folder} < 1024)); then
        wine cmd /c hallo >"$work/out" 2>"$work/err" || fail "cmd /c hallo: status $?"
        cmp -s "$work/out" "$work/greeting" ||
            fail "a new process did not find hallo through PATH: $(show_bytes "$work/out") $(<"$work/err")"
    fi
    behaviour_table "$unix_folder/hallo.exe" >"$work/behaviour.log" ||
        fail "the behaviour table on the installed hallo.exe: $(grep FAIL "$work/behaviour.log")"
    [[ $(apps_entries) == "hallo $version $vendor" ]] ||
        fail "Apps & features does not list hallo $version by $vendor once: $(apps_entries)"

    wine msiexec /x "$msi" /qn || fail "msiexec /x with PATH of ${#old}: status $?"
    traces >"$work/traces-after"
    diff "$work/traces-before" "$work/traces-after" >"$work/traces-left" ||
        fail "the uninstall left behind: $(grep '^>' "$work/traces-left")"
    after=$(registry_path)
    [[ $after == "REG_EXPAND_SZ $old" || $after == "REG_EXPAND_SZ $old;" ]] ||
        fail "after the uninstall, PATH is not the old one: $(tail -c 200 <<<"$after")"
done

if [[ -n $newer ]]; then
    newer_version=$(property "$newer" ProductVersion)
    echo "== $version, then $newer_version over it"
    wine msiexec /i "$msi" /qn || fail "msiexec /i $version: status $?"
    wine msiexec /i "$newer" /qn || fail "msiexec /i $newer_version over $version: status $?"
    [[ $(apps_entries) == "hallo $newer_version $vendor" ]] ||
        fail "after the upgrade, Apps & features lists: $(apps_entries)"
    echo "== $newer_version, then $version over it"
    wine msiexec /i "$msi" /qn && fail "msiexec /i $version over $newer_version was not refused"
    [[ $(apps_entries) == "hallo $newer_version $vendor" ]] ||
        fail "after the refused downgrade, Apps & features lists: $(apps_entries)"
    msiextract -C "$work/newer" "$newer" >/dev/null || harness_fault "cannot unpack $newer"
    cmp -s "$unix_folder/hallo.exe" "$(find "$work/newer" -name hallo.exe)" ||
        fail "after the refused downgrade, hallo.exe is no longer $newer_version's"
    wine msiexec /x "$newer" /qn || fail "msiexec /x $newer_version: status $?"
    traces >"$work/traces-after"
    diff "$work/traces-before" "$work/traces-after" >"$work/traces-left" ||
        fail "the uninstall after the upgrade left behind: $(grep '^>' "$work/traces-left")"
fi
finish
