#include "QENProcessExit.h"
#include "QENSimHarness.h"
#include "QENWrapper.h"
#include "TLLogger.h"
#include "TestEnvironment.h"

#include <boost/process.hpp>
#include <gtest/gtest.h>

#include <algorithm>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <sstream>
#include <stdexcept>
#include <thread>
#include <vector>

using qentest::EventRecorder;
using qentest::QENSim;

namespace {

class QENWrapperLifecycleTest : public ::testing::Test {
 protected:
  void SetUp() override { tltest::dataHome(); }
  QENSim sim;
  EventRecorder recorder;
};

// Fails if init/destroy leaves an SDK core, a queued SDK event or the event thread behind, or if
// an engine initialised again after destroy no longer handles events.
TEST_F(QENWrapperLifecycleTest, InitDestroyInitAgainLeavesNothingBehind) {
  auto engine = QENWrapper::create(qentest::sdkFolder());
  engine->setCallback(recorder.callback());
  engine->setPluginTypeNACL();
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    ASSERT_EQ(engine->init({}), 0);
    EXPECT_TRUE(engine->isInited());
    EXPECT_EQ(sim.liveCores(), 1);
    EXPECT_EQ(sim.calls("RegisterClient").size(), 1u);
    // A second init on an inited engine neither reloads nor re-registers.
    EXPECT_EQ(engine->init({}), 0);
    EXPECT_EQ(sim.calls("Initialize").size(), 1u);
    EXPECT_EQ(sim.calls("RegisterClient").size(), 1u);

    recorder.clear();
    sim.inject(R"({"type": 6})");
    EXPECT_TRUE(recorder.waitFor(TLRN_AVC_CALL_RINGING));

    // Queue events the thread may not reach before destroy: they must still be given back.
    for (int i = 0; i < 20; ++i) sim.inject(R"({"type": 22})");
    EXPECT_EQ(engine->destroy(), 0);
    EXPECT_FALSE(engine->isInited());
    EXPECT_EQ(sim.liveCores(), 0);
    EXPECT_EQ(sim.liveEvents(), 0);
    // After destroy every operation refuses as before init.
    EXPECT_EQ(engine->muteMicrophone(true), 1);
    EXPECT_EQ(engine->enableSVC(true), 1);
    sim.reset();
  }
  EXPECT_EQ(engine->destroy(), 0);  // a second destroy does nothing
  EXPECT_TRUE(sim.callLog().empty());
}

// Fails if a call placed from another thread (the tunnel worker places its call once the proxy is
// known) gets into the SDK while destroy takes the core down: the core's thread then outlives
// Destroy and posts events into the queue destroy frees (or the next init's), and the call reads
// the library destroy unloads.
TEST_F(QENWrapperLifecycleTest, DestroyKeepsACallFromAnotherThreadOutUntilTheCoreIsGone) {
  auto engine = QENWrapper::create(qentest::sdkFolder());
  engine->setCallback(recorder.callback());
  ASSERT_EQ(engine->init({}), 0);
  sim.hold("StopCamera");  // destroy's first step into the SDK after its call is stopped
  sim.hold("PlaceCall");
  std::thread destroying([&] { engine->destroy(); });
  ASSERT_TRUE(sim.waitUntilHeld("StopCamera"));
  std::future<int> placed =
      std::async(std::launch::async, [&] { return engine->startCall(CallAddress("bob@example.com")); });

  // However long the call is given, it must not get in while destroy is under way.
  const bool gotIn = sim.waitUntilHeld("PlaceCall", std::chrono::milliseconds(300));
  sim.letGo("PlaceCall");
  sim.letGo("StopCamera");
  destroying.join();

  EXPECT_FALSE(gotIn);
  EXPECT_NE(placed.get(), 0);  // no core to place it on
  EXPECT_FALSE(engine->isInited());
  EXPECT_EQ(sim.liveCores(), 0);
  EXPECT_EQ(sim.liveEvents(), 0);
}

// Fails if destroy takes the core down outside the configuration list's lock: the core reads the
// list it was given until Destroy returns, so a setter on another thread (the page's, the tunnel
// worker's) must not write the list meanwhile; it waits, then finds no core.
TEST_F(QENWrapperLifecycleTest, DestroyKeepsTheListUnwrittenWhileTheCoreGoes) {
  auto engine = QENWrapper::create(qentest::sdkFolder());
  ASSERT_EQ(engine->init({}), 0);
  sim.hold("Destroy");
  std::thread destroying([&] { engine->destroy(); });
  ASSERT_TRUE(sim.waitUntilHeld("Destroy"));
  std::future<int> set =
      std::async(std::launch::async, [&] { return engine->setUsername("carol"); });

  // However long the setter is given, it must not get through while the core is going.
  const bool wroteMeanwhile = set.wait_for(std::chrono::milliseconds(300)) == std::future_status::ready;
  sim.letGo("Destroy");
  destroying.join();

  EXPECT_FALSE(wroteMeanwhile);
  EXPECT_EQ(set.get(), QENWrapper::kErrNoCore);
  EXPECT_EQ(sim.liveCores(), 0);
}

// Fails if destroy releases the SDK (unloads the library) while a call that another thread placed
// after the core went (the tunnel worker's, here held inside the SDK) has not yet returned from
// it. The engine's lock and the configuration list's lock both keep it out today.
TEST_F(QENWrapperLifecycleTest, DestroyUnloadsTheSdkOnlyOnceNoOperationIsInIt) {
  auto engine = QENWrapper::create(qentest::sdkFolder());
  // The event thread is kept in a callback, so that destroy waits in its join after the core went.
  std::promise<void> callbackEntered;
  std::promise<void> callbackMayReturn;
  std::shared_future<void> mayReturn = callbackMayReturn.get_future().share();
  bool entered = false;
  engine->setCallback([&](const TLRN_AVC_Event& event, AVCEventParam*) {
    if (event != TLRN_AVC_CALL_RINGING || entered) return;
    entered = true;
    callbackEntered.set_value();
    mayReturn.wait();
  });
  ASSERT_EQ(engine->init({}), 0);
  sim.inject(R"({"type": 6})");
  callbackEntered.get_future().wait();

  sim.hold("DestroyKVList");  // the last step of destroy before it joins the event thread
  std::thread destroying([&] { engine->destroy(); });
  ASSERT_TRUE(sim.waitUntilHeld("DestroyKVList"));
  sim.hold("PlaceCall");
  std::future<int> placed =
      std::async(std::launch::async, [&] { return engine->startCall(CallAddress("bob@example.com")); });
  sim.letGo("DestroyKVList");
  // The call gets in once destroy lets go of the lock to join the thread; no core is left.
  ASSERT_TRUE(sim.waitUntilHeld("PlaceCall"));
  callbackMayReturn.set_value();

  std::future<void> done = std::async(std::launch::async, [&] { destroying.join(); });
  const bool unloadedMeanwhile = done.wait_for(std::chrono::milliseconds(300)) == std::future_status::ready;
  sim.letGo("PlaceCall");
  done.get();

  EXPECT_FALSE(unloadedMeanwhile);
  EXPECT_NE(placed.get(), 0);
  EXPECT_FALSE(engine->isInited());
  EXPECT_EQ(sim.liveEvents(), 0);
}

// Fails if destroy lets go of the SDK (frees its module, unloads the library) outside the
// engine's lock: a call placed from another thread while destroy joins the event thread (the
// tunnel worker's, a page's) reads the module after its "no SDK" check and calls through it, and
// may find it freed. ThreadSanitizer reports the race on the module (the threaded suite runs
// this test under it); elsewhere it can show as a call through a freed or null module. The
// rounds give the caller many chances to be inside startCall as the module goes.
TEST_F(QENWrapperLifecycleTest, DestroyLetsGoOfTheSdkOnlyUnderTheEngineLock) {
  for (int round = 0; round < 20; ++round) {
    SCOPED_TRACE(round);
    auto engine = QENWrapper::create(qentest::sdkFolder());
    ASSERT_EQ(engine->init({}), 0);
    // Calls until it finds no SDK; the first may connect, which destroy ends.
    std::thread caller([&] {
      while (engine->startCall(CallAddress("bob@example.com")) != QENWrapper::kErrNoPlaceCall) {
      }
    });
    EXPECT_EQ(engine->destroy(), 0);
    caller.join();
    EXPECT_EQ(sim.liveCores(), 0);
    EXPECT_EQ(sim.liveEvents(), 0);
    sim.reset();
  }
}

// Fails if exit() with the engine running and events queued frees them (with the SDK's statics)
// while the engine event thread still takes them: the process must end its engines first. The
// free shows as ASan's heap-use-after-free (exit status 1) in a sanitized build. Enough events
// are queued that the thread is still taking them whenever exit reaches the SDK's statics (with
// a handful it had sometimes taken them all).
TEST_F(QENWrapperLifecycleTest, ExitWithEventsQueuedEndsTheEngineFirst) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        auto engine = QENWrapper::create(qentest::sdkFolder());
        engine->setCallback(recorder.callback());
        if (engine->init({}) != 0) std::_Exit(3);
        for (int i = 0; i < 2000; ++i) sim.inject(R"({"type": 22})");
        std::exit(0);
      },
      ::testing::ExitedWithCode(0), "");
}

// Fails if the process's exit does not end every engine still running, each once, before the
// process's statics go (the logger's closing line is the last of them), or if the exit handler is
// registered more than once per process (it then runs, and writes its line, once per
// registration), or if an engine started several times is counted for each start. The child
// process (engine_exit_child) starts engine A three times and engine B once and calls exit() with
// both running.
TEST_F(QENWrapperLifecycleTest, ExitEndsEachRunningEngineOnceBeforeTheStaticsGo) {
  const tltest::TempFolder home("engine-exit");
  namespace bp = boost::process;
  bp::environment env = boost::this_process::environment();
  env["XDG_DATA_HOME"] = home.path();
  bp::ipstream out;
  bp::child child(ENGINE_EXIT_CHILD_PATH, env, bp::std_in < bp::null, bp::std_out > out);
  std::string logPath;
  std::getline(out, logPath);
  child.wait();
  ASSERT_EQ(child.exit_code(), 0);

  const std::string log = tltest::readLog(logPath);
  std::vector<std::string> lines;
  std::istringstream in(log);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  ASSERT_FALSE(lines.empty()) << logPath;
  const auto has = [](const std::string& line, const char* text) { return line.find(text) != std::string::npos; };
  std::vector<std::size_t> starts, handlerLines;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (has(lines[i], "]\tQEN init complete")) starts.push_back(i);
    if (has(lines[i], "]\tCall engines still running at exit, now ended: ")) handlerLines.push_back(i);
  }
  ASSERT_EQ(starts.size(), 4u) << log;
  ASSERT_EQ(handlerLines.size(), 1u) << log;
  EXPECT_TRUE(has(lines[handlerLines[0]], "now ended: 2")) << lines[handlerLines[0]];
  // Both engines ended at exit, after the last start and before the handler's line.
  const long endedAtExit =
      std::count_if(lines.begin() + static_cast<long>(starts.back()), lines.begin() + static_cast<long>(handlerLines[0]),
                    [&](const std::string& line) { return has(line, "]\tdestroy done"); });
  EXPECT_EQ(endedAtExit, 2) << log;
  EXPECT_TRUE(has(lines.back(), "Logger closed")) << log;
}

// Fails if the end of every engine counts an engine whose destroy refused (called on that
// engine's own event thread, as an exit() from one of its events runs the exit handler): the
// handler's "now ended" line then counts an engine still running. The other engine is ended.
TEST_F(QENWrapperLifecycleTest, TheEndOfEveryEngineCountsOnlyTheEnginesItEnded) {
  auto other = QENWrapper::create(qentest::sdkFolder());
  ASSERT_EQ(other->init({}), 0);
  auto engine = QENWrapper::create(qentest::sdkFolder());
  std::promise<std::size_t> ended;
  bool entered = false;
  engine->setCallback([&](const TLRN_AVC_Event& event, AVCEventParam*) {
    if (event != TLRN_AVC_CALL_RINGING || entered) return;
    entered = true;
    ended.set_value(QENProcessExit::endAll());
  });
  ASSERT_EQ(engine->init({}), 0);
  sim.inject(R"({"type": 6})");  // to the newest core: this engine's
  EXPECT_EQ(ended.get_future().get(), 1u);
  EXPECT_FALSE(other->isInited());
  EXPECT_TRUE(engine->isInited());
  EXPECT_EQ(engine->destroy(), 0);
  EXPECT_EQ(sim.liveCores(), 0);
}

// Fails if destroy before init, or the destructor after destroy, reaches the SDK.
TEST_F(QENWrapperLifecycleTest, DestroyWithoutInitTouchesNoSdk) {
  {
    auto engine = QENWrapper::create(qentest::sdkFolder());
    EXPECT_EQ(engine->destroy(), 0);
  }
  EXPECT_TRUE(sim.callLog().empty());
}

// Fails if a missing library, or a library missing an entry point, is accepted or leaves the
// engine half set up, or if a later init with the real SDK cannot complete.
TEST_F(QENWrapperLifecycleTest, RefusesMissingLibraryAndMissingEntryPoints) {
  struct Case {
    const char* name;
    std::string folder;
    int code;
  };
  const Case cases[] = {
      {"no library", tltest::makeTempDir("qen-empty"), 129},
      {"no place-call entry point", QEN_STUB_NO_PLACECALL_DIR, 17},
      {"no free-event entry point", QEN_STUB_NO_FREEEVENT_DIR, 129},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto engine = QENWrapper::create(c.folder);
    EXPECT_EQ(engine->init({{"user", "alice"}}), c.code);
    EXPECT_FALSE(engine->isInited());
    EXPECT_EQ(engine->startCall(CallAddress("bob@example.com")), QENWrapper::kErrNoPlaceCall);
    EXPECT_EQ(engine->getMicrophoneVolume(), 0);
    EXPECT_EQ(engine->destroy(), 0);
  }
  EXPECT_TRUE(sim.callLog().empty());

  // The same engine object succeeds once its folder holds the SDK: a failed load keeps nothing.
  auto engine = QENWrapper::create(qentest::sdkFolder());
  EXPECT_EQ(engine->init({}), 0);
  EXPECT_EQ(engine->destroy(), 0);
}

// Fails if a refused SDK initialise leaves the event thread, the sinks or a core behind, or if a
// later init cannot start again.
TEST_F(QENWrapperLifecycleTest, SdkInitialiseFailureStopsEverything) {
  auto engine = QENWrapper::create(qentest::sdkFolder());
  engine->setCallback(recorder.callback());
  sim.setResult("Initialize", 5);
  EXPECT_EQ(engine->init({}), 5);
  EXPECT_FALSE(engine->isInited());
  EXPECT_EQ(sim.liveCores(), 0);
  EXPECT_EQ(engine->destroy(), 0);  // not inited: nothing to do

  sim.clearResult("Initialize");
  ASSERT_EQ(engine->init({}), 0);
  sim.inject(R"({"type": 2})");
  EXPECT_TRUE(recorder.waitFor(TLRN_AVC_CALL_REGISTER_FAILURE));
  EXPECT_EQ(engine->destroy(), 0);
  EXPECT_EQ(sim.liveEvents(), 0);
}

// Fails if a failed client registration stops init halfway: the engine must still be inited,
// with devices listed, the speaker volume set and the camera started.
TEST_F(QENWrapperLifecycleTest, FailedRegistrationStillCompletesInit) {
  auto engine = QENWrapper::create(qentest::sdkFolder());
  sim.setResult("RegisterClient", 8);
  EXPECT_EQ(engine->init({}), 8);
  EXPECT_TRUE(engine->isInited());
  EXPECT_EQ(engine->getSelectedDevice(QENWrapper::kMicrophones), "mic-0");
  EXPECT_EQ(engine->getSelectedDevice(QENWrapper::kCameras), "cam-0");
  const auto volumes = sim.calls("SetSpeakerVolume");
  ASSERT_EQ(volumes.size(), 1u);
  EXPECT_EQ(volumes[0][1], "70");
  EXPECT_TRUE(engine->isCameraStarted());
  EXPECT_EQ(engine->destroy(), 0);
}

// Fails if an exception thrown by the client's callback ends the engine event thread.
TEST_F(QENWrapperLifecycleTest, ThrowingCallbackDoesNotStopTheEventThread) {
  auto engine = QENWrapper::create(qentest::sdkFolder());
  // The first device event of init throws on init's own thread: init must still complete.
  engine->setCallback(recorder.throwingCallback(1));
  ASSERT_EQ(engine->init({}), 0);
  EXPECT_TRUE(engine->isInited());
  recorder.clear();
  engine->setCallback(recorder.throwingCallback(1));
  sim.inject(R"({"type": 6})");
  sim.inject(R"({"type": 3})");
  EXPECT_TRUE(recorder.waitFor(TLRN_AVC_CALL_REGISTER_UNREGISTERED));
  EXPECT_EQ(recorder.types(), std::vector<int>{TLRN_AVC_CALL_REGISTER_UNREGISTERED});
  EXPECT_EQ(engine->destroy(), 0);
  EXPECT_EQ(sim.liveEvents(), 0);
}

// Fails if an empty callback or media sink is accepted.
TEST_F(QENWrapperLifecycleTest, RefusesEmptyCallbacksAndSinks) {
  auto engine = QENWrapper::create(qentest::sdkFolder());
  EXPECT_THROW(engine->setCallback(AVCEventCallback()), std::invalid_argument);
  EXPECT_THROW(engine->setAutoDiscoveryCallback(AVCEventCallback()), std::invalid_argument);
  EXPECT_THROW(engine->setQENMedia(nullptr), std::invalid_argument);
}

// Fails if the SDK's log lines do not reach their own "QENLog-" file in the log folder, whole and
// in the record layout (time, two tabs, [thread][line], [level], [message], module).
TEST_F(QENWrapperLifecycleTest, SdkLogLinesReachTheQenLogFile) {
  auto engine = QENWrapper::create(qentest::sdkFolder());
  ASSERT_EQ(engine->init({}), 0);
  engine->setCallback(recorder.callback());
  ASSERT_EQ(engine->startCall(CallAddress("bob@example.com")), 0);  // the stand-in logs "Placing call to ..."
  ASSERT_TRUE(recorder.waitFor(TLRN_AVC_CALL_RINGING));
  EXPECT_EQ(engine->destroy(), 0);
  const std::string folder = TLLogger::instance().getLogDirectory();
  std::string log;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    if (entry.path().filename().string().rfind("QENLog-", 0) == 0) {
      log += qentest::readText(entry.path().string());
    }
  }
  EXPECT_NE(log.find("]\t[INFO]\t[Placing call to sip:bob@example.com]\tQENSim\n"),
            std::string::npos)
      << log;
}

}  // namespace
