# The release packages, made with CPack. Which packages a build makes is said here alone: a Windows
# build makes a zip and a Windows Installer package (msi.cmake, through CPack's External
# generator); a static build against musl, a tarball for any Linux of its processor; a dynamically
# linked Linux build, a Debian package, and an RPM too where RPM-based distributions are at home; a
# WASI build, the module itself, optimised for size (wasm.cmake, through the External generator).
include(GNUInstallDirs)
set(CPACK_PACKAGE_VENDOR "The hallo authors")
set(CPACK_PACKAGE_CONTACT "The hallo authors <hallo@example.org>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "greets the world with one line")
set(CPACK_PACKAGE_DESCRIPTION [[
hallo writes one German line to standard output and ends: Hallo, Welt: 14.
It takes no options and reads no input. Its exit status tells whether the
line was written in full.]])
if(WIN32)
  # The zip unpacks into a folder of its own, named as the zip is (the CPack default).
  set(CPACK_GENERATOR ZIP External)
  set(CPACK_HALLO_PROGRAM hallo.exe)
elseif(CMAKE_SYSTEM_NAME STREQUAL "WASI")
  set(CPACK_GENERATOR External)
else()
  # Which Linux packages a processor gets is said in its row of the table of processors.
  include(${PROJECT_SOURCE_DIR}/cmake/processors.cmake)
  hallo_processor(uname-m ${CMAKE_SYSTEM_PROCESSOR})
  if(HALLO_C_LIBRARY STREQUAL "musl")
    # Each tarball's program is also a container image (oci-image.sh), under the row's platform.
    if(NOT HALLO_PROCESSOR_FOUND OR HALLO_PROCESSOR_IMAGE STREQUAL "-")
      message(FATAL_ERROR "no container image's platform for ${CMAKE_SYSTEM_PROCESSOR}, whose "
                          "static program its tarball and the image carry: give it one in "
                          "${HALLO_PROCESSORS}")
    endif()
    set(CPACK_GENERATOR TGZ)
  elseif(HALLO_PROCESSOR_RPM STREQUAL "rpm")
    set(CPACK_GENERATOR DEB RPM)
  else()
    # A processor missing from the table, as a distribution may build hallo for, gets the .deb.
    set(CPACK_GENERATOR DEB)
  endif()
endif()
if(NOT WIN32)
  set(CPACK_SYSTEM_NAME ${CMAKE_SYSTEM_NAME}-${CMAKE_SYSTEM_PROCESSOR})
  set(CPACK_HALLO_PROGRAM ${CMAKE_INSTALL_BINDIR}/hallo${CMAKE_EXECUTABLE_SUFFIX})
endif()

# Before packing, the program is stripped and the tree takes the release's time (prepare.cmake);
# once packed, every package is made reproducible (normalize.cmake).
set(CPACK_HALLO_SOURCE_DIR ${PROJECT_SOURCE_DIR})
set(CPACK_HALLO_STRIP ${CMAKE_STRIP})
set(CPACK_HALLO_READELF ${CMAKE_READELF})
set(CPACK_PRE_BUILD_SCRIPTS ${PROJECT_SOURCE_DIR}/packaging/prepare.cmake)
find_program(CPACK_HALLO_STRIP_NONDETERMINISM strip-nondeterminism)
set(CPACK_POST_BUILD_SCRIPTS ${PROJECT_SOURCE_DIR}/packaging/normalize.cmake)

# The command that runs this build's program where this machine cannot, one word a line, for the
# checks of its packages (checks/packages.sh).
string(REPLACE ";" "\n" emulator "${CMAKE_CROSSCOMPILING_EMULATOR}")
file(WRITE ${PROJECT_BINARY_DIR}/emulator "${emulator}")

# Each generator picks the components it wants (per-generator.cmake), installed into one tree.
set(CPACK_PROJECT_CONFIG_FILE ${PROJECT_SOURCE_DIR}/packaging/per-generator.cmake)

if(CPACK_GENERATOR MATCHES "DEB")
  # The architecture is the target's, which dpkg names from the target's multiarch triplet when
  # the package is made (prepare.cmake): building and testing need no packaging tool.
  set(CPACK_HALLO_MULTIARCH ${CMAKE_LIBRARY_ARCHITECTURE})
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  set(CPACK_DEBIAN_PACKAGE_SECTION utils)
  set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
  set(CPACK_HALLO_CROSS_LIBC_DEPENDS ${CMAKE_CROSSCOMPILING})
endif()

if(WIN32)
  # Signs the program and the installer where a certificate is given (authenticode.cmake).
  find_program(CPACK_HALLO_OSSLSIGNCODE osslsigncode)
endif()

if(CMAKE_SYSTEM_NAME STREQUAL "WASI")
  # One module for every runtime on every processor: hallo-<version>-wasi.wasm.
  string(TOLOWER ${CMAKE_SYSTEM_NAME} CPACK_SYSTEM_NAME)
  set(CPACK_EXTERNAL_ENABLE_STAGING ON)
  set(CPACK_EXTERNAL_PACKAGE_SCRIPT ${PROJECT_SOURCE_DIR}/packaging/formats/wasm/wasm.cmake)
  find_program(CPACK_HALLO_WASM_OPT wasm-opt)
elseif(CPACK_GENERATOR MATCHES "External")
  set(CPACK_EXTERNAL_ENABLE_STAGING ON)
  set(CPACK_EXTERNAL_PACKAGE_SCRIPT ${PROJECT_SOURCE_DIR}/packaging/formats/msi/msi.cmake)
  if(CMAKE_SIZEOF_VOID_P EQUAL 8)
    set(CPACK_HALLO_MSI_ARCH x64)
  else()
    set(CPACK_HALLO_MSI_ARCH x86)
  endif()
  # The .msi file's comments, which Explorer shows, in the package's language: the program's.
  set(CPACK_HALLO_MSI_COMMENTS "${PROJECT_DESCRIPTION}")
  set(CPACK_HALLO_MSI_FILE_NAME ${PROJECT_NAME}-${PROJECT_VERSION}-${CPACK_HALLO_MSI_ARCH}.msi)
  find_program(CPACK_HALLO_WIXL wixl)
  find_program(CPACK_HALLO_MSIBUILD msibuild)
  find_program(CPACK_HALLO_FAKETIME faketime)
endif()

if(CPACK_GENERATOR MATCHES "RPM")
  set(CPACK_RPM_FILE_NAME RPM-DEFAULT)
  set(CPACK_RPM_PACKAGE_ARCHITECTURE ${CMAKE_SYSTEM_PROCESSOR})
  set(CPACK_RPM_PACKAGE_LICENSE MIT)
  set(CPACK_RPM_PACKAGE_GROUP "Applications/Text")
  # RPM's summary is a title, capitalised; its description is the package's.
  string(SUBSTRING "${CPACK_PACKAGE_DESCRIPTION_SUMMARY}" 0 1 first)
  string(SUBSTRING "${CPACK_PACKAGE_DESCRIPTION_SUMMARY}" 1 -1 rest)
  string(TOUPPER "${first}" first)
  set(CPACK_RPM_PACKAGE_SUMMARY "${first}${rest}")
  set(CPACK_RPM_PACKAGE_DESCRIPTION "${CPACK_PACKAGE_DESCRIPTION}")
  # Installed where it is built, not wherever the user asks: /usr/bin/hallo is on PATH, and its
  # manual where man looks. CPack's RPM generator makes a package relocatable when either of
  # these two says so, and the first does by CPack's default.
  set(CPACK_PACKAGE_RELOCATABLE OFF)
  set(CPACK_RPM_PACKAGE_RELOCATABLE OFF)
  # What rpm -qL and -qd list as the licence and the notes.
  set(CPACK_RPM_USER_FILELIST "%license /usr/${CMAKE_INSTALL_DOCDIR}/LICENSE"
                              "%doc /usr/${CMAKE_INSTALL_DOCDIR}/README.md")
  # The change log is the project's own, in RPM's form.
  include(${PROJECT_SOURCE_DIR}/packaging/rpm-changelog.cmake)
  set(CPACK_RPM_CHANGELOG_FILE ${PROJECT_BINARY_DIR}/packaging/rpm-changelog)
  rpm_changelog(${HALLO_CHANGELOG} ${CPACK_RPM_CHANGELOG_FILE})
  # The manual's directories belong to the system, not to hallo.
  set(CPACK_RPM_EXCLUDE_FROM_AUTO_FILELIST_ADDITION
      /usr/share/man /usr/share/man/man1 /usr/share/man/de /usr/share/man/de/man1)
  # The same bytes from any build host and at any time: the release's time is the build time and
  # the latest that any file may carry. The host's own finishing scripts are left out, since they
  # strip and compress for the host, not for the target.
  string(CONFIGURE [[
%define packager ${CPACK_PACKAGE_CONTACT}
%define _buildhost reproducible
%define use_source_date_epoch_as_buildtime 1
%define clamp_mtime_to_source_date_epoch 1
%define __os_install_post %{nil}]] CPACK_RPM_SPEC_MORE_DEFINE)
endif()

# The generators this build packs with, kept for the program's package note: once it has written
# its configuration, CPack's module leaves CPACK_GENERATOR naming the source generators.
set(HALLO_PACKAGE_GENERATORS ${CPACK_GENERATOR})
include(CPack)
