# Frames per second a page receives sharing a changing 1920x1080 monitor through npDXQplugin.so in
# the test browser, beside the capture pipeline in-process.
if(TL_BUILD_TESTS)
  pkg_check_modules(TL_BENCH_DXQPAGE REQUIRED IMPORTED_TARGET x11 xrandr xtst)
  add_executable(bench_dxq_page ${CMAKE_CURRENT_LIST_DIR}/DXQPage_bench.cpp)
  target_link_libraries(bench_dxq_page PRIVATE TLTestSupport DXQCapture PluginKit TLCommon TLProcess PkgConfig::TL_BENCH_DXQPAGE)
  # The capture pipeline's headers are private to the plug-in's folder.
  target_include_directories(bench_dxq_page PRIVATE ${PROJECT_SOURCE_DIR}/DXQplugin/src)
  add_dependencies(bench_dxq_page npDXQplugin tl_plugin_browser)
endif()
