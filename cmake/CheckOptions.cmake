# quarn_check_options(): every target the project compiles links exactly one
# of the option targets (CompileOptions.cmake), and PRIVATE, so that a
# target added without them, or one handing its own options on to whatever
# links it, stops configure instead of building with other flags. Called
# once every target exists.
set(_quarn_option_targets quarn_code_options quarn_test_options quarn_warnings)

function(_quarn_check_target_options target)
  get_target_property(type ${target} TYPE)
  if(NOT type MATCHES "^(EXECUTABLE|STATIC_LIBRARY|SHARED_LIBRARY|MODULE_LIBRARY|OBJECT_LIBRARY)$")
    return()
  endif()
  get_target_property(links ${target} LINK_LIBRARIES)
  set(found)
  foreach(t IN LISTS _quarn_option_targets)
    if(t IN_LIST links)
      list(APPEND found ${t})
    endif()
  endforeach()
  list(LENGTH found n)
  if(NOT n EQUAL 1)
    message(FATAL_ERROR "target ${target} must link exactly one of ${_quarn_option_targets} PRIVATE (links: ${found})")
  endif()
  get_target_property(interface ${target} INTERFACE_LINK_LIBRARIES)
  if(found IN_LIST interface)
    message(FATAL_ERROR "target ${target} links ${found} PUBLIC: its options would reach every target that links it")
  endif()
endfunction()

function(_quarn_check_directory_options dir)
  get_directory_property(targets DIRECTORY ${dir} BUILDSYSTEM_TARGETS)
  foreach(t IN LISTS targets)
    _quarn_check_target_options(${t})
  endforeach()
  get_directory_property(subdirs DIRECTORY ${dir} SUBDIRECTORIES)
  foreach(d IN LISTS subdirs)
    _quarn_check_directory_options(${d})
  endforeach()
endfunction()

function(quarn_check_options)
  _quarn_check_directory_options(${CMAKE_CURRENT_SOURCE_DIR})
endfunction()
