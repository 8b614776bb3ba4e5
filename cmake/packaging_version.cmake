# The package's version, at packaging time: the project's version followed by the date
# and short identifier of the source tree's commit (1.0+git20261215.ad3df92), or the
# project's version alone outside a git working copy. `date_out` gets the commit's date
# as a Debian changelog writes it (RFC 5322), or the current time.
function(campus_package_version source_dir project_version version_out date_out)
  execute_process(
    COMMAND git -C ${source_dir} log -1 --format=%cd.%h --date=format:%Y%m%d
    OUTPUT_VARIABLE commit OUTPUT_STRIP_TRAILING_WHITESPACE
    RESULT_VARIABLE failed ERROR_QUIET)
  execute_process(
    COMMAND git -C ${source_dir} log -1 --format=%cD
    OUTPUT_VARIABLE date OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
  if(failed OR commit STREQUAL "")
    set(${version_out} ${project_version} PARENT_SCOPE)
    string(TIMESTAMP date "%a, %d %b %Y %H:%M:%S +0000" UTC)
  else()
    set(${version_out} ${project_version}+git${commit} PARENT_SCOPE)
  endif()
  set(${date_out} "${date}" PARENT_SCOPE)
endfunction()
