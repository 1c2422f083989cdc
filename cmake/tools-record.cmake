# hallo's link lists every file that it reads, for the release's tools record
# (packaging/tools-record.sh): in a dependency file, or, from a linker that writes none (wasm-ld
# 14), in what its --trace prints, which the link's launcher keeps. The program's bytes stay the
# same.
include(CheckLinkerFlag)
check_linker_flag(CXX "LINKER:--dependency-file=inputs.d" HALLO_LINKER_TAKES_dependency_file)
if(HALLO_LINKER_TAKES_dependency_file)
  target_link_options(hallo PRIVATE
                      "LINKER:--dependency-file=$<TARGET_FILE_DIR:hallo>/hallo.link.d")
else()
  target_link_options(hallo PRIVATE LINKER:--trace)
  set(trace ${PROJECT_BINARY_DIR}/hallo.link.trace)
  set_property(TARGET hallo PROPERTY RULE_LAUNCH_LINK
                                     "sh ${CMAKE_CURRENT_LIST_DIR}/trace-link.sh ${trace}")
endif()
