# Runs cpack on the build and checks the OpenFX archive holds the bundle as
# hosts expect it, binary named after the bundle.
# Usage: cmake -DCPACK=... -DCONFIG=.../CPackConfig.cmake -DGENERATOR=TGZ|ZIP
#              -DOUT=<dir> -DNAME=<product name> -DPLATFORM=Linux-x86-64|Win64
#              -P ofx_package_check.cmake
include("${CMAKE_CURRENT_LIST_DIR}/../packaging/packed_files.cmake")
fendri_packed_files("${NAME}-*-ofx-*" archives files)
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
