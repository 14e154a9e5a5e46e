# fendri_exported_names(binary format tool out): sets `out` to the sorted
# names that `binary` exports: its defined dynamic symbols (FORMAT elf, tool
# nm) or its export table (FORMAT pe, tool objdump).
function(fendri_exported_names binary format tool out)
  if(format STREQUAL "elf")
    execute_process(COMMAND ${tool} -D --defined-only ${binary}
                    OUTPUT_VARIABLE listing RESULT_VARIABLE rc)
    string(REGEX MATCHALL "[0-9a-fA-F]+ [A-Za-z] [^\n]+" entries "${listing}")
    set(names)
    foreach(entry IN LISTS entries)
      string(REGEX REPLACE "^[0-9a-fA-F]+ [A-Za-z] " "" name "${entry}")
      list(APPEND names "${name}")
    endforeach()
  elseif(format STREQUAL "pe")
    execute_process(COMMAND ${tool} -p ${binary} OUTPUT_VARIABLE listing RESULT_VARIABLE rc)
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
  else()
    message(FATAL_ERROR "FORMAT must be elf or pe, not '${format}'")
  endif()
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "${tool} failed on ${binary}")
  endif()
  list(SORT names)
  set(${out} "${names}" PARENT_SCOPE)
endfunction()
