# tl_add_test(<name> SOURCES <files...> LIBS <targets...> [LABELS <labels...>])
# A GoogleTest executable registered with CTest. The label "threaded" marks the tests that the
# ThreadSanitizer build runs; "peer" marks tests that need a real peer program (sipp, squid, Xvfb...).
function(tl_add_test name)
  if(NOT TL_BUILD_TESTS)
    return()
  endif()
  cmake_parse_arguments(T "" "" "SOURCES;LIBS;LABELS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest GTest::gmock GTest::gtest_main)
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
  gtest_discover_tests(${name}
    WORKING_DIRECTORY ${CMAKE_BINARY_DIR}
    DISCOVERY_TIMEOUT 60)
  # Labels are set once the cases are known: the discovery step would split a list of them.
  if(T_LABELS)
    set(labels_file ${CMAKE_CURRENT_BINARY_DIR}/${name}_labels.cmake)
    file(WRITE ${labels_file}
         "if(DEFINED ${name}_TESTS)\n  set_tests_properties(\${${name}_TESTS} PROPERTIES LABELS \"${T_LABELS}\")\nendif()\n")
    set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${labels_file})
  endif()
endfunction()

# tl_add_subsystem_tests(<subsystem> <library>)
# Every *_test.cpp of the calling folder builds into one test program <library>_test over the
# subsystem's library; anything more particular goes into an extra.cmake beside them.
function(tl_add_subsystem_tests subsystem library)
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*_test.cpp)
  if(sources AND TARGET ${library})
    tl_add_test(${library}_test
      SOURCES ${sources} ${PROJECT_SOURCE_DIR}/TellurionCommon/tests/common/TestEnvironment.cpp
      LIBS ${library}
      LABELS threaded)
    if(TL_BUILD_TESTS)
      target_include_directories(${library}_test PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}
                                 ${PROJECT_SOURCE_DIR}/TellurionCommon/tests/common)
      target_compile_definitions(${library}_test PRIVATE TL_BIN_DIR="${TL_BIN_DIR}"
                                 TL_LIB_DIR="${TL_LIB_DIR}" TL_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
      if(TARGET QENSdk)
        add_dependencies(${library}_test QENSdk)
      endif()
    endif()
  endif()
endfunction()
