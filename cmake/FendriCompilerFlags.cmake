# Warning, sanitizer and floating-point flags shared by every target.
add_library(fendri_flags INTERFACE)
if(MSVC)
  target_compile_options(fendri_flags INTERFACE /W4 /fp:precise)
  if(FENDRI_WARNINGS_AS_ERRORS)
    target_compile_options(fendri_flags INTERFACE /WX)
  endif()
else()
  # Contraction into fused multiply-adds would change the last bit of results
  # that the pass promises to keep.
  target_compile_options(fendri_flags INTERFACE -Wall -Wextra -Wpedantic -ffp-contract=off)
  if(FENDRI_WARNINGS_AS_ERRORS)
    target_compile_options(fendri_flags INTERFACE -Werror)
  endif()
  # __FILE__ (in our code and in library headers compiled into it) names
  # files relative to the tree, so binaries do not depend on where the tree
  # sits. Debug information keeps full paths for debuggers: it never ships.
  target_compile_options(fendri_flags INTERFACE
    "-fmacro-prefix-map=${PROJECT_SOURCE_DIR}/="
    "-fmacro-prefix-map=${PROJECT_BINARY_DIR}/=")
  if(FENDRI_SANITIZE)
    target_compile_options(fendri_flags INTERFACE
      -fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer)
    target_link_options(fendri_flags INTERFACE -fsanitize=address,undefined)
  endif()
endif()

# A binary that ships (in an archive or the OpenFX bundle) is linked without
# symbol table or debug information, so the file the tests load is the file
# users get, and an ELF build id is that of the stripped file (stripping
# afterwards would keep an id computed over debug information holding build
# paths). Sanitizer builds keep both for their reports.
function(fendri_shipped_binary target)
  if(NOT MSVC AND NOT FENDRI_SANITIZE)
    target_link_options(${target} PRIVATE -s)
  endif()
endfunction()

# Vector passes exist for x86-64 only; elsewhere the scalar pass is used.
set(FENDRI_X86_SIMD OFF)
if(FENDRI_SIMD AND CMAKE_SYSTEM_PROCESSOR MATCHES "^(x86_64|AMD64|amd64)$")
  set(FENDRI_X86_SIMD ON)
endif()
