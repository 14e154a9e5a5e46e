# fendri_packed_files(pattern archive_var files_var): runs cpack on the build
# (the CPACK, CONFIG, GENERATOR and OUT variables of the calling script), and
# sets archive_var to the one archive whose name matches `pattern` and
# files_var to the sorted files it holds (folders left out).
function(fendri_packed_files pattern archive_var files_var)
  file(REMOVE_RECURSE "${OUT}")
  execute_process(COMMAND ${CPACK} -G ${GENERATOR} --config ${CONFIG} -B ${OUT}
                  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "cpack failed:\n${out}\n${err}")
  endif()
  file(GLOB archives "${OUT}/${pattern}")
  list(LENGTH archives count)
  if(NOT count EQUAL 1)
    message(FATAL_ERROR "want one archive ${pattern}, found: '${archives}'")
  endif()
  execute_process(COMMAND ${CMAKE_COMMAND} -E tar tf ${archives} OUTPUT_VARIABLE listing
                  RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "cannot list ${archives}")
  endif()
  string(REGEX MATCHALL "[^\n]*[^/\n]\n" files "${listing}")
  string(REPLACE "\n" "" files "${files}")
  list(SORT files)
  set(${archive_var} "${archives}" PARENT_SCOPE)
  set(${files_var} "${files}" PARENT_SCOPE)
endfunction()
