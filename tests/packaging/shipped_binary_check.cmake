# fendri_require_shipped_form(binary format tool): fails unless `binary`
# carries neither debug information nor a symbol table, as every binary that
# ships must (the dynamic symbols or export table it needs stay). `tool` is
# readelf for FORMAT elf, objdump for FORMAT pe.
function(fendri_require_shipped_form binary format tool)
  if(format STREQUAL "elf")
    execute_process(COMMAND ${tool} -S -W ${binary} OUTPUT_VARIABLE listing RESULT_VARIABLE rc)
    # "  [Nr] Name ...": brackets would upset CMake's list splitting.
    string(REGEX MATCHALL "\n +\\[[ 0-9]+\\] [^ \n]+" lines "${listing}")
    string(REGEX REPLACE "[][]" "" lines "${lines}")
    set(flags "")
  elseif(format STREQUAL "pe")
    execute_process(COMMAND ${tool} -h -f ${binary} OUTPUT_VARIABLE listing RESULT_VARIABLE rc)
    string(REGEX MATCHALL "\n +[0-9]+ [^ \n]+" lines "${listing}")
    # A COFF symbol table or debug information shows in the file flags.
    string(REGEX MATCHALL "HAS_SYMS|HAS_DEBUG" flags "${listing}")
  else()
    message(FATAL_ERROR "FORMAT must be elf or pe, not '${format}'")
  endif()
  set(names "")
  foreach(line IN LISTS lines)
    string(REGEX REPLACE "^.* " "" name "${line}")
    list(APPEND names "${name}")
  endforeach()
  if(NOT rc EQUAL 0 OR NOT names)
    message(FATAL_ERROR "${tool} could not list the sections of ${binary}")
  endif()
  # DWARF (also compressed), stabs, the static symbol table, MiniDebugInfo,
  # and a link to a separate debug file.
  set(unshipped ${names})
  list(FILTER unshipped INCLUDE REGEX
       "^\\.(z?debug|stab|symtab$|strtab$|gnu_debugdata$|gnu_debuglink$)")
  if(unshipped OR flags)
    message(FATAL_ERROR "${binary} is not stripped: ${unshipped} ${flags}")
  endif()
endfunction()
