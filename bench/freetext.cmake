add_executable(bench_free_text ${CMAKE_CURRENT_LIST_DIR}/FreeText_bench.cpp)
target_link_libraries(bench_free_text PRIVATE TLCommon)
# The answer shown unmasked, the anchor, is written by the log's own text writer.
target_include_directories(bench_free_text PRIVATE ${PROJECT_SOURCE_DIR}/TellurionCommon/src/common)
