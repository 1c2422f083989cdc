# The command prefix that runs a tool in the C locale, for every call whose output the build or
# the packaging reads: binutils, dpkg and rpm speak the user's language, and a translated word
# matches nothing. What a tool only tells the user is left in the user's language.
#
#   execute_process(COMMAND ${HALLO_C_LOCALE} readelf ...)
set(HALLO_C_LOCALE ${CMAKE_COMMAND} -E env LC_ALL=C)
