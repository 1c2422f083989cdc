# Authenticode, for the Windows files as they are packed: where HALLO_CODESIGN_CERT and
# HALLO_CODESIGN_KEY name the PEM files of a code-signing certificate and its key, a file is
# signed in place by osslsigncode and its signature also written alone, detached, so that whoever
# builds the unsigned file again can attach it and compare bytes. The signing time is what the
# time-stamp server HALLO_CODESIGN_TIMESTAMP_URL (RFC 3161) vouches for where one is given, and
# otherwise the release's, so that the signed file reproduces. The key is read by osslsigncode
# alone, from its file, and what osslsigncode prints is shown only when it fails.
#
# Where HALLO_SIGNATURES names a signed release instead (packaging/release.sh), the file gets that
# release's detached signature of it attached, as osslsigncode attaches it, and no key is read:
# the signed file is then that release's own only where the unsigned bytes are. Where that
# release has no signature of the file, as one signed without a certificate has none, the file
# is left unsigned, as that release's is.
function(hallo_authenticode file signature)
  if(NOT "$ENV{HALLO_SIGNATURES}" STREQUAL "")
    get_filename_component(name "${signature}" NAME)
    set(published "$ENV{HALLO_SIGNATURES}/${name}")
    if(NOT EXISTS "${published}")
      message(STATUS "${file} is left unsigned: the release in $ENV{HALLO_SIGNATURES} has no "
                     "${name}, and so no Authenticode signature of it")
      return()
    endif()
    if(NOT CPACK_HALLO_OSSLSIGNCODE)
      message(FATAL_ERROR "no osslsigncode, which attaches the signatures: install it, then "
                          "configure again")
    endif()
    # osslsigncode attaches only a signature that it verifies, both that it signs these bytes and
    # that its certificate is trusted: here, the certificate that it carries is, for whether it
    # signs these bytes is the question, and whom to trust a user's own.
    find_program(openssl openssl)
    if(NOT openssl)
      message(FATAL_ERROR "no openssl, which reads the signatures' certificates: install it")
    endif()
    file(REMOVE "${file}.signed")
    execute_process(
      COMMAND "${openssl}" pkcs7 -inform DER -in "${published}" -print_certs
              -out "${file}.signer.pem"
      OUTPUT_VARIABLE output ERROR_VARIABLE output RESULT_VARIABLE failed)
    if(failed)
      message(FATAL_ERROR "openssl cannot read the certificate of ${published}: ${output}")
    endif()
    execute_process(
      COMMAND "${CPACK_HALLO_OSSLSIGNCODE}" attach-signature -sigin "${published}"
              -CAfile "${file}.signer.pem" -in "${file}" -out "${file}.signed"
      OUTPUT_VARIABLE output ERROR_VARIABLE output RESULT_VARIABLE failed)
    file(REMOVE "${file}.signer.pem")
    if(failed)
      message(FATAL_ERROR "osslsigncode could not attach ${published} to ${file}: ${output}")
    endif()
    execute_process(COMMAND cp "${file}.signed" "${file}" COMMAND_ERROR_IS_FATAL ANY)
    file(REMOVE "${file}.signed")
    configure_file("${published}" "${signature}" COPYONLY)
    return()
  endif()
  if("$ENV{HALLO_CODESIGN_CERT}$ENV{HALLO_CODESIGN_KEY}" STREQUAL "")
    return()
  endif()
  if("$ENV{HALLO_CODESIGN_CERT}" STREQUAL "" OR "$ENV{HALLO_CODESIGN_KEY}" STREQUAL "")
    message(FATAL_ERROR "HALLO_CODESIGN_CERT and HALLO_CODESIGN_KEY sign together: give both")
  endif()
  if(NOT CPACK_HALLO_OSSLSIGNCODE)
    message(FATAL_ERROR "no osslsigncode, which signs the Windows files: install it, then "
                        "configure again")
  endif()
  if(NOT "$ENV{HALLO_CODESIGN_TIMESTAMP_URL}" STREQUAL "")
    set(time -ts "$ENV{HALLO_CODESIGN_TIMESTAMP_URL}")
  elseif(DEFINED ENV{SOURCE_DATE_EPOCH})
    set(time -time "$ENV{SOURCE_DATE_EPOCH}")
  endif()
  # Each unsigned file is signed once, and later packs of it take that signature: the zip and
  # the installer hold the same signed program, even where a time-stamp server would date a
  # second signature differently.
  file(SHA256 "${file}" unsigned)
  file(SHA256 "$ENV{HALLO_CODESIGN_CERT}" certificate)
  string(SHA256 signing "${unsigned} ${certificate} ${time}")
  set(signed "${CPACK_PACKAGE_DIRECTORY}/_CPack_Packages/authenticode/${signing}")
  if(NOT EXISTS "${signed}")
    file(MAKE_DIRECTORY "${CPACK_PACKAGE_DIRECTORY}/_CPack_Packages/authenticode")
    file(REMOVE "${signed}.new")
    execute_process(
      COMMAND "${CPACK_HALLO_OSSLSIGNCODE}" sign -certs "$ENV{HALLO_CODESIGN_CERT}"
              -key "$ENV{HALLO_CODESIGN_KEY}" -h sha256 -n "${CPACK_PACKAGE_NAME}" ${time}
              -in "${file}" -out "${signed}.new"
      OUTPUT_VARIABLE output ERROR_VARIABLE output RESULT_VARIABLE failed)
    if(failed)
      message(FATAL_ERROR "osslsigncode could not sign ${file}: ${output}")
    endif()
    file(RENAME "${signed}.new" "${signed}")
  endif()
  # Copied over the file, which keeps its own mode.
  execute_process(COMMAND cp "${signed}" "${file}" COMMAND_ERROR_IS_FATAL ANY)
  file(REMOVE "${signature}")
  execute_process(
    COMMAND "${CPACK_HALLO_OSSLSIGNCODE}" extract-signature -in "${file}" -out "${signature}"
    OUTPUT_VARIABLE output ERROR_VARIABLE output RESULT_VARIABLE failed)
  if(failed)
    message(FATAL_ERROR "osslsigncode could not take the signature of ${file}: ${output}")
  endif()
endfunction()
