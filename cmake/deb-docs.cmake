# Run by cpack (CPACK_PRE_BUILD_SCRIPTS) once the files are staged: the
# documentation files a Debian package has beyond cmake --install's.
#   share/doc/zoruda2/changelog.gz   the Debian changelog, made here from the
#                                    staged CHANGELOG.md: one entry for each
#                                    version whose heading has a date
#   share/doc/zoruda2/copyright      Debian's machine-readable format
#   share/man/man1/zoruda2.1.gz      the manual page, compressed
# gzip -9n: the most compression, no name or time stamp in the file.
if(NOT CPACK_GENERATOR STREQUAL "DEB")
  return()
endif()
set(_usr ${CPACK_TEMPORARY_DIRECTORY}${CPACK_PACKAGING_INSTALL_PREFIX})
set(_doc ${_usr}/share/doc/${CPACK_PACKAGE_NAME})
set(_width 78)

# The entries, newest first, as CHANGELOG.md has its versions:
#   ## 0.5.0 (2026-12-13)        zoruda2 (0.5.0) unstable; urgency=medium
#                                <blank>
#   - An item, its lines         * An item, its lines filled to _width
#     indented by two              columns, the Markdown links and code
#                                  marks taken out
#                                <blank>
#                                 -- <maintainer>  Sun, 13 Dec 2026 00:00:00 +0000
# From the first version with a date (one without above it, such as
# "## Unreleased", is left out) to the next without; anything else under a
# version stops the package.
file(READ ${_doc}/CHANGELOG.md _md)
# A list keeps no ';', '\', and no '[' or ']' unless they pair up, in its
# elements: each is a control character until the end.
string(ASCII 1 _semicolon)
string(ASCII 2 _open)
string(ASCII 3 _close)
string(ASCII 4 _backslash)
string(REPLACE "\\" "${_backslash}" _md "${_md}")
string(REPLACE ";" "${_semicolon}" _md "${_md}")
string(REPLACE "[" "${_open}" _md "${_md}")
string(REPLACE "]" "${_close}" _md "${_md}")
string(REPLACE "\n" ";" _lines "${_md}")
set(_out "")
set(_version "")
set(_date "")
set(_item "")
set(_number 0)
list(APPEND _lines "## end")
foreach(_line IN LISTS _lines)
  math(EXPR _number "${_number} + 1")
  if(NOT _item STREQUAL "" AND NOT _line MATCHES "^  [^ ]")
    # The item is whole: its words filled into lines.
    string(REGEX REPLACE "${_open}([^${_close}]*)${_close}\\([^)]*\\)" "\\1" _item "${_item}")
    string(REPLACE "`" "" _item "${_item}")
    string(STRIP "${_item}" _item)
    string(REGEX REPLACE " +" ";" _words "${_item}")
    set(_filled "  *")
    set(_column 3)
    foreach(_word IN LISTS _words)
      string(LENGTH "${_word}" _length)
      math(EXPR _end "${_column} + 1 + ${_length}")
      if(_end GREATER _width AND _column GREATER 4)
        string(APPEND _filled "\n   ")
        math(EXPR _end "4 + ${_length}")
      endif()
      string(APPEND _filled " ${_word}")
      set(_column ${_end})
    endforeach()
    string(APPEND _out "${_filled}\n")
    set(_item "")
  endif()
  if(_line MATCHES "^## ")
    if(NOT _version STREQUAL "")
      execute_process(COMMAND date -u -R -d ${_date} OUTPUT_VARIABLE _when
                      OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
      string(APPEND _out "\n -- ${CPACK_PACKAGE_CONTACT}  ${_when}\n")
    endif()
    set(_previous "${_date}")
    if(NOT _line MATCHES "^## ([0-9][0-9.]*) \\(([0-9][0-9][0-9][0-9]-[0-9][0-9]-[0-9][0-9])\\)$")
      if(_version STREQUAL "")
        continue()
      endif()
      break()
    endif()
    set(_version ${CMAKE_MATCH_1})
    set(_date ${CMAKE_MATCH_2})
    if(NOT _previous STREQUAL "" AND NOT _date STRLESS _previous)
      message(FATAL_ERROR "CHANGELOG.md line ${_number}: ${_version} must be dated before "
                          "${_previous}, the date of the version above it")
    endif()
    if(_out STREQUAL "" AND NOT _version STREQUAL CPACK_PACKAGE_VERSION)
      message(FATAL_ERROR "CHANGELOG.md: the newest dated version is ${_version}, "
                          "not the package's ${CPACK_PACKAGE_VERSION}")
    endif()
    if(NOT _out STREQUAL "")
      string(APPEND _out "\n")
    endif()
    string(APPEND _out "${CPACK_PACKAGE_NAME} (${_version}) unstable; urgency=medium\n\n")
  elseif(_version STREQUAL "" OR _line STREQUAL "")
  elseif(_line MATCHES "^- (.*)")
    set(_item "${CMAKE_MATCH_1}")
  elseif(NOT _item STREQUAL "" AND _line MATCHES "^  +(.*)")
    string(APPEND _item " ${CMAKE_MATCH_1}")
  else()
    message(FATAL_ERROR "CHANGELOG.md line ${_number}: a version holds items that begin "
                        "with '- ', each further line indented by two: ${_line}")
  endif()
endforeach()
if(_out STREQUAL "")
  message(FATAL_ERROR "CHANGELOG.md has no dated version (## ${CPACK_PACKAGE_VERSION} "
                      "(YYYY-MM-DD))")
endif()
string(REPLACE "${_semicolon}" ";" _out "${_out}")
string(REPLACE "${_open}" "[" _out "${_out}")
string(REPLACE "${_close}" "]" _out "${_out}")
string(REPLACE "${_backslash}" "\\" _out "${_out}")
file(WRITE ${_doc}/changelog "${_out}")

configure_file(${CMAKE_CURRENT_LIST_DIR}/deb-copyright.in ${_doc}/copyright @ONLY)
file(CHMOD ${_doc}/copyright ${_doc}/changelog PERMISSIONS OWNER_READ OWNER_WRITE
     GROUP_READ WORLD_READ)
execute_process(COMMAND gzip -9nf ${_doc}/changelog ${_usr}/share/man/man1/zoruda2.1
                COMMAND_ERROR_IS_FATAL ANY)
