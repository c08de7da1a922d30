// Black-box tests of KVTAHostApp: the built program is started as a browser starts it, with
// pipes on its standard input and output and its per-user folders in a temporary folder.
#include "FileLock.h"
#include "HostProcess.h"
#include "TestEnvironment.h"

#include <gtest/gtest.h>

#include <boost/filesystem.hpp>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace {

using hosttest::HostProcess;

const char* const kPong = R"({"name":"pong","pluginVersion":"7.8.9","target":"ui","type":"event"})";
const char* const kIllegal = R"({"name":"illegalCommand","target":"ui","type":"error"})";
const char* const kInited = R"({"name":"pluginInited","target":"ui","type":"event"})";
const char* const kPing = R"({"target":"host","name":"ping"})";
const char* const kSecondInstance =
    R"({"name":"onPluginFail","params":{"error":1023,"msg":"Another instance of the plugin detected, shutting down this instance."},"target":"ui","type":"event"})";
const char* const kTestText =
    R"(\\\\usd3e23&^^^##@!@@#@#@)_#I@_#I@_I#@_)O#_@O#@+O#@+#O@+#@+#O@#@P+#O@/////\')";

// The JSON writer's form of the test text: each backslash escaped, nothing else changed.
std::string expectedTestProtocolAnswer() {
  std::string escaped;
  for (const char* c = kTestText; *c != '\0'; ++c) {
    if (*c == '\\') escaped += '\\';
    escaped += *c;
  }
  return R"({"name":"testProtocol","params":{"message":")" + escaped + R"("},"target":"ui","type":"event"})";
}

std::string lengthBytes(std::uint32_t length) {
  std::string bytes(sizeof length, '\0');
  std::memcpy(&bytes[0], &length, sizeof length);
  return bytes;
}

// Sends a ping to a host that may turn out to be a second instance: that one answers and ends
// without reading its input, so the write may meet a closed pipe. Whether the ping was read shows
// in the answers, never in the write.
void offerPing(HostProcess& host) { static_cast<void>(host.send(kPing)); }

class HostAppTest : public ::testing::Test {
 protected:
  void SetUp() override {
    mBase = tltest::makeTempDir("hostbb");
    mXdg = mBase + "/xdg";
    boost::filesystem::create_directories(mXdg);
    mLink = hosttest::linkHostInVersionFolder(KVTAHOSTAPP_PATH, mBase + "/install", "7.8.9");
  }
  void TearDown() override { boost::filesystem::remove_all(mBase); }

  std::unique_ptr<HostProcess> startHost() { return std::make_unique<HostProcess>(mLink, mLink, mXdg); }
  std::string companyFolder() const { return mXdg + "/Vantreo/"; }
  std::string captureText() const { return tltest::readFile(companyFolder() + "thirdPartyOut.txt"); }
  void expectNoCrashDump() const { EXPECT_TRUE(hosttest::listFiles(companyFolder(), ".dmp").empty()); }

  std::string mBase;
  std::string mXdg;
  std::string mLink;
};

// Fails if an answer's JSON is not the exact compact text (key order, escapes), if a message that
// must go unanswered gets an answer, or if a repeated "onCallbacksRegistered" stops answering.
// It builds the call side, which listens on port 9010: tests/CMakeLists.txt runs it alone by name.
TEST_F(HostAppTest, AnswersHostCommandsWithExactJson) {
  struct Case {
    const char* name;
    std::string request;
    std::vector<std::string> answers;  // what comes back before the "pong" of the following ping
  };
  const std::vector<Case> cases = {
      {"ping", kPing, {kPong}},
      {"ping with a type", R"({"target":"host","name":"ping","type":"error"})", {kPong}},
      {"test protocol", R"({"target":"host","name":"testProtocol"})", {expectedTestProtocolAnswer()}},
      {"no name", R"({"target":"host"})", {kIllegal}},
      {"empty name", R"({"target":"host","name":""})", {kIllegal}},
      {"upper-case name", R"({"target":"host","name":"PING"})", {kIllegal}},
      {"unknown name", R"({"target":"host","name":"reboot"})", {kIllegal}},
      {"callbacks registered", R"({"target":"host","name":"onCallbacksRegistered"})", {kInited}},
      {"callbacks registered again", R"({"target":"host","name":"onCallbacksRegistered"})", {kInited}},
      {"no target", R"({"name":"ping"})", {}},
      {"null target", R"({"target":null,"name":"ping"})", {}},
      {"ui target", R"({"target":"ui","name":"ping"})", {}},
      {"download without params", R"({"target":"host","name":"onDownloadComplete"})", {}},
      {"download with a location",
       R"({"target":"host","name":"onDownloadComplete","params":{"saveLocation":"/tmp/x.zip"}})", {}},
  };
  auto host = startHost();
  // Building the call side also announces the devices; those events are not answers.
  auto readAnswer = [&host] {
    std::optional<std::string> frame = host->readFrame();
    while (frame && (frame->rfind(R"({"name":"pop)", 0) == 0 ||
                     frame->rfind(R"({"name":"select)", 0) == 0)) {
      frame = host->readFrame();
    }
    return frame;
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(host->send(c.request));
    ASSERT_TRUE(host->send(kPing));
    for (const std::string& answer : c.answers) EXPECT_EQ(readAnswer(), answer);
    EXPECT_EQ(readAnswer(), kPong);
  }
  host->closeInput();
  EXPECT_EQ(host->waitExit(), 0);
  EXPECT_TRUE(host->outputEnds());
  // What the program prints to its own standard output went to the capture file, not the pipe.
  EXPECT_EQ(captureText(),
            "3rd  party stdout capture started successfully"
            "DVFreeThread - CFMachPortCreateWithPort hack = 0x787551c0, fPowerNotifyPort= 0x787551a0");
}

// Fails if a second host reads commands or answers anything but the one "onPluginFail" event,
// or if it does not end on its own while its input is still open.
TEST_F(HostAppTest, SecondInstanceAnswersOnceAndExits) {
  auto first = startHost();
  ASSERT_TRUE(first->send(kPing));
  ASSERT_EQ(first->readFrame(), kPong);  // the first host holds the lock by now

  auto second = startHost();
  offerPing(*second);  // must stay unread
  EXPECT_EQ(second->readFrame(), kSecondInstance);
  EXPECT_TRUE(second->outputEnds());
  EXPECT_EQ(second->waitExit(), 0);

  ASSERT_TRUE(first->send(kPing));
  EXPECT_EQ(first->readFrame(), kPong);
  first->closeInput();
  EXPECT_EQ(first->waitExit(), 0);

  // With the first host gone, a new one takes over.
  auto third = startHost();
  ASSERT_TRUE(third->send(kPing));
  EXPECT_EQ(third->readFrame(), kPong);
}

// Fails if two hosts started at the same moment can both run: checking and taking the lock must
// be one step.
TEST_F(HostAppTest, HostsStartedTogetherLetExactlyOneRun) {
  for (int round = 0; round < 5; ++round) {
    SCOPED_TRACE(round);
    auto a = startHost();
    auto b = startHost();
    offerPing(*a);
    offerPing(*b);
    std::vector<std::optional<std::string>> answers = {a->readFrame(), b->readFrame()};
    std::sort(answers.begin(), answers.end());
    EXPECT_EQ(answers[0], std::optional<std::string>(kSecondInstance));
    EXPECT_EQ(answers[1], std::optional<std::string>(kPong));
    a->closeInput();
    b->closeInput();
    EXPECT_EQ(a->waitExit(), 0);
    EXPECT_EQ(b->waitExit(), 0);
  }
}

// Fails if a look at the lock by someone else (another program asking whether a host runs) can
// make a starting host run without the lock, so that the next host runs beside it.
TEST_F(HostAppTest, AProbeDuringStartNeverLetsTwoHostsRun) {
  // Stops and joins the probing thread however the test leaves, a failed assertion included.
  struct Prober {
    explicit Prober(const std::string& lockPath)
        : thread([this, lockPath] {
            int error = 0;
            while (!done.load()) tl::platform::FileLock::isHeld(lockPath, error);
          }) {}
    ~Prober() {
      done = true;
      thread.join();
    }
    std::atomic<bool> done{false};
    std::thread thread;
  };
  Prober prober(mXdg + "/TellurionMutex.lock");
  for (int round = 0; round < 20; ++round) {
    SCOPED_TRACE(round);
    auto first = startHost();
    ASSERT_TRUE(first->send(kPing));
    ASSERT_EQ(first->readFrame(), kPong);
    auto second = startHost();
    offerPing(*second);
    EXPECT_EQ(second->readFrame(), kSecondInstance);
    first->closeInput();
    second->closeInput();
    EXPECT_EQ(first->waitExit(), 0);
    EXPECT_EQ(second->waitExit(), 0);
  }
}

// Fails if a lock file that cannot be created is taken for another instance, which would keep
// the host from ever running.
TEST_F(HostAppTest, RunsWhenTheLockCannotBeCreated) {
  HostProcess host(mLink, mLink, mXdg, mBase + "/missing-runtime-dir");
  ASSERT_TRUE(host.send(kPing));
  EXPECT_EQ(host.readFrame(), kPong);
  host.closeInput();
  EXPECT_EQ(host.waitExit(), 0);
}

// Fails if a host started without any argument does anything but end with code 0.
TEST_F(HostAppTest, NoArgumentsDoesNothing) {
  HostProcess host(mLink, "", mXdg);
  EXPECT_TRUE(host.outputEnds());
  EXPECT_EQ(host.waitExit(), 0);
  EXPECT_FALSE(boost::filesystem::exists(companyFolder() + "thirdPartyOut.txt"));
}

// Fails if the end of input (closed pipe, a zero length, or a length cut short) does not end the
// program with exit code 0, or if the program waits for more input after a zero length.
TEST_F(HostAppTest, EndOfInputEndsTheProgram) {
  struct Case {
    const char* name;
    std::string bytes;
    bool closeInput;
  };
  const std::vector<Case> cases = {
      {"input closed at once", "", true},
      {"zero length, input left open", lengthBytes(0), false},
      {"ping then zero length", hosttest::frame(kPing) + lengthBytes(0), false},
      {"three bytes of a length", std::string("\x05\x00\x00", 3), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto host = startHost();
    ASSERT_TRUE(host->writeRaw(c.bytes));
    if (c.closeInput) host->closeInput();
    EXPECT_EQ(host->waitExit(), 0);
    expectNoCrashDump();
  }
  // Nothing but the success text reached the capture file.
  EXPECT_EQ(captureText(), "3rd  party stdout capture started successfully");
}

// Fails if hostile framing or hostile JSON crashes the host, makes it answer wrongly, or stops it
// from answering "ping" afterwards; input that cannot be continued must end it with code 0.
TEST_F(HostAppTest, SurvivesBadInput) {
  struct Case {
    const char* name;
    std::string bytes;
    std::vector<std::string> answers;
    bool endsInput;
  };
  std::string deep(100000, '[');
  const std::vector<Case> cases = {
      {"invalid JSON", hosttest::frame("{\"target\":"), {}, false},
      {"not JSON at all", hosttest::frame("\x01\x02garbage"), {}, false},
      {"invalid UTF-8 in the name", hosttest::frame("{\"target\":\"host\",\"name\":\"\xff\xfe\"}"), {kIllegal}, false},
      {"invalid UTF-8 beside a ping", hosttest::frame("{\"target\":\"host\",\"name\":\"ping\",\"x\":\"\xc3\x28\"}"),
       {kPong}, false},
      {"array at the top", hosttest::frame("[1,2,3]"), {}, false},
      {"text at the top", hosttest::frame("\"host\""), {}, false},
      {"object as target", hosttest::frame(R"({"target":{"a":1},"name":"ping"})"), {}, false},
      {"array as name", hosttest::frame(R"({"target":"host","name":["ping"]})"), {kIllegal}, false},
      {"number as name", hosttest::frame(R"({"target":"host","name":5})"), {kIllegal}, false},
      {"text as params", hosttest::frame(R"({"target":"host","name":"onDownloadComplete","params":"x"})"), {}, false},
      {"number as location",
       hosttest::frame(R"({"target":"host","name":"onDownloadComplete","params":{"saveLocation":7}})"), {}, false},
      {"deep nesting", hosttest::frame(deep), {}, false},
      {"call command before the call side", hosttest::frame(R"({"target":"avcClient","name":5})"), {}, false},
      {"huge length", lengthBytes(0xFFFFFFFFu) + "{}", {}, true},
      {"length just above 64 MiB", lengthBytes((64u << 20) + 1), {}, true},
      {"truncated body", lengthBytes(100) + R"({"target":"host","name":"ping"})", {}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto host = startHost();
    ASSERT_TRUE(host->send(kPing));
    ASSERT_EQ(host->readFrame(), kPong);
    ASSERT_TRUE(host->writeRaw(c.bytes));
    if (c.endsInput) {
      host->closeInput();
      EXPECT_TRUE(host->outputEnds());
      EXPECT_EQ(host->waitExit(), 0);
    } else {
      ASSERT_TRUE(host->send(kPing));
      for (const std::string& answer : c.answers) EXPECT_EQ(host->readFrame(), answer);
      EXPECT_EQ(host->readFrame(), kPong);
      host->closeInput();
      EXPECT_EQ(host->waitExit(), 0);
    }
    expectNoCrashDump();
  }
}

// Fails if a burst of messages loses, reorders or tears answers, or if holding many call commands
// before the call side exists exhausts the host.
TEST_F(HostAppTest, BurstOfTenThousandMessages) {
  constexpr int kMessages = 10000;
  auto host = startHost();
  std::thread writer([&] {
    std::string batch;
    for (int i = 0; i < kMessages; ++i) {
      batch += hosttest::frame(i % 2 == 0 ? std::string(kPing)
                                          : R"({"target":"avcClient","name":"addParam","params":{"n":)" +
                                                std::to_string(i) + "}}");
      if (batch.size() > 32768) {
        host->writeRaw(batch);
        batch.clear();
      }
    }
    host->writeRaw(batch);
  });
  int pongs = 0;
  for (int i = 0; i < kMessages / 2; ++i) {
    auto answer = host->readFrame();
    if (answer != std::optional<std::string>(kPong)) break;
    ++pongs;
  }
  writer.join();
  EXPECT_EQ(pongs, kMessages / 2);
  ASSERT_TRUE(host->send(kPing));
  EXPECT_EQ(host->readFrame(), kPong);
  host->closeInput();
  EXPECT_EQ(host->waitExit(), 0);
}

// Fails if a browser that stops reading makes the host die by a signal or keep running forever.
TEST_F(HostAppTest, ClosedOutputEndsTheProgramCleanly) {
  auto host = startHost();
  ASSERT_TRUE(host->send(kPing));
  ASSERT_EQ(host->readFrame(), kPong);
  host->closeOutput();
  ASSERT_TRUE(host->send(kPing));  // its answer meets a closed pipe
  EXPECT_EQ(host->waitExit(), 0);
  expectNoCrashDump();
}

// Fails if a page's password reaches the log file in clear.
TEST_F(HostAppTest, PasswordsNeverReachTheLog) {
  auto host = startHost();
  ASSERT_TRUE(host->send(R"({"target":"avcClient","name":"setUserCredentials","params":{"user":"u","password":"s3cr3t-Pa55"}})"));
  ASSERT_TRUE(host->send(R"({"target":"avcClient","name":"x","params":{"pass\u0077ord":"s3cr3t-Pa56"}})"));
  ASSERT_TRUE(host->send(R"({"target":"avcClient","password":"s3cr3t-Pa57")"));  // cut short
  ASSERT_TRUE(host->send(kPing));
  ASSERT_EQ(host->readFrame(), kPong);
  host->closeInput();
  ASSERT_EQ(host->waitExit(), 0);
  std::string logs = hosttest::readAllFiles(companyFolder());
  EXPECT_NE(logs.find("Message received: "), std::string::npos);
  EXPECT_EQ(logs.find("s3cr3t"), std::string::npos);
}

// Fails if the capture file keeps bytes of an earlier run beyond this run's text (the file is
// written over and cut, not truncated first), whether the old content was longer than a block or
// shorter than the text.
TEST_F(HostAppTest, CaptureFileHoldsOnlyThisRunsOutput) {
  boost::filesystem::create_directories(companyFolder());
  for (const std::string& old : {std::string(4096 + 100, 'o'), std::string("short")}) {
    SCOPED_TRACE(old.size());
    std::ofstream(companyFolder() + "thirdPartyOut.txt", std::ios::binary) << old;
    auto host = startHost();
    ASSERT_TRUE(host->send(kPing));
    EXPECT_EQ(host->readFrame(), kPong);
    host->closeInput();
    EXPECT_EQ(host->waitExit(), 0);
    EXPECT_EQ(captureText(), "3rd  party stdout capture started successfully");
  }
}

// Fails if a capture file that cannot be opened lets stray output reach the browser's pipe.
TEST_F(HostAppTest, StrayOutputStaysOffThePipeWithoutCaptureFile) {
  boost::filesystem::create_directories(companyFolder() + "thirdPartyOut.txt");  // cannot be opened as a file
  auto host = startHost();
  ASSERT_TRUE(host->send(R"({"target":"host","name":"testProtocol"})"));
  ASSERT_TRUE(host->send(kPing));
  EXPECT_EQ(host->readFrame(), expectedTestProtocolAnswer());
  EXPECT_EQ(host->readFrame(), kPong);
  host->closeInput();
  EXPECT_TRUE(host->outputEnds());
  EXPECT_EQ(host->waitExit(), 0);
}

// Fails if a host whose call-side library is missing reports the call engine as ready, ends,
// stops answering the page, leaves the call commands held for the call side (or sent later)
// unanswered, or logs a second "onCallbacksRegistered" as if the call side had been built.
TEST_F(HostAppTest, MissingCallSideLibraryIsReportedAsPluginFail) {
  // The program alone, in a version folder (no call-side library beside).
  const boost::filesystem::path program(KVTAHOSTAPP_PATH);
  const boost::filesystem::path folder(mBase + "/bare/7.8.9/host/bin");
  boost::filesystem::create_directories(folder);
  boost::filesystem::copy_file(program, folder / program.filename());
  const std::string copy = (folder / program.filename()).string();
  HostProcess host(copy, copy, mXdg);
  const char* const failed =
      R"({"name":"onPluginFail","params":{"error":-1,"msg":"The call engine failed to start"},"target":"ui","type":"event"})";
  auto unavailable = [](const std::string& command) {
    return R"({"name":"callSideUnavailable","params":{"command":")" + command + R"("},"target":"ui","type":"error"})";
  };
  ASSERT_TRUE(host.send(R"({"target":"avcClient","name":"addParam","params":{"key":"k","value":"v"}})"));
  ASSERT_TRUE(host.send(R"({"target":"host","name":"onCallbacksRegistered"})"));
  EXPECT_EQ(host.readFrame(), unavailable("addParam"));
  EXPECT_EQ(host.readFrame(), failed);
  ASSERT_TRUE(host.send(R"({"target":"avcClient","name":"startCall","params":{"address":"a@b"}})"));
  EXPECT_EQ(host.readFrame(), unavailable("startCall"));
  ASSERT_TRUE(host.send(R"({"target":"host","name":"onCallbacksRegistered"})"));
  EXPECT_EQ(host.readFrame(), failed);
  ASSERT_TRUE(host.send(kPing));
  EXPECT_EQ(host.readFrame(), kPong);
  host.closeInput();
  EXPECT_EQ(host.waitExit(), 0);
  expectNoCrashDump();
  const std::string logs = hosttest::readAllFiles(companyFolder());
  for (const char* line : {"Cannot load the call side '", "The call side is unavailable: the page's call commands cannot run",
                           "No call side: the call command addParam is not run",
                           "No call side: the call command startCall is not run",
                           "The call side could not be built at the first onCallbacksRegistered; it stays unavailable"}) {
    EXPECT_NE(logs.find(line), std::string::npos) << line;
  }
  EXPECT_EQ(logs.find("The call side is already built"), std::string::npos);
}

}  // namespace
