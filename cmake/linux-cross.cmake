# Cross-builds hallo for Linux on another processor, and runs its tests under qemu-user. The
# target is named by its triplet in HALLO_TARGET_TRIPLET, for example aarch64-linux-gnu: the
# compiler is Debian's aarch64-linux-gnu-g++ (package g++-aarch64-linux-gnu), the target's C
# library comes from /usr/aarch64-linux-gnu, and the emulator is qemu-aarch64 (package qemu-user).
if(NOT HALLO_TARGET_TRIPLET MATCHES "^([a-z0-9_]+)-linux-gnu[a-z0-9]*$")
  message(FATAL_ERROR "HALLO_TARGET_TRIPLET must name a Linux target, such as aarch64-linux-gnu")
endif()
# Try-compile projects read this file too, and see only the variables handed on to them.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES HALLO_TARGET_TRIPLET)

# The processor as Linux names it (uname -m), which CMake, RPM and the release's file names use
# too, and as qemu-user names it, where either differs from the triplet's name for it. A 32-bit
# ARM triplet says only its calling convention: hard float is Debian's armhf, ARMv7 and up; soft
# float its armel, ARMv5TE and up.
set(processor ${CMAKE_MATCH_1})
set(qemu ${processor})
if(processor STREQUAL "i686")
  set(qemu i386)
elseif(processor STREQUAL "powerpc64le")
  set(processor ppc64le)
  set(qemu ppc64le)
elseif(HALLO_TARGET_TRIPLET MATCHES "^arm-.*hf$")
  set(processor armv7l)
elseif(processor STREQUAL "arm")
  set(processor armv5tel)
endif()

set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR ${processor})

set(CMAKE_CXX_COMPILER ${HALLO_TARGET_TRIPLET}-g++)

set(CMAKE_FIND_ROOT_PATH /usr/${HALLO_TARGET_TRIPLET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)

set(CMAKE_CROSSCOMPILING_EMULATOR qemu-${qemu} -L /usr/${HALLO_TARGET_TRIPLET})
