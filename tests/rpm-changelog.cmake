# The RPM change log's conversion (packaging/rpm-changelog.cmake) of a fixed Debian change log,
# compared with the RPM text it must give.
#
#   cmake -DSOURCE_DIR=... -DOUTPUT=... -P rpm-changelog.cmake
include(${SOURCE_DIR}/packaging/rpm-changelog.cmake)
set(fixture ${CMAKE_CURRENT_LIST_DIR}/rpm-changelog)
rpm_changelog(${fixture}.debian ${OUTPUT})
execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files ${fixture}.expected ${OUTPUT}
                RESULT_VARIABLE differs)
if(differs)
  file(READ ${OUTPUT} converted)
  message(FATAL_ERROR "${fixture}.debian converts to\n${converted}\nnot to ${fixture}.expected")
endif()
