# Prints where a configured build tree puts one of its products, so that
# scripts need not know the product's name or version:
#   cmake -D BUILD_DIR=build/windows -D PRODUCT=module -P cmake/ProductPath.cmake
# PRODUCT is `module` (the plug-in file) or `package` (the zip `cpack` makes);
# `ofx-bundle` or `ofx-package` with BUILD_DIR the OUT_DIR given to
# cmake/AssembleOfxBundle.cmake (the bundle with both platforms, its zip).
include("${CMAKE_CURRENT_LIST_DIR}/FendriIdentity.cmake")
if(NOT BUILD_DIR OR (NOT PRODUCT MATCHES "^ofx-" AND NOT EXISTS "${BUILD_DIR}/CMakeCache.txt"))
  message(FATAL_ERROR "BUILD_DIR must be a configured build tree")
endif()
cmake_path(ABSOLUTE_PATH BUILD_DIR NORMALIZE OUTPUT_VARIABLE dir)
string(REGEX REPLACE "/$" "" dir "${dir}")
if(PRODUCT STREQUAL "ofx-bundle")
  set(path "${dir}/${FENDRI_OFX_BUNDLE_NAME}")
elseif(PRODUCT STREQUAL "ofx-package")
  set(path "${dir}/${FENDRI_OFX_ARCHIVE_NAME}")
elseif(PRODUCT STREQUAL "module")
  set(path "${dir}/${FENDRI_MODULE_NAME}")
elseif(PRODUCT STREQUAL "package")
  if(NOT EXISTS "${dir}/CPackConfig.cmake")
    message(FATAL_ERROR "${dir} has no packaging")
  endif()
  include("${dir}/CPackConfig.cmake")
  if(NOT CPACK_GENERATOR STREQUAL "ZIP")
    message(FATAL_ERROR "only the ZIP package is known here, not ${CPACK_GENERATOR}")
  endif()
  set(path "${dir}/${CPACK_PACKAGE_FILE_NAME}.zip")
else()
  message(FATAL_ERROR "PRODUCT must be module, package, ofx-bundle or ofx-package")
endif()
execute_process(COMMAND "${CMAKE_COMMAND}" -E echo "${path}")
