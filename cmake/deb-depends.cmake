# Run by cpack (CPACK_PRE_BUILD_SCRIPTS) once the files are staged: the
# Debian package's dependencies, from dpkg-shlibdeps over its ELF files, and
# those files without the compiler's .comment section, as Debian strips them.
# CPack's own CPACK_DEBIAN_PACKAGE_SHLIBDEPS would do the same but also add
# ldconfig maintainer scripts, which libraries in a private folder, loaded
# only by the program, do not need.
if(NOT CPACK_GENERATOR STREQUAL "DEB")
  return()
endif()
set(_stage ${CPACK_TEMPORARY_DIRECTORY})
file(GLOB_RECURSE _files LIST_DIRECTORIES false RELATIVE ${_stage} ${_stage}/*)
set(_elf)
foreach(_file IN LISTS _files)
  file(READ ${_stage}/${_file} _magic LIMIT 4 HEX)
  if(_magic STREQUAL "7f454c46")
    list(APPEND _elf -e${_file})
    execute_process(COMMAND ${CPACK_ZORUDA2_OBJCOPY} --remove-section=.comment
                            ${_stage}/${_file} COMMAND_ERROR_IS_FATAL ANY)
  endif()
endforeach()
# dpkg-shlibdeps wants a debian/control beside what it looks at.
file(WRITE ${_stage}/debian/control "")
execute_process(COMMAND dpkg-shlibdeps -O --ignore-missing-info ${_elf}
                WORKING_DIRECTORY ${_stage} OUTPUT_VARIABLE _out RESULT_VARIABLE _rc
                ERROR_VARIABLE _err OUTPUT_STRIP_TRAILING_WHITESPACE)
file(REMOVE_RECURSE ${_stage}/debian)
if(NOT _rc EQUAL 0 OR NOT _out MATCHES "shlibs:Depends=([^\n]+)")
  message(FATAL_ERROR "dpkg-shlibdeps failed (${_rc}): ${_err}")
endif()
set(CPACK_DEBIAN_PACKAGE_DEPENDS ${CMAKE_MATCH_1})
# Packages the files need that are no ELF dependencies (cmake/python.cmake).
if(CPACK_ZORUDA2_DEPENDS)
  string(APPEND CPACK_DEBIAN_PACKAGE_DEPENDS ", ${CPACK_ZORUDA2_DEPENDS}")
endif()
message(STATUS "Depends: ${CPACK_DEBIAN_PACKAGE_DEPENDS}")
