# Runs cpack on the build and checks the OpenFX archive holds the bundle as
# hosts expect it, binary named after the bundle.
# Usage: cmake -DCPACK=... -DCONFIG=.../CPackConfig.cmake -DGENERATOR=TGZ|ZIP
#              -DOUT=<dir> -DNAME=<product name> -DPLATFORM=Linux-x86-64|Win64
#              -P ofx_package_check.cmake
file(REMOVE_RECURSE "${OUT}")
execute_process(COMMAND ${CPACK} -G ${GENERATOR} --config ${CONFIG} -B ${OUT}
                RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "cpack failed:\n${out}\n${err}")
endif()
file(GLOB archives "${OUT}/${NAME}-*-ofx-*")
list(LENGTH archives count)
if(NOT count EQUAL 1)
  message(FATAL_ERROR "want one OpenFX archive, found: '${archives}'")
endif()
execute_process(COMMAND ${CMAKE_COMMAND} -E tar tf ${archives} OUTPUT_VARIABLE listing RESULT_VARIABLE rc)
string(REGEX REPLACE "\n$" "" listing "${listing}")
string(REPLACE "\n" ";" entries "${listing}")
set(files)
foreach(e IN LISTS entries)
  if(NOT e MATCHES "/$")
    list(APPEND files "${e}")
  endif()
endforeach()
list(SORT files)
set(want "${NAME}.ofx.bundle/Contents/${PLATFORM}/${NAME}.ofx;INSTALL.txt")
if(NOT files STREQUAL want)
  message(FATAL_ERROR "archive ${archives} holds '${files}', want '${want}'")
endif()
# Hosts load the binary either way, but the archive must say what the bundle's
# zip says: an executable.
execute_process(COMMAND ${CMAKE_COMMAND} -E tar tvf ${archives} OUTPUT_VARIABLE long RESULT_VARIABLE rc)
if(NOT long MATCHES "(^|\n)-rwxr-xr-x[^\n]*${NAME}\\.ofx\\.bundle/Contents/${PLATFORM}/${NAME}\\.ofx")
  message(FATAL_ERROR "archive ${archives} does not hold the binary as an executable:\n${long}")
endif()
message(STATUS "${archives}: ${files}")
