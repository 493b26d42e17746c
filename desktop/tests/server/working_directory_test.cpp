// The backend runs in the shell's working directory, on every platform: the fake backend
// records the folder it started in.
#include <gtest/gtest.h>

#include "server/fixtures.h"
#include "server/server_manager.h"
#include "sys/fs.h"
#include "sys/platform.h"

namespace lumora::server {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

TEST(ServerSpawnWorkingDirectory, TheChildRunsInTheShellsWorkingDirectory) {
  test::FakeBackendRoot root;
  test::link_fake_backend(root / "bin" / sys::backend_exe_name());
  fs::create_directories(root / "elsewhere");
  test::ScopedCwd cwd(root / "elsewhere");
  auto child = spawn_backend(backend_candidates(40404, root / "bin" / "lumora", test::env_of({})),
                             "TESTTOKENabcdefghijklmnopqrstuvwxyz0123456789ABCD", {root / "bin", ""});
  ASSERT_TRUE(child);
  test::ChildGuard guard(child->id());
  auto runs = test::wait_runs(root.record(), 1, 20s);
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_TRUE(fs::equivalent(sys::path_from_utf8(runs[0].cwd), root / "elsewhere")) << runs[0].cwd;
}

}  // namespace
}  // namespace lumora::server
