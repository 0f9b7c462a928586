# The python-can interface "zoruda2" (python/can_zoruda2, docs/python-can.md)
# over the C library (api/, include/zoruda2.h, docs/c-api.md).
#
# Build tree: build/python/can_zoruda2/ and its .dist-info beside it, so that
# PYTHONPATH=build/python makes "zoruda2" an interface python-can knows; the
# module finds build/libzoruda2.so two folders up.
# Linux install:
#   lib/zoruda2/libzoruda2.so                 beside the driver libraries
#   lib/python3/dist-packages/can_zoruda2/    the module, and its
#   lib/python3/dist-packages/can_zoruda2-<version>.dist-info/ (entry point)
#   include/zoruda2.h
# Windows (the zip): zoruda2api.dll beside the program, zoruda2.h, and
# python\can_zoruda2\ with its .dist-info, for PYTHONPATH=<folder>\python.

set(_py_dist can_zoruda2-${PROJECT_VERSION}.dist-info)
set(_py_build ${PROJECT_BINARY_DIR}/python)
file(GLOB _py_sources CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/python/can_zoruda2/*.py)
foreach(_py IN LISTS _py_sources)
  get_filename_component(_name ${_py} NAME)
  configure_file(${_py} ${_py_build}/can_zoruda2/${_name} COPYONLY)
endforeach()
configure_file(${PROJECT_SOURCE_DIR}/python/METADATA.in ${_py_build}/${_py_dist}/METADATA @ONLY)
configure_file(${PROJECT_SOURCE_DIR}/python/entry_points.txt
               ${_py_build}/${_py_dist}/entry_points.txt COPYONLY)

if(WIN32)
  set(_py_lib .)
  set(_py_packages python)
  set(_py_include .)
else()
  set(_py_lib lib/zoruda2)
  set(_py_packages lib/python3/dist-packages)
  set(_py_include include)
endif()
install(TARGETS zoruda2_library LIBRARY DESTINATION ${_py_lib} RUNTIME DESTINATION ${_py_lib}
        PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
install(FILES ${PROJECT_SOURCE_DIR}/include/zoruda2.h DESTINATION ${_py_include})
install(FILES ${_py_sources} DESTINATION ${_py_packages}/can_zoruda2)
install(FILES ${_py_build}/${_py_dist}/METADATA ${_py_build}/${_py_dist}/entry_points.txt
        DESTINATION ${_py_packages}/${_py_dist})
# The module needs Python and python-can (cmake/deb-depends.cmake adds them).
set(CPACK_ZORUDA2_DEPENDS "python3, python3-can")
