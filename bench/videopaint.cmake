# The stand-in SDK's painting of a 1280x720 video window (its painter compiled in, so that exactly
# one frame's work is timed), beside PutImage of a whole frame, on its own Xvfb.
pkg_check_modules(TL_BENCH_VIDEOPAINT REQUIRED IMPORTED_TARGET x11 xrandr xtst xcb)
add_executable(bench_videopaint ${CMAKE_CURRENT_LIST_DIR}/VideoPaint_bench.cpp
               ${PROJECT_SOURCE_DIR}/QENSdk/Linux/SimPainter.cpp)
target_include_directories(bench_videopaint PRIVATE ${PROJECT_SOURCE_DIR}/QENSdk/src)
target_link_libraries(bench_videopaint PRIVATE TLTestSupport TLProcess PkgConfig::TL_BENCH_VIDEOPAINT Threads::Threads)
