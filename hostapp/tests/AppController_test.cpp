#include "AppController.h"

#include "StandardStreams.h"
#include "TestEnvironment.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

namespace {

using FdHandle = tl::platform::UniqueFd;

std::string frame(const std::string& body) {
  std::uint32_t length = static_cast<std::uint32_t>(body.size());
  std::string bytes(sizeof length, '\0');
  std::memcpy(&bytes[0], &length, sizeof length);
  return bytes + body;
}

// Puts pipes on this process's descriptors 0 and 1 for the life of the object, as a browser
// would, and puts the test's own streams back afterwards.
class BrowserPipes {
 public:
  BrowserPipes() {
    std::cout.flush();
    mSavedIn.reset(::dup(0));
    mSavedOut.reset(::dup(1));
    int in[2];
    int out[2];
    if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    ::dup2(in[0], 0);
    ::close(in[0]);
    mToHost.reset(in[1]);
    ::dup2(out[1], 1);
    ::close(out[1]);
    mFromHost.reset(out[0]);
  }
  ~BrowserPipes() { restore(); }
  void write(const std::string& bytes) { ASSERT_EQ(::write(mToHost.get(), bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size())); }
  void closeInput() { mToHost.reset(); }
  // Puts the test's streams back and returns everything the host side wrote to descriptor 1.
  std::string restore() {
    if (!mSavedOut.valid()) return {};
    std::cout.flush();
    ::dup2(mSavedIn.get(), 0);
    ::dup2(mSavedOut.get(), 1);
    mSavedIn.reset();
    mSavedOut.reset();
    std::string all;
    char block[4096];
    ssize_t got;
    while ((got = ::read(mFromHost.get(), block, sizeof block)) > 0) all.append(block, static_cast<std::size_t>(got));
    return all;
  }

 private:
  FdHandle mSavedIn, mSavedOut, mToHost, mFromHost;
};

// Fails if stray output during the run reaches the browser's pipe, or if after shutdown the
// process's standard output is not the one it started with.
TEST(AppControllerTest, CapturesStrayOutputAndRestoresStandardOutput) {
  tltest::dataHome();
  BrowserPipes pipes;
  pipes.write(frame(R"({"target":"host","name":"ping"})"));
  pipes.closeInput();
  {
    AppController controller("/opt/x/1.2.3/host/bin/KVTAHostApp");
    std::vector<APPEvent> events;
    controller.setAppEventCallback([&](APPEvent event) {
      events.push_back(event);
      std::cout << "stray";
      ::write(1, "raw", 3);
    });
    controller.run();
    EXPECT_EQ(events, std::vector<APPEvent>{APP_INPUT_CLOSED});
  }
  ::write(1, "after", 5);
  std::string toBrowser = pipes.restore();
  EXPECT_EQ(toBrowser, frame(R"({"name":"pong","pluginVersion":"1.2.3","target":"ui","type":"event"})") + "after");
  EXPECT_EQ(tltest::readFile(tltest::companyFolder() + "thirdPartyOut.txt"),
            "3rd  party stdout capture started successfullystrayraw");
}

// Fails if the program's folder is cut wrongly from a path with '/', '\' or no separator: the
// version that "pong" reports is the name two folders above the program's folder.
TEST(AppControllerTest, AppFolderFromProgramPath) {
  tltest::dataHome();
  struct Case {
    const char* path;
    const char* version;
  };
  const std::vector<Case> cases = {
      {"/opt/x/1.2.3/host/bin/KVTAHostApp", "1.2.3"},
      {"KVTAHostApp", ""},
      {"C:\\x\\y\\KVTAHostApp.exe", "C:"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    BrowserPipes pipes;
    pipes.write(frame(R"({"target":"host","name":"ping"})"));
    pipes.closeInput();
    {
      AppController controller(c.path);
      controller.run();
    }
    EXPECT_EQ(pipes.restore(), frame(std::string(R"({"name":"pong","pluginVersion":")") + c.version +
                                     R"(","target":"ui","type":"event"})"));
  }
}

}  // namespace
