#include "ThreadSignalStack.h"

#include <gtest/gtest.h>

#include <csignal>
#include <memory>
#include <thread>
#include <vector>

namespace {

using tl::platform::ThreadSignalStack;

stack_t currentStack() {
  stack_t current{};
  EXPECT_EQ(::sigaltstack(nullptr, &current), 0);
  return current;
}

// Fails if a thread of ours starts without a signal stack of its own, or keeps it after its body
// (the next body on a reused thread, or the memory, would find a stack that is gone). What the
// thread had before is compared, not assumed: a new thread has none, but a sanitizer's runtime
// gives each thread a stack of its own before any body runs.
TEST(ThreadSignalStackTest, AThreadOfOursHasItsOwnStackForItsBodyOnly) {
  stack_t before{};
  stack_t during{};
  stack_t after{};
  std::thread thread([&] {
    before = currentStack();
    tl::platform::withSignalStack([&] { during = currentStack(); })();
    after = currentStack();
  });
  thread.join();
  EXPECT_EQ(during.ss_flags & SS_DISABLE, 0);
  EXPECT_NE(during.ss_sp, nullptr);
  EXPECT_NE(during.ss_sp, before.ss_sp);
  EXPECT_EQ(during.ss_size, ThreadSignalStack::kBytes);
  EXPECT_EQ(after.ss_flags & SS_DISABLE, before.ss_flags & SS_DISABLE);
  EXPECT_EQ(after.ss_sp, before.ss_sp);
  EXPECT_EQ(after.ss_size, before.ss_size);

  std::thread started = tl::platform::startThread<std::thread>([&] { during = currentStack(); });
  started.join();
  EXPECT_EQ(during.ss_flags & SS_DISABLE, 0);
  EXPECT_EQ(during.ss_size, ThreadSignalStack::kBytes);
}

// Fails if the destruction loses the stack the thread had before (a stack of an outer holder, as
// the crash handler's installing thread has), or takes away a stack another holder set over it
// meanwhile (a library's crash handler), or one of another thread's.
TEST(ThreadSignalStackTest, DestructionPutsBackWhatWasThereAndLeavesWhatCameAfter) {
  std::thread([] {
    struct Case {
      const char* name;
      bool setOver;  // another stack set over it before its destruction
    };
    for (const Case c : {Case{"nested", false}, Case{"another stack set over it", true}}) {
      SCOPED_TRACE(c.name);
      const ThreadSignalStack outer;
      ASSERT_TRUE(outer.set());
      const void* const outerData = currentStack().ss_sp;
      std::vector<char> other(ThreadSignalStack::kBytes);
      {
        const ThreadSignalStack inner;
        ASSERT_TRUE(inner.set());
        EXPECT_NE(currentStack().ss_sp, outerData);
        if (c.setOver) {
          stack_t over{};
          over.ss_sp = other.data();
          over.ss_size = other.size();
          ASSERT_EQ(::sigaltstack(&over, nullptr), 0);
        }
      }
      EXPECT_EQ(currentStack().ss_sp, c.setOver ? static_cast<const void*>(other.data()) : outerData);
      if (c.setOver) {
        stack_t disable{};
        disable.ss_flags = SS_DISABLE;
        ASSERT_EQ(::sigaltstack(&disable, nullptr), 0);
      }
    }
  }).join();

  // Destroyed on another thread: the thread that made it keeps running with it.
  const void* made = nullptr;
  const void* kept = nullptr;
  std::thread([&] {
    auto stack = std::make_unique<ThreadSignalStack>();
    made = currentStack().ss_sp;
    std::thread([&] { stack.reset(); }).join();
    kept = currentStack().ss_sp;
  }).join();
  EXPECT_NE(made, nullptr);
  EXPECT_EQ(kept, made);
}

}  // namespace
