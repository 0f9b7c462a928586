# What cmake --install puts where, and the packages cpack makes of it.
#
# Linux (<prefix> is /usr in the .deb):
#   bin/zoruda2
#   lib/zoruda2/qzsim.so, socketcan.so      found relative to the program
#   share/doc/zoruda2/                      README.md, CHANGELOG.md, docs/,
#                                           examples/registry.reg
#   share/man/man1/zoruda2.1
#   lib/zoruda2/libzoruda2.so, include/, lib/python3/dist-packages/
#                                           cmake/python.cmake
#   (the .deb adds changelog.gz and copyright, and gzips the manual page:
#   deb-docs.cmake)
# Windows (one folder, as the zip unpacks):
#   zoruda2.exe, qzsim.dll                  the library beside the program
#   zoruda2api.dll, zoruda2.h, python\      cmake/python.cmake
#   libzoruda2api.dll.a, zoruda2api.def     linking the C library: MinGW's
#                                           import library, the exports for
#                                           MSVC's lib /def
#   README.md, CHANGELOG.md, docs\*.md      with CRLF line ends, under the
#                                           names the help text and the
#                                           pages' links use; README.md is
#                                           docs/windows/README.md, for
#                                           Windows
#   example.reg
#   LICENSE.txt                             the licence, with CRLF line ends
# Test libraries and benchmarks are never installed. Nothing here bakes a
# path into a binary: an install works wherever it is moved.

set(_drivers qzsim socketcan)
if(WIN32)
  set(_bin .)
  set(_lib .)
  set(_doc .)
else()
  set(_bin bin)
  set(_lib lib/zoruda2)
  set(_doc share/doc/zoruda2)
endif()

install(TARGETS zoruda2 RUNTIME DESTINATION ${_bin})
foreach(_driver IN LISTS _drivers)
  if(TARGET ${_driver})
    # Loaded with dlopen, never run: no execute bit.
    install(TARGETS ${_driver} LIBRARY DESTINATION ${_lib}
            PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
  endif()
endforeach()

# The C library and the python-can interface: their own file.
include(${CMAKE_CURRENT_LIST_DIR}/python.cmake)

file(GLOB _docs CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/docs/*.md)
set(_texts ${PROJECT_SOURCE_DIR}/README.md ${PROJECT_SOURCE_DIR}/CHANGELOG.md ${_docs})
if(WIN32)
  # The README of the Windows zip is its own.
  list(REMOVE_ITEM _texts ${PROJECT_SOURCE_DIR}/README.md)
  list(APPEND _texts ${PROJECT_SOURCE_DIR}/docs/windows/README.md)
  # Text for Notepad: CRLF line ends.
  foreach(_md IN LISTS _texts)
    file(RELATIVE_PATH _name ${PROJECT_SOURCE_DIR} ${_md})
    if(_name STREQUAL "docs/windows/README.md")
      set(_name README.md)
    endif()
    file(READ ${_md} _content)
    file(CONFIGURE OUTPUT ${PROJECT_BINARY_DIR}/text/${_name} CONTENT "${_content}"
         @ONLY NEWLINE_STYLE CRLF)
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${_md})
    get_filename_component(_dir ${_name} DIRECTORY)
    install(FILES ${PROJECT_BINARY_DIR}/text/${_name} DESTINATION ${_doc}/${_dir})
  endforeach()
  file(READ ${PROJECT_SOURCE_DIR}/docs/examples/windows.reg _content)
  file(CONFIGURE OUTPUT ${PROJECT_BINARY_DIR}/text/example.reg CONTENT "${_content}"
       @ONLY NEWLINE_STYLE CRLF)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
               ${PROJECT_SOURCE_DIR}/docs/examples/windows.reg)
  install(FILES ${PROJECT_BINARY_DIR}/text/example.reg DESTINATION ${_doc})
  file(READ ${PROJECT_SOURCE_DIR}/LICENSE _content)
  file(CONFIGURE OUTPUT ${PROJECT_BINARY_DIR}/text/LICENSE.txt CONTENT "${_content}"
       @ONLY NEWLINE_STYLE CRLF)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/LICENSE)
  install(FILES ${PROJECT_BINARY_DIR}/text/LICENSE.txt DESTINATION ${_doc})
  # Programs of the user's own link the C library through these.
  install(FILES $<TARGET_LINKER_FILE:zoruda2_library> ${PROJECT_SOURCE_DIR}/api/zoruda2api.def
          DESTINATION ${_lib})
else()
  install(FILES ${PROJECT_SOURCE_DIR}/README.md ${PROJECT_SOURCE_DIR}/CHANGELOG.md
          DESTINATION ${_doc})
  install(FILES ${_docs} DESTINATION ${_doc}/docs)
  install(FILES ${PROJECT_SOURCE_DIR}/docs/examples/linux.reg DESTINATION ${_doc}/examples
          RENAME registry.reg)
  configure_file(${PROJECT_SOURCE_DIR}/docs/zoruda2.1.in ${PROJECT_BINARY_DIR}/zoruda2.1 @ONLY)
  install(FILES ${PROJECT_BINARY_DIR}/zoruda2.1 DESTINATION share/man/man1)
endif()

# Packages: bash scripts/package.sh makes both.
set(ZORUDA2_MAINTAINER "ZoRuda2 Maintainers <maintainers@zoruda2.org>"
    CACHE STRING "The packages' maintainer (name <address>)")
set(CPACK_PACKAGE_NAME zoruda2)
set(CPACK_PACKAGE_VENDOR ZoRuda2)
set(CPACK_PACKAGE_CONTACT ${ZORUDA2_MAINTAINER})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "test a CAN bus interface through its driver library")
set(CPACK_PACKAGE_DESCRIPTION [[
A console program that loads a CAN interface's driver library, opens the
interface, sets its channels up, and lets you switch channels bus-on and
bus-off, send test frames and watch every answer, event and frame as a
decoded line. With qzsim, a simulated two-channel interface, and socketcan,
the driver library for CAN adapters that Linux runs as SocketCAN interfaces.]])
set(CPACK_STRIP_FILES ON)
if(WIN32)
  set(CPACK_GENERATOR ZIP)
  set(CPACK_PACKAGE_FILE_NAME zoruda2-${PROJECT_VERSION}-win32)
else()
  set(CPACK_GENERATOR DEB)
  set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  set(CPACK_DEBIAN_PACKAGE_SECTION electronics)
  set(CPACK_PRE_BUILD_SCRIPTS ${CMAKE_CURRENT_LIST_DIR}/deb-docs.cmake
                              ${CMAKE_CURRENT_LIST_DIR}/deb-depends.cmake)
  set(CPACK_ZORUDA2_OBJCOPY ${CMAKE_OBJCOPY})
  set(CPACK_DEBIAN_PACKAGE_SUGGESTS can-utils)
endif()
include(CPack)
