# `cmake --install` of a build tree puts each product where it is looked for:
# the program and fendri-sample in bin/, the docs under share/doc, the
# frei0r filter in lib/frei0r-1/, the OpenFX bundle in the hosts' folder
# (OFX_DIR, absolute by default, and nothing at the prefix's top); and the
# tree works from wherever it is moved: the installed program, moved to
# another prefix, finds its image module and gives the build tree's
# program's bytes, and fendri-farm there runs the fendri beside it.
# Installed under DESTDIR, so that the machine's own OpenFX folder is never
# touched.
# -DBUILD_DIR -DSCRATCH -DFENDRI (the build tree's program) -DOIIOTOOL -DOFX_DIR
foreach(v BUILD_DIR SCRATCH FENDRI OIIOTOOL OFX_DIR)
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

set(prefix "/opt/fendri-install-check")
run(${CMAKE_COMMAND} -E env "DESTDIR=${SCRATCH}/stage" ${CMAKE_COMMAND} --install "${BUILD_DIR}" --prefix "${prefix}")
file(RENAME "${SCRATCH}/stage${prefix}" "${SCRATCH}/moved")
foreach(f bin/fendri bin/fendri-farm bin/fendri-sample lib/fendri/fendri_images.so lib/frei0r-1/fendri.so share/doc/fendri/README.md
          share/doc/fendri/INSTALL-ofx.txt)
  if(NOT EXISTS "${SCRATCH}/moved/${f}")
    message(FATAL_ERROR "the installed tree lacks ${f}")
  endif()
endforeach()
file(GLOB top RELATIVE "${SCRATCH}/moved" "${SCRATCH}/moved/*")
list(SORT top)
if(NOT top STREQUAL "bin;lib;share")
  message(FATAL_ERROR "the prefix's top holds '${top}', want bin, lib and share alone")
endif()
if(IS_ABSOLUTE "${OFX_DIR}")
  set(ofx_dir "${SCRATCH}/stage${OFX_DIR}")
else()
  set(ofx_dir "${SCRATCH}/moved/${OFX_DIR}")
endif()
file(GLOB bundle_binary "${ofx_dir}/*.ofx.bundle/Contents/Linux-x86-64/*.ofx")
if(NOT bundle_binary)
  message(FATAL_ERROR "${OFX_DIR} lacks the OpenFX bundle's binary")
endif()
run("${SCRATCH}/moved/bin/fendri-sample" "${SCRATCH}/sample.png" 16 8)

run(${OIIOTOOL} --pattern fill:top=0.1,0.6,0.9,1:bottom=0,0,0,0.5 32x16 4 -d uint8 -o "${SCRATCH}/in.png")
run("${SCRATCH}/moved/bin/fendri" "${SCRATCH}/in.png" "${SCRATCH}/installed.png" --quiet)
run("${FENDRI}" "${SCRATCH}/in.png" "${SCRATCH}/built.png" --quiet)
file(SHA256 "${SCRATCH}/installed.png" installed)
file(SHA256 "${SCRATCH}/built.png" built)
if(NOT installed STREQUAL built)
  message(FATAL_ERROR "the installed program's output differs from the build tree's")
endif()
run("${SCRATCH}/moved/bin/fendri-farm" plan "${SCRATCH}/in.png" "${SCRATCH}/farmed.png" --local 1)
file(SHA256 "${SCRATCH}/farmed.png" farmed)
if(NOT farmed STREQUAL built)
  message(FATAL_ERROR "fendri-farm's output in the installed tree differs from the build tree's program's")
endif()
