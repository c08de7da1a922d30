# Items per second through the SDK event queue between two pinned threads, beside Boost's SPSC queue.
if(TL_BUILD_BENCH)
  add_executable(LockFreeQueue_bench ${CMAKE_CURRENT_LIST_DIR}/LockFreeQueue_bench.cpp)
  target_link_libraries(LockFreeQueue_bench PRIVATE TLCommon Boost::boost Threads::Threads)
endif()
