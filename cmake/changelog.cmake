# The release's version and date are the change log's latest entry, which must name the project's
# version: bumping a release changes project() and the change log, and nothing else. The change
# log is in Debian's form, which the Debian package carries as it is and the RPM converts.
set(HALLO_CHANGELOG ${PROJECT_SOURCE_DIR}/changelog)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${HALLO_CHANGELOG})
file(STRINGS ${HALLO_CHANGELOG} release_line LIMIT_COUNT 1)
if(NOT release_line MATCHES "^hallo \\(${PROJECT_VERSION}\\) ")
  message(FATAL_ERROR "changelog's latest entry is not for hallo ${PROJECT_VERSION}: "
                      "bash packaging/bump-version.sh ${PROJECT_VERSION} writes one")
endif()
file(STRINGS ${HALLO_CHANGELOG} release_trailer REGEX "^ -- " LIMIT_COUNT 1)
string(REGEX MATCH "([0-9][0-9]?) ([A-Z][a-z][a-z]) ([0-9][0-9][0-9][0-9])" _ "${release_trailer}")
set(months Jan Feb Mar Apr May Jun Jul Aug Sep Oct Nov Dec)
list(FIND months "${CMAKE_MATCH_2}" month)
if(month EQUAL -1)
  message(FATAL_ERROR "changelog: no date in \"${release_trailer}\"")
endif()
math(EXPR month "${month} + 1")
math(EXPR HALLO_RELEASE_DATE "${CMAKE_MATCH_3} * 10000 + ${month} * 100 + ${CMAKE_MATCH_1}")
string(REGEX REPLACE "(....)(..)(..)" "\\1-\\2-\\3" HALLO_RELEASE_DATE ${HALLO_RELEASE_DATE})
