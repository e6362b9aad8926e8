# How the project's own targets are compiled and linked, as interface
# targets that each target links PRIVATE:
#   quarn_code_options  the programs, their modules and the build's tools
#   quarn_test_options  test code: the same, without optimisation
#   quarn_warnings      only the warnings, for code that must stay outside
#                       the sanitizers (a library preloaded into a process)
# quarn_check_options() refuses a compiled target that links none of them.
set(_quarn_warnings -Wall -Wextra)
if(QUARN_WERROR)
  list(APPEND _quarn_warnings -Werror)
endif()

set(_quarn_sanitize_compile)
set(_quarn_sanitize_link)
set(_quarn_code_opt)
if(QUARN_SANITIZE)
  # GCC's flow analysis under ASan reports uninitialised uses inside the
  # standard library, and at -O1 mismatched new and delete inside Asio's
  # handler allocator, that are not there.
  set(_quarn_sanitize_compile -fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined
                              $<$<CXX_COMPILER_ID:GNU>:-Wno-maybe-uninitialized$<SEMICOLON>-Wno-mismatched-new-delete>)
  set(_quarn_sanitize_link -fsanitize=address,undefined)
  # -O2 under both sanitizers more than triples the compile time for little
  # extra coverage; -O1 keeps the checks and the reports readable.
  set(_quarn_code_opt -O1)
endif()

add_library(quarn_warnings INTERFACE)
target_compile_options(quarn_warnings INTERFACE ${_quarn_warnings})

add_library(quarn_code_options INTERFACE)
target_compile_options(quarn_code_options INTERFACE ${_quarn_warnings} ${_quarn_sanitize_compile} ${_quarn_code_opt})
target_link_options(quarn_code_options INTERFACE ${_quarn_sanitize_link})

# Test code is compiled without optimisation: it is most of the build, its
# speed does not matter, and -O2 on GoogleTest's macros costs more than half
# of its compile time. The code under test keeps the build's flags.
add_library(quarn_test_options INTERFACE)
target_compile_options(quarn_test_options INTERFACE ${_quarn_warnings} ${_quarn_sanitize_compile} -O0)
target_link_options(quarn_test_options INTERFACE ${_quarn_sanitize_link})

include(${CMAKE_CURRENT_LIST_DIR}/CheckOptions.cmake)
