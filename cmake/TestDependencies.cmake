# What the tests need on top of the build, checked the same way: each one
# missing is named with its Debian package (scripts/bootstrap --tests
# installs them), or configure with -DQUARN_TESTS=OFF.
set(_quarn_missing "")
find_package(GTest QUIET)
if(NOT GTest_FOUND)
  list(APPEND _quarn_missing "GoogleTest is missing: install the Debian packages libgtest-dev and libgmock-dev")
endif()
quarn_require(nlohmann-json nlohmann-json3-dev nlohmann/json.hpp "")
quarn_require(cpp-httplib libcpp-httplib-dev httplib.h "")
list(REMOVE_ITEM _quarn_missing "")
if(_quarn_missing)
  foreach(line IN LISTS _quarn_missing)
    message(NOTICE "quarn-tolvane: ${line}")
  endforeach()
  message(FATAL_ERROR "missing test dependencies, named above (scripts/bootstrap --tests installs them; -DQUARN_TESTS=OFF builds without the tests)")
endif()
