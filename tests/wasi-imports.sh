#!/usr/bin/env bash
# What a WebAssembly module can do is what it imports, and hallo's may only write: functions of
# WASI preview 1 alone, and of them only those that write to a descriptor, tell what it is, and
# end the program. Nothing that reads: no fd_read, args_get or environ_get (nor their _sizes_get),
# no path_open, no clock, no random source. A change that starts to read the arguments, the
# environment or a file fails here, at build time.
#
#   wasi-imports.sh WASM_VALIDATE WASM_OBJDUMP MODULE    (wabt's wasm-validate and wasm-objdump)
set -u
# shellcheck source=lib/harness.sh
source "$(dirname "$0")/../lib/harness.sh"

(($# == 3)) || usage "WASM_VALIDATE WASM_OBJDUMP MODULE"
validate=$1 objdump=$2 module=$3
# What the C library's stdout asks for: fd_write writes; fd_fdstat_get tells a terminal, which is
# line-buffered, from anything else; fd_seek and fd_close, as the streams are closed at exit;
# proc_exit, the exit status.
readonly writing=(fd_close fd_fdstat_get fd_seek fd_write proc_exit)
readonly interface=wasi_snapshot_preview1

# The imports are read only from a module that a runtime would accept.
work_directory
if ! in_c_locale "$validate" "$module" >"$work/validate" 2>&1; then
    fail "$module is not a valid WebAssembly module:" "$(head -n 5 "$work/validate")"
    finish
fi

# One line an import: " - func[3] sig=5 <NAME> <- MODULE.FIELD".
details=$(in_c_locale "$objdump" -x "$module") || fail "$objdump -x cannot read $module"
details=$(in_c_locale sed -n '/^Import\[/,/^[A-Z][a-zA-Z]*\[/p' <<<"$details")
declared=$(in_c_locale sed -n 's/^Import\[\([0-9]*\)\]:$/\1/p' <<<"$details")
count=0 writes=0
# The shell matches in the user's locale, where a range of letters may lack some (Turkish a-z has
# no i): the pattern holds none.
while read -r line; do
    ((count += 1))
    if [[ ! $line =~ ^-\ ([^[]+)\[[[:digit:]]+\].*\ \<-\ ([^ .]+)\.([^ ]+)$ ]]; then
        fail "an import that cannot be read: $line"
        continue
    fi
    kind=${BASH_REMATCH[1]} from=${BASH_REMATCH[2]} name=${BASH_REMATCH[3]}
    if [[ $kind != func || $from != "$interface" || " ${writing[*]} " != *" $name "* ]]; then
        fail "it imports $from.$name ($kind), which is not one of the writing functions of" \
            "$interface: ${writing[*]}"
    fi
    [[ $kind/$from/$name == "func/$interface/fd_write" ]] && ((writes += 1))
done < <(grep '^ - ' <<<"$details")
[[ ${declared:-0} == "$count" ]] ||
    fail "the module declares ${declared:-no} imports, and $count were read:" "$details"
((writes)) || fail "it imports no $interface.fd_write, and so cannot write the line at all"
echo "imports: $(grep -o '<- .*' <<<"$details" | cut -c4- | paste -sd ' ')"
finish
