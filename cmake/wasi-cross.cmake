# Cross-builds hallo as a WebAssembly module for WASI (preview 1), which any WASI runtime runs, on
# any processor and any OS that has one, and runs its tests under Node's own WASI (wasi-run.mjs).
# The target is named by its triplet in HALLO_TARGET_TRIPLET: wasm32-wasi. The compiler is
# clang++ against Debian's wasi-libc, with libc++ and the compiler runtime for the target, of
# clang's own version, linked by wasm-ld; the emulator is node.
if(NOT HALLO_TARGET_TRIPLET STREQUAL "wasm32-wasi")
  message(FATAL_ERROR "HALLO_TARGET_TRIPLET must name a WASI target: wasm32-wasi")
endif()
# Try-compile projects read this file too, and see only the variables handed on to them.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES HALLO_TARGET_TRIPLET)

# The platform file is hallo's own (Platform/WASI.cmake beside this file).
list(APPEND CMAKE_MODULE_PATH ${CMAKE_CURRENT_LIST_DIR})
set(CMAKE_SYSTEM_NAME WASI)
string(REGEX REPLACE "-.*" "" CMAKE_SYSTEM_PROCESSOR ${HALLO_TARGET_TRIPLET})

# Debian installs the target's files in folders named after its triplet, beside this machine's.
set(wasi_headers /usr/include/${HALLO_TARGET_TRIPLET})
set(wasi_libraries /usr/lib/${HALLO_TARGET_TRIPLET})
set(libcxx_headers ${wasi_headers}/c++/v1)
if(NOT EXISTS ${wasi_headers}/stdio.h OR NOT EXISTS ${wasi_libraries}/libc.a)
  message(FATAL_ERROR "no wasi-libc for ${HALLO_TARGET_TRIPLET} in ${wasi_headers} and "
                      "${wasi_libraries}")
endif()
find_program(HALLO_CLANGXX clang++ REQUIRED)
# Debian's packages for the target are named after clang's version, the N of /usr/lib/llvm-N.
file(REAL_PATH ${HALLO_CLANGXX} clang)
string(REGEX REPLACE ".*/llvm-([0-9]+)/.*" "\\1" clang_version ${clang})
if(NOT EXISTS ${libcxx_headers}/cstdio OR NOT EXISTS ${wasi_libraries}/libc++abi.a)
  message(FATAL_ERROR "no libc++ of clang ${clang_version} for ${HALLO_TARGET_TRIPLET} in "
                      "${libcxx_headers} and ${wasi_libraries}")
endif()
execute_process(COMMAND ${HALLO_CLANGXX} --target=${HALLO_TARGET_TRIPLET} -print-libgcc-file-name
                OUTPUT_VARIABLE compiler_runtime OUTPUT_STRIP_TRAILING_WHITESPACE
                COMMAND_ERROR_IS_FATAL ANY)
if(NOT EXISTS ${compiler_runtime})
  message(FATAL_ERROR "no compiler runtime for ${HALLO_TARGET_TRIPLET} at ${compiler_runtime}")
endif()
find_program(HALLO_WASM_LD wasm-ld)
if(NOT HALLO_WASM_LD)
  message(FATAL_ERROR "no wasm-ld to link ${HALLO_TARGET_TRIPLET}")
endif()

# Debian's clang searches this machine's own /usr/include after the target's headers, where a
# header that wasi-libc lacks would be found among glibc's. The target's headers alone are
# searched instead, libc++'s first and the C library's after clang's own, as part of the
# compiler's command, which no CMAKE_CXX_FLAGS can replace. The options only compile, and are
# marked as possibly unused, so that a link does not warn of them.
set(CMAKE_CXX_COMPILER ${HALLO_CLANGXX} --start-no-unused-arguments -nostdlibinc
    -isystem ${libcxx_headers} -idirafter ${wasi_headers} --end-no-unused-arguments)
set(CMAKE_CXX_COMPILER_TARGET ${HALLO_TARGET_TRIPLET})

# Tests run under Node's WASI, which is the module's whole world: it passes on the arguments, the
# environment and the three standard streams, and no directory.
find_program(HALLO_NODE node)
if(NOT HALLO_NODE)
  message(FATAL_ERROR "no node to run the tests of ${HALLO_TARGET_TRIPLET}")
endif()
set(CMAKE_CROSSCOMPILING_EMULATOR ${HALLO_NODE} ${CMAKE_CURRENT_LIST_DIR}/wasi-run.mjs)
