# Fails unless the plug-in exports exactly the frei0r API: nothing of the core
# or the C++ runtime may leak into a host's symbol space; and, given
# SECTIONS_TOOL, unless it is in the form that ships: no debug information,
# no symbol table.
#   cmake -DPLUGIN=fendri.so -DFORMAT=elf -DTOOL=nm [-DSECTIONS_TOOL=readelf] -P frei0r_exports.cmake
#   cmake -DPLUGIN=fendri.dll -DFORMAT=pe -DTOOL=objdump [-DSECTIONS_TOOL=objdump] -P ...
include("${CMAKE_CURRENT_LIST_DIR}/../packaging/binary_exports.cmake")
fendri_exported_names("${PLUGIN}" "${FORMAT}" "${TOOL}" found)
set(want f0r_construct f0r_deinit f0r_destruct f0r_get_param_info f0r_get_param_value
    f0r_get_plugin_info f0r_init f0r_set_param_value f0r_update f0r_update2)
if(NOT found STREQUAL want)
  message(FATAL_ERROR "exports: ${found}\nwanted:  ${want}")
endif()
if(SECTIONS_TOOL)
  include("${CMAKE_CURRENT_LIST_DIR}/../packaging/shipped_binary_check.cmake")
  fendri_require_shipped_form("${PLUGIN}" "${FORMAT}" "${SECTIONS_TOOL}")
  message(STATUS "exports: ${found}; no debug information, no symbol table")
else()
  message(STATUS "exports: ${found}")
endif()
