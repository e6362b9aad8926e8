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
# zsh: empty means the directory follows the prefix given at install time:
# Debian's vendor-completions for /usr (where Debian's zsh looks for
# packages' functions), site-functions otherwise (zsh's own fpath has it for
# the prefix zsh was built with, /usr/local on Debian).
set(QUARN_ZSH_COMPLETION_DIR "" CACHE STRING
    "Where zsh finds completion functions, relative to the prefix; empty: vendor-completions for /usr, site-functions elsewhere")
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
  if(QUARN_ZSH_COMPLETION_DIR)
    install(FILES ${_quarn_completion_zsh} DESTINATION ${QUARN_ZSH_COMPLETION_DIR})
  else()
    # Decided when installing, as `cmake --install --prefix` and CPack set
    # the prefix only then.
    install(CODE "
      if(CMAKE_INSTALL_PREFIX STREQUAL \"/usr\")
        set(_quarn_zsh_dir \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_DATADIR}/zsh/vendor-completions\")
      else()
        set(_quarn_zsh_dir \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_DATADIR}/zsh/site-functions\")
      endif()
      file(INSTALL DESTINATION \"\${_quarn_zsh_dir}\" TYPE FILE FILES \"${_quarn_completion_zsh}\")
    ")
  endif()
  install(FILES ${_quarn_completion_fish} DESTINATION ${QUARN_FISH_COMPLETION_DIR})
endif()

if(TARGET quarn-tolvane-service)
  install(TARGETS quarn-tolvane-service RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
endif()

# Debian package: cpack -G DEB in the build directory (the lintian test in
# tests/package builds and checks it).
include(${CMAKE_CURRENT_LIST_DIR}/Package.cmake)
