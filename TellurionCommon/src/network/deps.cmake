# Libraries of the proxy and tunnel code: libcurl for HTTP probes and script downloads. Proxy
# scripts run in Debian's pactester (pacparser), started as a child process at run time.
pkg_check_modules(CURL REQUIRED IMPORTED_TARGET libcurl)
target_link_libraries(TLNetwork PRIVATE PkgConfig::CURL)
target_include_directories(TLNetwork PUBLIC ${PROJECT_SOURCE_DIR}/TellurionCommon/include)
