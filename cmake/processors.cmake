# The table of processors (processors, beside this file) as CMake reads it. hallo_processor finds
# the row whose COLUMN holds VALUE, a triplet matching the row's * with gnu or musl, and sets
# HALLO_PROCESSOR_<COLUMN> to each of its columns' values; HALLO_PROCESSOR_FOUND says whether
# there was one.
set(HALLO_PROCESSORS ${CMAKE_CURRENT_LIST_DIR}/processors)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${HALLO_PROCESSORS})

function(hallo_processor column value) # triplet or uname-m, and its value
  file(STRINGS ${HALLO_PROCESSORS} rows REGEX "^[^#]")
  set(names TRIPLET UNAME_M QEMU IMAGE RPM LINKER MUSL ELF LARGEST PLATFORM)
  foreach(row IN LISTS rows)
    # Nine columns of one word, then the platform: CMake keeps no more than nine matches.
    string(REPEAT " +[^ ]+" 8 more_words)
    if(NOT row MATCHES "^([^ ]+${more_words}) +([^ ].*)$")
      message(FATAL_ERROR "${HALLO_PROCESSORS}: a row of too few columns: ${row}")
    endif()
    set(platform "${CMAKE_MATCH_2}")
    string(REGEX REPLACE " +" ";" values "${CMAKE_MATCH_1}")
    list(APPEND values "${platform}")
    list(GET values 0 row_triplet)
    list(GET values 1 row_uname_m)
    string(REPLACE "*" "(gnu|musl)" row_triplet "^${row_triplet}$")
    if((column STREQUAL "triplet" AND value MATCHES "${row_triplet}")
       OR (column STREQUAL "uname-m" AND value STREQUAL row_uname_m))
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
string(CONCAT HALLO_PROCESSOR_MISSING "add its row to ${HALLO_PROCESSORS}, whose header says "
              "each column")
