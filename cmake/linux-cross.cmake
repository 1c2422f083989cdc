# Cross-builds hallo for a Linux of another processor or another C library, and runs its tests
# under qemu-user where the processor is another. The target is named by its triplet in
# HALLO_TARGET_TRIPLET, whose processor has a row in the table of processors (processors), and
# the triplet's C library says how:
#
# - <cpu>-linux-gnu*, for example aarch64-linux-gnu: a program for Debian and its kin, linked
#   dynamically against glibc by Debian's cross compiler, aarch64-linux-gnu-g++, with the target's
#   C library from /usr/aarch64-linux-gnu; the emulator is qemu-aarch64 -L /usr/aarch64-linux-gnu.
# - <cpu>-linux-musl*, for example aarch64-linux-musl: a static-pie program against musl, which
#   runs on any Linux of its processor, whatever C library it has or lacks. The compiler is
#   clang++ with musl's headers and libc.a for the target, libc++'s headers and the libgcc.a of
#   the target's GCC cross compiler. The emulator is qemu-aarch64 with no -L, since the program
#   needs no loader and no library; none where the target is this machine's processor.
if(NOT HALLO_TARGET_TRIPLET MATCHES "^([a-z0-9_]+)-linux-(gnu|musl)([a-z0-9]*)$")
  message(FATAL_ERROR "HALLO_TARGET_TRIPLET must name a Linux target, such as aarch64-linux-gnu "
                      "or aarch64-linux-musl")
endif()
set(HALLO_C_LIBRARY ${CMAKE_MATCH_2})
# Try-compile projects read this file too, and see only the variables handed on to them.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES HALLO_TARGET_TRIPLET)

# The processor as Linux names it (uname -m), which CMake names it by too, and as qemu-user does.
include(${CMAKE_CURRENT_LIST_DIR}/processors.cmake)
hallo_processor(triplet ${HALLO_TARGET_TRIPLET})
if(NOT HALLO_PROCESSOR_FOUND)
  message(FATAL_ERROR "no processor for ${HALLO_TARGET_TRIPLET}: ${HALLO_PROCESSOR_MISSING}")
endif()
set(processor ${HALLO_PROCESSOR_UNAME_M})

set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR ${processor})

if(HALLO_C_LIBRARY STREQUAL "gnu")
  set(CMAKE_CXX_COMPILER ${HALLO_TARGET_TRIPLET}-g++)

  set(CMAKE_FIND_ROOT_PATH /usr/${HALLO_TARGET_TRIPLET})
  set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
  set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
  set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)

  set(CMAKE_CROSSCOMPILING_EMULATOR qemu-${HALLO_PROCESSOR_QEMU} -L /usr/${HALLO_TARGET_TRIPLET})
  return()
endif()

# musl. Debian's musl-dev installs it for the target as a folder of headers and one of libraries,
# not as a root of its own, and this machine's glibc headers sit beside them. What makes the
# build musl's is therefore part of the compiler's command itself, which CMake keeps in front of
# every compile and link, try-compiles included, and which no CMAKE_CXX_FLAGS can replace:
# - the target, and none of the system's include folders but musl's, searched after clang's own
#   (-nostdlibinc, -idirafter), with libc++'s headers first, from clang's own installation;
# - no C++ runtime library at all (-nostdlib++): hallo uses none, and musl has none here;
# - musl's start files and libc.a (-B, -L), then libgcc.a and the start files of the target's
#   GCC, for what the C library asks of the compiler's runtime (64-bit division on 32-bit
#   processors, the 128-bit long double arithmetic of printf on 64-bit ARM).
# The linker is not part of it: CMake records the compiler's command once, when it first finds the
# compiler, and a row's linker changed later would never take effect.

# The target's GCC, whose libgcc.a musl needs.
string(REPLACE "-musl" "-gnu" gnu_triplet ${HALLO_TARGET_TRIPLET})
find_program(HALLO_TARGET_GCC ${gnu_triplet}-gcc)
if(NOT HALLO_TARGET_GCC)
  message(FATAL_ERROR "no ${gnu_triplet}-gcc, whose libgcc.a musl needs")
endif()
execute_process(COMMAND ${HALLO_TARGET_GCC} -print-libgcc-file-name OUTPUT_VARIABLE libgcc
                OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
get_filename_component(gcc_libraries ${libgcc} DIRECTORY)
if(HALLO_PROCESSOR_MUSL STREQUAL "-")
  message(FATAL_ERROR "${HALLO_PROCESSORS} knows no musl for ${processor}")
endif()

# A static program carries musl's code, and musl's licence asks that its notice go with it.
set(HALLO_MUSL_COPYRIGHT /usr/share/doc/musl-dev/copyright)
set(musl_libraries /usr/lib/${HALLO_PROCESSOR_MUSL})
set(musl_headers /usr/include/${HALLO_PROCESSOR_MUSL})
if(NOT EXISTS ${musl_libraries}/libc.a OR NOT EXISTS ${musl_headers}/stdio.h
   OR NOT EXISTS ${HALLO_MUSL_COPYRIGHT})
  message(FATAL_ERROR "no musl for ${HALLO_TARGET_TRIPLET} in ${musl_libraries} and "
                      "${musl_headers}")
endif()
set(CMAKE_CXX_COMPILER_TARGET ${HALLO_TARGET_TRIPLET})
find_program(HALLO_CLANGXX clang++ REQUIRED)
file(REAL_PATH ${HALLO_CLANGXX} clang)
get_filename_component(clang_installation ${clang}/../.. ABSOLUTE)
set(libcxx_headers ${clang_installation}/include/c++/v1)
if(NOT EXISTS ${libcxx_headers}/cstdio)
  message(FATAL_ERROR "no libc++ headers for ${clang} in ${libcxx_headers}")
endif()

# The linker that the processor's row names: lld, or the target's GNU ld where lld cannot link it.
if(HALLO_PROCESSOR_LINKER STREQUAL "bfd")
  find_program(HALLO_TARGET_LD ${gnu_triplet}-ld.bfd)
  if(NOT HALLO_TARGET_LD)
    message(FATAL_ERROR "no ${gnu_triplet}-ld.bfd, which links ${processor} where lld cannot")
  endif()
  set(linker --ld-path=${HALLO_TARGET_LD})
elseif(HALLO_PROCESSOR_LINKER STREQUAL "lld")
  find_program(HALLO_LLD ld.lld)
  if(NOT HALLO_LLD)
    message(FATAL_ERROR "no ld.lld to link ${HALLO_TARGET_TRIPLET}")
  endif()
  set(linker -fuse-ld=lld)
else()
  message(FATAL_ERROR "${HALLO_PROCESSORS} names no linker, lld or bfd, for ${processor}")
endif()

# Some of these only compile and the rest only link: they are marked as possibly unused, so that
# neither step warns of the other's. musl's folder is searched first: the GCC installation that
# clang finds for the target adds glibc's after it.
set(CMAKE_CXX_COMPILER ${HALLO_CLANGXX} --start-no-unused-arguments -nostdlibinc
    -isystem ${libcxx_headers} -idirafter ${musl_headers} -nostdlib++ -B${musl_libraries}
    -L${musl_libraries} -B${gcc_libraries} -L${gcc_libraries} --end-no-unused-arguments)
# The linker, read from the row at every configure, try-compiles' included: the rule that links an
# executable puts it after the compiler and before the link's own flags, in which a packager's
# CMAKE_EXE_LINKER_FLAGS may name another. The checks of what the linker takes name their cached
# results after it, HALLO_LINKER, and so check again once the row names another.
set(CMAKE_CXX_LINK_FLAGS ${linker})
set(HALLO_LINKER ${HALLO_PROCESSOR_LINKER})

if(NOT processor STREQUAL CMAKE_HOST_SYSTEM_PROCESSOR)
  set(CMAKE_CROSSCOMPILING_EMULATOR qemu-${HALLO_PROCESSOR_QEMU})
endif()
