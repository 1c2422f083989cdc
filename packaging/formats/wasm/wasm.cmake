# Run by cpack's External generator on the staged tree: makes the WebAssembly package, the module
# alone, named as CPack names the package with .wasm after it. binaryen's wasm-opt optimises it for
# size (-Oz) and strips it of what no runtime reads: the debug information that the C library's
# archive brings, and the producers section, which names the compilers. Its output follows from the module alone.
if(NOT CPACK_HALLO_WASM_OPT)
  message(FATAL_ERROR "no wasm-opt, which makes the WebAssembly package: install it, then "
                      "configure again")
endif()
file(GLOB programs "${CPACK_TEMPORARY_DIRECTORY}/*/${CPACK_HALLO_PROGRAM}")
list(LENGTH programs count)
if(NOT count EQUAL 1)
  message(FATAL_ERROR "not one ${CPACK_HALLO_PROGRAM} in the staged tree: ${programs}")
endif()
set(module "${CPACK_TOPLEVEL_DIRECTORY}/${CPACK_PACKAGE_FILE_NAME}.wasm")
execute_process(COMMAND ${CPACK_HALLO_WASM_OPT} -Oz --strip-debug --strip-producers ${programs}
                        -o ${module} COMMAND_ERROR_IS_FATAL ANY)
file(GLOB notices "${CPACK_TEMPORARY_DIRECTORY}/*/share/doc/hallo/NOTICES")
list(LENGTH notices count)
if(NOT count EQUAL 1)
  message(FATAL_ERROR "not one share/doc/hallo/NOTICES in the staged tree: ${notices}")
endif()
set(beside "${CPACK_TOPLEVEL_DIRECTORY}/${CPACK_PACKAGE_FILE_NAME}-NOTICES.txt")
file(COPY_FILE ${notices} ${beside})
set(CPACK_EXTERNAL_BUILT_PACKAGES ${module} ${beside})
