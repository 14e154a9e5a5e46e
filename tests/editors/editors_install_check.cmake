# `cmake --install` puts Shotcut's filter description and Kdenlive's effect
# description where those editors read them (the configured folders); staged
# under DESTDIR, so that no test writes to the system's folders.
# -DBUILD_DIR -DSTAGE -DPREFIX
# -DSHOTCUT_FILTER=<built meta.qml> -DSHOTCUT_INSTALLED=<its place under STAGE>
# -DKDENLIVE_EFFECT=<built .xml> -DKDENLIVE_INSTALLED=<its place under STAGE>
foreach(v BUILD_DIR STAGE PREFIX SHOTCUT_FILTER SHOTCUT_INSTALLED KDENLIVE_EFFECT KDENLIVE_INSTALLED)
  if(NOT DEFINED ${v})
    message(FATAL_ERROR "${v} not set")
  endif()
endforeach()
file(REMOVE_RECURSE "${STAGE}")
execute_process(COMMAND ${CMAKE_COMMAND} -E env "DESTDIR=${STAGE}"
                        ${CMAKE_COMMAND} --install "${BUILD_DIR}" --prefix "${PREFIX}"
                        --component editors
                RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "cmake --install failed:\n${out}${err}")
endif()
foreach(pair "SHOTCUT_FILTER;SHOTCUT_INSTALLED" "KDENLIVE_EFFECT;KDENLIVE_INSTALLED")
  list(GET pair 0 built)
  list(GET pair 1 installed)
  if(NOT EXISTS "${${installed}}")
    message(FATAL_ERROR "not installed: ${${installed}}\n${out}")
  endif()
  execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files "${${built}}" "${${installed}}"
                  RESULT_VARIABLE differs)
  if(differs)
    message(FATAL_ERROR "${${installed}} differs from ${${built}}")
  endif()
endforeach()
file(GLOB_RECURSE all RELATIVE "${STAGE}" "${STAGE}/*")
list(LENGTH all count)
if(NOT count EQUAL 2)
  message(FATAL_ERROR "the editors' component installs more than the two descriptions: ${all}")
endif()
message(STATUS "installed: ${all}")
