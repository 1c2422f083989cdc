# Prints the release's date, YYYY-MM-DD, as the change log gives it (cmake/changelog.cmake), for the
# scripts that write it outside a build.
#
#   cmake -DPROJECT_SOURCE_DIR=SOURCE_DIRECTORY -DPROJECT_VERSION=VERSION -P release-date.cmake
include(${PROJECT_SOURCE_DIR}/cmake/changelog.cmake)
execute_process(COMMAND ${CMAKE_COMMAND} -E echo ${HALLO_RELEASE_DATE})
