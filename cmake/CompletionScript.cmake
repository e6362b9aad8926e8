# Writes one completion script by running the built program:
#   cmake -DPROGRAM=<exe> -DSHELL_NAME=<shell> -DOUTPUT=<file> -DHOME_DIR=<dir> -P CompletionScript.cmake
# The program prepares its configuration directory under HOME on every run,
# so the build gives it a HOME of its own instead of the builder's.
foreach(var PROGRAM SHELL_NAME OUTPUT HOME_DIR)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "CompletionScript.cmake needs -D${var}=...")
  endif()
endforeach()

file(MAKE_DIRECTORY "${HOME_DIR}")
set(ENV{HOME} "${HOME_DIR}")
execute_process(
  COMMAND "${PROGRAM}" completion "${SHELL_NAME}"
  OUTPUT_FILE "${OUTPUT}.tmp"
  ERROR_VARIABLE err
  RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  file(REMOVE "${OUTPUT}.tmp")
  message(FATAL_ERROR "${PROGRAM} completion ${SHELL_NAME} failed (${rc}): ${err}")
endif()
file(RENAME "${OUTPUT}.tmp" "${OUTPUT}")
