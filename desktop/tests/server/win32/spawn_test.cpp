// spawn_backend and the release with real Windows child processes: the fake backend
// (helpers/win32/fake_backend.cpp) records its arguments, token, working directory, an
// inherited probe handle and its console. Windows only: CreateProcessW, handles, system folders.
// <windows.h> first: the supervisor's constants stand whatever names the SDK defines.
#include <windows.h>

#include "server/fixtures.h"
#include "server/server_manager.h"
#include "support/log_capture.h"
#include "sys/fs.h"
#include "sys/platform.h"
#include "lumora/framework/win32/utf16.h"

#include <gtest/gtest.h>

// The supervisor's flag is the system's own.
static_assert(lumora::server::kCreateNoWindow == CREATE_NO_WINDOW);

namespace lumora::server {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::FakeBackendRoot;

const std::string kToken = "TESTTOKENabcdefghijklmnopqrstuvwxyz0123456789ABCD";
constexpr std::uint16_t kPort = 40404;

std::vector<std::string> py_args() { return {"-m", "lumora.cli", "serve-ui", "--port", std::to_string(kPort)}; }

fs::path system_dir() {
  wchar_t buf[MAX_PATH + 1];
  return fs::path(std::wstring(buf, GetSystemDirectoryW(buf, MAX_PATH + 1)));
}
fs::path windows_dir() {
  wchar_t buf[MAX_PATH + 1];
  return fs::path(std::wstring(buf, GetWindowsDirectoryW(buf, MAX_PATH + 1)));
}

// A python.exe copy of the fake, removed again at the end of the scope. The system folders
// are writable in the fresh Wine prefix the tests run in.
struct PlacedPython {
  fs::path file;
  explicit PlacedPython(const fs::path& folder) : file(folder / "python.exe") { test::link_fake_backend(file); }
  ~PlacedPython() {
    std::error_code ec;
    fs::remove(file, ec);
  }
};

// --- the bare name "python": the search order ------------------------------------------

// One test, run in order: the copies in the system folders are seen by every program
// search of the whole Wine prefix, so the lock keeps every other test's search out meanwhile.
TEST(ServerWindowsPythonSearch, TakesTheFirstFolderOfTheOrderThatHoldsPythonExeAndNeverTheCwd) {
  test::InterpreterSearchLock search;
  const char* names[] = {"the shell's folder", "the system folder", "the Windows folder", "a folder of PATH"};
  for (int first = 0; first < 4; ++first) {
    SCOPED_TRACE(names[first]);
    FakeBackendRoot root;
    fs::create_directories(root / "exe");
    fs::create_directories(root / "on-path");
    const fs::path order[] = {root / "exe", system_dir(), windows_dir(), root / "on-path"};
    // A copy in the chosen folder and in every later one: the earliest must win.
    std::vector<std::unique_ptr<PlacedPython>> placed;
    for (int k = first; k < 4; ++k) placed.push_back(std::make_unique<PlacedPython>(order[k]));
    const ProgramSearch search{root / "exe", sys::path_to_utf8(root / "on-path")};

    auto child = spawn_backend({{"python", py_args()}}, kToken, search);
    ASSERT_TRUE(child);
    test::ChildGuard guard(child->id());
    auto runs = test::wait_runs(root.record(), 1, 20s);
    ASSERT_EQ(runs.size(), 1u);
    ASSERT_FALSE(runs[0].argv.empty());
    // argv[0] names the file found, joined with a backslash.
    EXPECT_EQ(runs[0].argv[0], sys::path_to_utf8(order[first] / "python.exe"));
    EXPECT_EQ(std::vector<std::string>(runs[0].argv.begin() + 1, runs[0].argv.end()), py_args());
  }

  // Only in the working directory: not found. PATH holds "." and an empty entry, both of
  // which would mean the working directory.
  FakeBackendRoot root;
  fs::create_directories(root / "cwd");
  PlacedPython in_cwd(root / "cwd");
  test::ScopedCwd cwd(root / "cwd");
  test::LogCapture cap(LOG_TARGET);
  auto child = spawn_backend({{"python", py_args()}}, kToken, {std::nullopt, ".;;cwd"});
  EXPECT_FALSE(child);
  auto debug = cap.texts(spdlog::level::debug);
  ASSERT_EQ(debug.size(), 1u);
  EXPECT_EQ(debug[0], test::failed({"python", py_args()}, fw::os_error_text(ERROR_FILE_NOT_FOUND)));
  EXPECT_EQ(cap.texts(spdlog::level::err), std::vector<std::string>{test::kNoneFound});
  std::this_thread::sleep_for(300ms);
  EXPECT_TRUE(test::read_runs(root.record()).empty());
}

// --- what the child gets ---------------------------------------------------------------

struct EnvCase {
  const char* name;
  std::optional<std::string> inherited_name;  // a token variable in the shell's environment
};

class ServerWindowsSpawnEnvironment : public ::testing::TestWithParam<EnvCase> {};

TEST_P(ServerWindowsSpawnEnvironment, TheTokenReplacesAnInheritedOneWhateverItsLetterCase) {
  FakeBackendRoot root;
  test::ScopedEnv mark("FAKE_BACKEND_MARK", "inherited from the shell 笔记");
  std::optional<test::ScopedEnv> inherited;
  if (GetParam().inherited_name) inherited.emplace(*GetParam().inherited_name, "inherited-old-token");
  test::link_fake_backend(root / "bin/lumora-server.exe");
  test::LogCapture cap(LOG_TARGET);

  std::string token = generate_token();
  auto child = spawn_backend(backend_candidates(kPort, root / "bin/lumora.exe", test::env_of({})), token,
                             {root / "bin", ""});
  ASSERT_TRUE(child);
  test::ChildGuard guard(child->id());
  auto runs = test::wait_runs(root.record(), 1, 20s);
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_EQ(runs[0].token, token);
  EXPECT_EQ(runs[0].mark, "inherited from the shell 笔记");
  EXPECT_EQ(runs[0].argv, (std::vector<std::string>{sys::path_to_utf8(root / "bin" / "lumora-server.exe"), "serve-ui",
                                                    "--port", std::to_string(kPort)}));
  for (const auto& r : cap.records()) EXPECT_EQ(r.text.find(token), std::string::npos) << "token in a record";
  // No console window for the backend.
  EXPECT_EQ(runs[0].console_window, std::optional<bool>(false));
}

INSTANTIATE_TEST_SUITE_P(Server, ServerWindowsSpawnEnvironment,
                         ::testing::Values(EnvCase{"no_inherited_token", std::nullopt},
                                           EnvCase{"inherited_token_is_replaced", "LUMORA_UI_TOKEN"},
                                           EnvCase{"inherited_lower_case_name_is_replaced", "lumora_ui_token"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ServerWindowsSpawn, ArgumentsWithBlanksAndQuotesArriveAsTheyWere) {
  FakeBackendRoot root;
  test::link_fake_backend(root / "a folder/fake.exe");
  sys::SpawnRequest r;
  r.program = root / "a folder/fake.exe";
  r.arg0 = sys::path_to_utf8(r.program);
  r.args = {"", "two words", "a\"quote", "trailing\\", "back\\\\\"slash", "中文"};
  r.env = sys::environment_with("FAKE_BACKEND_MODE", "exit");
  auto child = sys::spawn(r);
  ASSERT_TRUE(child) << child.error().text;
  auto runs = test::wait_runs(root.record(), 1, 20s);
  ASSERT_EQ(runs.size(), 1u);
  std::vector<std::string> expected = {r.arg0};
  expected.insert(expected.end(), r.args.begin(), r.args.end());
  EXPECT_EQ(runs[0].argv, expected);
}

// An inheritable handle of the shell, open on a file the fake can recognise.
struct InheritableProbe {
  HANDLE handle = INVALID_HANDLE_VALUE;
  std::optional<test::ScopedEnv> env;
  explicit InheritableProbe(const fs::path& file) {
    SECURITY_ATTRIBUTES sa{};
    sa.nLength = sizeof sa;
    sa.bInheritHandle = TRUE;
    handle = CreateFileW(file.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &sa,
                         CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    env.emplace("FAKE_BACKEND_PROBE", std::to_string(reinterpret_cast<std::uintptr_t>(handle)) + ":" +
                                          sys::path_to_utf8(file.filename()));
  }
  ~InheritableProbe() { CloseHandle(handle); }
};

TEST(ServerWindowsSpawn, TheChildInheritsNoneOfTheShellsOtherHandles) {
  FakeBackendRoot root;
  test::link_fake_backend(root / "bin/lumora-server.exe");
  InheritableProbe probe(root / "probe.txt");
  ASSERT_NE(probe.handle, INVALID_HANDLE_VALUE);
  test::TestServer server(test::Reply::Ok200);  // and a listening socket

  // The probe works: a child started with every inheritable handle reports it.
  {
    STARTUPINFOW si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi{};
    std::wstring line = L"fake";
    ASSERT_TRUE(CreateProcessW((root / "bin/lumora-server.exe").c_str(), line.data(), nullptr, nullptr, TRUE,
                               CREATE_NO_WINDOW, nullptr, nullptr, &si, &pi));
    auto runs = test::wait_runs(root.record(), 1, 20s);
    TerminateProcess(pi.hProcess, 1);
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
    ASSERT_EQ(runs.size(), 1u);
    ASSERT_EQ(runs[0].fds.size(), 1u) << "the probe does not see an inherited handle";
  }

  auto child = spawn_backend(backend_candidates(kPort, root / "bin/lumora.exe", test::env_of({})), kToken,
                             {root / "bin", ""});
  ASSERT_TRUE(child);
  test::ChildGuard guard(child->id());
  auto runs = test::wait_runs(root.record(), 2, 20s);
  ASSERT_EQ(runs.size(), 2u);
  EXPECT_TRUE(runs[1].fds.empty()) << "inherited handles: " << ::testing::PrintToString(runs[1].fds);
}

TEST(ServerWindowsSpawn, AFolderInPlaceOfTheBackendFailsWithTheSystemsTextAndTheNextEntryRuns) {
  FakeBackendRoot root;
  fs::create_directories(root / "bin/lumora-server.exe");  // entry 1: a folder
  test::link_fake_backend(root / "local/lumora/runtime/lumora-server.exe");
  test::LogCapture cap(LOG_TARGET);
  auto list = backend_candidates(kPort, root / "bin/lumora.exe",
                                 test::env_of({{"LOCALAPPDATA", sys::path_to_utf8(root / "local")}}));
  auto child = spawn_backend(list, kToken, {root / "bin", ""});
  ASSERT_TRUE(child);
  test::ChildGuard guard(child->id());
  auto debug = cap.texts(spdlog::level::debug);
  ASSERT_EQ(debug.size(), 1u);
  const std::string prefix = test::failed(list[0], "");
  ASSERT_EQ(debug[0].rfind(prefix, 0), 0u) << debug[0];
  // The cause is the system's own message with its number: "<text> (os error N)".
  const std::string cause = debug[0].substr(prefix.size());
  const auto open = cause.rfind(" (os error ");
  ASSERT_NE(open, std::string::npos) << cause;
  EXPECT_EQ(cause, fw::os_error_text(std::stoi(cause.substr(open + 11))));
  EXPECT_EQ(cap.texts(spdlog::level::info).back(), test::started(child->id()));
}

// --- the release ------------------------------------------------------------------------

TEST(ServerWindowsRelease, TerminatesTheBackendWithExitCode1) {
  auto child = test::spawn_fake();
  ASSERT_TRUE(child) << child.error().text;
  const int pid = child.value().id();
  test::ChildGuard guard(pid);
  // The test's own handle keeps the exit code readable once the record has closed its own.
  HANDLE watch = OpenProcess(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, static_cast<DWORD>(pid));
  ASSERT_NE(watch, nullptr);
  auto cell = std::make_shared<BackendChild>();
  cell->process = std::move(child).value();
  {
    ServerManager record("t", 1, cell);
    cell.reset();
  }  // the release
  EXPECT_EQ(WaitForSingleObject(watch, 20000), WAIT_OBJECT_0);
  DWORD code = 0;
  EXPECT_TRUE(GetExitCodeProcess(watch, &code));
  EXPECT_EQ(code, 1u);
  CloseHandle(watch);
}

TEST(ServerWindowsRelease, DroppingTheCellAloneLeavesTheBackendRunning) {
  auto child = test::spawn_fake();
  ASSERT_TRUE(child) << child.error().text;
  const int pid = child.value().id();
  test::ChildGuard guard(pid);
  {
    auto cell = std::make_shared<BackendChild>();
    cell->process = std::move(child).value();
  }  // only the handle is closed
  std::this_thread::sleep_for(200ms);
  EXPECT_TRUE(test::process_exists(pid));
}

}  // namespace
}  // namespace lumora::server
