# Makes archives byte-for-byte repeatable (cmake/reproducible_archive.py):
# the same files give the same archive whatever their times, owners and
# modes on disk, and whoever packs them. Included by the CPack post-build
# script and by cmake/AssembleOfxBundle.cmake.

set(_fendri_archive_tool "${CMAKE_CURRENT_LIST_DIR}/reproducible_archive.py")
# 1980-01-01 00:00:00 UTC, the first time a zip can hold.
set(FENDRI_ARCHIVE_FALLBACK_EPOCH 315532800)

# The time every entry carries: SOURCE_DATE_EPOCH if set, else the time of
# the last commit of `source_dir`, else the fixed date above. Empty if
# SOURCE_DATE_EPOCH is set to something that is not a number of seconds.
function(fendri_archive_epoch out source_dir)
  if(DEFINED ENV{SOURCE_DATE_EPOCH} AND NOT "$ENV{SOURCE_DATE_EPOCH}" STREQUAL "")
    set(${out} "" PARENT_SCOPE)
    if("$ENV{SOURCE_DATE_EPOCH}" MATCHES "^[0-9]+$")
      set(${out} "$ENV{SOURCE_DATE_EPOCH}" PARENT_SCOPE)
    endif()
    return()
  endif()
  set(epoch "${FENDRI_ARCHIVE_FALLBACK_EPOCH}")
  cmake_path(ABSOLUTE_PATH source_dir NORMALIZE)
  string(REGEX REPLACE "(.)/$" "\\1" source_dir "${source_dir}")
  find_program(FENDRI_GIT git)
  if(FENDRI_GIT AND EXISTS "${source_dir}/.git")
    # The checkout may belong to another user than the one packing it.
    execute_process(
      COMMAND "${FENDRI_GIT}" -c "safe.directory=${source_dir}" -C "${source_dir}"
              log -1 --format=%ct
      RESULT_VARIABLE rc OUTPUT_VARIABLE commit_time ERROR_QUIET OUTPUT_STRIP_TRAILING_WHITESPACE)
    if(rc EQUAL 0 AND commit_time MATCHES "^[0-9]+$")
      set(epoch "${commit_time}")
    endif()
  endif()
  set(${out} "${epoch}" PARENT_SCOPE)
endfunction()

# Rewrites each archive in place. Sets `result` to what went wrong, or to an
# empty string; an archive that cannot be rewritten is left as it was.
function(fendri_normalise_archives result python source_dir)
  set(${result} "" PARENT_SCOPE)
  if(NOT python OR NOT EXISTS "${python}")
    set(${result} "no Python interpreter ('${python}') to make the archives repeatable"
        PARENT_SCOPE)
    return()
  endif()
  fendri_archive_epoch(epoch "${source_dir}")
  if(epoch STREQUAL "")
    set(${result} "SOURCE_DATE_EPOCH is '$ENV{SOURCE_DATE_EPOCH}', not a number of seconds"
        PARENT_SCOPE)
    return()
  endif()
  execute_process(COMMAND "${python}" "${_fendri_archive_tool}" ${epoch} ${ARGN}
                  RESULT_VARIABLE rc ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    set(${result} "could not make ${ARGN} repeatable:\n${err}" PARENT_SCOPE)
  endif()
endfunction()
