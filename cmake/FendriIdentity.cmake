# The effect's identity for the build, read from resources/fendri_identity.h,
# the one place it is written. Included before project() so that the project
# version comes from the header too.
#
# Every `#define FENDRI_X "text"` and `#define FENDRI_X 123L` (or 0x...L)
# becomes the CMake variable FENDRI_X; FENDRI_VERSION is MAJOR.MINOR.BUGFIX.
#
# A product takes its identity from here, never from a literal of its own:
# - code links `fendri_identity` and includes "resources/fendri_identity.h"
#   (name, category, match name, identifier, version parts) or
#   "fendri_identity_derived.h" (adds FENDRI_VERSION_STRING and PiPL data);
# - files it ships (notes, bundle descriptions, export lists) are made with
#   configure_file(... @ONLY) from the FENDRI_* variables;
# - package names use FENDRI_NAME and PROJECT_VERSION;
# - whatever it makes is registered with fendri_identity_output(), and
#   tests/packaging/identity_test.py gets a check for that kind.

set(FENDRI_IDENTITY_HEADER "${CMAKE_CURRENT_LIST_DIR}/../resources/fendri_identity.h")
cmake_path(NORMAL_PATH FENDRI_IDENTITY_HEADER)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${FENDRI_IDENTITY_HEADER}")

file(STRINGS "${FENDRI_IDENTITY_HEADER}" _fendri_defines REGEX "^#define FENDRI_[A-Z0-9_]+ ")
foreach(_line IN LISTS _fendri_defines)
  if(_line MATCHES "^#define (FENDRI_[A-Z0-9_]+) \"([^\"\\\\]*)\"$")
    set(${CMAKE_MATCH_1} "${CMAKE_MATCH_2}")
  elseif(_line MATCHES "^#define (FENDRI_[A-Z0-9_]+) ((0x[0-9A-Fa-f]+)|([0-9]+))L?$")
    set(${CMAKE_MATCH_1} "${CMAKE_MATCH_2}")
  endif()
endforeach()

foreach(_var NAME CATEGORY MATCH_NAME DESCRIPTION IDENTIFIER MODULE_NAME ENTRY_POINT
             VERSION_MAJOR VERSION_MINOR VERSION_BUGFIX)
  if(NOT DEFINED FENDRI_${_var})
    message(FATAL_ERROR "${FENDRI_IDENTITY_HEADER} defines no plain FENDRI_${_var}")
  endif()
endforeach()
set(FENDRI_VERSION "${FENDRI_VERSION_MAJOR}.${FENDRI_VERSION_MINOR}.${FENDRI_VERSION_BUGFIX}")

# The OpenFX bundle's folder, and the one archive of it with every platform's
# binary (cmake/AssembleOfxBundle.cmake).
set(FENDRI_OFX_BUNDLE_NAME "${FENDRI_NAME}.ofx.bundle")
set(FENDRI_OFX_ARCHIVE_NAME "${FENDRI_NAME}-${FENDRI_VERSION}-ofx.zip")

# The module's file name split the way CMake names a library.
cmake_path(GET FENDRI_MODULE_NAME STEM FENDRI_MODULE_STEM)
cmake_path(GET FENDRI_MODULE_NAME EXTENSION FENDRI_MODULE_SUFFIX)

# The PiPL data of one string property: `pascal` is a length byte and the
# characters, `c` the characters and a terminating zero. Either is filled with
# zero bytes to a multiple of 4, and the stated length counts the fill.
# Sets <out>_DATA (resource-script string literals) and <out>_LENGTH.
function(_fendri_pipl_string out form text)
  string(LENGTH "${text}" n)
  if(form STREQUAL "pascal")
    if(n GREATER 255)
      message(FATAL_ERROR "\"${text}\" is too long for a length-prefixed string")
    endif()
    math(EXPR d2 "${n} / 64")
    math(EXPR d1 "(${n} / 8) % 8")
    math(EXPR d0 "${n} % 8")
    set(data "\"\\${d2}${d1}${d0}\" ${ARGN}")
    math(EXPR used "${n} + 1")
  else()
    set(data "${ARGN}")
    set(used ${n})
  endif()
  # Both forms need n + 1 bytes before the fill.
  math(EXPR padded "(${n} + 1 + 3) / 4 * 4")
  math(EXPR zeros "${padded} - ${used}")
  if(zeros GREATER 0)
    string(REPEAT "\\0" ${zeros} fill)
    string(APPEND data " \"${fill}\"")
  endif()
  set(${out}_DATA "${data}" PARENT_SCOPE)
  set(${out}_LENGTH "${padded}L" PARENT_SCOPE)
endfunction()

# After project(): the generated forms (version text, PiPL strings and their
# lengths) and the target every product links to take its identity.
function(fendri_add_identity_target)
  _fendri_pipl_string(FENDRI_PIPL_NAME pascal "${FENDRI_NAME}" FENDRI_NAME)
  _fendri_pipl_string(FENDRI_PIPL_CATEGORY pascal "${FENDRI_CATEGORY}" FENDRI_CATEGORY)
  _fendri_pipl_string(FENDRI_PIPL_MATCH_NAME pascal "${FENDRI_MATCH_NAME}" FENDRI_MATCH_NAME)
  _fendri_pipl_string(FENDRI_PIPL_ENTRY_POINT c "${FENDRI_ENTRY_POINT}" FENDRI_ENTRY_POINT)
  set(dir "${PROJECT_BINARY_DIR}/generated")
  configure_file("${PROJECT_SOURCE_DIR}/resources/fendri_identity_derived.h.in"
                 "${dir}/fendri_identity_derived.h" @ONLY)
  fendri_identity_output(derived_header "${dir}/fendri_identity_derived.h")
  fendri_identity_output(project_version "${PROJECT_VERSION}")
  add_library(fendri_identity INTERFACE)
  target_include_directories(fendri_identity INTERFACE "${PROJECT_SOURCE_DIR}" "${dir}")
  set(FENDRI_GENERATED_DIR "${dir}" PARENT_SCOPE)
endfunction()

# What a product makes from the identity (a file, or a value), checked against
# the header by the `identity` test. KIND names the check in
# tests/packaging/identity_test.py; VALUE may be a generator expression.
function(fendri_identity_output kind value)
  set_property(GLOBAL APPEND PROPERTY FENDRI_IDENTITY_OUTPUTS "${kind}=${value}")
endfunction()

# Called once, last: writes the list of outputs and adds the test over them.
function(fendri_add_identity_test)
  get_property(outputs GLOBAL PROPERTY FENDRI_IDENTITY_OUTPUTS)
  list(JOIN outputs "\n" content)
  file(GENERATE OUTPUT "${PROJECT_BINARY_DIR}/identity_outputs.txt" CONTENT "${content}\n")
  find_package(Python3 REQUIRED COMPONENTS Interpreter)
  add_test(NAME identity
    COMMAND ${Python3_EXECUTABLE} "${PROJECT_SOURCE_DIR}/tests/packaging/identity_test.py"
            "${PROJECT_SOURCE_DIR}" "${PROJECT_BINARY_DIR}/identity_outputs.txt")
endfunction()
