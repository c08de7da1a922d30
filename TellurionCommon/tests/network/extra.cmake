# The tunnelled road end to end: a separate program because its web-server stand-in listens on
# the fixed port 443 of 127.0.0.N (the probes' port), so its tests run one at a time. Needs root
# (port 443), squid and pactester; labelled "peer" (real peers) and "threaded".
if(TL_BUILD_TESTS AND TARGET TLNetwork AND TARGET QENEngine)
  add_executable(TLTunnel_test
    ${CMAKE_CURRENT_LIST_DIR}/tunnel/TunnelDelegate_test.cpp
    ${PROJECT_SOURCE_DIR}/TellurionCommon/tests/engine/QENSimHarness.cpp
    ${PROJECT_SOURCE_DIR}/TellurionCommon/tests/common/TestEnvironment.cpp)
  target_link_libraries(TLTunnel_test PRIVATE TLNetwork ${CMAKE_DL_LIBS}
                        GTest::gtest GTest::gmock GTest::gtest_main)
  target_include_directories(TLTunnel_test PRIVATE ${CMAKE_CURRENT_LIST_DIR}
                             ${PROJECT_SOURCE_DIR}/TellurionCommon/tests/common
                             ${PROJECT_SOURCE_DIR}/TellurionCommon/tests/engine
                             ${PROJECT_SOURCE_DIR}/QENSdk/include)
  target_compile_definitions(TLTunnel_test PRIVATE TL_LIB_DIR="${TL_LIB_DIR}")
  set_target_properties(TLTunnel_test PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
  if(TARGET QENSdk)
    add_dependencies(TLTunnel_test QENSdk)
  endif()
  # Listed from the source at configure time, so the label list can be set whole.
  gtest_add_tests(TARGET TLTunnel_test WORKING_DIRECTORY ${CMAKE_BINARY_DIR}
                  TEST_LIST TL_TUNNEL_TESTS)
  set_tests_properties(${TL_TUNNEL_TESTS} PROPERTIES LABELS "peer;threaded" RUN_SERIAL TRUE
                       SKIP_REGULAR_EXPRESSION "\\[  SKIPPED \\]")
endif()
