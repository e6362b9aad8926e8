# Manual pages, generated at build time from the command tree the program
# runs (tools/gen_manpages.cpp) and from the service's own --help, so they
# never drift from either. The plain pages land in man/man1 of the build
# tree (the tests read them); the installed ones are compressed.
add_executable(gen_manpages ${PROJECT_SOURCE_DIR}/tools/gen_manpages.cpp)
target_link_libraries(gen_manpages PRIVATE quarn_cmd quarn_code_options)

set(QUARN_MAN_DIR ${CMAKE_BINARY_DIR}/man/man1)
set(_quarn_man_stamp ${CMAKE_BINARY_DIR}/man/pages.stamp)
add_custom_command(
  OUTPUT ${_quarn_man_stamp}
  COMMAND ${CMAKE_COMMAND}
          -DGENERATOR=$<TARGET_FILE:gen_manpages>
          -DSERVICE=$<TARGET_FILE:quarn-tolvane-service>
          -DVERSION=${PROJECT_VERSION}
          -DOUTPUT_DIR=${QUARN_MAN_DIR}
          -DSTAMP=${_quarn_man_stamp}
          -P ${CMAKE_CURRENT_LIST_DIR}/ManPagesRun.cmake
  DEPENDS gen_manpages quarn-tolvane-service ${CMAKE_CURRENT_LIST_DIR}/ManPagesRun.cmake
  COMMENT "Generating the manual pages"
  VERBATIM)
add_custom_target(quarn-manpages ALL DEPENDS ${_quarn_man_stamp})

install(DIRECTORY ${QUARN_MAN_DIR}/ DESTINATION ${CMAKE_INSTALL_MANDIR}/man1
        FILES_MATCHING PATTERN "*.1.gz")
