# The Debian package: what `cpack -G DEB` in the build directory makes.
#
# The maintainer field is QUARN_PACKAGE_MAINTAINER; left unset it is taken,
# as Debian's own tools do, from DEBFULLNAME and DEBEMAIL, else it is the
# project's own line. Nothing here reads a version-control identity, so a
# source tarball packages the same way as a clone.
set(QUARN_DEFAULT_MAINTAINER "quarn-tolvane maintainers <maintainers@quarn-tolvane.org>")
if(NOT QUARN_PACKAGE_MAINTAINER)
  if(DEFINED ENV{DEBFULLNAME} AND DEFINED ENV{DEBEMAIL} AND NOT "$ENV{DEBFULLNAME}" STREQUAL ""
     AND NOT "$ENV{DEBEMAIL}" STREQUAL "")
    set(_maintainer "$ENV{DEBFULLNAME} <$ENV{DEBEMAIL}>")
  else()
    set(_maintainer "${QUARN_DEFAULT_MAINTAINER}")
  endif()
  set(QUARN_PACKAGE_MAINTAINER "${_maintainer}" CACHE STRING
      "Maintainer field of the Debian package: Name <address>" FORCE)
endif()
set(QUARN_PACKAGE_COPYRIGHT "2026 the quarn-tolvane maintainers" CACHE STRING
    "Copyright line of the package's copyright file")

# /usr/share/doc/quarn-tolvane: the copyright file and the changelog,
# compressed as Debian wants it. Only the package installs them. What the
# copyright file says the client contains follows its link form
# (QUARN_STATIC_CLIENT); the service always uses the shared C++ runtime.
set(_quarn_doc ${CMAKE_BINARY_DIR}/package-doc)
if(QUARN_STATIC_CLIENT)
  string(CONCAT QUARN_COPYRIGHT_LINKING "\n"
    " .\n"
    " The program quarn-tolvane contains the GNU C++ runtime (libstdc++ and\n"
    " libgcc), linked statically under the GCC Runtime Library Exception; see\n"
    " /usr/share/common-licenses/GPL-3. The program quarn-tolvane-service uses\n"
    " the system's shared C++ runtime (libstdc++.so.6).\n"
    " .\n"
    " The program quarn-tolvane contains RE2, linked statically. Its copyright and\n"
    " licence, as the Debian package it was built from states them, are the\n"
    " paragraph \"License: RE2-notice\" at the end of this file.")
else()
  string(CONCAT QUARN_COPYRIGHT_LINKING "\n"
    " .\n"
    " Both programs use the system's shared C++ runtime (libstdc++.so.6), and\n"
    " quarn-tolvane the system's shared RE2; neither contains a copy.")
endif()
configure_file(${PROJECT_SOURCE_DIR}/packaging/copyright.in ${_quarn_doc}/copyright @ONLY)
# RE2's notice, as the Debian package it was built from states it, becomes
# a stand-alone paragraph of ours: its lines indented by one space and its
# empty lines written " .", so the file stays machine-readable.
file(GLOB _re2_copyright /usr/share/doc/libre2-[0-9]*/copyright)
if(NOT QUARN_STATIC_CLIENT)
  # Nothing of RE2 is in the package.
elseif(_re2_copyright)
  list(GET _re2_copyright 0 _re2_copyright)
  file(READ ${_re2_copyright} _re2_text)
  string(REGEX REPLACE "\n+$" "" _re2_text "${_re2_text}")
  string(REPLACE "\n" "\n " _re2_text " ${_re2_text}")
  # Twice, for empty lines that follow each other.
  string(REGEX REPLACE "\n [ \t]*\n" "\n .\n" _re2_text "${_re2_text}")
  string(REGEX REPLACE "\n [ \t]*\n" "\n .\n" _re2_text "${_re2_text}")
  file(APPEND ${_quarn_doc}/copyright "\nLicense: RE2-notice\n${_re2_text}\n")
else()
  message(WARNING "RE2's copyright file was not found; the package's copyright file lacks it")
endif()
configure_file(${PROJECT_SOURCE_DIR}/packaging/changelog.in ${_quarn_doc}/changelog @ONLY)
add_custom_command(
  OUTPUT ${_quarn_doc}/changelog.gz
  COMMAND gzip -9nfk ${_quarn_doc}/changelog
  DEPENDS ${_quarn_doc}/changelog
  VERBATIM)
add_custom_target(quarn-package-doc ALL DEPENDS ${_quarn_doc}/changelog.gz)
install(FILES ${_quarn_doc}/copyright ${_quarn_doc}/changelog.gz
        DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/quarn-tolvane COMPONENT deb EXCLUDE_FROM_ALL)
# The override is for the fixed load address; a PIE client needs none, and
# lintian reports an override that matches nothing.
if(QUARN_STATIC_CLIENT)
  install(FILES ${PROJECT_SOURCE_DIR}/packaging/lintian-overrides RENAME quarn-tolvane
          DESTINATION ${CMAKE_INSTALL_DATADIR}/lintian/overrides COMPONENT deb EXCLUDE_FROM_ALL)
endif()

set(CPACK_PACKAGE_NAME "quarn-tolvane")
set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
set(CPACK_PACKAGE_CONTACT "${QUARN_PACKAGE_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "command-line client for the Quarn message-scheduling service")
set(CPACK_PACKAGE_DESCRIPTION
    "quarn-tolvane sends messages to Quarn AI agents at once or at a later time,\n"
    "creates recurring schedules from cron expressions or plain words, and lists\n"
    "and shows schedules and their execution results. The package also holds\n"
    "quarn-tolvane-service, a local scheduling service speaking the same\n"
    "protocol, manual pages, and completions for bash, zsh and fish.")
string(REPLACE ";" "" CPACK_PACKAGE_DESCRIPTION "${CPACK_PACKAGE_DESCRIPTION}")
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${QUARN_PACKAGE_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_SECTION "utils")
set(CPACK_DEBIAN_PACKAGE_PRIORITY "optional")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
# What the programs link (libc, libyaml, SQLite, ...) is found by
# dpkg-shlibdeps; what the client opens at run time no scan can see:
# libcurl.so.4 (7.85 or later, for CURLOPT_PROTOCOLS_STR), libssl.so.3 and
# libcrypto.so.3, libz.so.1.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "libcurl4 (>= 7.85), libssl3 (>= 3.0.0), zlib1g (>= 1:1.2.0)")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_STRIP_FILES ON)
set(CPACK_GENERATOR "DEB")
# The install runs with the prefix /usr into a staging root, so rules that
# look at the prefix see the one the package installs to.
set(CPACK_SET_DESTDIR ON)
set(CPACK_INSTALL_PREFIX "/usr")
set(CPACK_PACKAGING_INSTALL_PREFIX "/usr")
# The plain install and the package's own files (component deb).
set(CPACK_INSTALL_CMAKE_PROJECTS
    "${CMAKE_BINARY_DIR};${PROJECT_NAME};Unspecified;/"
    "${CMAKE_BINARY_DIR};${PROJECT_NAME};deb;/")
include(CPack)
