# Install rules and the Debian package.
#
# `cmake --install` puts the program and the local service in bin/ and the
# bash, zsh and fish completions where those shells look for them. The
# scripts are generated at build time by the built program itself, so they
# always match its command tree.
include(GNUInstallDirs)
include(${CMAKE_CURRENT_LIST_DIR}/ManPages.cmake)

set(QUARN_BASH_COMPLETION_DIR "${CMAKE_INSTALL_DATADIR}/bash-completion/completions"
    CACHE STRING "Where bash-completion finds completions, relative to the prefix")
set(QUARN_ZSH_COMPLETION_DIR "${CMAKE_INSTALL_DATADIR}/zsh/vendor-completions"
    CACHE STRING "Where zsh finds completion functions, relative to the prefix (Debian: vendor-completions; elsewhere site-functions)")
set(QUARN_FISH_COMPLETION_DIR "${CMAKE_INSTALL_DATADIR}/fish/vendor_completions.d"
    CACHE STRING "Where fish finds vendor completions, relative to the prefix")

if(TARGET quarn-tolvane)
  install(TARGETS quarn-tolvane RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

  set(_quarn_completion_out ${CMAKE_BINARY_DIR}/completions)
  set(_quarn_completion_files)
  foreach(shell_file IN ITEMS "bash|quarn-tolvane" "zsh|_quarn-tolvane" "fish|quarn-tolvane.fish")
    string(REPLACE "|" ";" shell_file "${shell_file}")
    list(GET shell_file 0 shell)
    list(GET shell_file 1 file)
    set(out ${_quarn_completion_out}/${shell}/${file})
    add_custom_command(
      OUTPUT ${out}
      COMMAND ${CMAKE_COMMAND} -E make_directory ${_quarn_completion_out}/${shell}
      COMMAND ${CMAKE_COMMAND}
              -DPROGRAM=$<TARGET_FILE:quarn-tolvane>
              -DSHELL_NAME=${shell}
              -DOUTPUT=${out}
              -DHOME_DIR=${_quarn_completion_out}/home
              -P ${CMAKE_CURRENT_LIST_DIR}/CompletionScript.cmake
      DEPENDS quarn-tolvane ${CMAKE_CURRENT_LIST_DIR}/CompletionScript.cmake
      COMMENT "Generating the ${shell} completion script"
      VERBATIM)
    list(APPEND _quarn_completion_files ${out})
    set(_quarn_completion_${shell} ${out})
  endforeach()
  add_custom_target(quarn-completions ALL DEPENDS ${_quarn_completion_files})

  install(FILES ${_quarn_completion_bash} DESTINATION ${QUARN_BASH_COMPLETION_DIR})
  install(FILES ${_quarn_completion_zsh} DESTINATION ${QUARN_ZSH_COMPLETION_DIR})
  install(FILES ${_quarn_completion_fish} DESTINATION ${QUARN_FISH_COMPLETION_DIR})
endif()

if(TARGET quarn-tolvane-service)
  install(TARGETS quarn-tolvane-service RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
endif()

# Debian package: cpack -G DEB in the build directory.
set(CPACK_PACKAGE_NAME "quarn-tolvane")
set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "Command-line client for the Quarn message-scheduling service")
set(CPACK_PACKAGE_DESCRIPTION
    "quarn-tolvane sends messages to Quarn AI agents at once or at a later time, creates\n"
    "recurring schedules from cron expressions or plain words, and lists and shows\n"
    "schedules and their execution results. The package also holds\n"
    "quarn-tolvane-service, a local scheduling service speaking the same protocol,\n"
    "and completions for bash, zsh and fish.")
string(REPLACE ";" "" CPACK_PACKAGE_DESCRIPTION "${CPACK_PACKAGE_DESCRIPTION}")
set(QUARN_PACKAGE_MAINTAINER "quarn-tolvane maintainers <maintainers@quarn-tolvane.invalid>"
    CACHE STRING "Maintainer field of the Debian package")
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${QUARN_PACKAGE_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_SECTION "utils")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
# The client loads libcurl.so.4 (7.85 or later, for CURLOPT_PROTOCOLS_STR)
# at run time, which no dependency scan can
# see; the service links SQLite and cpp-httplib; the C++ runtime of the
# client is static, that of the service is not.
set(CPACK_DEBIAN_PACKAGE_DEPENDS
    "libc6 (>= 2.36), libcurl4 (>= 7.85), libsqlite3-0 (>= 3.40), libcpp-httplib0.11, libstdc++6 (>= 12), libgcc-s1 (>= 3.0)")
set(CPACK_STRIP_FILES ON)
set(CPACK_GENERATOR "DEB")
include(CPack)
