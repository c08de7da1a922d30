# Proxy lookups through the PAC evaluator, which lives in the network library's Linux layer.
add_executable(bench_proxy_lookup ${CMAKE_CURRENT_LIST_DIR}/ProxyLookup_bench.cpp)
target_include_directories(bench_proxy_lookup PRIVATE ${PROJECT_SOURCE_DIR}/TellurionCommon/Linux/network)
target_link_libraries(bench_proxy_lookup PRIVATE TLNetwork TLTestSupport benchmark::benchmark)
