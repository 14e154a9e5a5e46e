# Installs an editor's description FILE into DIR (absolute, or below the
# prefix) at `cmake --install` time. Shotcut's folder belongs to the system:
# where DIR cannot be written (a user's install to a prefix of their own) the
# file is left out with a word of where it goes, and the rest installs.
if(NOT IS_ABSOLUTE "${DIR}")
  set(DIR "${CMAKE_INSTALL_PREFIX}/${DIR}")
endif()
set(existing "$ENV{DESTDIR}${DIR}")
while(NOT EXISTS "${existing}")
  cmake_path(GET existing PARENT_PATH existing)
endwhile()
execute_process(COMMAND test -w "${existing}" RESULT_VARIABLE unwritable)
if(unwritable)
  message(STATUS "Not installed: ${FILE} (${existing} is not writable: copy it to ${DIR})")
else()
  # file(INSTALL) puts DESTDIR before an absolute destination itself.
  file(INSTALL DESTINATION "${DIR}" TYPE FILE FILES "${FILE}")
endif()
