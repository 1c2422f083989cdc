# Run by cpack's External generator on the staged tree: makes the Windows Installer package.
#
# wixl builds it from hallo.wxs.in. What wixl cannot say, msibuild adds: the Environment table's
# row that appends the install folder to the system PATH (=-*PATH: set at install, removed at
# uninstall, the system's variable; [~];: after the value already there), which the installer
# applies and takes back itself, never reading PATH as a string; the actions that do so; and a
# package code that follows from the contents. The product code follows from the version and the
# processor, the upgrade code from the processor alone, so that each version replaces the last.
# wixl stamps the time it runs at into the package, so it runs with its clock at the release's.
foreach(tool IN ITEMS WIXL MSIBUILD FAKETIME)
  if(NOT CPACK_HALLO_${tool})
    message(FATAL_ERROR "wixl, msibuild and faketime make the Windows Installer package: "
                        "apt-get install wixl msitools faketime, then configure again")
  endif()
endforeach()
set(stage "${CPACK_TEMPORARY_DIRECTORY}")
if(CPACK_HALLO_MSI_ARCH STREQUAL "x64")
  set(program_files ProgramFiles64Folder)
  set(template "x64;1033")
else()
  set(program_files ProgramFilesFolder)
  set(template "Intel;1033")
endif()
# The URL namespace, with a name of hallo's own.
set(namespace 6ba7b811-9dad-11d1-80b4-00c04fd430c8)
string(UUID upgrade_code NAMESPACE ${namespace} NAME "hallo/${CPACK_HALLO_MSI_ARCH}" TYPE SHA1
       UPPER)
string(UUID product_code NAMESPACE ${namespace}
       NAME "hallo/${CPACK_HALLO_MSI_ARCH}/${CPACK_PACKAGE_VERSION}" TYPE SHA1 UPPER)
configure_file(${CPACK_HALLO_SOURCE_DIR}/packaging/windows/hallo.wxs.in
               ${CPACK_TOPLEVEL_DIRECTORY}/hallo.wxs @ONLY)

set(contents)
# The staged tree holds a folder for each component.
foreach(file IN ITEMS program/hallo.exe notices/README.txt notices/LICENSE.txt)
  file(SHA256 "${stage}/${file}" hash)
  string(APPEND contents "${file} ${hash}\n")
endforeach()
file(READ ${CPACK_TOPLEVEL_DIRECTORY}/hallo.wxs wxs)
string(UUID package_code NAMESPACE ${namespace} NAME "${wxs}${contents}" TYPE SHA1 UPPER)

set(clock)
if(DEFINED ENV{SOURCE_DATE_EPOCH})
  string(TIMESTAMP release "%Y-%m-%d %H:%M:%S" UTC)
  set(clock ${CPACK_HALLO_FAKETIME} -f "${release}")
endif()
set(msi "${CPACK_TOPLEVEL_DIRECTORY}/${CPACK_HALLO_MSI_FILE_NAME}")
execute_process(COMMAND ${CMAKE_COMMAND} -E env TZ=UTC ${clock} ${CPACK_HALLO_WIXL}
                        --arch ${CPACK_HALLO_MSI_ARCH} --output ${msi} ../hallo.wxs
                WORKING_DIRECTORY "${stage}" COMMAND_ERROR_IS_FATAL ANY)
execute_process(
  COMMAND ${CPACK_HALLO_MSIBUILD} ${msi}
          -i ${CPACK_HALLO_SOURCE_DIR}/packaging/windows/Environment.idt
          -q "INSERT INTO `InstallExecuteSequence` (`Action`, `Sequence`) VALUES ('RemoveEnvironmentStrings', 3300)"
          -q "INSERT INTO `InstallExecuteSequence` (`Action`, `Sequence`) VALUES ('WriteEnvironmentStrings', 5200)"
          -s "hallo ${CPACK_PACKAGE_VERSION}" "${CPACK_PACKAGE_VENDOR}" "${template}" "{${package_code}}"
  COMMAND_ERROR_IS_FATAL ANY)
# Signed last, where a certificate is given: the package code above follows from the contents alone.
include(${CMAKE_CURRENT_LIST_DIR}/authenticode.cmake)
hallo_authenticode(${msi} ${msi}.p7s)
set(CPACK_EXTERNAL_BUILT_PACKAGES ${msi})
if(EXISTS ${msi}.p7s)
  list(APPEND CPACK_EXTERNAL_BUILT_PACKAGES ${msi}.p7s)
endif()
