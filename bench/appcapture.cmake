# One application-mode pass of the capture engine (window list, borders, three windows composed
# with the cursor) on a 1920x1080 Xvfb with openbox, beside the screen-mode capture of the same area.
pkg_check_modules(TL_BENCH_APPCAPTURE REQUIRED IMPORTED_TARGET x11 xrandr xtst)
add_executable(bench_appcapture ${CMAKE_CURRENT_LIST_DIR}/AppCapture_bench.cpp)
target_link_libraries(bench_appcapture PRIVATE TLTestSupport DXQCapture TLCommon TLProcess PkgConfig::TL_BENCH_APPCAPTURE)
# The capture pipeline's headers are private to the plug-in's folder.
target_include_directories(bench_appcapture PRIVATE ${PROJECT_SOURCE_DIR}/DXQplugin/src)
