// ServerManager::start as a whole and the stop and release, with real child processes, on
// every platform: the backend's file name and the wait statuses come from the fixtures.
#include <gtest/gtest.h>

#include "server/fixtures.h"
#include "server/server_manager.h"
#include "support/log_capture.h"
#include "sys/fs.h"
#include "sys/platform.h"

namespace lumora::server {
namespace {

namespace fs = std::filesystem;
using spdlog::level::level_enum;
using test::Clock;
using test::since;
using test::TempDir;
using test::token_ok;
using namespace std::chrono_literals;

std::string port_record(std::uint16_t port) { return "正在为 lumora 后端服务分配端口: " + std::to_string(port); }
std::string stop_record(int pid) { return "正在终止 pellor 后端进程 (pid=" + std::to_string(pid) + ")"; }

// The release neither grants the backend a grace period nor waits for it to end. Only time
// shows that: the bound is far above what terminating takes on a loaded machine under Wine,
// and below any grace period worth the name.
constexpr auto kReleaseWithoutWaiting = 1s;

// The backend as the first candidate finds it: in the shell's own folder, root/bin.
fs::path backend_in_bin(const fs::path& root) { return root / "bin" / sys::backend_exe_name(); }

// A sleeping fake backend in a fresh cell, and a guard that kills it should the test leave
// it running.
class GuardedCell {
 public:
  GuardedCell() : GuardedCell(started_fake()) {}

  const int pid;
  std::shared_ptr<BackendChild> cell = std::make_shared<BackendChild>();

 private:
  static sys::Child started_fake() {
    auto child = test::spawn_fake();
    if (!child) throw std::runtime_error(child.error().text);
    return std::move(child).value();
  }
  explicit GuardedCell(sys::Child child) : pid(child.id()), guard_(pid) { cell->process = std::move(child); }

  test::ChildGuard guard_;
};

// --- start, quick variants with explicit inputs --------------------------------------------

TEST(ServerManagerStart, FindsStartsAndWaitsForAServingBackendThenReleaseKillsIt) {
  test::FakeBackendRoot root("serve");
  test::link_fake_backend(backend_in_bin(root.path()));
  fs::create_directories(root / "work");
  test::ScopedCwd cwd(root / "work");
  test::LogCapture cap(LOG_TARGET);

  StartOptions options = StartOptions::current();
  options.exe_path = root / "bin/lumora";
  options.env = test::env_of({});
  options.health_timeout = 60s;

  // As start-up does it: the record behind a shared reference. The backend answered: the
  // records end with "ready", not with the warning of a wait that ran out.
  auto manager = std::make_shared<ServerManager>(ServerManager::start(options));
  EXPECT_TRUE(token_ok(manager->token)) << manager->token;
  ASSERT_NE(manager->port, 0);
  ASSERT_TRUE(manager->child);
  ASSERT_TRUE(manager->child->process);
  const int pid = manager->child->process->id();
  test::ChildGuard guard(pid);  // holds the backend, so the wait below finds it after the release

  const std::string p = std::to_string(manager->port);
  EXPECT_EQ(cap.texts(level_enum::info),
            (std::vector<std::string>{port_record(manager->port),
                                      test::tried({backend_in_bin(root.path()), {"serve-ui", "--port", p}}),
                                      test::started(pid), test::ready(manager->port)}));
  EXPECT_EQ(cap.records().size(), 4u);

  auto runs = test::wait_runs(root.record(), 1, 20s);
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_EQ(runs[0].pid, pid);
  EXPECT_EQ(runs[0].token, manager->token);
  EXPECT_EQ(runs[0].argv, (std::vector<std::string>{sys::path_to_utf8(backend_in_bin(root.path())), "serve-ui", "--port", p}));
  EXPECT_TRUE(fs::equivalent(sys::path_from_utf8(runs[0].cwd), root / "work")) << runs[0].cwd;
  for (const auto& r : cap.records()) EXPECT_EQ(r.text.find(manager->token), std::string::npos);

  // The last shared reference goes: the release kills the backend and does not wait.
  auto t0 = Clock::now();
  manager.reset();
  EXPECT_LT(since(t0), kReleaseWithoutWaiting);
  EXPECT_EQ(cap.texts(level_enum::info).back(), stop_record(pid));
  auto seen = test::wait_exit(pid, 20s);
  ASSERT_TRUE(seen.ended);
  if (!seen.reaped_elsewhere) {
    EXPECT_TRUE(test::ended_by_kill(seen)) << seen.status;
  }
}

TEST(ServerManagerStart, WithoutAFreePortUses18233InTheRecordAndTheArguments) {
  test::FakeBackendRoot root;
  test::link_fake_backend(backend_in_bin(root.path()));
  test::LogCapture cap(LOG_TARGET);

  StartOptions options = StartOptions::current();
  options.free_port = []() -> fw::Result<std::uint16_t> { return fw::fail("Address already in use"); };
  options.exe_path = root / "bin/lumora";
  options.env = test::env_of({});
  options.health_timeout = 300ms;

  ServerManager manager = ServerManager::start(options);
  EXPECT_EQ(manager.port, 18233);
  ASSERT_FALSE(cap.texts(level_enum::info).empty());
  EXPECT_EQ(cap.texts(level_enum::info)[0], port_record(18233));
  auto runs = test::wait_runs(root.record(), 1, 20s);
  ASSERT_EQ(runs.size(), 1u);
  ASSERT_GE(runs[0].argv.size(), 2u);
  EXPECT_EQ(runs[0].argv[runs[0].argv.size() - 2], "--port");
  EXPECT_EQ(runs[0].argv.back(), "18233");
}

TEST(ServerManagerStart, WithNoBackendLeavesTheSlotEmptyAndGoesOn) {
  TempDir root;
  fs::create_directories(root / "work");
  test::ScopedCwd cwd(root / "work");
  test::InterpreterSearchLock search;
  test::LogCapture cap(LOG_TARGET);

  StartOptions options = StartOptions::current();
  options.exe_path = std::nullopt;
  options.env = test::env_of({{"PATH", (root / "empty").string()}});
  options.health_timeout = 500ms;

  auto t0 = Clock::now();
  {
    ServerManager manager = ServerManager::start(options);
    EXPECT_GE(since(t0), 500ms) << "the health wait runs out after its timeout";
    ASSERT_TRUE(manager.child);
    EXPECT_FALSE(manager.child->process);
    EXPECT_TRUE(token_ok(manager.token));
  }
  // Only the bare interpreter is tried (the rest do not exist) and found nowhere; the release
  // wrote nothing.
  std::vector<test::LogRecord> recs = cap.records();
  ASSERT_EQ(recs.size(), 5u);
  EXPECT_EQ(recs[0].level, level_enum::info);
  const BackendCandidate python{std::string(sys::python_name()),
                                {"-m", "lumora.cli", "serve-ui", "--port", recs[0].text.substr(recs[0].text.rfind(' ') + 1)}};
  EXPECT_EQ(recs[1].text, test::tried(python));
  EXPECT_EQ(recs[2].level, level_enum::debug);
  EXPECT_EQ(recs[2].text, test::failed(python, sys::program_not_found().text));
  EXPECT_EQ(recs[3].level, level_enum::err);
  EXPECT_EQ(recs[3].text, test::kNoneFound);
  EXPECT_EQ(recs[4].level, level_enum::warn);
  EXPECT_EQ(recs[4].text, test::kWarning);
}

// The real start-up, in a world without any backend: returns after the full 15 s wait, not
// before, with an empty slot.
TEST(ServerManagerSlow, RealStartWithNoBackendReturnsAfterTheFullWait) {
  TempDir root;
  fs::create_directories(root / "work");
  fs::create_directories(root / "empty");
  test::ScopedCwd cwd(root / "work");
  test::ScopedEnv path("PATH", (root / "empty").string());
  test::ScopedEnv home("HOME", (root / "home").string());
  test::ScopedEnv local("LOCALAPPDATA", std::nullopt);
  test::ScopedEnv xdg("XDG_DATA_HOME", std::nullopt);
  test::InterpreterSearchLock search;
  test::LogCapture cap(LOG_TARGET);

  auto t0 = Clock::now();
  ServerManager manager = ServerManager::start();
  EXPECT_GE(since(t0), 15s);
  ASSERT_TRUE(manager.child);
  EXPECT_FALSE(manager.child->process);
  EXPECT_TRUE(token_ok(manager.token));
  EXPECT_EQ(cap.texts(level_enum::info).front(), port_record(manager.port));
  EXPECT_EQ(cap.texts(level_enum::err), std::vector<std::string>{test::kNoneFound});
  EXPECT_EQ(cap.texts(level_enum::warn), std::vector<std::string>{test::kWarning});
}

// --- stop and release --------------------------------------------------------------------

enum class Slot { NoCell, Empty, Running, Ended };

struct ReleaseCase {
  const char* name;
  Slot slot;
};

class ServerRelease : public ::testing::TestWithParam<ReleaseCase> {};

TEST_P(ServerRelease, TerminatesWhatTheSlotHoldsWithoutWaiting) {
  const Slot slot = GetParam().slot;
  test::LogCapture cap(LOG_TARGET);
  int pid = -1;
  std::optional<ServerManager> manager;
  if (slot == Slot::NoCell) {
    manager.emplace();
  } else {
    auto cell = std::make_shared<BackendChild>();
    if (slot == Slot::Running || slot == Slot::Ended) {
      auto child = test::spawn_fake(test::fake_backend(), slot == Slot::Running ? "sleep" : "exit");
      ASSERT_TRUE(child) << child.error().text;
      pid = child.value().id();
      cell->process = std::move(child).value();
      if (slot == Slot::Ended) {
        ASSERT_TRUE(test::wait_ended_no_reap(pid, 20s));
      }
    }
    manager.emplace("token", 1234, std::move(cell));
  }
  test::ChildGuard guard(pid);

  auto t0 = Clock::now();
  manager.reset();
  EXPECT_LT(since(t0), kReleaseWithoutWaiting) << "the release does not wait";

  if (pid < 0) {
    EXPECT_TRUE(cap.records().empty());
    return;
  }
  auto recs = cap.records();
  ASSERT_EQ(recs.size(), 1u);
  EXPECT_EQ(recs[0].level, level_enum::info);
  EXPECT_EQ(recs[0].target, "lumora_lib::server");
  EXPECT_EQ(recs[0].text, stop_record(pid));
  auto seen = test::wait_exit(pid, 20s);
  ASSERT_TRUE(seen.ended);
  if (!seen.reaped_elsewhere) {
    if (slot == Slot::Running) {
      EXPECT_TRUE(test::ended_by_kill(seen)) << seen.status;
    } else {
      EXPECT_TRUE(test::ended_by_itself(seen)) << seen.status;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Server, ServerRelease,
                         ::testing::Values(ReleaseCase{"no_cell", Slot::NoCell},
                                           ReleaseCase{"empty_slot", Slot::Empty},
                                           ReleaseCase{"running_backend", Slot::Running},
                                           ReleaseCase{"already_ended_backend", Slot::Ended}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ServerReleaseMoves, AMovedFromRecordReleasesNothing) {
  test::LogCapture cap(LOG_TARGET);
  GuardedCell backend;
  const int pid = backend.pid;
  auto a = std::make_optional<ServerManager>("tok", 1, backend.cell);
  backend.cell.reset();
  ServerManager b(std::move(*a));
  a.reset();  // the moved-from record
  EXPECT_TRUE(cap.records().empty());
  EXPECT_FALSE(test::wait_ended_no_reap(pid, 100ms));
  EXPECT_EQ(b.token, "tok");
  ASSERT_TRUE(b.child);
  b.stop();
  EXPECT_EQ(cap.texts(level_enum::info), std::vector<std::string>{stop_record(pid)});
}

TEST(ServerReleaseMoves, MoveAssignmentReleasesTheOverwrittenRecordFirst) {
  test::LogCapture cap(LOG_TARGET);
  GuardedCell first;
  const int first_pid = first.pid;
  ServerManager target("old", 1, first.cell);
  first.cell.reset();
  target = ServerManager("new", 2, std::make_shared<BackendChild>());
  EXPECT_EQ(target.token, "new");
  EXPECT_EQ(target.port, 2);
  EXPECT_EQ(cap.texts(level_enum::info), std::vector<std::string>{stop_record(first_pid)});
  EXPECT_TRUE(test::wait_ended_no_reap(first_pid, 20s) || !test::process_exists(first_pid));
}

TEST(ServerReleaseStop, ASecondStopFindsTheSlotEmpty) {
  test::LogCapture cap(LOG_TARGET);
  GuardedCell backend;
  const int pid = backend.pid;
  {
    ServerManager manager("tok", 1, backend.cell);
    manager.stop();
    EXPECT_FALSE(backend.cell->process);
    manager.stop();
  }  // and the release
  EXPECT_EQ(cap.texts(level_enum::info), std::vector<std::string>{stop_record(pid)});
}

TEST(ServerReleaseCell, DroppingTheCellAloneNeverTerminatesTheBackend) {
  test::LogCapture cap(LOG_TARGET);
  GuardedCell backend;
  const int pid = backend.pid;
  backend.cell.reset();  // the only reference
  EXPECT_FALSE(test::wait_ended_no_reap(pid, 200ms)) << "the backend keeps running";
  EXPECT_TRUE(cap.records().empty());
}

}  // namespace
}  // namespace lumora::server
