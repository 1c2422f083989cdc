# Run by cpack's External generator on the staged tree: makes the Windows Installer package.
#
# wixl builds it from hallo.wxs.in. What wixl cannot say, msibuild adds: the Environment table's
# row that puts the install folder on the system PATH (Environment.idt), which the installer
# applies and takes back itself, never reading PATH as a string; the actions that do so; the
# same version, not only an older one, taken as one to replace, which is what lets the x86 and
# x64 packages of a release replace each other; and a package code that follows from the
# contents. The upgrade code is hallo's alone, the same for both processors, so that any version
# for either replaces what is installed, as one product; the product code follows from the
# version and the processor. wixl stamps the time it runs at
# into the package, so it runs with its clock at the release's.
#
# The package is German, as the program's output and its version resource are: its language is
# 1031, its strings in Windows-1252, the code page of German Windows.
foreach(tool IN ITEMS WIXL MSIBUILD FAKETIME)
  if(NOT CPACK_HALLO_${tool})
    message(FATAL_ERROR "wixl, msibuild and faketime make the Windows Installer package: "
                        "install them, then configure again")
  endif()
endforeach()
set(stage "${CPACK_TEMPORARY_DIRECTORY}")
set(language 1031)
if(CPACK_HALLO_MSI_ARCH STREQUAL "x64")
  set(program_files ProgramFiles64Folder)
  set(win64 yes)
  set(template "x64;${language}")
else()
  set(program_files ProgramFilesFolder)
  set(win64 no)
  set(template "Intel;${language}")
endif()
# The URL namespace, with a name of hallo's own.
set(namespace 6ba7b811-9dad-11d1-80b4-00c04fd430c8)
string(UUID upgrade_code NAMESPACE ${namespace} NAME "hallo" TYPE SHA1 UPPER)
string(UUID product_code NAMESPACE ${namespace}
       NAME "hallo/${CPACK_HALLO_MSI_ARCH}/${CPACK_PACKAGE_VERSION}" TYPE SHA1 UPPER)
# The package holds what the install staged, one folder a component, and nothing else: the
# program, the component's key, and then the rest in byte order.
file(GLOB_RECURSE staged LIST_DIRECTORIES false RELATIVE "${stage}" "${stage}/*")
list(SORT staged)
list(FILTER staged EXCLUDE REGEX "/${CPACK_HALLO_PROGRAM}$")
file(GLOB program LIST_DIRECTORIES false RELATIVE "${stage}" "${stage}/*/${CPACK_HALLO_PROGRAM}")
list(LENGTH program count)
if(NOT count EQUAL 1)
  message(FATAL_ERROR "not one ${CPACK_HALLO_PROGRAM} in the staged tree: ${program}")
endif()
set(files "")
set(contents "")
foreach(file IN LISTS program staged)
  get_filename_component(name ${file} NAME)
  set(key "")
  if(file STREQUAL program)
    set(key " KeyPath=\"yes\"")
  endif()
  string(APPEND files "\n            <File Id=\"${name}\" Source=\"${file}\"${key}/>")
  file(SHA256 "${stage}/${file}" hash)
  string(APPEND contents "${file} ${hash}\n")
endforeach()
configure_file(${CPACK_HALLO_SOURCE_DIR}/packaging/windows/hallo.wxs.in
               ${CPACK_TOPLEVEL_DIRECTORY}/hallo.wxs @ONLY)

# Its row puts the folder in front of PATH ([INSTALLDIR];[~]) rather than behind it: taking an
# appended folder off again, Windows Installer under Wine leaves its ';' behind, one more at every
# uninstall, and cmd no longer finds hallo behind the empty entry. The folder holds no other
# program, and only administrators can write to it, so coming first it shadows nothing.
set(environment ${CPACK_HALLO_SOURCE_DIR}/packaging/windows/Environment.idt)
set(queries
    "INSERT INTO `InstallExecuteSequence` (`Action`, `Sequence`) VALUES ('RemoveEnvironmentStrings', 3300)"
    "INSERT INTO `InstallExecuteSequence` (`Action`, `Sequence`) VALUES ('WriteEnvironmentStrings', 5200)"
    # wixl's upgrade row, its version excluded, again with the version included:
    # msidbUpgradeAttributesMigrateFeatures (1) and msidbUpgradeAttributesVersionMaxInclusive
    # (0x200). The row's attributes are part of its key, so it is replaced, not updated.
    "DELETE FROM `Upgrade` WHERE `ActionProperty` = 'WIX_UPGRADE_DETECTED'"
    "INSERT INTO `Upgrade` (`UpgradeCode`, `VersionMax`, `Attributes`, `ActionProperty`) VALUES ('{${upgrade_code}}', '${CPACK_PACKAGE_VERSION}', 513, 'WIX_UPGRADE_DETECTED')")

# The package code follows from all that makes the package: the staged files and what wixl and
# msibuild are given.
file(READ ${CPACK_TOPLEVEL_DIRECTORY}/hallo.wxs wxs)
file(READ ${environment} environment_table)
string(UUID package_code NAMESPACE ${namespace} NAME "${wxs}${environment_table}${queries}${contents}"
       TYPE SHA1 UPPER)

set(clock)
if(DEFINED ENV{SOURCE_DATE_EPOCH})
  string(TIMESTAMP release "%Y-%m-%d %H:%M:%S" UTC)
  set(clock ${CPACK_HALLO_FAKETIME} -f "${release}")
endif()
set(msibuild_queries)
foreach(query IN LISTS queries)
  list(APPEND msibuild_queries -q "${query}")
endforeach()
set(msi "${CPACK_TOPLEVEL_DIRECTORY}/${CPACK_HALLO_MSI_FILE_NAME}")
execute_process(COMMAND ${CMAKE_COMMAND} -E env TZ=UTC ${clock} ${CPACK_HALLO_WIXL}
                        --arch ${CPACK_HALLO_MSI_ARCH} --output ${msi} ../hallo.wxs
                WORKING_DIRECTORY "${stage}" COMMAND_ERROR_IS_FATAL ANY)
execute_process(
  COMMAND ${CPACK_HALLO_MSIBUILD} ${msi}
          -i ${environment} ${msibuild_queries}
          -s "hallo ${CPACK_PACKAGE_VERSION}" "${CPACK_PACKAGE_VENDOR}" "${template}" "{${package_code}}"
  COMMAND_ERROR_IS_FATAL ANY)
# Signed last, where a certificate is given: the package code above follows from the contents alone.
include(${CMAKE_CURRENT_LIST_DIR}/../../authenticode.cmake)
hallo_authenticode(${msi} ${msi}.p7s)
set(CPACK_EXTERNAL_BUILT_PACKAGES ${msi})
if(EXISTS ${msi}.p7s)
  list(APPEND CPACK_EXTERNAL_BUILT_PACKAGES ${msi}.p7s)
endif()
