add_executable(bench_free_text ${CMAKE_CURRENT_LIST_DIR}/FreeText_bench.cpp)
target_link_libraries(bench_free_text PRIVATE TLCommon)
