# How hallo is compiled and linked, as the interface target hallo-build-options. The start-up
# benchmark's peer is built the same way, so that the two compare fairly.
include(CheckCXXCompilerFlag)
include(CheckCXXSourceCompiles)
include(CheckLinkerFlag)
include(CheckPIESupported)
include(CMakePushCheckState)

add_library(hallo-build-options INTERFACE)
target_compile_features(hallo-build-options INTERFACE cxx_std_17)

# Flags that only some toolchains take are added where this one takes them. The check is named
# after the flag up to any '=', so that no path lands in the cache's names. COMPILER_AND_LINKER
# flags are given to the link too, which compiles again where the build optimises at link time.
function(hallo_option kind option)
  string(REGEX REPLACE "=.*" "" name "${option}")
  string(MAKE_C_IDENTIFIER "HALLO_${kind}_TAKES${name}" takes)
  if(kind STREQUAL "LINKER")
    check_linker_flag(CXX "${option}" ${takes})
  else()
    check_cxx_compiler_flag("${option}" ${takes})
  endif()
  if(${takes} AND NOT kind STREQUAL "LINKER")
    target_compile_options(hallo-build-options INTERFACE "${option}")
  endif()
  if(${takes} AND NOT kind STREQUAL "COMPILER")
    target_link_options(hallo-build-options INTERFACE "${option}")
  endif()
endfunction()

# CMake takes CXXFLAGS and LDFLAGS from the environment, and never CPPFLAGS, where dpkg-buildflags
# puts -D_FORTIFY_SOURCE=2: a packager who exports its flags and runs a plain cmake would lose them
# in silence, since the build adds no flag over a packager's. Said at every configure where a flag
# of CPPFLAGS is in none of the flags that the build was given; debhelper passes them in
# CXXFLAGS, as it should.
if(NOT "$ENV{CPPFLAGS}" STREQUAL "")
  string(TOUPPER "${CMAKE_BUILD_TYPE}" build_type)
  separate_arguments(compile_flags UNIX_COMMAND
                     "${CMAKE_CXX_FLAGS} ${CMAKE_CXX_FLAGS_${build_type}}")
  separate_arguments(unread_flags UNIX_COMMAND "$ENV{CPPFLAGS}")
  if(compile_flags)
    list(REMOVE_ITEM unread_flags ${compile_flags})
  endif()
  if(unread_flags)
    list(JOIN unread_flags " " unread_flags)
    message(WARNING "CPPFLAGS is set, yet CMake does not read it, and none of the flags that "
                    "this build was given holds ${unread_flags}. Pass CPPFLAGS within CXXFLAGS "
                    "(CXXFLAGS=\"$CPPFLAGS $CXXFLAGS\") to a new build directory, as debhelper "
                    "does, or name its flags in CMAKE_CXX_FLAGS.")
  endif()
endif()

# The same bytes from any build directory, for a release that anyone can rebuild: debug
# information and anything else the compiler records name the sources and the build tree
# relative to themselves. A distribution maps or rewrites these paths its own way.
if(HALLO_MAP_BUILD_PATHS)
  foreach(directory IN ITEMS ${PROJECT_SOURCE_DIR} ${PROJECT_BINARY_DIR})
    hallo_option(COMPILER_AND_LINKER "-ffile-prefix-map=${directory}=.")
  endforeach()
endif()

# hallo throws nothing and catches nothing. Without exceptions, no unwinder is needed either: on
# 32-bit ARM, C++ code otherwise calls for libgcc_s's personality routine.
hallo_option(COMPILER -fno-exceptions)

# hallo uses nothing of the C++ runtime, yet a compiler driver that does not pass --as-needed
# itself (clang++ does not) records libstdc++ and libm as dependencies, and loading them at every
# start costs far more than printing the line does.
hallo_option(LINKER "LINKER:--as-needed")

# A build against musl (a *-linux-musl* triplet, cmake/linux-cross.cmake) is linked statically,
# for any Linux of its processor, whatever C library it has or lacks. Its compiler command names
# musl's headers and libraries, yet a user's flags can still name others': the build stops
# rather than make a program of another C library that calls itself musl's.
if(HALLO_C_LIBRARY STREQUAL "musl")
  # musl has no macro of its own to say so; its headers' own guards, such as the one that defines
  # FILE once, are told from glibc's. Checked at every configure, since the flags may have
  # changed since the last.
  unset(HALLO_COMPILES_AGAINST_MUSL CACHE)
  check_cxx_source_compiles([[
    #include <cstdio>
    #if defined(__GLIBC__) || !defined(__DEFINED_FILE)
    #error "<cstdio> is not musl's"
    #endif
    int main() { return std::fflush(stdout); }]] HALLO_COMPILES_AGAINST_MUSL)
  if(NOT HALLO_COMPILES_AGAINST_MUSL)
    message(FATAL_ERROR "This build is against musl, yet its <cstdio> is not musl's (or it does "
                        "not compile at all: CMakeFiles/CMakeError.log says which). The flags "
                        "must not name another C library's headers: CMAKE_CXX_FLAGS is "
                        "'${CMAKE_CXX_FLAGS}'.")
  endif()
endif()

# Hardened as Debian hardens its own programs.
if(CMAKE_EXECUTABLE_FORMAT STREQUAL "ELF")
  if(HALLO_C_LIBRARY STREQUAL "musl")
    # -static-pie makes a position-independent executable of its own; CMake's -pie would make
    # it a dynamically linked one again. Its relocations stay unpacked: musl 1.2.3 cannot apply
    # packed ones (DT_RELR), and such a program crashes before main.
    target_compile_options(hallo-build-options INTERFACE -fPIE)
    target_link_options(hallo-build-options INTERFACE -static-pie)
  else()
    check_pie_supported()
    set_target_properties(hallo-build-options PROPERTIES INTERFACE_POSITION_INDEPENDENT_CODE ON)
  endif()
  # Fortified where the build's own flags do not say already, as a distribution's do and as some
  # compilers do by themselves when they optimise: a second definition would warn, and could
  # lower their level. glibc checks nothing without optimisation, and warns then.
  cmake_push_check_state(RESET)
  set(CMAKE_REQUIRED_FLAGS -O2)
  check_cxx_source_compiles([[
    #ifndef _FORTIFY_SOURCE
    #error "neither the compiler nor the flags fortify"
    #endif
    int main() { return 0; }]] HALLO_COMPILER_FORTIFIES)
  cmake_pop_check_state()
  if(NOT HALLO_COMPILER_FORTIFIES)
    target_compile_definitions(
      hallo-build-options INTERFACE $<$<CONFIG:Release,RelWithDebInfo,MinSizeRel>:_FORTIFY_SOURCE=2>)
  endif()
  hallo_option(COMPILER -fstack-protector-strong)
  hallo_option(COMPILER -fcf-protection)
  hallo_option(LINKER "LINKER:-z,relro,-z,now")
endif()

if(MINGW)
  # A MinGW link otherwise needs the compiler's runtime DLLs beside the program.
  add_library(hallo-static-runtime INTERFACE)
  target_link_options(hallo-static-runtime INTERFACE -static-libgcc -static-libstdc++)
  target_link_libraries(hallo-build-options INTERFACE hallo-static-runtime)
  # The linker otherwise stamps the time of the link into the header.
  hallo_option(LINKER "LINKER:--no-insert-timestamp")
endif()
