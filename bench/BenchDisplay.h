#pragma once
// Shared by the benchmarks that capture or paint a screen: an X server of their own.

#include "XvfbServer.h"

#include <cstdio>
#include <memory>
#include <vector>

namespace bench {

// A private Xvfb with one screen of width x height, which DISPLAY names while it lives; null,
// with a message, when it cannot be started (the benchmark then has nothing to measure).
inline std::unique_ptr<XvfbServer> startDisplay(int width, int height) {
  auto server = std::make_unique<XvfbServer>(width, height, std::vector<XvfbServer::Monitor>{});
  if (server->running()) return server;
  std::fprintf(stderr, "no Xvfb\n");
  return nullptr;
}

}  // namespace bench
