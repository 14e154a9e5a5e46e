# Assembles the OpenFX bundle of both platforms from a native and a Windows
# build tree and checks what users get: the archive holds exactly the install
# note and the two binaries at their bundle paths, each binary is the tree's own
# and the right kind of file, exports only the two entry functions and carries
# no debug information or symbol table; and trees that cannot make a good
# bundle make none.
# Usage: cmake -DNATIVE_DIR=... -DWINDOWS_DIR=... -DOUT_DIR=... -P ofx_bundle_check.cmake
set(source "${CMAKE_CURRENT_LIST_DIR}/../..")
include("${source}/cmake/FendriIdentity.cmake")
set(assemble "${source}/cmake/AssembleOfxBundle.cmake")
foreach(var NATIVE_DIR WINDOWS_DIR OUT_DIR)
  if(NOT ${var})
    message(FATAL_ERROR "${var} is not set")
  endif()
  cmake_path(ABSOLUTE_PATH ${var} NORMALIZE)
endforeach()
file(REMOVE_RECURSE "${OUT_DIR}")

# A tool the tree was configured with (CMAKE_NM, CMAKE_OBJDUMP, ...).
function(tree_tool out dir name)
  file(STRINGS "${dir}/CMakeCache.txt" entry REGEX "^${name}:")
  string(REGEX REPLACE "^[^=]*=" "" tool "${entry}")
  if(NOT tool)
    message(FATAL_ERROR "${dir} has no ${name}")
  endif()
  set(${out} "${tool}" PARENT_SCOPE)
endfunction()

function(require_all text what)
  foreach(pattern IN LISTS ARGN)
    if(NOT text MATCHES "${pattern}")
      message(FATAL_ERROR "${what}: no '${pattern}' in:\n${text}")
    endif()
  endforeach()
endfunction()

set(linux_entry "${FENDRI_OFX_BUNDLE_NAME}/Contents/Linux-x86-64/${FENDRI_NAME}.ofx")
set(windows_entry "${FENDRI_OFX_BUNDLE_NAME}/Contents/Win64/${FENDRI_NAME}.ofx")

# The good case.
set(out "${OUT_DIR}/both")
execute_process(COMMAND "${CMAKE_COMMAND}" -D "NATIVE_DIR=${NATIVE_DIR}"
                        -D "WINDOWS_DIR=${WINDOWS_DIR}" -D "OUT_DIR=${out}" -P "${assemble}"
                RESULT_VARIABLE rc ERROR_VARIABLE err)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "assembling failed:\n${err}")
endif()
foreach(product ofx-bundle ofx-package)
  execute_process(COMMAND "${CMAKE_COMMAND}" -D "BUILD_DIR=${out}" -D "PRODUCT=${product}"
                          -P "${source}/cmake/ProductPath.cmake"
                  OUTPUT_VARIABLE path OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(NOT EXISTS "${path}")
    message(FATAL_ERROR "ProductPath names '${path}' for ${product}, which is not there")
  endif()
endforeach()
set(archive "${out}/${FENDRI_NAME}-${FENDRI_VERSION}-ofx.zip")
if(NOT path STREQUAL archive)
  message(FATAL_ERROR "the archive is '${path}', want '${archive}'")
endif()

file(GLOB_RECURSE files LIST_DIRECTORIES false RELATIVE "${out}/${FENDRI_OFX_BUNDLE_NAME}"
     "${out}/${FENDRI_OFX_BUNDLE_NAME}/*")
list(SORT files)
if(NOT files STREQUAL "Contents/Linux-x86-64/${FENDRI_NAME}.ofx;Contents/Win64/${FENDRI_NAME}.ofx")
  message(FATAL_ERROR "the bundle holds '${files}'")
endif()

execute_process(COMMAND "${CMAKE_COMMAND}" -E tar tf "${archive}"
                OUTPUT_VARIABLE listing RESULT_VARIABLE rc)
string(REGEX REPLACE "\n$" "" listing "${listing}")
string(REPLACE "\n" ";" entries "${listing}")
list(FILTER entries EXCLUDE REGEX "/$")
list(SORT entries)
set(want "${linux_entry};${windows_entry};INSTALL.txt")
if(NOT rc EQUAL 0 OR NOT entries STREQUAL want)
  message(FATAL_ERROR "${archive} holds '${entries}', want '${want}'")
endif()

# Checked as unpacked from the archive, each against the tree it came from.
set(unpacked "${OUT_DIR}/unpacked")
file(MAKE_DIRECTORY "${unpacked}")
execute_process(COMMAND "${CMAKE_COMMAND}" -E tar xf "${archive}"
                WORKING_DIRECTORY "${unpacked}" RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "could not unpack ${archive}")
endif()
foreach(pair "${NATIVE_DIR}/${linux_entry}=${linux_entry}"
             "${WINDOWS_DIR}/${windows_entry}=${windows_entry}"
             "${NATIVE_DIR}/ofx/INSTALL.txt=INSTALL.txt"
             "${out}/${linux_entry}=${linux_entry}"
             "${out}/${windows_entry}=${windows_entry}")
  string(REGEX MATCH "^([^=]+)=(.+)$" _ "${pair}")
  execute_process(COMMAND "${CMAKE_COMMAND}" -E compare_files
                          "${CMAKE_MATCH_1}" "${unpacked}/${CMAKE_MATCH_2}" RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "${CMAKE_MATCH_2} in the archive differs from ${CMAKE_MATCH_1}")
  endif()
endforeach()

tree_tool(readelf "${NATIVE_DIR}" CMAKE_READELF)
tree_tool(nm "${NATIVE_DIR}" CMAKE_NM)
tree_tool(objdump "${WINDOWS_DIR}" CMAKE_OBJDUMP)
execute_process(COMMAND "${readelf}" -h "${unpacked}/${linux_entry}" OUTPUT_VARIABLE header)
require_all("${header}" "the Linux binary"
  "Class:[ \t]+ELF64" "Data:[ \t]+2's complement, little endian"
  "Type:[ \t]+DYN " "Machine:[ \t]+Advanced Micro Devices X86-64")
execute_process(COMMAND "${objdump}" -p "${unpacked}/${windows_entry}" OUTPUT_VARIABLE header)
require_all("${header}" "the Windows binary"
  "file format pei-x86-64" "\nMagic[ \t]+020b[ \t]+\\(PE32\\+\\)"
  "\nCharacteristics[^\n]*(\n\t+[^\n]+)*\n\t+DLL\n")
# Both as they ship: the two entry functions exported, no debug information
# and no symbol table.
foreach(check "${nm};elf;${linux_entry};${readelf}" "${objdump};pe;${windows_entry};${objdump}")
  list(GET check 0 tool)
  list(GET check 1 format)
  list(GET check 2 entry)
  list(GET check 3 sections_tool)
  execute_process(COMMAND "${CMAKE_COMMAND}" -D "BINARY=${unpacked}/${entry}" -D "TOOL=${tool}"
                          -D "FORMAT=${format}" -D "SECTIONS_TOOL=${sections_tool}"
                          -P "${CMAKE_CURRENT_LIST_DIR}/ofx_exports_check.cmake"
                  RESULT_VARIABLE rc ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "${entry}:\n${err}")
  endif()
endforeach()

# Trees that must be refused: each fails with its reason and leaves neither
# a bundle nor an archive. Fake trees hold just what the assembler reads.
function(fake_tree dir platform binary note)
  file(MAKE_DIRECTORY "${dir}/ofx")
  set(entry "${FENDRI_OFX_BUNDLE_NAME}/Contents/${platform}/${FENDRI_NAME}.ofx")
  file(WRITE "${dir}/CMakeCache.txt" "FENDRI_OFX_BINARY_IN_BUILD:INTERNAL=${entry}\n")
  if(binary STREQUAL "empty")
    file(WRITE "${dir}/${entry}" "")
  elseif(binary)
    file(MAKE_DIRECTORY "${dir}/${FENDRI_OFX_BUNDLE_NAME}/Contents/${platform}")
    file(COPY_FILE "${binary}" "${dir}/${entry}")
  endif()
  file(COPY_FILE "${note}" "${dir}/ofx/INSTALL.txt")
endfunction()
set(fakes "${OUT_DIR}/fakes")
set(note "${NATIVE_DIR}/ofx/INSTALL.txt")
fake_tree("${fakes}/pe-as-linux" Linux-x86-64 "${WINDOWS_DIR}/${windows_entry}" "${note}")
fake_tree("${fakes}/elf-as-windows" Win64 "${NATIVE_DIR}/${linux_entry}" "${note}")
fake_tree("${fakes}/empty-linux" Linux-x86-64 empty "${note}")
fake_tree("${fakes}/unbuilt-windows" Win64 "" "${note}")
file(WRITE "${fakes}/other-note.txt" "${FENDRI_NAME} 0.0.1 for OpenFX hosts\n")
fake_tree("${fakes}/other-version-linux" Linux-x86-64 "${NATIVE_DIR}/${linux_entry}"
          "${fakes}/other-note.txt")
set(refusals
  "swapped|${WINDOWS_DIR}|${NATIVE_DIR}|puts its OpenFX binary at"
  "pe-as-linux|${fakes}/pe-as-linux|${WINDOWS_DIR}|is not a Linux-x86-64 OpenFX binary"
  "elf-as-windows|${NATIVE_DIR}|${fakes}/elf-as-windows|is not a Win64 OpenFX binary"
  "empty-linux|${fakes}/empty-linux|${WINDOWS_DIR}|is not a Linux-x86-64 OpenFX binary"
  "unbuilt-windows|${NATIVE_DIR}|${fakes}/unbuilt-windows|is missing"
  "other-version|${fakes}/other-version-linux|${WINDOWS_DIR}|install notes differ"
  "not-a-tree|${fakes}|${WINDOWS_DIR}|must be a configured build tree")
foreach(case IN LISTS refusals)
  string(REPLACE "|" ";" case "${case}")
  list(GET case 0 name)
  list(GET case 1 native)
  list(GET case 2 windows)
  list(GET case 3 reason)
  set(case_out "${OUT_DIR}/refused/${name}")
  execute_process(COMMAND "${CMAKE_COMMAND}" -D "NATIVE_DIR=${native}" -D "WINDOWS_DIR=${windows}"
                          -D "OUT_DIR=${case_out}" -P "${assemble}"
                  RESULT_VARIABLE rc OUTPUT_QUIET ERROR_VARIABLE err)
  string(REGEX REPLACE "[ \t\n]+" " " err "${err}")
  if(rc EQUAL 0 OR NOT err MATCHES "${reason}")
    message(FATAL_ERROR "${name}: want a failure saying '${reason}', got ${rc}: ${err}")
  endif()
  if(EXISTS "${case_out}/${FENDRI_OFX_BUNDLE_NAME}" OR EXISTS "${case_out}/${FENDRI_OFX_ARCHIVE_NAME}")
    message(FATAL_ERROR "${name}: refused, yet left a bundle or an archive in ${case_out}")
  endif()
endforeach()

list(TRANSFORM refusals REPLACE "\\|.*" "")
message(STATUS "${archive}: ${entries}; both binaries checked; refused: ${refusals}")
