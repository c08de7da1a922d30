# spdlog (with the fmt it is built on) is the peer the logger is measured against, for the
# benchmark only.
find_package(spdlog REQUIRED)
find_package(fmt REQUIRED)
add_executable(bench_logger ${CMAKE_CURRENT_LIST_DIR}/Logger_bench.cpp)
target_link_libraries(bench_logger PRIVATE TLCommon TLTestSupport spdlog::spdlog fmt::fmt)
