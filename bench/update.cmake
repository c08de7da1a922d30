# Extraction speed of the update broker beside the unzip program on the same 50 MB archive.
if(NOT TL_BUILD_BENCH)
  return()
endif()
add_executable(BrokerExtract_bench ${CMAKE_CURRENT_LIST_DIR}/BrokerExtract_bench.cpp)
target_compile_definitions(BrokerExtract_bench PRIVATE
  BROKER_PATH="$<TARGET_FILE:TellurionBrokerProcess>")
target_link_libraries(BrokerExtract_bench PRIVATE TLTestSupport TLProcess GTest::gtest)
add_dependencies(BrokerExtract_bench TellurionBrokerProcess)
set_target_properties(BrokerExtract_bench PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench)

# Download-and-verify throughput of a signed 50 MB archive through the test browser beside curl.
if(TL_BUILD_TESTS)
  add_executable(UpdateDownload_bench ${CMAKE_CURRENT_LIST_DIR}/UpdateDownload_bench.cpp)
  target_compile_definitions(UpdateDownload_bench PRIVATE TL_BIN_DIR="${TL_BIN_DIR}")
  target_link_libraries(UpdateDownload_bench PRIVATE TLTestSupport TLProcess GTest::gtest)
  add_dependencies(UpdateDownload_bench npTellurion tl_plugin_browser)
  set_target_properties(UpdateDownload_bench PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench)
endif()
