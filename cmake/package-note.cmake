# The ELF package note (.note.package), which says what a program is when nothing else is at hand:
# systemd-coredump names the package of a program that crashed from it, and `readelf -n` shows it.
# hallo takes no options, so this note, not a --version, says its name and version.
#
# It is a note of the program's own source, not the linker's --package-metadata, which GNU ld
# takes from 2.39 on but lld 14 does not: every linker keeps a section it is given, and a compiler
# gives a section whose name begins with .note the type of a note. The compiler writes its header
# in the target's byte order. A strip keeps it, as it keeps every section that is loaded.
#
# It holds the name, the version, the processor as `uname -m` names it, and the package type
# where the build makes a package of one type alone (HALLO_PACKAGE_GENERATORS, from package.cmake).
# A build that makes a .deb and an .rpm puts the same program in both, so its note names no type
# rather than the wrong one for one of them.
function(hallo_package_note target)
  set(fields "\"name\":\"${PROJECT_NAME}\"" "\"version\":\"${PROJECT_VERSION}\""
             "\"architecture\":\"${CMAKE_SYSTEM_PROCESSOR}\"")
  if(HALLO_PACKAGE_GENERATORS STREQUAL "DEB")
    list(PREPEND fields "\"type\":\"deb\"")
  elseif(HALLO_PACKAGE_GENERATORS STREQUAL "RPM")
    list(PREPEND fields "\"type\":\"rpm\"")
  endif()
  list(JOIN fields "," fields)
  set(HALLO_PACKAGE_METADATA "{${fields}}")
  # The description is the JSON and its terminating NUL, padded with NULs to four bytes.
  string(LENGTH "${HALLO_PACKAGE_METADATA}" length)
  math(EXPR HALLO_PACKAGE_METADATA_SIZE "(${length} + 1 + 3) / 4 * 4")
  configure_file(${CMAKE_CURRENT_FUNCTION_LIST_DIR}/package-note.cpp.in package-note.cpp @ONLY)
  target_sources(${target} PRIVATE ${PROJECT_BINARY_DIR}/package-note.cpp)
endfunction()
