// The thread with a stack of its own size.
#include "sys/thread.h"

#include <gtest/gtest.h>

#include <cstring>
#include <thread>

namespace lumora::sys {
namespace {

TEST(SysThread, TheBodyRunsOnAnotherThreadAndTheCallWaitsForItsEnd) {
  const auto caller = std::this_thread::get_id();
  std::thread::id ran_on;
  bool finished = false;
  ASSERT_TRUE(run_on_thread(std::size_t{1} << 20, "test-thread", [&] {
    ran_on = std::this_thread::get_id();
    finished = true;
  }));
  EXPECT_TRUE(finished);
  EXPECT_NE(ran_on, caller);
}

// Six MiB on the stack: more than Windows gives a thread by default, within the 8 MiB asked.
TEST(SysThread, TheStackHoldsWhatWasAskedFor) {
  constexpr std::size_t kUsed = std::size_t{6} << 20;
  unsigned char last = 0;
  ASSERT_TRUE(run_on_thread(std::size_t{8} << 20, "deep-stack", [&] {
    volatile unsigned char block[kUsed];
    std::memset(const_cast<unsigned char*>(block), 0x5A, kUsed);
    last = block[kUsed - 1];
  }));
  EXPECT_EQ(last, 0x5A);
}

}  // namespace
}  // namespace lumora::sys
