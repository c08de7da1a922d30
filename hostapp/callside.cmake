# The host program's call side: the media socket (WebSocketPPService), the media sink
# (QENMediaSource), the page bridge (AVCMessageBridge) and their assembly (AVCEntity), in the
# static library HostAppCallSide; the page-side demo driver; and their tests.
set(CALLSIDE_DIR ${CMAKE_CURRENT_LIST_DIR})

# The page's side of the media socket, shared by the demo driver, the tests and the benchmark.
add_library(MediaSocketClient STATIC ${CALLSIDE_DIR}/demo/MediaSocketClient.cpp)
target_include_directories(MediaSocketClient PUBLIC ${CALLSIDE_DIR}/demo/include)
target_link_libraries(MediaSocketClient PUBLIC Boost::system Boost::thread Threads::Threads)

# The media socket and the frame format stand alone (the benchmark and their tests need no call
# client); the bridge and the assembly need the call client.
add_library(HostAppMedia STATIC
  ${CALLSIDE_DIR}/src/WebSocketPPService.cpp
  ${CALLSIDE_DIR}/src/LibraryLogStream.cpp
  ${CALLSIDE_DIR}/src/LogThrottle.cpp
  ${CALLSIDE_DIR}/src/OriginAllowList.cpp
  ${CALLSIDE_DIR}/src/MediaFrame.cpp
  ${CALLSIDE_DIR}/src/QENMediaSource.cpp)
target_include_directories(HostAppMedia PRIVATE ${CALLSIDE_DIR}/src)
target_link_libraries(HostAppMedia PUBLIC HostAppCore TLCommon QENEngine QENSdkHeaders Boost::system
                                          Threads::Threads)

add_library(HostAppCallSide STATIC
  ${CALLSIDE_DIR}/src/AVCCommandTable.cpp
  ${CALLSIDE_DIR}/src/PageEventWriter.cpp
  ${CALLSIDE_DIR}/src/AVCMessageBridge.cpp
  ${CALLSIDE_DIR}/src/AVCEntity.cpp)
target_include_directories(HostAppCallSide PRIVATE ${CALLSIDE_DIR}/src)
target_link_libraries(HostAppCallSide PUBLIC HostAppMedia HostAppCore TLCallClient TLNetwork)

# The call side as the library KVTAHostApp loads beside itself on "onCallbacksRegistered"; the
# program resolves only its factory entry. The core and the logger come from the program, through
# KVTAHostCore at link time (before the static libraries, so that none of their objects is linked
# in a second time); the library can therefore be loaded by KVTAHostApp only.
add_library(KVTAHostAppCallSide MODULE ${CALLSIDE_DIR}/src/CallSideEntry.cpp)
target_include_directories(KVTAHostAppCallSide PRIVATE ${CALLSIDE_DIR}/src)
target_link_libraries(KVTAHostAppCallSide PRIVATE KVTAHostCore HostAppCallSide)
# Its search path is its own folder alone (not the build folder of KVTAHostCore, which is never
# loaded).
set_target_properties(KVTAHostAppCallSide PROPERTIES LIBRARY_OUTPUT_DIRECTORY ${TL_BIN_DIR}
                                                     BUILD_WITH_INSTALL_RPATH ON INSTALL_RPATH "$ORIGIN")

if(TL_BUILD_TESTS)
  set(CALLSIDE_TESTS ${CALLSIDE_DIR}/tests/callside)
  # The call side's parts are private to the component; their own tests reach their headers.
  tl_add_test(HostAppMediaSocket_test
    SOURCES ${CALLSIDE_TESTS}/WebSocketPPService_test.cpp ${CALLSIDE_TESTS}/MediaSocketConnections_test.cpp
            ${CALLSIDE_TESTS}/MediaSocketPageMessages_test.cpp ${CALLSIDE_TESTS}/MediaSocketFixture.cpp
            ${CALLSIDE_TESTS}/RawPage.cpp
            ${CALLSIDE_TESTS}/LogThrottle_test.cpp
    LIBS HostAppMedia MediaSocketClient
    LABELS threaded)
  target_include_directories(HostAppMediaSocket_test PRIVATE ${CALLSIDE_DIR}/src)

  tl_add_test(HostAppMediaSink_test
    SOURCES ${CALLSIDE_TESTS}/QENMediaSource_test.cpp
    LIBS HostAppMedia
    LABELS threaded)
  target_include_directories(HostAppMediaSink_test PRIVATE ${CALLSIDE_DIR}/src)
endif()

if(TL_BUILD_TESTS)
  tl_add_test(HostAppBridge_test
    SOURCES ${CALLSIDE_TESTS}/AVCMessageBridge_test.cpp
    LIBS HostAppCallSide
    LABELS threaded)
  target_include_directories(HostAppBridge_test PRIVATE ${CALLSIDE_DIR}/src)
endif()

# The page-side demo driver: the README's demo call (scripts/demo-call.sh).
add_library(NativeMessagingPeer STATIC ${CALLSIDE_DIR}/demo/NativeMessagingPeer.cpp)
target_include_directories(NativeMessagingPeer PUBLIC ${CALLSIDE_DIR}/demo/include)
target_link_libraries(NativeMessagingPeer PUBLIC Boost::thread Threads::Threads PRIVATE TLProcess)

add_executable(kvta_demo_call ${CALLSIDE_DIR}/demo/DemoCall.cpp)
target_link_libraries(kvta_demo_call PRIVATE TLProgramStart NativeMessagingPeer MediaSocketClient)

if(TL_BUILD_TESTS)
  tl_add_test(DemoCallOptions_test
    SOURCES ${CALLSIDE_DIR}/tests/callside/DemoCallOptions_test.cpp)
  target_compile_definitions(DemoCallOptions_test PRIVATE DEMO_CALL_PATH="$<TARGET_FILE:kvta_demo_call>")
  add_dependencies(DemoCallOptions_test kvta_demo_call)
endif()

# Tests that open the media socket on its fixed port 9010 run one at a time (SERIAL).

if(TL_BUILD_TESTS)
  tl_add_test(HostAppCallSideCommands_test
    SOURCES ${CALLSIDE_TESTS}/CallSideCommands_test.cpp
    LIBS HostAppCallSide QENSdkHeaders ${CMAKE_DL_LIBS}
    LABELS threaded
    SERIAL)
  target_include_directories(HostAppCallSideCommands_test PRIVATE ${CALLSIDE_DIR}/src)
  target_compile_definitions(HostAppCallSideCommands_test PRIVATE
    HOST_FOLDER="${TL_BIN_DIR}" QENSDK_PATH="${TL_LIB_DIR}/libQENSdk.so")
  add_dependencies(HostAppCallSideCommands_test QENSdk)
endif()

# The host program that the black-box tests and the browser test start.
set(CALLSIDE_HOST_TARGET KVTAHostApp CACHE STRING "The host program target the call-side black-box tests start")
if(TL_BUILD_TESTS AND TARGET ${CALLSIDE_HOST_TARGET})
  tl_add_test(KVTAHostAppCallSide_test
    SOURCES ${CALLSIDE_TESTS}/KVTAHostAppCallSide_test.cpp ${CALLSIDE_TESTS}/KVTAHostAppLogs_test.cpp
            ${CALLSIDE_TESTS}/PageMessageLines_test.cpp
    LIBS NativeMessagingPeer MediaSocketClient TLProcess
    LABELS threaded
    SERIAL)
  target_compile_definitions(KVTAHostAppCallSide_test PRIVATE
    HOST_PROGRAM="$<TARGET_FILE:${CALLSIDE_HOST_TARGET}>")
  add_dependencies(KVTAHostAppCallSide_test ${CALLSIDE_HOST_TARGET} KVTAHostAppCallSide QENSdk)

  # A call on each of its roads (direct, auto-discovery, the SIP probe, the tunnel with and
  # without a proxy or a proxy script) with the host started afresh for each, against a UDP peer
  # on SIP's port 5060 and a proxy-script server of our own.
  tl_add_test(KVTAHostAppCallPaths_test
    SOURCES ${CALLSIDE_TESTS}/CallPathLogs_test.cpp ${CALLSIDE_TESTS}/RawPage.cpp
    LIBS NativeMessagingPeer TLProcess Boost::system
    LABELS threaded
    SERIAL)
  target_compile_definitions(KVTAHostAppCallPaths_test PRIVATE
    HOST_PROGRAM="$<TARGET_FILE:${CALLSIDE_HOST_TARGET}>")
  add_dependencies(KVTAHostAppCallPaths_test ${CALLSIDE_HOST_TARGET} KVTAHostAppCallSide QENSdk)

  # Headless Chromium with our test extension as the page (label "peer").
  tl_add_test(KVTAHostAppBrowser_test
    SOURCES ${CALLSIDE_TESTS}/KVTAHostAppBrowser_test.cpp
    LIBS TLCommon Boost::filesystem PkgConfig::JSONCPP
    LABELS peer
    SERIAL)
  target_compile_definitions(KVTAHostAppBrowser_test PRIVATE
    HOST_PROGRAM="$<TARGET_FILE:${CALLSIDE_HOST_TARGET}>"
    EXTENSION_SOURCE_DIR="${CALLSIDE_TESTS}/browser_extension")
  add_dependencies(KVTAHostAppBrowser_test ${CALLSIDE_HOST_TARGET} KVTAHostAppCallSide QENSdk)
endif()
