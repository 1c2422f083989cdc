# Read by cpack for each generator. The archives carry what a plain install does, the README and
# the licence among it; the Debian package carries the notices in Debian's own form instead, in
# one package of the components it takes.
if(CPACK_GENERATOR STREQUAL "DEB")
  set(CPACK_COMPONENTS_ALL hallo hallo-debian)
  set(CPACK_DEB_COMPONENT_INSTALL ON)
  set(CPACK_COMPONENTS_GROUPING ALL_COMPONENTS_IN_ONE)
endif()
