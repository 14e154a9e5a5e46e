# Puts the OpenFX binaries of a native (Linux x86-64) and a Windows (mingw-w64)
# build tree into one bundle, and packs it with the install note as one zip:
#   cmake -D NATIVE_DIR=build/native -D WINDOWS_DIR=build/windows \
#         [-D OUT_DIR=build/ofx-bundle] -P cmake/AssembleOfxBundle.cmake
# Makes OUT_DIR/<name>.ofx.bundle and OUT_DIR/<name>-<version>-ofx.zip; the
# per-platform archives cpack makes in each tree are left alone. Nothing is
# left under either final name unless both binaries are the right kind.
include("${CMAKE_CURRENT_LIST_DIR}/FendriIdentity.cmake")
include("${CMAKE_CURRENT_LIST_DIR}/ReproducibleArchive.cmake")
if(NOT OUT_DIR)
  set(OUT_DIR "${CMAKE_CURRENT_LIST_DIR}/../build/ofx-bundle")
endif()
cmake_path(ABSOLUTE_PATH OUT_DIR NORMALIZE)
string(REGEX REPLACE "/$" "" OUT_DIR "${OUT_DIR}")

# The 16-bit or 32-bit little-endian number at `offset` in `hex` (2 digits a byte).
function(_fendri_le out hex offset bytes)
  set(value 0)
  math(EXPR i "${offset} + ${bytes} - 1")
  while(i GREATER_EQUAL offset)
    math(EXPR at "${i} * 2")
    string(SUBSTRING "${hex}" ${at} 2 byte)
    math(EXPR value "(${value} << 8) + 0x${byte}")
    math(EXPR i "${i} - 1")
  endwhile()
  set(${out} ${value} PARENT_SCOPE)
endfunction()

# Fails unless `file` is what a host on `platform` loads: an x86-64 ELF shared
# object for Linux-x86-64, an x86-64 PE32+ DLL for Win64.
function(_fendri_check_kind file platform)
  file(READ "${file}" hex LIMIT 4096 HEX)
  string(LENGTH "${hex}" n)
  set(kind "")
  if(platform STREQUAL "Linux-x86-64" AND n GREATER_EQUAL 40
     AND hex MATCHES "^7f454c46")
    # 64-bit, little-endian; e_type ET_DYN, e_machine EM_X86_64.
    string(SUBSTRING "${hex}" 8 4 ident)
    _fendri_le(type "${hex}" 16 2)
    _fendri_le(machine "${hex}" 18 2)
    if(ident STREQUAL "0201" AND type EQUAL 3 AND machine EQUAL 62)
      set(kind ok)
    endif()
  elseif(platform STREQUAL "Win64" AND n GREATER_EQUAL 128 AND hex MATCHES "^4d5a")
    _fendri_le(pe "${hex}" 60 4)
    math(EXPR end "(${pe} + 26) * 2")
    if(end LESS_EQUAL n)
      math(EXPR at "${pe} * 2")
      string(SUBSTRING "${hex}" ${at} 8 signature)
      math(EXPR at "${pe} + 4")
      _fendri_le(machine "${hex}" ${at} 2)
      math(EXPR at "${pe} + 22")
      _fendri_le(characteristics "${hex}" ${at} 2)
      math(EXPR at "${pe} + 24")
      _fendri_le(magic "${hex}" ${at} 2)
      # "PE\0\0", AMD64, IMAGE_FILE_DLL, PE32+ optional header.
      math(EXPR dll "${characteristics} & 0x2000")
      if(signature STREQUAL "50450000" AND machine EQUAL 0x8664 AND dll AND magic EQUAL 0x20b)
        set(kind ok)
      endif()
    endif()
  endif()
  if(NOT kind)
    message(FATAL_ERROR "${file} is not a ${platform} OpenFX binary")
  endif()
endfunction()

# The tree's binary and install note, after checking the tree was configured
# from this source's identity for `platform`. Sets <var>_BINARY, <var>_NOTE.
function(_fendri_tree var dir platform)
  if(NOT dir OR NOT EXISTS "${dir}/CMakeCache.txt")
    message(FATAL_ERROR "${var}_DIR must be a configured build tree (got '${dir}')")
  endif()
  cmake_path(ABSOLUTE_PATH dir NORMALIZE)
  file(STRINGS "${dir}/CMakeCache.txt" entry REGEX "^FENDRI_OFX_BINARY_IN_BUILD:")
  string(REGEX REPLACE "^[^=]*=" "" in_build "${entry}")
  set(want "${FENDRI_OFX_BUNDLE_NAME}/Contents/${platform}/${FENDRI_NAME}.ofx")
  if(NOT in_build STREQUAL want)
    message(FATAL_ERROR "${dir} puts its OpenFX binary at '${in_build}', want '${want}'")
  endif()
  foreach(file "${dir}/${want}" "${dir}/ofx/INSTALL.txt")
    if(NOT EXISTS "${file}")
      message(FATAL_ERROR "${file} is missing: build the tree's Fendri_ofx target first")
    endif()
  endforeach()
  _fendri_check_kind("${dir}/${want}" ${platform})
  set(${var}_BINARY "${dir}/${want}" PARENT_SCOPE)
  set(${var}_NOTE "${dir}/ofx/INSTALL.txt" PARENT_SCOPE)
endfunction()

_fendri_tree(NATIVE "${NATIVE_DIR}" Linux-x86-64)
_fendri_tree(WINDOWS "${WINDOWS_DIR}" Win64)
file(READ "${NATIVE_NOTE}" native_note)
file(READ "${WINDOWS_NOTE}" windows_note)
if(NOT native_note STREQUAL windows_note)
  message(FATAL_ERROR "the two trees' install notes differ: configured from different versions?")
endif()

# Built beside the results and moved into place, so a failed run leaves no
# half bundle or archive under the final names.
set(stage "${OUT_DIR}/.assembling")
set(bundle "${OUT_DIR}/${FENDRI_OFX_BUNDLE_NAME}")
set(archive "${OUT_DIR}/${FENDRI_OFX_ARCHIVE_NAME}")
set(linux_entry "${FENDRI_OFX_BUNDLE_NAME}/Contents/Linux-x86-64/${FENDRI_NAME}.ofx")
set(windows_entry "${FENDRI_OFX_BUNDLE_NAME}/Contents/Win64/${FENDRI_NAME}.ofx")
file(REMOVE_RECURSE "${stage}")
file(MAKE_DIRECTORY "${stage}/${FENDRI_OFX_BUNDLE_NAME}/Contents/Linux-x86-64"
                    "${stage}/${FENDRI_OFX_BUNDLE_NAME}/Contents/Win64")
file(COPY_FILE "${NATIVE_BINARY}" "${stage}/${linux_entry}")
file(COPY_FILE "${WINDOWS_BINARY}" "${stage}/${windows_entry}")
file(COPY_FILE "${NATIVE_NOTE}" "${stage}/INSTALL.txt")
# Entries named one by one; the zip writer also stores the files' access and
# change times, so the archive is then rewritten to be repeatable.
execute_process(
  COMMAND "${CMAKE_COMMAND}" -E tar cf "${stage}/archive.zip" --format=zip
          -- INSTALL.txt "${linux_entry}" "${windows_entry}"
  WORKING_DIRECTORY "${stage}" RESULT_VARIABLE rc)
set(failure "")
if(NOT rc EQUAL 0)
  set(failure "could not write ${stage}/archive.zip")
else()
  find_program(FENDRI_PYTHON NAMES python3 python)
  fendri_normalise_archives(failure "${FENDRI_PYTHON}" "${CMAKE_CURRENT_LIST_DIR}/.."
                            "${stage}/archive.zip")
endif()
if(failure)
  file(REMOVE_RECURSE "${stage}")
  message(FATAL_ERROR "${failure}")
endif()
file(REMOVE_RECURSE "${bundle}")
file(REMOVE "${archive}")
file(RENAME "${stage}/${FENDRI_OFX_BUNDLE_NAME}" "${bundle}")
file(RENAME "${stage}/archive.zip" "${archive}")
file(REMOVE_RECURSE "${stage}")
message(STATUS "OpenFX bundle: ${bundle}")
message(STATUS "OpenFX archive: ${archive}")
