# The table of processors (processors, beside this file) as CMake reads it. hallo_processor finds
# the row whose COLUMN holds VALUE, a triplet matching the row's * with gnu or musl, and sets
# HALLO_PROCESSOR_<COLUMN> to each of its columns' values; HALLO_PROCESSOR_FOUND says whether
# there was one.
set(HALLO_PROCESSORS ${CMAKE_CURRENT_LIST_DIR}/processors)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${HALLO_PROCESSORS})

function(hallo_processor column value) # triplet or uname-m, and its value
  file(STRINGS ${HALLO_PROCESSORS} rows REGEX "^[^#]")
  set(names TRIPLET UNAME_M QEMU IMAGE RPM PLATFORM)
  foreach(row IN LISTS rows)
    if(NOT row MATCHES "^([^ ]+) +([^ ]+) +([^ ]+) +([^ ]+) +([^ ]+) +([^ ].*)$")
      message(FATAL_ERROR "${HALLO_PROCESSORS}: a row of too few columns: ${row}")
    endif()
    set(values "${CMAKE_MATCH_1}" "${CMAKE_MATCH_2}" "${CMAKE_MATCH_3}" "${CMAKE_MATCH_4}"
               "${CMAKE_MATCH_5}" "${CMAKE_MATCH_6}")
    set(uname_m "${CMAKE_MATCH_2}")
    string(REPLACE "*" "(gnu|musl)" triplet "^${CMAKE_MATCH_1}$")
    if((column STREQUAL "triplet" AND value MATCHES "${triplet}")
       OR (column STREQUAL "uname-m" AND value STREQUAL uname_m))
      foreach(name IN ZIP_LISTS names values)
        set(HALLO_PROCESSOR_${name_0} "${name_1}" PARENT_SCOPE)
      endforeach()
      set(HALLO_PROCESSOR_FOUND TRUE PARENT_SCOPE)
      return()
    endif()
  endforeach()
  set(HALLO_PROCESSOR_FOUND FALSE PARENT_SCOPE)
endfunction()

# What a processor missing from the table needs.
string(CONCAT HALLO_PROCESSOR_MISSING "add its row to ${HALLO_PROCESSORS}: its triplet, "
              "its uname -m name, its qemu name, its container image's platform (or -), "
              "rpm or -, and its row in the README's platform table")
