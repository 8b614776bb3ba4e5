# Runs version-dump for the source tree; a tree without git is not an error for the build.
execute_process(
  COMMAND ${VERSION_DUMP} --source ${SOURCE_DIR} --output ${OUTPUT_DIR}
  RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(STATUS "version.json not written: ${SOURCE_DIR} is not a git working copy with a commit on a branch")
endif()
