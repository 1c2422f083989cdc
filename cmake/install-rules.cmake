# What an install makes, in components named after hallo: hallo (the program and its manual
# pages), hallo-notices (README.md and the licences) and hallo-debian (what the Debian package
# carries instead of the notices), which no plain install makes.
include(GNUInstallDirs)
# GNUInstallDirs names the folder for notes after the project that included it first: in a project
# that includes hallo, that is the parent's, whose README hallo's must not replace.
set(docdir ${CMAKE_INSTALL_DOCDIR})
if(NOT PROJECT_IS_TOP_LEVEL)
  set(docdir ${CMAKE_INSTALL_DATAROOTDIR}/doc/hallo)
endif()

# Folders that the install makes get these modes whatever the umask, as packages want them. CMake
# gives them only to mkdir, which the umask masks, so that under umask 077 every folder would be
# its owner's alone (the files' modes it sets itself, whatever the umask). So an install notes,
# before its first file, which of the folders it installs into are missing, up to the first that
# is there, and once it has installed gives those it made these modes; a folder that was there
# before keeps its own. Each install of a component does the same for the folders it makes.
set(CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ
                                               GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
if(WIN32)
  set(destinations .)
else()
  set(man_dir ${CMAKE_INSTALL_MANDIR}/man1)
  set(german_man_dir ${CMAKE_INSTALL_MANDIR}/de/man1)
  set(destinations ${CMAKE_INSTALL_BINDIR} ${man_dir} ${german_man_dir} ${docdir})
endif()
string(CONFIGURE [[
set(hallo_made_directories)
foreach(destination IN ITEMS @destinations@)
  get_filename_component(directory "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}/${destination}" ABSOLUTE)
  while(NOT EXISTS "${directory}")
    list(APPEND hallo_made_directories "${directory}")
    get_filename_component(directory "${directory}" DIRECTORY)
  endwhile()
endforeach()]] missing_directories @ONLY)
install(CODE "${missing_directories}" ALL_COMPONENTS)
string(CONFIGURE [[
foreach(directory IN LISTS hallo_made_directories)
  if(IS_DIRECTORY "${directory}")
    file(CHMOD "${directory}" DIRECTORY_PERMISSIONS @CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS@)
  endif()
endforeach()]] made_directories_modes @ONLY)

if(WIN32)
  # A portable folder, as Windows users unpack it: the program and its notes side by side, the
  # notes with the line endings Notepad expects, and their text exactly as written.
  install(TARGETS hallo RUNTIME DESTINATION . COMPONENT hallo)
  if(HALLO_INSTALL_NOTES)
    foreach(note IN ITEMS packaging/windows/README.txt LICENSE)
      file(READ ${note} text)
      string(REPLACE "\n" "\r\n" text "${text}")
      get_filename_component(name ${note} NAME_WE)
      file(WRITE ${PROJECT_BINARY_DIR}/${name}.txt "${text}")
      install(FILES ${PROJECT_BINARY_DIR}/${name}.txt DESTINATION . COMPONENT hallo-notices)
    endforeach()
  endif()
  install(CODE "${made_directories_modes}" ALL_COMPONENTS)
  return()
endif()

install(TARGETS hallo COMPONENT hallo)
# Manual pages and the Debian changelog are installed compressed, as gzip -9n makes them: the same
# bytes at every build, for they record no name and no time. The pages' footers name the release.
find_program(GZIP_EXECUTABLE gzip REQUIRED)
set(compressed)
configure_file(man/hallo.1 man/hallo.1 @ONLY)
configure_file(man/de/hallo.1 man/de/hallo.1 @ONLY)
configure_file(${HALLO_CHANGELOG} changelog COPYONLY)
foreach(file IN ITEMS man/hallo.1 man/de/hallo.1 changelog)
  set(copy ${PROJECT_BINARY_DIR}/${file})
  add_custom_command(OUTPUT ${copy}.gz COMMAND ${GZIP_EXECUTABLE} -9nkf ${copy} DEPENDS ${copy}
                     VERBATIM)
  list(APPEND compressed ${copy}.gz)
endforeach()
add_custom_target(hallo-compressed-documents ALL DEPENDS ${compressed})
install(FILES ${PROJECT_BINARY_DIR}/man/hallo.1.gz DESTINATION ${man_dir} COMPONENT hallo)
install(FILES ${PROJECT_BINARY_DIR}/man/de/hallo.1.gz DESTINATION ${german_man_dir}
        COMPONENT hallo)
if(HALLO_INSTALL_NOTES)
  install(FILES README.md LICENSE DESTINATION ${docdir} COMPONENT hallo-notices)
  # Beside these, where the program holds others' code, their notices (cmake/tools-record.cmake).
endif()
# What Debian asks of every package instead: the licence in its own format, and the change log.
install(FILES packaging/copyright ${PROJECT_BINARY_DIR}/changelog.gz DESTINATION ${docdir}
        COMPONENT hallo-debian EXCLUDE_FROM_ALL)
install(CODE "${made_directories_modes}" ALL_COMPONENTS)
