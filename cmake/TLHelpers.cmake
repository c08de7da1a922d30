# tl_add_test(<name> SOURCES <files...> LIBS <targets...> [LABELS <labels...>] [SERIAL])
# A GoogleTest executable registered with CTest. The label "threaded" marks the tests that the
# ThreadSanitizer build runs; "peer" marks tests that need a real peer program (sipp, squid, Xvfb...).
# SERIAL runs its cases one at a time, for tests that hold a fixed port or another machine-wide
# resource. Every test links the process seam, through which the tests start their peers, and the
# shared test support (TLTestSupport: temporary folders, Xvfb and openbox sessions, peers).
function(tl_add_test name)
  if(NOT TL_BUILD_TESTS)
    return()
  endif()
  cmake_parse_arguments(T "SERIAL" "" "SOURCES;LIBS;LABELS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  # Test fixtures make and remove their folders with Boost.Filesystem.
  target_link_libraries(${name} PRIVATE ${T_LIBS} TLTestSupport TLProcess Boost::filesystem GTest::gtest GTest::gmock
                                        GTest::gtest_main)
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
  gtest_discover_tests(${name}
    WORKING_DIRECTORY ${CMAKE_BINARY_DIR}
    DISCOVERY_TIMEOUT 60)
  # Labels are set once the cases are known: the discovery step would split a list of them.
  # Every case carries its own timeout, so a plain `ctest` ends a case that hangs (a timer never
  # rescheduled, a wait that never ends) instead of waiting for an outside limit.
  set(properties " TIMEOUT ${TL_TEST_TIMEOUT_SECONDS}")
  if(T_LABELS)
    string(APPEND properties " LABELS \"${T_LABELS}\"")
  endif()
  if(T_SERIAL)
    string(APPEND properties " RUN_SERIAL TRUE")
  endif()
  set(properties_file ${CMAKE_CURRENT_BINARY_DIR}/${name}_properties.cmake)
  file(WRITE ${properties_file}
       "if(DEFINED ${name}_TESTS)\n  set_tests_properties(\${${name}_TESTS} PROPERTIES${properties})\nendif()\n")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${properties_file})
endfunction()

# tl_add_subsystem_tests(<library> SOURCES <*_test.cpp...> [LABELS <labels...>])
# The test program <library>_test of one common-library subsystem, from the given test files of
# the calling folder, over that library (labels: "threaded" unless given); the caller adds
# anything more particular.
function(tl_add_subsystem_tests library)
  if(NOT TL_BUILD_TESTS)
    return()
  endif()
  cmake_parse_arguments(T "" "" "SOURCES;LABELS" ${ARGN})
  if(NOT T_LABELS)
    set(T_LABELS threaded)
  endif()
  tl_add_test(${library}_test
    SOURCES ${T_SOURCES}
    LIBS ${library}
    LABELS ${T_LABELS})
  target_include_directories(${library}_test PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})
  target_compile_definitions(${library}_test PRIVATE TL_BIN_DIR="${TL_BIN_DIR}"
                             TL_LIB_DIR="${TL_LIB_DIR}")
  # The tests load the stand-in SDK from the "lib" folder at run time.
  add_dependencies(${library}_test QENSdk)
endfunction()

# tl_link_closure(<out> <targets...>)
# The given targets and every target of ours that they are made of, directly or through another:
# the libraries they link (static, object, shared ones we build) and the object libraries whose
# objects they list as sources; imported and interface libraries are not ours and hold no
# objects. Call it once every target is defined.
function(tl_link_closure out)
  set(closure "")
  set(queue ${ARGN})
  while(queue)
    list(POP_FRONT queue item)
    # A private dependency of a static library reaches its users as $<LINK_ONLY:...>; a whole
    # archive as $<LINK_LIBRARY:WHOLE_ARCHIVE,...>.
    string(REGEX REPLACE "^\\$<LINK_ONLY:(.*)>$" "\\1" item "${item}")
    string(REGEX REPLACE "^\\$<LINK_LIBRARY:[A-Z_]+,(.*)>$" "\\1" item "${item}")
    if(NOT TARGET "${item}" OR item IN_LIST closure)
      continue()
    endif()
    get_target_property(imported ${item} IMPORTED)
    get_target_property(type ${item} TYPE)
    if(imported OR type STREQUAL "INTERFACE_LIBRARY")
      continue()
    endif()
    list(APPEND closure ${item})
    foreach(property LINK_LIBRARIES INTERFACE_LINK_LIBRARIES)
      get_target_property(libraries ${item} ${property})
      if(libraries)
        list(APPEND queue ${libraries})
      endif()
    endforeach()
    get_target_property(sources ${item} SOURCES)
    string(REGEX MATCHALL "\\$<TARGET_OBJECTS:[^>]+>" objects "${sources}")
    foreach(object IN LISTS objects)
      string(REGEX REPLACE "^\\$<TARGET_OBJECTS:(.+)>$" "\\1" object "${object}")
      list(APPEND queue ${object})
    endforeach()
  endwhile()
  set(${out} ${closure} PARENT_SCOPE)
endfunction()
