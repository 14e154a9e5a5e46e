# Cross-build for 64-bit Windows with Debian's mingw-w64 (posix thread model).
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(FENDRI_MINGW_PREFIX x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${FENDRI_MINGW_PREFIX}-gcc-posix)
set(CMAKE_CXX_COMPILER ${FENDRI_MINGW_PREFIX}-g++-posix)
set(CMAKE_RC_COMPILER ${FENDRI_MINGW_PREFIX}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${FENDRI_MINGW_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Test programs run under wine; CTest prefixes their command lines with this.
# Building needs no wine: without it the module and the test programs still
# build, and the tests report that they cannot run (cmake/FendriWine.cmake).
find_program(FENDRI_WINE NAMES wine wine64)
if(FENDRI_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${FENDRI_WINE})
endif()
