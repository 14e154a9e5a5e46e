# `cmake --install` of a build tree gives a tree that works from wherever it is
# moved: the installed program, moved to another prefix, finds its image
# module and gives the build tree's program's bytes.
# -DBUILD_DIR -DSCRATCH -DFENDRI (the build tree's program) -DOIIOTOOL
foreach(v BUILD_DIR SCRATCH FENDRI OIIOTOOL)
  if(NOT DEFINED ${v})
    message(FATAL_ERROR "${v} not set")
  endif()
endforeach()
file(REMOVE_RECURSE "${SCRATCH}")
file(MAKE_DIRECTORY "${SCRATCH}")

function(run)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "${ARGN}: exit ${rc}\n${out}${err}")
  endif()
endfunction()

run(${CMAKE_COMMAND} --install "${BUILD_DIR}" --prefix "${SCRATCH}/first")
file(RENAME "${SCRATCH}/first" "${SCRATCH}/moved")
foreach(f bin/fendri lib/fendri/fendri_images.so lib/frei0r-1/fendri.so)
  if(NOT EXISTS "${SCRATCH}/moved/${f}")
    message(FATAL_ERROR "the installed tree lacks ${f}")
  endif()
endforeach()
file(GLOB bundle_binary "${SCRATCH}/moved/*.ofx.bundle/Contents/Linux-x86-64/*.ofx")
if(NOT bundle_binary)
  message(FATAL_ERROR "the installed tree lacks the OpenFX bundle's binary")
endif()

run(${OIIOTOOL} --pattern fill:top=0.1,0.6,0.9,1:bottom=0,0,0,0.5 32x16 4 -d uint8 -o "${SCRATCH}/in.png")
run("${SCRATCH}/moved/bin/fendri" "${SCRATCH}/in.png" "${SCRATCH}/installed.png" --quiet)
run("${FENDRI}" "${SCRATCH}/in.png" "${SCRATCH}/built.png" --quiet)
file(SHA256 "${SCRATCH}/installed.png" installed)
file(SHA256 "${SCRATCH}/built.png" built)
if(NOT installed STREQUAL built)
  message(FATAL_ERROR "the installed program's output differs from the build tree's")
endif()
