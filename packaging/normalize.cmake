# Run by cpack on each package it has made: makes the package the same bytes whoever builds it,
# under whatever umask, on whatever file system and in whatever time zone. Its members come in
# name order, owned by root, with modes that follow only from whether they are executable (given
# in prepare.cmake), and, where SOURCE_DATE_EPOCH is set, with its time, in UTC.
if(DEFINED ENV{SOURCE_DATE_EPOCH})
  set(tar_time --mtime=@$ENV{SOURCE_DATE_EPOCH})
  set(strip_time --timestamp=$ENV{SOURCE_DATE_EPOCH})
endif()

# The ar members of a .deb, and the members of a zip, are put right where they lie; a zip's times
# are written in UTC, which strip-nondeterminism selects itself.
function(strip_nondeterminism type package)
  if(NOT CPACK_HALLO_STRIP_NONDETERMINISM)
    message(FATAL_ERROR "strip-nondeterminism is needed to make ${package} reproducible: "
                        "install it, then configure again")
  endif()
  # The ar normalizer is one that must be asked for by name.
  execute_process(COMMAND ${CPACK_HALLO_STRIP_NONDETERMINISM} --normalizers=+${type} --type=${type}
                          ${strip_time} ${package} COMMAND_ERROR_IS_FATAL ANY)
endfunction()

# CPack's Installed-Size adds up the sizes of the package's folders too, as the file system it
# packed on gives them: 4 KiB a folder on ext4, far less on tmpfs. The package is made again by
# dpkg-deb from its own contents and control, with the size counted as dpkg-gencontrol counts it:
# each file's size in KiB, rounded up, and 1 for each folder. It keeps gzip, CPack's compression.
function(debian_installed_size package)
  set(tree ${CPACK_TOPLEVEL_DIRECTORY}/installed-size)
  file(REMOVE_RECURSE ${tree})
  execute_process(COMMAND dpkg-deb --raw-extract ${package} ${tree} COMMAND_ERROR_IS_FATAL ANY)
  file(GLOB_RECURSE entries LIST_DIRECTORIES true RELATIVE ${tree} ${tree}/*)
  list(FILTER entries EXCLUDE REGEX "^DEBIAN(/|$)")
  set(kib 1) # the package's root, ./
  foreach(entry IN LISTS entries)
    if(IS_DIRECTORY ${tree}/${entry})
      math(EXPR kib "${kib} + 1")
    else()
      file(SIZE ${tree}/${entry} bytes)
      math(EXPR kib "${kib} + (${bytes} + 1023) / 1024")
    endif()
  endforeach()
  file(READ ${tree}/DEBIAN/control control)
  set(field "\nInstalled-Size: [0-9]+\n")
  if(NOT control MATCHES "${field}")
    message(FATAL_ERROR "${package}'s control has no Installed-Size")
  endif()
  string(REGEX REPLACE "${field}" "\nInstalled-Size: ${kib}\n" control "${control}")
  file(WRITE ${tree}/DEBIAN/control "${control}")
  execute_process(COMMAND dpkg-deb --root-owner-group -Zgzip --build ${tree} ${package}
                  OUTPUT_QUIET COMMAND_ERROR_IS_FATAL ANY)
  file(REMOVE_RECURSE ${tree})
endfunction()

foreach(package IN LISTS CPACK_PACKAGE_FILES)
  if(package MATCHES "\\.tar\\.gz$")
    # Packed again from the tree CPack packed, by GNU tar, which can say all of the above.
    get_filename_component(folder "${CPACK_TEMPORARY_DIRECTORY}" NAME)
    execute_process(
      COMMAND tar --create --format=gnu --sort=name --owner=0 --group=0 --numeric-owner ${tar_time}
              --directory=${CPACK_TOPLEVEL_DIRECTORY} ${folder}
      COMMAND gzip -9n OUTPUT_FILE ${package} COMMAND_ERROR_IS_FATAL ANY)
  elseif(package MATCHES "\\.deb$")
    debian_installed_size(${package})
    strip_nondeterminism(ar ${package})
  elseif(package MATCHES "\\.zip$")
    strip_nondeterminism(zip ${package})
  elseif(package MATCHES "\\.rpm$")
    # rpmbuild makes it reproducible itself, told how in package.cmake.
  elseif(package MATCHES "\\.wasm$|-NOTICES\\.txt$")
    # The module alone, as wasm-opt writes it, and the notices beside it (wasm.cmake).
  elseif(package MATCHES "\\.msi(\\.p7s)?$")
    # Made reproducible as it is built and signed (msi.cmake).
  elseif(package MATCHES "\\.json$")
    # The External generator's description of what it staged, not a package: left out of a
    # release.
  else()
    message(FATAL_ERROR "no way known to make ${package} reproducible")
  endif()
endforeach()
