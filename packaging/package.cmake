# The release packages, made with CPack: a Debian package of the dynamically linked build, a
# tarball of the static-pie build for any Linux of its processor, and a zip for Windows. Which
# package a build makes is said here alone; the package presets follow it.
set(CPACK_PACKAGE_VENDOR "The hallo authors")
set(CPACK_PACKAGE_CONTACT "The hallo authors <hallo@example.org>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "greets the world with one line")
if(WIN32)
  set(CPACK_GENERATOR ZIP)
  set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY OFF)
  set(CPACK_HALLO_PROGRAM hallo.exe)
else()
  if(HALLO_STATIC_PIE)
    set(CPACK_GENERATOR TGZ)
  else()
    set(CPACK_GENERATOR DEB)
  endif()
  set(CPACK_SYSTEM_NAME ${CMAKE_SYSTEM_NAME}-${CMAKE_SYSTEM_PROCESSOR})
  set(CPACK_HALLO_PROGRAM ${CMAKE_INSTALL_BINDIR}/hallo)
endif()

# The program is stripped in the packed tree by strip.cmake, as Debian strips its own.
set(CPACK_HALLO_STRIP ${CMAKE_STRIP})
set(CPACK_PRE_BUILD_SCRIPTS ${PROJECT_SOURCE_DIR}/packaging/strip.cmake)

# Every package is made reproducible once it is packed (normalize.cmake).
find_program(CPACK_HALLO_STRIP_NONDETERMINISM strip-nondeterminism)
set(CPACK_POST_BUILD_SCRIPTS ${PROJECT_SOURCE_DIR}/packaging/normalize.cmake)

# Each generator picks the components it wants (per-generator.cmake), installed into one tree.
set(CPACK_PROJECT_CONFIG_FILE ${PROJECT_SOURCE_DIR}/packaging/per-generator.cmake)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION [[
hallo writes one German line to standard output and ends: Hallo, Welt: 14.
It takes no options and reads no input. Its exit status tells whether the
line was written in full.]])

include(CPack)
