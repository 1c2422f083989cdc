# Run by cpack on the installed tree before it is packed: strips the program as Debian strips its
# own, of its symbols and of the compiler's .comment and .note sections too.
file(GLOB_RECURSE programs LIST_DIRECTORIES false "${CPACK_TEMPORARY_DIRECTORY}/*")
list(FILTER programs INCLUDE REGEX "/${CPACK_HALLO_PROGRAM}$")
list(LENGTH programs count)
if(NOT count EQUAL 1)
  message(FATAL_ERROR "not one ${CPACK_HALLO_PROGRAM} to strip in the packed tree: ${programs}")
endif()
execute_process(COMMAND "${CPACK_HALLO_STRIP}" --remove-section=.comment --remove-section=.note
                        "${programs}" COMMAND_ERROR_IS_FATAL ANY)
