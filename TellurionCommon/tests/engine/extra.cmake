# The engine tests' helpers: the stand-in SDK harness, and two look-alike SDK libraries that each
# lack one entry point, in folders of their own (each named libQENSdk.so, as the engine expects).
if(TARGET QENEngine_test)
  target_sources(QENEngine_test PRIVATE ${CMAKE_CURRENT_LIST_DIR}/QENSimHarness.cpp)
  foreach(variant PLACECALL FREEEVENT)
    string(TOLOWER ${variant} lower)
    add_library(qen_stub_${lower} SHARED ${CMAKE_CURRENT_LIST_DIR}/StubSdk.c)
    target_compile_definitions(qen_stub_${lower} PRIVATE STUB_OMIT_${variant})
    set_target_properties(qen_stub_${lower} PROPERTIES
      OUTPUT_NAME QENSdk
      LIBRARY_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests/qen-stub-no-${lower})
    add_dependencies(QENEngine_test qen_stub_${lower})
  endforeach()
  target_compile_definitions(QENEngine_test PRIVATE
    QEN_STUB_NO_PLACECALL_DIR="${CMAKE_BINARY_DIR}/tests/qen-stub-no-placecall"
    QEN_STUB_NO_FREEEVENT_DIR="${CMAKE_BINARY_DIR}/tests/qen-stub-no-freeevent")
endif()
