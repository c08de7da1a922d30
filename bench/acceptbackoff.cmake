# The host's CPU use while its media socket cannot accept (no descriptors left): the accept loop
# must wait between tries.
if(TL_BUILD_BENCH AND TARGET KVTAHostApp AND TARGET NativeMessagingPeer)
  add_executable(bench_accept_backoff ${CMAKE_CURRENT_LIST_DIR}/AcceptBackoff_bench.cpp)
  target_link_libraries(bench_accept_backoff PRIVATE NativeMessagingPeer TLTestSupport)
  target_compile_definitions(bench_accept_backoff PRIVATE KVTAHOSTAPP_PATH="$<TARGET_FILE:KVTAHostApp>")
  add_dependencies(bench_accept_backoff KVTAHostApp KVTAHostAppCallSide QENSdk)
endif()
