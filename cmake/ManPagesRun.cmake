# Writes every manual page, then a compressed copy of each for installing:
#   cmake -DGENERATOR=<exe> -DSERVICE=<exe> -DVERSION=<v> -DOUTPUT_DIR=<dir> -DSTAMP=<file> -P ManPagesRun.cmake
foreach(var GENERATOR SERVICE VERSION OUTPUT_DIR STAMP)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "ManPagesRun.cmake needs -D${var}=...")
  endif()
endforeach()

file(MAKE_DIRECTORY "${OUTPUT_DIR}")
set(help "${OUTPUT_DIR}/../service-help.txt")
execute_process(COMMAND "${SERVICE}" --help OUTPUT_FILE "${help}" ERROR_VARIABLE err RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "${SERVICE} --help failed (${rc}): ${err}")
endif()
execute_process(COMMAND "${GENERATOR}" "${OUTPUT_DIR}" "${VERSION}" "${help}" RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "the manual pages could not be generated (${rc})")
endif()

# gzip -n: no name or time stamp inside, so the same page compresses to the
# same bytes in every build.
file(GLOB pages "${OUTPUT_DIR}/*.1")
foreach(page IN LISTS pages)
  execute_process(COMMAND gzip -9nf -k "${page}" RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "gzip ${page} failed (${rc})")
  endif()
endforeach()
file(TOUCH "${STAMP}")
