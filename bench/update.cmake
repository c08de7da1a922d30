# Extraction speed of the update broker beside the unzip program on the same 50 MB archive.
if(NOT TL_BUILD_BENCH)
  return()
endif()
add_executable(BrokerExtract_bench ${CMAKE_CURRENT_LIST_DIR}/BrokerExtract_bench.cpp)
target_compile_definitions(BrokerExtract_bench PRIVATE
  BROKER_PATH="$<TARGET_FILE:TellurionBrokerProcess>")
target_link_libraries(BrokerExtract_bench PRIVATE TLProcess)
add_dependencies(BrokerExtract_bench TellurionBrokerProcess)
set_target_properties(BrokerExtract_bench PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench)
