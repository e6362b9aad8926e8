# The compilers the project builds with, checked before anything is built so
# that an unusable one stops configure with one line instead of hundreds of
# errors later: GCC 12 or later, or clang 16 or later with GCC's C++ library.
include(CheckCXXSourceCompiles)

set(_quarn_compilers "GCC 12 or later (Debian: g++) or clang 16 or later (Debian: clang-16)")
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  if(CMAKE_CXX_COMPILER_VERSION VERSION_LESS 12)
    message(FATAL_ERROR "${CMAKE_CXX_COMPILER} is GCC ${CMAKE_CXX_COMPILER_VERSION}: the project needs ${_quarn_compilers}")
  endif()
elseif(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
  if(CMAKE_CXX_COMPILER_VERSION VERSION_LESS 16)
    message(FATAL_ERROR "${CMAKE_CXX_COMPILER} is clang ${CMAKE_CXX_COMPILER_VERSION}: the project needs ${_quarn_compilers}")
  endif()
else()
  message(FATAL_ERROR "${CMAKE_CXX_COMPILER} is ${CMAKE_CXX_COMPILER_ID}: the project needs ${_quarn_compilers}")
endif()

set(_quarn_expected_probe [[
#include <expected>
int main() { std::expected<int, int> e = 1; return *e - 1; }
]])
check_cxx_source_compiles("${_quarn_expected_probe}" QUARN_HAVE_EXPECTED)
# What a target whose headers use std::expected links (quarn_common does,
# PUBLIC): empty where the compiler needs nothing.
add_library(quarn_std_expected INTERFACE)
if(NOT QUARN_HAVE_EXPECTED AND CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
  # clang 16 reports its concepts as 201907 against GCC 12's headers, which
  # then hide std::expected although clang implements all it needs.
  set(CMAKE_REQUIRED_DEFINITIONS -D__cpp_concepts=202002L -Wno-macro-redefined)
  check_cxx_source_compiles("${_quarn_expected_probe}" QUARN_HAVE_EXPECTED_WITH_CONCEPTS)
  unset(CMAKE_REQUIRED_DEFINITIONS)
  if(QUARN_HAVE_EXPECTED_WITH_CONCEPTS)
    target_compile_definitions(quarn_std_expected INTERFACE __cpp_concepts=202002L)
    target_compile_options(quarn_std_expected INTERFACE -Wno-macro-redefined)
    set(QUARN_HAVE_EXPECTED ON)
  endif()
endif()
if(NOT QUARN_HAVE_EXPECTED)
  message(FATAL_ERROR "${CMAKE_CXX_COMPILER} with its C++ library has no std::expected: the project needs ${_quarn_compilers}")
endif()
