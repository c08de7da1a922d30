# Libraries of the proxy and tunnel code: libcurl for HTTP probes and script downloads. Proxy
# scripts run in Debian's pactester (pacparser), started as a child process at run time.
pkg_check_modules(CURL REQUIRED IMPORTED_TARGET libcurl)
target_link_libraries(TLNetwork PRIVATE PkgConfig::CURL)
# The Public Suffix List bounds WPAD's walk up the DNS domain.
pkg_check_modules(PSL REQUIRED IMPORTED_TARGET libpsl)
target_link_libraries(TLNetwork PRIVATE PkgConfig::PSL)
