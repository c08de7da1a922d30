add_executable(bench_logger ${CMAKE_CURRENT_LIST_DIR}/Logger_bench.cpp)
target_link_libraries(bench_logger PRIVATE TLCommon TLTestSupport)
