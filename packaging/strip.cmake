# Run by cpack on the installed tree before it is packed: strips the program as Debian strips its
# own, of its symbols and of the compiler's .comment and .note sections too.
set(program
    "${CPACK_TEMPORARY_DIRECTORY}${CPACK_PACKAGING_INSTALL_PREFIX}/${CPACK_HALLO_PROGRAM}")
execute_process(COMMAND "${CPACK_HALLO_STRIP}" --remove-section=.comment --remove-section=.note
                        "${program}" COMMAND_ERROR_IS_FATAL ANY)
