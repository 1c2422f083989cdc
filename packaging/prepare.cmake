# Run by cpack on the installed tree before it is packed, once for each generator.

# Every tool whose output is read here runs in the C locale, as the harness's in_c_locale runs them.
set(c_locale ${CMAKE_COMMAND} -E env LC_ALL=C)

# The program is stripped as Debian strips its own, of its symbols and of the compiler's .comment
# and .note sections too.
file(GLOB_RECURSE programs LIST_DIRECTORIES false "${CPACK_TEMPORARY_DIRECTORY}/*")
list(FILTER programs INCLUDE REGEX "/${CPACK_HALLO_PROGRAM}$")
list(LENGTH programs count)
if(NOT count EQUAL 1)
  message(FATAL_ERROR "not one ${CPACK_HALLO_PROGRAM} to strip in the packed tree: ${programs}")
endif()
# A WebAssembly module, which binutils cannot read, is stripped as it is optimised (wasm.cmake).
if(NOT CPACK_HALLO_PROGRAM MATCHES "\\.wasm$")
  execute_process(COMMAND "${CPACK_HALLO_STRIP}" --remove-section=.comment --remove-section=.note
                          "${programs}" COMMAND_ERROR_IS_FATAL ANY)
endif()

# A Windows program is signed, where a certificate is given, before either package takes it; its
# signature is published beside the packages too.
if(CPACK_HALLO_PROGRAM MATCHES "\\.exe$")
  include(${CMAKE_CURRENT_LIST_DIR}/authenticode.cmake)
  set(name ${CPACK_PACKAGE_NAME}-${CPACK_PACKAGE_VERSION}-${CPACK_SYSTEM_NAME})
  hallo_authenticode("${programs}" "${CPACK_PACKAGE_DIRECTORY}/${name}.exe.p7s")
endif()

# Every folder and file takes the mode that follows only from whether it is executable, rwxr-xr-x
# or rw-r--r--, for the packages record the modes they find, and CPack makes the folders it packs
# from under the builder's umask.
execute_process(COMMAND chmod -R u=rwX,go=rX "${CPACK_TEMPORARY_DIRECTORY}"
                COMMAND_ERROR_IS_FATAL ANY)

# Every file and folder takes the release's time, so that no package records when the tree was
# installed, whichever way it records times.
if(DEFINED ENV{SOURCE_DATE_EPOCH})
  execute_process(COMMAND find "${CPACK_TEMPORARY_DIRECTORY}" -exec touch --no-dereference
                          --date=@$ENV{SOURCE_DATE_EPOCH} {} + COMMAND_ERROR_IS_FATAL ANY)
endif()

# The packaging tools are asked for only now, when a package is made: building and testing need
# none of them.
if(CPACK_GENERATOR STREQUAL "RPM")
  find_program(rpmbuild rpmbuild)
  if(NOT rpmbuild)
    message(FATAL_ERROR "no rpmbuild, which makes the RPM package")
  endif()
endif()

# The Debian package's architecture, as dpkg names the target's multiarch triplet.
if(CPACK_GENERATOR STREQUAL "DEB")
  find_program(dpkg_architecture dpkg-architecture)
  if(NOT dpkg_architecture)
    message(FATAL_ERROR "no dpkg-architecture, which names the Debian package's architecture")
  endif()
  execute_process(COMMAND ${c_locale} ${dpkg_architecture} -t ${CPACK_HALLO_MULTIARCH}
                          -qDEB_HOST_ARCH OUTPUT_VARIABLE CPACK_DEBIAN_PACKAGE_ARCHITECTURE
                  OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET COMMAND_ERROR_IS_FATAL ANY)
endif()

# A cross-built Debian package depends on the C library of the version its program needs, read
# from the program itself, as dpkg-shlibdeps would read it from the target's own libc6, which a
# cross toolchain does not install.
if(CPACK_GENERATOR STREQUAL "DEB" AND CPACK_HALLO_CROSS_LIBC_DEPENDS)
  execute_process(COMMAND ${c_locale} "${CPACK_HALLO_READELF}" --version-info --wide "${programs}"
                  OUTPUT_VARIABLE versions COMMAND_ERROR_IS_FATAL ANY)
  string(REGEX MATCHALL "Name: GLIBC_[0-9.]+" needed "${versions}")
  list(TRANSFORM needed REPLACE "Name: GLIBC_" "")
  if(NOT needed)
    message(FATAL_ERROR "${programs} names no version of the C library that it needs")
  endif()
  list(SORT needed COMPARE NATURAL ORDER DESCENDING)
  list(GET needed 0 newest)
  set(CPACK_DEBIAN_PACKAGE_DEPENDS "libc6 (>= ${newest})")
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS OFF)
endif()
