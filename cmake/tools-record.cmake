# hallo's link lists every file that it reads, for the release's tools record
# (packaging/tools-record.sh) and the notices of others' code (packaging/notices.sh): in a
# dependency file, or, from a linker that writes none (wasm-ld 14), in what its --trace prints,
# which the link's launcher keeps. Which archives' members the link took, and so which archives'
# code may be inside the program, says its map (-Map), or, where there is none, the trace, which
# names each member taken as ARCHIVE(MEMBER). The program's bytes stay the same.
include(CheckLinkerFlag)
check_linker_flag(CXX "LINKER:--dependency-file=inputs.d"
                  HALLO_LINKER_TAKES_dependency_file${HALLO_LINKER})
if(HALLO_LINKER_TAKES_dependency_file${HALLO_LINKER})
  set(link_list $<TARGET_FILE_DIR:hallo>/hallo.link.d)
  target_link_options(hallo PRIVATE "LINKER:--dependency-file=${link_list}"
                      "LINKER:-Map=$<TARGET_FILE_DIR:hallo>/hallo.link.map")
else()
  target_link_options(hallo PRIVATE LINKER:--trace)
  set(link_list ${PROJECT_BINARY_DIR}/hallo.link.trace)
  set_property(TARGET hallo PROPERTY RULE_LAUNCH_LINK
                                     "sh ${CMAKE_CURRENT_LIST_DIR}/trace-link.sh ${link_list}")
endif()

# A program that holds others' code within it, as a Windows program, a static one against musl and
# a WebAssembly module do, carries their notices beside hallo's own licence, made from its link's
# inputs once it is linked. A dynamically linked Linux program holds only glibc's start files and
# libc_nonshared.a and libgcc's code, whose licences' exceptions ask no notice of it. What headers
# put inline, as libc++'s do under the LLVM exception, which asks none either, is no input of the
# link.
if(HALLO_INSTALL_NOTES AND (WIN32 OR HALLO_C_LIBRARY STREQUAL "musl"
                            OR CMAKE_SYSTEM_NAME STREQUAL "WASI"))
  if(WIN32)
    set(notices ${PROJECT_BINARY_DIR}/NOTICES.txt)
    set(options --crlf)
    set(destination .)
  else()
    set(notices ${PROJECT_BINARY_DIR}/NOTICES)
    set(options)
    set(destination ${docdir})
  endif()
  add_custom_command(OUTPUT ${notices} COMMAND bash ${PROJECT_SOURCE_DIR}/packaging/notices.sh
                     ${options} ${link_list} ${notices} DEPENDS hallo
                     ${PROJECT_SOURCE_DIR}/packaging/notices.sh VERBATIM)
  add_custom_target(hallo-notices ALL DEPENDS ${notices})
  install(FILES ${notices} DESTINATION ${destination} COMPONENT hallo-notices)
endif()
