# The "Message received: " line of a page message beside the parse that reads the message.
add_executable(bench_page_message_line ${CMAKE_CURRENT_LIST_DIR}/PageMessageLine_bench.cpp)
target_include_directories(bench_page_message_line PRIVATE ${PROJECT_SOURCE_DIR}/hostapp/src)
target_link_libraries(bench_page_message_line PRIVATE HostAppCore)
