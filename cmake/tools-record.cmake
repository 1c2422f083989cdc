# hallo's link lists every file that it reads in a dependency file, for the release's tools record
# (packaging/tools-record.sh). The program's bytes stay the same.
include(CheckLinkerFlag)
check_linker_flag(CXX "LINKER:--dependency-file=inputs.d" HALLO_LINKER_TAKES_dependency_file)
if(HALLO_LINKER_TAKES_dependency_file)
  target_link_options(hallo PRIVATE
                      "LINKER:--dependency-file=$<TARGET_FILE_DIR:hallo>/hallo.link.d")
endif()
