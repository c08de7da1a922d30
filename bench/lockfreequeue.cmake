# Items per second through the SDK event queue between two pinned threads, beside Boost's SPSC queue.
if(TL_BUILD_BENCH)
  add_executable(LockFreeQueue_bench ${CMAKE_CURRENT_LIST_DIR}/LockFreeQueue_bench.cpp)
  target_include_directories(LockFreeQueue_bench PRIVATE ${PROJECT_SOURCE_DIR}/TellurionCommon/include/common)
  target_link_libraries(LockFreeQueue_bench PRIVATE Boost::boost Threads::Threads)
endif()
