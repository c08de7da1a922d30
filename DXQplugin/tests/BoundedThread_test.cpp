#include "BoundedThread.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>

namespace {

using namespace std::chrono_literals;

// Fails if a thread still running past its owner's wait is cut off when the program ends (a
// detached thread would be, and in an unloaded plug-in library it would run into unmapped code):
// the thread's last step must still happen.
TEST(BoundedThreadDeathTest, ThreadPastItsLimitStillEndsBeforeTheLibraryDoes) {
  const std::string mark = "/tmp/dxq-bounded-" + std::to_string(::getpid());
  std::remove(mark.c_str());
  EXPECT_EXIT(
      {
        DXQ::BoundedThread thread;
        const bool started = thread.start(
            [mark] {
              std::this_thread::sleep_for(300ms);
              std::ofstream(mark) << "ended";
            },
            10ms);
        if (!started || thread.join()) std::_Exit(3);  // it must not end within 10 ms
        std::exit(0);
      },
      ::testing::ExitedWithCode(0), "");
  std::ifstream in(mark);
  std::string text;
  in >> text;
  EXPECT_EQ(text, "ended");
  std::remove(mark.c_str());
}

// Fails if a body that ends within the limit is not joined at once.
TEST(BoundedThread, BodyWithinTheLimitIsJoined) {
  DXQ::BoundedThread thread;
  ASSERT_TRUE(thread.start([] {}, 5s));
  EXPECT_TRUE(thread.join());
  EXPECT_TRUE(thread.join());  // nothing running any more
}

}  // namespace
