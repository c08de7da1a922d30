// A page's side of a demo call: starts KVTAHostApp as a browser does, drives it over native
// messaging (ping, "onCallbacksRegistered", "startCall", "stopCall"), prints every message the
// host sends as it arrives, and counts the media frames that reach the media socket.
//
//   kvta_demo_call [--host <KVTAHostApp>] [--address <callee>] [--seconds <n>]
//   kvta_demo_call --help
//
// Exit status 0 when the call connected and media frames arrived, 1 otherwise; --help prints the
// usage and exits 0, an unknown option or one without its value prints it to stderr and exits 2.
#include "FileSizeLimit.h"
#include "MediaSocketClient.h"
#include "NativeMessagingPeer.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <mutex>
#include <string>
#include <thread>

#include <limits.h>
#include <unistd.h>

namespace {
using namespace std::chrono_literals;

std::mutex gPrintMutex;

void print(const std::string& line) {
  std::lock_guard<std::mutex> lock(gPrintMutex);
  std::cout << line << std::endl;
}

std::string besideThisProgram(const std::string& name) {
  char self[PATH_MAX] = {};
  const ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
  if (n <= 0) return name;
  std::string path(self, static_cast<std::size_t>(n));
  return path.substr(0, path.rfind('/') + 1) + name;
}

std::string jsonText(const std::string& text) {
  std::string out = "\"";
  for (char c : text) {
    if (c == '"' || c == '\\') out += '\\';
    if (static_cast<unsigned char>(c) >= 0x20) out += c;
  }
  return out + "\"";
}

bool step(NativeMessagingPeer& host, const std::string& message, const std::string& expect,
          std::chrono::seconds timeout) {
  print("> " + message);
  if (!host.send(message)) {
    print("!! the host's input is closed");
    return false;
  }
  if (expect.empty()) return true;
  if (!host.waitForText(expect, timeout)) {
    print("!! no " + expect + " within " + std::to_string(timeout.count()) + " s");
    return false;
  }
  return true;
}
}  // namespace

int main(int argc, char** argv) {
  tl::platform::letWritesPastTheFileSizeLimitFail();
  std::string hostPath = besideThisProgram("KVTAHostApp");
  std::string address = "demo@meet.vantreo.test";
  int seconds = 3;
  const std::string usage =
      std::string("usage: ") + argv[0] + " [--host <KVTAHostApp>] [--address <callee>] [--seconds <n>]\n";
  for (int i = 1; i < argc; ++i) {
    const std::string option = argv[i];
    if (option == "--help") {
      std::cout << usage;
      return 0;
    }
    // Every other option takes a value; one without its value is as unknown as a misspelt one,
    // and either ends here, before a host or a call is started.
    const bool takesValue = option == "--host" || option == "--address" || option == "--seconds";
    if (!takesValue || i + 1 >= argc) {
      std::cerr << usage;
      return 2;
    }
    const char* value = argv[++i];
    if (option == "--host") {
      hostPath = value;
    } else if (option == "--address") {
      address = value;
    } else {
      seconds = std::max(1, std::atoi(value));
    }
  }

  print("Starting " + hostPath);
  NativeMessagingPeer host(hostPath, {}, [](const std::string& message) { print("< " + message); });
  if (!host.started()) {
    print("!! could not start the host program");
    return 1;
  }

  bool ok = step(host, R"({"target":"host","name":"ping"})", "\"pong\"", 10s) &&
            step(host, R"({"target":"avcClient","name":"addParam","params":{"key":"user","value":"demo"}})", "", 0s) &&
            step(host, R"({"target":"host","name":"onCallbacksRegistered"})", "\"pluginInited\"", 20s) &&
            step(host, R"({"target":"avcClient","name":"startCall","params":{"address":)" +
                           jsonText(address) + "}}",
                 "\"status\":2011", 20s);

  std::atomic<std::size_t> previews{0}, remotes{0}, bytes{0};
  if (ok) {
    host.waitForText("\"addVideo\"", 10s);
    MediaSocketClient socket;
    socket.setMessageCallback([&](const std::string& frame) {
      bytes += frame.size();
      if (frame.rfind(R"({"isPreview":"1")", 0) == 0) ++previews;
      if (frame.rfind(R"({"isPreview":"0")", 0) == 0) ++remotes;
    });
    if (!socket.connect("ws://127.0.0.1:9010/", 5s)) {
      print("!! could not open the media socket ws://127.0.0.1:9010/");
      ok = false;
    } else {
      print("Media socket open; counting frames for " + std::to_string(seconds) + " s");
      std::this_thread::sleep_for(std::chrono::seconds(seconds));
      print("Media frames: " + std::to_string(previews + remotes) + " (" +
            std::to_string(previews.load()) + " local preview, " + std::to_string(remotes.load()) +
            " remote), " + std::to_string(bytes.load()) + " bytes, " +
            std::to_string((previews + remotes) / static_cast<std::size_t>(seconds)) + " frames/s");
      ok = previews + remotes > 0;
    }
    step(host, R"({"target":"avcClient","name":"stopCall"})", "\"status\":2006", 10s);
  }
  print("Closing the host's input");
  host.closeInput();
  const int status = host.waitExit(15s);
  print("Host exited with " + std::to_string(status));
  print(ok ? "Demo call: OK" : "Demo call: FAILED");
  return ok ? 0 : 1;
}
