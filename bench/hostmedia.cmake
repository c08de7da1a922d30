# Media frames through the host's media path (sink, router, media socket) beside a bare
# WebSocket++ server: frames/s, bytes/s, their ratio and the latency the host adds.
if(TL_BUILD_BENCH AND TARGET HostAppMedia AND TARGET MediaSocketClient)
  add_executable(bench_hostmedia ${CMAKE_CURRENT_LIST_DIR}/HostMedia_bench.cpp)
  target_link_libraries(bench_hostmedia PRIVATE HostAppMedia MediaSocketClient TLTestSupport)
  # The media path's headers are private to the host's folder.
  target_include_directories(bench_hostmedia PRIVATE ${PROJECT_SOURCE_DIR}/hostapp/src)
endif()
