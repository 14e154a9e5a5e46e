# Fails unless the plug-in exports exactly the frei0r API: nothing of the core
# or the C++ runtime may leak into a host's symbol space; and, given READELF,
# unless it is in the form that ships: no debug information, no symbol table.
#   cmake -DNM=nm -DPLUGIN=fendri.so [-DREADELF=readelf] -P frei0r_exports.cmake
execute_process(COMMAND ${NM} -D --defined-only ${PLUGIN}
                OUTPUT_VARIABLE listing RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "${NM} failed on ${PLUGIN}")
endif()
string(REGEX MATCHALL "[^\n]+" lines "${listing}")
set(found "")
foreach(line IN LISTS lines)
  string(REGEX REPLACE "^.* ([^ ]+)$" "\\1" name "${line}")
  list(APPEND found "${name}")
endforeach()
list(SORT found)
set(want f0r_construct f0r_deinit f0r_destruct f0r_get_param_info f0r_get_param_value
    f0r_get_plugin_info f0r_init f0r_set_param_value f0r_update f0r_update2)
if(NOT found STREQUAL want)
  message(FATAL_ERROR "exports: ${found}\nwanted:  ${want}")
endif()
if(READELF)
  include("${CMAKE_CURRENT_LIST_DIR}/../packaging/shipped_binary_check.cmake")
  fendri_require_shipped_form("${PLUGIN}" elf "${READELF}")
  message(STATUS "exports: ${found}; no debug information, no symbol table")
else()
  message(STATUS "exports: ${found}")
endif()
