# The launcher tests run real programs: the broker, the two registration stand-ins, and shell
# scripts written by the tests in their place.
if(TL_BUILD_TESTS AND TARGET TLUpdate_test)
  target_sources(TLUpdate_test PRIVATE ${CMAKE_CURRENT_LIST_DIR}/UpdateTestSupport.cpp)
  # The page-callback interface's destructor lives in the engine library.
  target_link_libraries(TLUpdate_test PRIVATE QENEngine)
  target_compile_definitions(TLUpdate_test PRIVATE
    BROKER_PATH="$<TARGET_FILE:TellurionBrokerProcess>"
    REGISTER_PLUGIN_PATH="$<TARGET_FILE:tl_register_plugin>"
    REGISTER_HOST_PATH="$<TARGET_FILE:tl_register_host>")
  add_dependencies(TLUpdate_test TellurionBrokerProcess tl_register_plugin tl_register_host)
endif()
