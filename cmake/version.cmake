# The version is set once, in project() in the top CMakeLists.txt; the
# program reads it from a generated header (#include "zoruda2_version.h"),
# the packages and the manual page from PROJECT_VERSION.
configure_file(${CMAKE_CURRENT_LIST_DIR}/version.h.in
               ${PROJECT_BINARY_DIR}/generated/zoruda2_version.h @ONLY)
include_directories(${PROJECT_BINARY_DIR}/generated)
