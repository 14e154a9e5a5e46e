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
  if(FENDRI_SANITIZE)
    target_compile_options(fendri_flags INTERFACE
      -fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer)
    target_link_options(fendri_flags INTERFACE -fsanitize=address,undefined)
  endif()
endif()

# Vector passes exist for x86-64 only; elsewhere the scalar pass is used.
set(FENDRI_X86_SIMD OFF)
if(FENDRI_SIMD AND CMAKE_SYSTEM_PROCESSOR MATCHES "^(x86_64|AMD64|amd64)$")
  set(FENDRI_X86_SIMD ON)
endif()
