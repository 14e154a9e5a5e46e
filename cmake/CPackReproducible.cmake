# Run by cpack after it has written its archives (CPACK_POST_BUILD_SCRIPTS):
# makes each one byte-for-byte repeatable, or removes them all and fails.
include("${CMAKE_CURRENT_LIST_DIR}/ReproducibleArchive.cmake")
fendri_normalise_archives(failure "${CPACK_FENDRI_PYTHON}" "${CPACK_FENDRI_SOURCE_DIR}"
                          ${CPACK_PACKAGE_FILES})
if(failure)
  file(REMOVE ${CPACK_PACKAGE_FILES})
  message(FATAL_ERROR "${failure}")
endif()
