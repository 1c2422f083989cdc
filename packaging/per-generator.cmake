# Read by cpack for each generator: the Debian package carries the notices in Debian's own form,
# the archives carry the README and the licence.
if(CPACK_GENERATOR STREQUAL "DEB")
  set(components program debian)
else()
  set(components program notices)
endif()
set(CPACK_INSTALL_CMAKE_PROJECTS)
foreach(component IN LISTS components)
  list(APPEND CPACK_INSTALL_CMAKE_PROJECTS ${CPACK_HALLO_BINARY_DIR} hallo ${component} /)
endforeach()
