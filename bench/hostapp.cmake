# Ping/pong round trips through KVTAHostApp beside a minimal program doing the same framing, and
# the host's start-up time to its first "pong" beside that program and the same program in C.
if(TL_BUILD_BENCH AND TARGET KVTAHostApp)
  add_executable(bench_hostapp_echo ${CMAKE_CURRENT_LIST_DIR}/HostEcho.cpp)
  add_executable(bench_hostapp_echo_c ${CMAKE_CURRENT_LIST_DIR}/HostEchoC.c)
  add_executable(bench_hostapp
    ${CMAKE_CURRENT_LIST_DIR}/HostPingPong_bench.cpp)
  target_link_libraries(bench_hostapp PRIVATE TLTestSupport Boost::filesystem TLProcess)
  target_compile_definitions(bench_hostapp PRIVATE
    KVTAHOSTAPP_PATH="$<TARGET_FILE:KVTAHostApp>"
    ECHO_PATH="$<TARGET_FILE:bench_hostapp_echo>"
    ECHO_C_PATH="$<TARGET_FILE:bench_hostapp_echo_c>")
  add_dependencies(bench_hostapp KVTAHostApp KVTAHostAppCallSide bench_hostapp_echo bench_hostapp_echo_c)
endif()
