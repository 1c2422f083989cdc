# Run by cpack on each package it has made: makes the package the same bytes whoever builds it,
# under whatever umask, on whatever file system and in whatever time zone. Its members come in
# name order, owned by root, with modes that follow only from whether they are executable, and,
# where SOURCE_DATE_EPOCH is set, with its time, in UTC.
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

foreach(package IN LISTS CPACK_PACKAGE_FILES)
  if(package MATCHES "\\.tar\\.gz$")
    # Packed again from the tree CPack packed, by GNU tar, which can say all of the above.
    get_filename_component(folder "${CPACK_TEMPORARY_DIRECTORY}" NAME)
    execute_process(
      COMMAND tar --create --format=gnu --sort=name --owner=0 --group=0 --numeric-owner
              --mode=u=rwX,go=rX ${tar_time} --directory=${CPACK_TOPLEVEL_DIRECTORY} ${folder}
      COMMAND gzip -9n OUTPUT_FILE ${package} COMMAND_ERROR_IS_FATAL ANY)
  elseif(package MATCHES "\\.deb$")
    strip_nondeterminism(ar ${package})
  elseif(package MATCHES "\\.zip$")
    strip_nondeterminism(zip ${package})
  elseif(package MATCHES "\\.rpm$")
    # rpmbuild makes it reproducible itself, told how in package.cmake.
  elseif(package MATCHES "\\.wasm$")
    # The module alone, as wasm-opt writes it (wasm.cmake).
  elseif(package MATCHES "\\.msi(\\.p7s)?$")
    # Made reproducible as it is built and signed (msi.cmake).
  elseif(package MATCHES "\\.json$")
    # The External generator's description of what it staged, not a package: left out of a
    # release.
  else()
    message(FATAL_ERROR "no way known to make ${package} reproducible")
  endif()
endforeach()
