# The host program's call side: the media socket (WebSocketPPService), the media sink
# (QENMediaSource), the page bridge (AVCMessageBridge) and their assembly (AVCEntity), in the
# static library HostAppCallSide; the page-side demo driver; and their tests.
set(CALLSIDE_DIR ${CMAKE_CURRENT_LIST_DIR})

add_library(HostAppCallSide STATIC
  ${CALLSIDE_DIR}/src/WebSocketPPService.cpp)
target_include_directories(HostAppCallSide PUBLIC ${CALLSIDE_DIR}/src ${CALLSIDE_DIR}/include)
target_link_libraries(HostAppCallSide PUBLIC HostAppCore TLCommon Boost::system Threads::Threads)

# The page's side of the media socket, shared by the demo driver, the tests and the benchmark.
add_library(MediaSocketClient STATIC ${CALLSIDE_DIR}/demo/MediaSocketClient.cpp)
target_include_directories(MediaSocketClient PUBLIC ${CALLSIDE_DIR}/demo)
target_link_libraries(MediaSocketClient PUBLIC Boost::system Boost::thread Threads::Threads)

if(TL_BUILD_TESTS)
  set(CALLSIDE_TEST_ENV ${PROJECT_SOURCE_DIR}/TellurionCommon/tests/common/TestEnvironment.cpp)

  tl_add_test(HostAppMediaSocket_test
    SOURCES ${CALLSIDE_DIR}/tests/callside/WebSocketPPService_test.cpp ${CALLSIDE_TEST_ENV}
    LIBS HostAppCallSide MediaSocketClient
    LABELS threaded)
  target_include_directories(HostAppMediaSocket_test PRIVATE
    ${PROJECT_SOURCE_DIR}/TellurionCommon/tests/common)
endif()
