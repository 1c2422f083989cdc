# shellcheck shell=bash
# A Debian package's purl in the canonical form of the package-url standard, written here from the
# standard alone, for the checks to hold the release's purls to: pkg:deb/debian/NAME@VERSION,
# name and version percent-encoded (every byte but the letters, digits and . - _ ~), then the
# qualifiers, each value percent-encoded, sorted by key and joined by &.
#
#   canonical_purl NAME VERSION [KEY=VALUE...]

# Every byte of TEXT but A-Z a-z 0-9 . - _ ~ as %XX, in capitals.
purl_encode() { # TEXT
    in_c_locale od -An -v -tx1 <<<"$1" | tr -s ' \n' '\n\n' | sed '/^$/d;$d' | in_c_locale awk '
        BEGIN {
            for (i = 1; i < 256; i++) hex[sprintf("%c", i)] = sprintf("%02x", i)
            kept = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789.-_~"
            for (i = 1; i <= length(kept); i++) keep[hex[substr(kept, i, 1)]] = substr(kept, i, 1)
        }
        { printf "%s", ($1 in keep) ? keep[$1] : "%" toupper($1) }'
}
canonical_purl() { # NAME VERSION [KEY=VALUE...]
    local purl qualifier qualifiers=()
    purl="pkg:deb/debian/$(purl_encode "$1")@$(purl_encode "$2")"
    shift 2
    while IFS= read -r qualifier; do
        [[ -n $qualifier ]] && qualifiers+=("${qualifier%%=*}=$(purl_encode "${qualifier#*=}")")
    done < <(printf '%s\n' "$@" | in_c_locale sort -t= -k1,1)
    ((${#qualifiers[@]})) && purl+="?$(IFS='&' && echo "${qualifiers[*]}")"
    printf '%s\n' "$purl"
}
