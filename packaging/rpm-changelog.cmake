# rpm_changelog(DEBIAN_CHANGELOG OUTPUT): writes the Debian changelog's entries in the form of an
# RPM package's %changelog, newest first, as rpm -q --changelog shows them:
#
#   * Mon Dec 21 2026 The hallo authors <hallo@example.org> - 1.0.0-1
#   - First release. ...
#     (continued)
#
# Each version is the first RPM release of it; '%', which rpmbuild would expand, is doubled.
function(rpm_changelog debian_changelog output)
  set(release 1)
  if(CPACK_RPM_PACKAGE_RELEASE)
    set(release ${CPACK_RPM_PACKAGE_RELEASE})
  endif()
  file(READ ${debian_changelog} text)
  # One list element a line, empty lines kept; a ';' in the text is kept out of the list's way.
  string(REPLACE ";" "<semicolon>" text "${text}")
  string(REPLACE "%" "%%" text "${text}")
  string(REPLACE "\n" ";" lines "${text}")
  set(rpm "")
  set(version "")
  set(items "")
  foreach(line IN LISTS lines)
    if(line MATCHES "^hallo \\(([^)]+)\\) ")
      set(version ${CMAKE_MATCH_1})
      set(items "")
    elseif(line MATCHES "^  \\* (.*)$")
      string(APPEND items "- ${CMAKE_MATCH_1}\n")
    elseif(line MATCHES "^    +(.*)$")
      string(APPEND items "  ${CMAKE_MATCH_1}\n")
    elseif(line MATCHES "^ -- (.+>)  ([A-Z][a-z][a-z]), ([0-9]+) ([A-Z][a-z][a-z]) ([0-9]+) ")
      if(version STREQUAL "" OR items STREQUAL "")
        message(FATAL_ERROR "${debian_changelog}: an entry without a version or a change "
                            "before \"${line}\"")
      endif()
      string(APPEND rpm "* ${CMAKE_MATCH_2} ${CMAKE_MATCH_4} ${CMAKE_MATCH_3} ${CMAKE_MATCH_5} "
                        "${CMAKE_MATCH_1} - ${version}-${release}\n${items}\n")
      set(version "")
    elseif(NOT line MATCHES "^ *$")
      message(FATAL_ERROR "${debian_changelog}: a line of no known form: \"${line}\"")
    endif()
  endforeach()
  if(NOT version STREQUAL "")
    message(FATAL_ERROR "${debian_changelog}: the entry for ${version} has no trailer line")
  endif()
  string(REPLACE "<semicolon>" ";" rpm "${rpm}")
  string(STRIP "${rpm}" rpm)
  file(WRITE ${output} "${rpm}\n")
endfunction()
