if(TARGET TLNetwork)
  add_executable(bench_proxy_lookup ${CMAKE_CURRENT_LIST_DIR}/ProxyLookup_bench.cpp)
  target_link_libraries(bench_proxy_lookup PRIVATE TLNetwork benchmark::benchmark)
endif()
