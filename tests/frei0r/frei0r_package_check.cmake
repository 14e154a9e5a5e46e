# Runs cpack on the build and checks the frei0r archive: the filter, its
# install note, and both editors' descriptions, laid out as in an editor's
# own tree.
# Usage: cmake -DCPACK=... -DCONFIG=.../CPackConfig.cmake -DGENERATOR=TGZ|ZIP
#              -DOUT=<dir> -DNAME=<product name> -DFILTER=<fendri.so|fendri.dll>
#              -P frei0r_package_check.cmake
include("${CMAKE_CURRENT_LIST_DIR}/../packaging/packed_files.cmake")
fendri_packed_files("${NAME}-*-frei0r-*" archives files)
string(REGEX REPLACE "\\.[a-z]+$" "" stem "${FILTER}")
set(want "lib/frei0r-1/${FILTER}" "share/doc/${stem}-frei0r/INSTALL.txt"
         "share/kdenlive/effects/frei0r_${stem}.xml" "share/shotcut/qml/filters/${stem}/meta.qml")
if(NOT files STREQUAL want)
  message(FATAL_ERROR "archive ${archives} holds '${files}', want '${want}'")
endif()
message(STATUS "${archives}: ${files}")
