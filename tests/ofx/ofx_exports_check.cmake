# Checks that the OpenFX binary exports exactly the two entry functions and,
# given SECTIONS_TOOL (readelf for elf, objdump for pe), that it is in the form
# that ships: no debug information, no symbol table.
# Usage: cmake -DBINARY=... -DTOOL=<nm or objdump> -DFORMAT=<elf|pe>
#              [-DSECTIONS_TOOL=...] -P ofx_exports_check.cmake
if(FORMAT STREQUAL "elf")
  execute_process(COMMAND ${TOOL} -D --defined-only ${BINARY}
                  OUTPUT_VARIABLE listing RESULT_VARIABLE rc)
  string(REGEX MATCHALL "[0-9a-fA-F]+ [A-Za-z] [^\n]+" entries "${listing}")
  set(names)
  foreach(entry IN LISTS entries)
    string(REGEX REPLACE "^[0-9a-fA-F]+ [A-Za-z] " "" name "${entry}")
    list(APPEND names "${name}")
  endforeach()
else()
  execute_process(COMMAND ${TOOL} -p ${BINARY} OUTPUT_VARIABLE listing RESULT_VARIABLE rc)
  # Names follow the "[Ordinal/Name Pointer] Table" heading as "[   0] name".
  string(REGEX MATCH "\\[Ordinal/Name Pointer\\] Table[^\n]*\n(([ \t]*\\[[ 0-9]+\\][^\n]*\n)*)"
         table "${listing}")
  # Brackets would upset CMake's list splitting.
  string(REPLACE "[" "<" table "${CMAKE_MATCH_1}")
  string(REPLACE "]" ">" table "${table}")
  string(REGEX MATCHALL ">[ \t]*[^ \t\n]+" entries "${table}")
  set(names)
  foreach(entry IN LISTS entries)
    string(REGEX REPLACE "^>[ \t]*" "" name "${entry}")
    list(APPEND names "${name}")
  endforeach()
endif()
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "${TOOL} failed on ${BINARY}")
endif()
list(SORT names)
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
