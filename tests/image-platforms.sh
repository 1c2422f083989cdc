#!/usr/bin/env bash
# The container images' platforms in the table of processors (cmake/processors) against the names
# that the OCI image format gives them: each image's architecture is one that it names for Linux,
# and its variant, or none, one that it names for that architecture, as Debian's
# golang-github-opencontainers-image-spec-dev defines them in its image validator
# (schema/validator.go: checkPlatform, checkArchitecture). A client picks an image by these names
# alone: one that a row spells as another system does (Debian's mips64el for mips64le) is never
# picked. Skipped where that package is not installed.
#
#   image-platforms.sh [VALIDATOR]    (default: the package's validator.go)
set -uo pipefail
# shellcheck source=lib/harness.sh
source "$(dirname "$0")/../lib/harness.sh"
# shellcheck source=packaging/project.sh
source "$(dirname "$0")/../packaging/project.sh"

(($# <= 1)) || usage "[VALIDATOR]"
validator=${1-/usr/share/gocode/src/github.com/opencontainers/image-spec/schema/validator.go}
[[ -f $validator ]] || {
    echo "SKIP: no $validator: apt-get install golang-github-opencontainers-image-spec-dev"
    exit 77
}

# The variants that the image format leaves to implementations, which its table of variants
# does not list ("values are implementation-defined"): ARMv5's, as containerd and podman name it.
readonly implementations_own=" arm/v5 "

# The Go maps of the two functions, a key and its list of names a line, as "KEY NAME...", "" for
# no variant.
go_map() { # FUNCTION
    in_c_locale sed -n "/^func $1(/,/^}/s/^[[:space:]]*\"\([^\"]*\)\": *{\([^}]*\)},\?}\?\$/\1 \2/p" \
        -- "$validator" | tr -d ','
}
linux=$(go_map checkPlatform | sed -n 's/^linux //p')
declare -A variants
while read -r architecture names; do
    variants[$architecture]=" $names "
done < <(go_map checkArchitecture)
[[ -n $linux && ${#variants[@]} -gt 0 ]] ||
    harness_fault "$validator names no Linux architectures or no variants in the form read here"

images=0
while read -r _ _ _ image _ _ _ _ _ platform; do
    [[ $image != - ]] || continue
    ((images += 1))
    architecture=${image%%/*} variant=
    [[ $image == */* ]] && variant=${image#*/}
    if [[ " $linux " != *" \"$architecture\" "* ]]; then
        fail "$platform: the image linux/$image has the architecture $architecture, which the" \
            "OCI image format does not name for Linux: it names" $linux
    elif [[ ${variants[$architecture]-} != *" \"$variant\" "* &&
        $implementations_own != *" $image "* ]]; then
        fail "$platform: the image linux/$image has the variant '${variant}', which the OCI image" \
            "format does not name for $architecture: it names${variants[$architecture]% }"
    fi
done < <(processors)
((images)) || fail "the table of processors gives no processor an image"
finish
