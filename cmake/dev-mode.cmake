# What hallo adds where it is the top-level project, and nothing that includes it sees.

# Without a build type, a single-config generator compiles with the flags alone. Where none are
# given, that is no optimisation at all, and the fortified printf needs it: the build is a Release
# then. Flags given in CXXFLAGS or CMAKE_CXX_FLAGS, as a distribution gives its own, are left to
# do what they say, with no optimisation of hallo's over them.
get_property(multi_config GLOBAL PROPERTY GENERATOR_IS_MULTI_CONFIG)
if(NOT multi_config AND NOT CMAKE_BUILD_TYPE AND CMAKE_CXX_FLAGS MATCHES "^ *$")
  set(CMAKE_BUILD_TYPE Release CACHE STRING "Debug, Release, RelWithDebInfo, MinSizeRel or None"
                                            FORCE)
endif()

include(CTest)
if(BUILD_TESTING)
  add_subdirectory(tests)
  # The start-up benchmark's reference (bench/startup.sh): the same line printed with printf and
  # nothing else, compiled by hallo's compiler with hallo's options and linkage.
  add_executable(startup-peer bench/startup-peer.cpp)
  target_link_libraries(startup-peer PRIVATE hallo-build-options)
endif()

include(packaging/package.cmake)

include(cmake/tools-record.cmake)
