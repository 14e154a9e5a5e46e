# Running Windows test programs under wine, written once for every test that
# needs it. The prefix lives in the build tree; the mono and gecko installers
# are skipped, since no test needs .NET or a browser engine.
set(FENDRI_WINE_ENVIRONMENT
    "WINEPREFIX=${CMAKE_BINARY_DIR}/wineprefix;WINEDEBUG=-all;WINEDLLOVERRIDES=mscoree,mshtml=")

# Marks tests as Windows programs run through CMAKE_CROSSCOMPILING_EMULATOR:
# they get the wine environment and wait for the prefix to exist. Without
# wine the tests still exist and fail with the reason, rather than vanish.
function(fendri_wine_tests)
  if(NOT FENDRI_WINE)
    foreach(test IN LISTS ARGN)
      set_tests_properties(${test} PROPERTIES FIXTURES_REQUIRED wine_missing)
    endforeach()
    if(NOT TEST wine_missing)
      # Prints the reason and counts as failed, so the tests that need it
      # are reported as not run.
      add_test(NAME wine_missing COMMAND ${CMAKE_COMMAND} -E echo
               "wine is needed to run the Windows tests (scripts/install-deps.sh installs it)")
      set_tests_properties(wine_missing PROPERTIES FIXTURES_SETUP wine_missing WILL_FAIL TRUE)
    endif()
    return()
  endif()
  if(NOT TEST wine_prefix)
    add_test(NAME wine_prefix COMMAND ${FENDRI_WINE} wineboot --init)
    set_tests_properties(wine_prefix PROPERTIES
      ENVIRONMENT "${FENDRI_WINE_ENVIRONMENT}" FIXTURES_SETUP wine_prefix)
  endif()
  set_tests_properties(${ARGN} PROPERTIES
    ENVIRONMENT "${FENDRI_WINE_ENVIRONMENT}" FIXTURES_REQUIRED wine_prefix)
endfunction()
