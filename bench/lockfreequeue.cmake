# Items per second through the SDK event queue between two threads, beside Boost's SPSC queue.
if(TL_BUILD_BENCH AND TARGET benchmark::benchmark)
  add_executable(LockFreeQueue_bench ${CMAKE_CURRENT_LIST_DIR}/LockFreeQueue_bench.cpp)
  target_include_directories(LockFreeQueue_bench PRIVATE ${PROJECT_SOURCE_DIR}/TellurionCommon/include)
  target_link_libraries(LockFreeQueue_bench PRIVATE benchmark::benchmark Boost::boost Threads::Threads)
  set_target_properties(LockFreeQueue_bench PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench)
endif()
