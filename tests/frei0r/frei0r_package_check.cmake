# Runs cpack on the build and checks the frei0r archive: the filter, its
# install note, and both editors' descriptions, laid out as in an editor's
# own tree.
# Usage: cmake -DCPACK=... -DCONFIG=.../CPackConfig.cmake -DGENERATOR=TGZ|ZIP
#              -DOUT=<dir> -DNAME=<product name> -DFILTER=<fendri.so|fendri.dll>
#              -P frei0r_package_check.cmake
file(REMOVE_RECURSE "${OUT}")
execute_process(COMMAND ${CPACK} -G ${GENERATOR} --config ${CONFIG} -B ${OUT}
                RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "cpack failed:\n${out}\n${err}")
endif()
file(GLOB archives "${OUT}/${NAME}-*-frei0r-*")
list(LENGTH archives count)
if(NOT count EQUAL 1)
  message(FATAL_ERROR "want one frei0r archive, found: '${archives}'")
endif()
execute_process(COMMAND ${CMAKE_COMMAND} -E tar tf ${archives} OUTPUT_VARIABLE listing RESULT_VARIABLE rc)
string(REGEX MATCHALL "[^\n]*[^/\n]\n" files "${listing}")
string(REPLACE "\n" "" files "${files}")
list(SORT files)
string(REGEX REPLACE "\\.[a-z]+$" "" stem "${FILTER}")
set(want "lib/frei0r-1/${FILTER}" "share/doc/${stem}-frei0r/INSTALL.txt"
         "share/kdenlive/effects/frei0r_${stem}.xml" "share/shotcut/qml/filters/${stem}/meta.qml")
if(NOT files STREQUAL want)
  message(FATAL_ERROR "archive ${archives} holds '${files}', want '${want}'")
endif()
message(STATUS "${archives}: ${files}")
