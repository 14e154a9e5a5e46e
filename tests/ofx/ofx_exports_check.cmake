# Checks that the OpenFX binary exports exactly the two entry functions and,
# given SECTIONS_TOOL (readelf for elf, objdump for pe), that it is in the form
# that ships: no debug information, no symbol table.
# Usage: cmake -DBINARY=... -DTOOL=<nm or objdump> -DFORMAT=<elf|pe>
#              [-DSECTIONS_TOOL=...] -P ofx_exports_check.cmake
include("${CMAKE_CURRENT_LIST_DIR}/../packaging/binary_exports.cmake")
fendri_exported_names("${BINARY}" "${FORMAT}" "${TOOL}" names)
if(NOT names STREQUAL "OfxGetNumberOfPlugins;OfxGetPlugin")
  message(FATAL_ERROR "exports of ${BINARY}: '${names}', want OfxGetNumberOfPlugins;OfxGetPlugin")
endif()
if(SECTIONS_TOOL)
  include("${CMAKE_CURRENT_LIST_DIR}/../packaging/shipped_binary_check.cmake")
  fendri_require_shipped_form("${BINARY}" "${FORMAT}" "${SECTIONS_TOOL}")
  message(STATUS "exports: ${names}; no debug information, no symbol table")
else()
  message(STATUS "exports: ${names}")
endif()
