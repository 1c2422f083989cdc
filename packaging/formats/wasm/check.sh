#!/usr/bin/env bash
# The WebAssembly package judged as its users meet it: a valid module within largest_module,
# stripped (no custom section: no debug information, no producers, no names), whose imports only
# write (tests/wasi-imports.sh), and which passes the whole behaviour table under the WASI runtime
# given. Beside it lies <module's name without .wasm>-NOTICES.txt, the notices of the C library's
# code that it holds (checks/notices.sh).
#
#   packaging/formats/wasm/check.sh MODULE RUNTIME...    e.g. node cmake/wasi-run.mjs
set -u
here=$(dirname "$(realpath "$0")")
# shellcheck source=lib/harness.sh
source "$here/../../../lib/harness.sh"
# shellcheck source=packaging/checks/notices.sh
source "$here/../../checks/notices.sh"

package_check_arguments "MODULE RUNTIME" "$@"
module=$package
((${#emulator[@]})) || usage "MODULE RUNTIME..."
readonly largest_module=16384
for tool in wasm-validate wasm-objdump; do
    command -v "$tool" >/dev/null || harness_fault "no $tool on this machine"
done

wasm_module "$module" || fail "$module is not a WebAssembly module"
size=$(stat -c %s "$module")
((size <= largest_module)) || fail "the module is $size bytes, more than $largest_module"
echo "the module is $size bytes"
custom=$(in_c_locale wasm-objdump -h "$module" | grep -E '^ *Custom ')
[[ -z $custom ]] || fail "the module is not stripped; it has custom sections:" "$custom"
bash "$here/../../../tests/wasi-imports.sh" wasm-validate wasm-objdump "$module" ||
    fail "the module's imports"
notices=${module%.wasm}-NOTICES.txt
check_notices "$notices" "${notices##*/}, beside the module," "$module"
behaviour_table "$module" || fail "the behaviour table on the module"
finish
