# Page -> plug-in calls (the call object's setUsername) and worker-thread events (the kit's test
# plug-in) per second through the test browser, beside the same page engine without a plug-in.
if(TL_BUILD_TESTS)
  add_executable(bench_plugin_calls ${CMAKE_CURRENT_LIST_DIR}/PluginCalls_bench.cpp)
  target_compile_definitions(bench_plugin_calls PRIVATE TL_BIN_DIR="${TL_BIN_DIR}")
  target_link_libraries(bench_plugin_calls PRIVATE TLTestSupport TLProcess)
  add_dependencies(bench_plugin_calls npkittest npTellurion QENSdk tl_plugin_browser)
endif()
