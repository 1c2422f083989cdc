# Cross-builds hallo for Linux on another processor with Debian's cross compiler for it, and runs
# its tests under qemu-user. The target is named by the compiler's triplet in
# HALLO_TARGET_TRIPLET, for example aarch64-linux-gnu: the compiler is aarch64-linux-gnu-g++
# (package g++-aarch64-linux-gnu), the emulator qemu-aarch64 (package qemu-user), and the
# target's C library comes from /usr/aarch64-linux-gnu.
#
# The targets it knows are those whose processor the triplet, CMake and qemu-user all name alike
# (not so i686, which qemu-user calls i386, nor powerpc64le, which it calls ppc64le).
set(targets aarch64-linux-gnu arm-linux-gnueabihf s390x-linux-gnu)
if(NOT HALLO_TARGET_TRIPLET IN_LIST targets)
  string(REPLACE ";" ", " targets "${targets}")
  message(FATAL_ERROR "HALLO_TARGET_TRIPLET must be one of ${targets}")
endif()
# Try-compile projects read this file too, and see only the variables handed on to them.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES HALLO_TARGET_TRIPLET)

string(REGEX MATCH "^[^-]+" processor "${HALLO_TARGET_TRIPLET}")
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR ${processor})

set(CMAKE_CXX_COMPILER ${HALLO_TARGET_TRIPLET}-g++)

set(CMAKE_FIND_ROOT_PATH /usr/${HALLO_TARGET_TRIPLET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)

set(CMAKE_CROSSCOMPILING_EMULATOR qemu-${processor} -L /usr/${HALLO_TARGET_TRIPLET})
