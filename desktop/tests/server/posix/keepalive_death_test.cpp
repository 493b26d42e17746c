// The keep-alive thread's fatal path. POSIX only: it starves thread creation through the
// address-space limit (setrlimit), which Windows does not have.
#include <sys/resource.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <fstream>

#include "server/server_manager.h"

namespace lumora::server {
namespace {

using namespace std::chrono_literals;

// --- a keep-alive thread that cannot be created ----------------------------------------

// Limits the address space to just above what the process uses, so that the new thread's
// stack (8 MiB by default) cannot be mapped and thread creation fails with EAGAIN.
void limit_address_space() {
  std::ifstream statm("/proc/self/statm");
  unsigned long pages = 0;
  statm >> pages;
  rlim_t used = static_cast<rlim_t>(pages) * static_cast<rlim_t>(::sysconf(_SC_PAGESIZE));
  rlimit lim{used + 1024 * 1024, used + 1024 * 1024};
  ::setrlimit(RLIMIT_AS, &lim);
}

TEST(ServerKeepaliveThreadDeathTest, CannotBeCreatedEndsTheProcessWithStatus101) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        limit_address_space();
        start_keepalive_thread(1, 1h);
        std::_Exit(0);  // not reached when the thread could not be made
      },
      ::testing::ExitedWithCode(101), "failed to spawn thread: Resource temporarily unavailable \\(os error 11\\)");
}

}  // namespace
}  // namespace lumora::server
