# shellcheck shell=bash
# The release's manifest, manifest.json at the root of every release, which packaging/plan.sh
# plans before anything is built and release.sh completes with each file's size and SHA-256 once
# every file is made; SHA256SUMS lists it, and so the release's signature covers it. Every file of
# the release but SHA256SUMS, its signature, the detached .asc signatures and the manifest itself
# has one entry:
#   file       its path in the release
#   kind       what it is (packaging/formats/table): source, deb, rpm, tarball, oci, zip, msi,
#              wasm, notices, authenticode-signature, sbom, openpgp-keyring, tools-record,
#              provenance, sigstore-bundle, attestation-key, winget, scoop, installer
#   package    hallo or hallo-archive-keyring, where it is a package of either; else null
#   preset     the preset that made it, or null for a file of the release as a whole
#   platform   {system, processor, libc} that it runs on, processor as uname -m names it; null
#              where it is not a program's
#   sbom       its bill of materials, or null; describes: the file that a bill of materials is of
#   signedBy   what vouches for it: SHA256SUMS.asc, and rpm (its own header), authenticode (signed
#              in place, with the .p7s beside it) or FILE.asc (a detached signature)
#   channels   where it is published: apt, dnf, winget, scoop, registry, installer
#   size, sha256  its bytes, once made
# Everything that reads a release finds its files through these functions, never by their names.
# packaging/project.sh sources it, after the root of the source tree that it needs.
# shellcheck disable=SC2154 # project_root is project.sh's

# The files of the release DIST whose manifest entries FILTER, a jq condition on one entry,
# selects (such as '.kind == "deb"'), one a line, in the manifest's order; ARGUMENTs are jq's own
# (--arg NAME VALUE). A path that is not plain, relative and without . or .. segments, stops it:
# a file's name is data, never an option or a way out of the release.
manifest_files() { # DIST FILTER [ARGUMENT...]
    in_c_locale jq -r "${@:3}" '.artifacts[] | select('"$2"') | .file
        | if test("^[A-Za-z0-9_+~][A-Za-z0-9._+~-]*(/[A-Za-z0-9_+~][A-Za-z0-9._+~-]*)*$")
            and (test("(^|/)\\.\\.?(/|$)") | not) then . else error("not a plain path: \(.)") end' \
        "$1/manifest.json"
}
# The value of one field of the entry of FILE, as jq prints it (strings bare, null as null).
manifest_field() { # DIST FILE FIELD
    in_c_locale jq -er --arg file "$2" --arg field "$3" \
        '.artifacts[] | select(.file == $file) | .[$field] | if type == "array" then
            join(" ") else . end' "$1/manifest.json"
}
# The folders of the kinds of file and of the channels that the manifest of DIST names, which say
# in their tools what they need: packaging/formats/KIND/ and packaging/channels/CHANNEL/, one a
# line. Each tools line is PHASE COMMAND PACKAGE: make, a command that making the file runs,
# which release.sh asks for; judge, a package that its checks need, which CI installs too.
tool_folders() { # DIST
    local name folder
    while IFS= read -r name; do
        for folder in "$project_root/packaging/formats/$name" \
            "$project_root/packaging/channels/$name"; do
            [[ ! -f $folder/tools ]] || echo "$folder"
        done
    done < <(in_c_locale jq -r '.artifacts[] | .kind, .channels[]' "$1/manifest.json" |
        in_c_locale sort -u)
}
# The version of the release DIST, as its manifest gives it.
manifest_version() { # DIST
    in_c_locale jq -er '.version | strings' "$1/manifest.json"
}
# The detached signatures that the manifest of DIST says vouch for its files (SHA256SUMS.asc, a
# source archive's .asc), one a line, each once: files of the release that have no entry of
# their own.
manifest_signatures() { # DIST
    in_c_locale jq -r '[.artifacts[].signedBy[] | select(endswith(".asc"))] | unique[]
        | if test("^[A-Za-z0-9_+~][A-Za-z0-9._+~-]*$") then . else error("not a plain name: \(.)")
          end' "$1/manifest.json"
}
