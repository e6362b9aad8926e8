# Every library the build needs, checked at once: each one missing is named
# with the Debian package that brings it, on a line of its own, and nothing
# is built. scripts/bootstrap installs them all.
find_package(PkgConfig QUIET)
find_package(Threads REQUIRED)

set(_quarn_missing "")
# quarn_require(WHAT PACKAGE HEADER LIBRARY): WHAT's header and library.
function(quarn_require what package header library)
  string(MAKE_C_IDENTIFIER "${what}" id)
  string(TOUPPER "${id}" id)
  find_path(QUARN_${id}_INCLUDE_DIR ${header})
  set(found "")
  if(NOT QUARN_${id}_INCLUDE_DIR)
    set(found "header ${header}")
  endif()
  if(library)
    find_library(QUARN_${id}_LIBRARY NAMES ${library})
    if(NOT QUARN_${id}_LIBRARY)
      if(found)
        string(APPEND found " and ")
      endif()
      string(APPEND found "library ${library}")
    endif()
  endif()
  if(found)
    set(_quarn_missing "${_quarn_missing};${what} (${found}) is missing: install the Debian package ${package}"
        PARENT_SCOPE)
  endif()
endfunction()

if(NOT PKG_CONFIG_FOUND)
  list(APPEND _quarn_missing "pkg-config is missing: install the Debian package pkg-config")
endif()
quarn_require(OpenSSL libssl-dev openssl/ssl.h ssl)
quarn_require(libcurl libcurl4-openssl-dev curl/curl.h curl)
quarn_require(zlib zlib1g-dev zlib.h z)
quarn_require(libyaml libyaml-dev yaml.h yaml)
quarn_require(RE2 libre2-dev re2/re2.h libre2.a)
quarn_require(SQLite libsqlite3-dev sqlite3.h sqlite3)
quarn_require(Boost libboost-dev boost/beast/http.hpp "")

list(REMOVE_ITEM _quarn_missing "")
if(_quarn_missing)
  foreach(line IN LISTS _quarn_missing)
    message(NOTICE "quarn-tolvane: ${line}")
  endforeach()
  message(FATAL_ERROR "missing build dependencies, named above (scripts/bootstrap installs them)")
endif()

# The local service runs on Boost.Asio's coroutines. Boost 1.74's Asio turns
# them on for GCC only; made to use clang 16's standard coroutines it builds,
# but the service then resumes finished coroutines under load (SIGSEGV), so
# such a compiler is refused here rather than trusted.
set(CMAKE_REQUIRED_INCLUDES ${QUARN_BOOST_INCLUDE_DIR})
set(CMAKE_REQUIRED_LIBRARIES Threads::Threads)
check_cxx_source_compiles([[
#include <utility>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
boost::asio::awaitable<int> one() { co_return 1; }
boost::asio::awaitable<void> run() { co_await one(); }
int main() {
  boost::asio::io_context io;
  boost::asio::co_spawn(io, run(), boost::asio::detached);
  io.run();
}
]] QUARN_HAVE_ASIO_COROUTINES)
unset(CMAKE_REQUIRED_INCLUDES)
unset(CMAKE_REQUIRED_LIBRARIES)
if(NOT QUARN_HAVE_ASIO_COROUTINES)
  message(FATAL_ERROR "${CMAKE_CXX_COMPILER} (${CMAKE_CXX_COMPILER_ID} ${CMAKE_CXX_COMPILER_VERSION}) gets no coroutines from this Boost.Asio, which the local service needs: build with GCC 12 or later (Debian: g++)")
endif()
