# The control bar's tests start their own X server (Xvfb) and drive it through XTest and RandR.
if(TARGET TLControlBar_test)
  pkg_check_modules(TL_CONTROLBAR_TEST_X11 REQUIRED IMPORTED_TARGET x11 xrandr xtst)
  target_sources(TLControlBar_test PRIVATE ${CMAKE_CURRENT_LIST_DIR}/XvfbServer.cpp)
  target_include_directories(TLControlBar_test PRIVATE ${PROJECT_SOURCE_DIR}/TellurionCommon/src/controlbar)
  target_link_libraries(TLControlBar_test PRIVATE PkgConfig::TL_CONTROLBAR_TEST_X11 freeimage)
  target_compile_definitions(TLControlBar_test PRIVATE TL_RES_DIR="${TL_BIN_DIR}/res/")
  # They need a real peer (Xvfb) besides the threads: add the "peer" label to every discovered case.
  file(WRITE ${CMAKE_CURRENT_BINARY_DIR}/TLControlBar_test_labels.cmake
       "if(DEFINED TLControlBar_test_TESTS)\n  set_tests_properties(\${TLControlBar_test_TESTS} PROPERTIES LABELS \"threaded;peer\")\nendif()\n")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${CMAKE_CURRENT_BINARY_DIR}/TLControlBar_test_labels.cmake)
endif()
