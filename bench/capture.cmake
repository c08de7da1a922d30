# One 1920x1080 frame through capture (MIT-SHM on its own Xvfb), differencing, JPEG and Base64,
# beside memcmp, FreeImage's JPEG and TurboJPEG of the same picture.
pkg_check_modules(TL_BENCH_CAPTURE REQUIRED IMPORTED_TARGET x11 xrandr xtst libturbojpeg)
add_executable(bench_capture ${CMAKE_CURRENT_LIST_DIR}/Capture_bench.cpp)
target_link_libraries(bench_capture PRIVATE TLTestSupport DXQCapture TLCommon TLProcess PkgConfig::TL_BENCH_CAPTURE)
# The capture pipeline's headers are private to the plug-in's folder.
target_include_directories(bench_capture PRIVATE ${PROJECT_SOURCE_DIR}/DXQplugin/src)
