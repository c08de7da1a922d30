# The X11 libraries (RandR for monitors, Shape for the windows' outlines) and the image library.
pkg_check_modules(TL_CONTROLBAR_X11 REQUIRED IMPORTED_TARGET x11 xrandr xext)
target_link_libraries(TLControlBar PRIVATE PkgConfig::TL_CONTROLBAR_X11 freeimage)
target_include_directories(TLControlBar PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})

# The button and number images, drawn at build time into the "res" folder beside the programs.
add_executable(tl_make_controlbar_images ${PROJECT_SOURCE_DIR}/TellurionCommon/res/controlbar/MakeControlBarImages.cpp)
target_link_libraries(tl_make_controlbar_images PRIVATE freeimage)
set_target_properties(tl_make_controlbar_images PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tools)
set(TL_CONTROLBAR_IMAGES)
foreach(image mic_mute mic_mute_clicked video_mute video_mute_clicked stop_click stop_clicked 1 2 3 4 5)
  list(APPEND TL_CONTROLBAR_IMAGES ${TL_BIN_DIR}/res/${image}.png)
endforeach()
add_custom_command(OUTPUT ${TL_CONTROLBAR_IMAGES}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${TL_BIN_DIR}/res
  COMMAND tl_make_controlbar_images ${TL_BIN_DIR}/res
  DEPENDS tl_make_controlbar_images
  COMMENT "Drawing the control bar images")
add_custom_target(TLControlBarImages ALL DEPENDS ${TL_CONTROLBAR_IMAGES})
add_dependencies(TLControlBar TLControlBarImages)
