// spawn_backend with real child processes: the fake backend records
// its arguments, environment, working directory and open descriptors.
#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>

#include "server/fixtures.h"
#include "server/server_manager.h"
#include "support/log_capture.h"

namespace lumora::server {
namespace {

namespace fs = std::filesystem;
using spdlog::level::level_enum;
using test::failed;
using test::FakeBackendRoot;
using test::kEacces;
using test::kEnoent;
using test::kEnoexec;
using test::kNoneFound;
using test::kStarted;
using test::tried;
using namespace std::chrono_literals;

// A fixed token, so the test can check that the fake backend's recorded token equals exactly what
// was passed to spawn_backend.
const std::string kToken = "TESTTOKENabcdefghijklmnopqrstuvwxyz0123456789ABCD";
// A fixed port, so py_args and list_in build their expected argument lists from the same number
// that spawn_backend's candidates carry.
constexpr std::uint16_t kPort = 40404;

// One captured log record reduced to its level and text. The defaulted == lets EXPECT_EQ compare
// whole vectors of records.
struct Expected {
  level_enum level;
  std::string text;
  bool operator==(const Expected&) const = default;
};
// Lets gtest print a mismatching record as "level: text" instead of raw bytes.
std::ostream& operator<<(std::ostream& os, const Expected& e) {
  return os << spdlog::level::to_string_view(e.level).data() << ": " << e.text;
}

// What one case lays out in its folder, and what it expects of spawn_backend.
struct Scenario {
  std::vector<BackendCandidate> candidates;
  // Built in the cases as the shell's folder (or nullopt) plus a colon-separated PATH-like string,
  // used where a bare name such as python3 has to be found.
  ProgramSearch search;
  std::optional<fs::path> cwd;             // run from this folder
  std::vector<Expected> records;           // all records, in order
  std::optional<std::string> started_arg0;  // argv[0] of the fake backend run, when one runs
  bool fake_must_not_run = false;          // no fake backend run at all
};

// name becomes the gtest case name through the lambda at the end of the instantiation; setup lays
// out files under the fresh root and returns what to expect.
struct SpawnCase {
  const char* name;
  std::function<Scenario(const fs::path& root)> setup;
};

class ServerSpawnBackend : public ::testing::TestWithParam<SpawnCase> {};

TEST_P(ServerSpawnBackend, TriesTheEntriesInOrder) {
  FakeBackendRoot root;
  Scenario s = GetParam().setup(root.path());
  // Entered before spawning, so relative candidates and the child's working directory resolve
  // against the scenario's folder.
  std::optional<test::ScopedCwd> cwd;
  if (s.cwd) cwd.emplace(*s.cwd);
  // Opened before spawn_backend so that every record it writes is captured.
  test::LogCapture cap(LOG_TARGET);

  auto child = spawn_backend(s.candidates, kToken, s.search);
  std::optional<test::ChildGuard> guard;
  // Guarded only when a child came back. ChildGuard kills and waits for the pid at scope end only
  // while waitid still finds it uncollected.
  if (child) guard.emplace(child->id());

  std::vector<Expected> got;
  for (const auto& r : cap.records()) {
    EXPECT_EQ(r.target, "lumora_lib::server");
    std::string text = r.text;
    // The started record carries the child's pid, which is unknown when the scenario is written.
    // It is replaced by the kStarted placeholder so that the scenarios can list it literally.
    if (child && text == test::started(child->id())) text = kStarted;
    got.push_back({r.level, text});
  }
  EXPECT_EQ(got, s.records);
  // A child must be returned exactly when the expected records contain the started record; a tried
  // record alone is not enough.
  bool expect_started = std::find(s.records.begin(), s.records.end(), Expected{level_enum::info, kStarted}) !=
                        s.records.end();
  EXPECT_EQ(child.has_value(), expect_started);

  if (s.started_arg0) {
    auto runs = test::wait_runs(root.record(), 1);
    ASSERT_EQ(runs.size(), 1u);
    // Compared against -1 when there is no child, so the check fails instead of dereferencing an
    // empty optional.
    EXPECT_EQ(runs[0].pid, child ? child->id() : -1);
    ASSERT_FALSE(runs[0].argv.empty());
    EXPECT_EQ(runs[0].argv[0], *s.started_arg0);
    ASSERT_TRUE(child);
    // The winner is the candidate whose tried text is the second-to-last record, the one just
    // before started. For records {tried(list[0]), failed, tried(list[1]), started}, got[2]
    // matches list[1].
    const auto& winner = std::find_if(s.candidates.begin(), s.candidates.end(),
                                      [&](const BackendCandidate& c) { return tried(c) == got[got.size() - 2].text; });
    ASSERT_NE(winner, s.candidates.end());
    // argv[0] is checked separately; the rest of argv must equal the winning candidate's args
    // exactly.
    std::vector<std::string> args(runs[0].argv.begin() + 1, runs[0].argv.end());
    EXPECT_EQ(args, winner->args);
    EXPECT_EQ(runs[0].token, kToken);
    // The child runs in the test's current directory, which is the scenario's cwd when one is
    // given.
    EXPECT_EQ(runs[0].cwd, fs::current_path().string());
  }
  if (s.fake_must_not_run) {
    // Gives a wrongly started fake backend time to write its record before the record file is
    // checked for emptiness.
    std::this_thread::sleep_for(200ms);
    EXPECT_TRUE(test::read_runs(root.record()).empty());
  }
}

// The arguments expected for a bare python3 candidate, with kPort rendered in decimal.
std::vector<std::string> py_args() { return {"-m", "lumora.cli", "serve-ui", "--port", std::to_string(kPort)}; }

// The real list for an executable in root/bin and a data folder under root/home.
std::vector<BackendCandidate> list_in(const fs::path& root) {
  // The executable is placed in root/bin, and HOME alone is set so that the data-folder entry
  // lands under root/home. The last case relies on this list having four entries.
  return backend_candidates(kPort, root / "bin/lumora", test::env_of({{"HOME", (root / "home").string()}}));
}
// The data-folder path that list_in yields as list[1]; first_fails_with expects it to be tried
// right after list[0].
fs::path data_exe(const fs::path& root) { return root / "home/.local/share/lumora/runtime/lumora-server"; }

Expected at_info(std::string t) { return {level_enum::info, std::move(t)}; }
Expected at_debug(std::string t) { return {level_enum::debug, std::move(t)}; }
Expected at_error(std::string t) { return {level_enum::err, std::move(t)}; }

// The shell's-folder candidate is spoiled by `spoil` and fails with `error`; the data-folder
// one beside it is started.
Scenario first_fails_with(const fs::path& root, const std::function<void()>& spoil, const std::string& error) {
  spoil();
  test::link_fake_backend(data_exe(root));
  fs::create_directories(root / "work");
  auto list = list_in(root);
  return Scenario{list, {root / "bin", ""}, root / "work",
                  {at_info(tried(list[0])), at_debug(failed(list[0], error)), at_info(tried(list[1])), at_info(kStarted)},
                  data_exe(root).string()};
}

INSTANTIATE_TEST_SUITE_P(
    Server, ServerSpawnBackend,
    ::testing::Values(
        SpawnCase{"exe_folder_entry_starts_and_later_ones_stay_untried",
                  [](const fs::path& root) {
                    // Both the executable-folder and data-folder entries exist. Only list[0] may
                    // be tried, so no record of list[1] appears.
                    test::link_fake_backend(root / "bin/lumora-server");
                    test::link_fake_backend(data_exe(root));
                    fs::create_directories(root / "work");
                    auto list = list_in(root);
                    return Scenario{list, {root / "bin", ""}, root / "work",
                                    {at_info(tried(list[0])), at_info(kStarted)},
                                    (root / "bin/lumora-server").string()};
                  }},
        SpawnCase{"missing_entry_is_skipped_without_a_record",
                  [](const fs::path& root) {
                    // root/bin holds no lumora-server, so list[0] leaves no record at all, not
                    // even a tried one; the first record names list[1].
                    test::link_fake_backend(data_exe(root));
                    fs::create_directories(root / "work");
                    auto list = list_in(root);
                    return Scenario{list, {root / "bin", ""}, root / "work",
                                    {at_info(tried(list[1])), at_info(kStarted)}, data_exe(root).string()};
                  }},
        SpawnCase{"a_folder_passes_the_existence_test_fails_and_the_next_is_tried",
                  [](const fs::path& root) {
                    // A directory at the candidate path exists, so it is tried, but executing it
                    // fails with kEacces.
                    return first_fails_with(
                        root, [&] { fs::create_directories(root / "bin/lumora-server"); }, kEacces);
                  }},
        SpawnCase{"a_file_without_execute_permission_fails",
                  [](const fs::path& root) {
                    // A file with owner_read only exists but cannot be executed, which also yields
                    // kEacces.
                    return first_fails_with(
                        root, [&] { test::write_file(root / "bin/lumora-server", "#!/bin/sh\n", fs::perms::owner_read); }, kEacces);
                  }},
        SpawnCase{"a_file_that_is_no_program_fails",
                  [](const fs::path& root) {
                    // A readable file without a shebang or binary header is refused with kEnoexec.
                    return first_fails_with(
                        root, [&] { test::write_file(root / "bin/lumora-server", "not a program\n"); }, kEnoexec);
                  }},
        SpawnCase{"venv_python_is_relative_to_the_working_directory",
                  [](const fs::path& root) {
                    // The fake backend is linked one level above the work folder. The run's
                    // argv[0] keeps the relative form "../.venv/bin/python", so this candidate is
                    // resolved against the working directory.
                    test::link_fake_backend(root / ".venv/bin/python");
                    fs::create_directories(root / "work");
                    auto list = backend_candidates(kPort, std::nullopt, test::env_of({}));
                    return Scenario{list, {std::nullopt, ""}, root / "work",
                                    {at_info(tried(list[0])), at_info(kStarted)}, "../.venv/bin/python"};
                  }},
        SpawnCase{"bare_python3_is_looked_for_in_the_shells_folder_first",
                  [](const fs::path& root) {
                    // python3 exists both in the shell's folder and in the PATH folder p; argv[0]
                    // must name root/bin, so the shell's folder wins.
                    test::link_fake_backend(root / "bin/python3");
                    test::link_fake_backend(root / "p/python3");
                    fs::create_directories(root / "work");
                    std::vector<BackendCandidate> list{{"python3", py_args()}};
                    return Scenario{list, {root / "bin", (root / "p").string()}, root / "work",
                                    {at_info(tried(list[0])), at_info(kStarted)}, (root / "bin/python3").string()};
                  }},
        SpawnCase{"bare_python3_is_then_looked_for_along_path",
                  [](const fs::path& root) {
                    // Not executable in the shell's folder, absent from the first PATH folder.
                    test::write_file(root / "bin/python3", "#!/bin/sh\n", fs::perms::owner_read);
                    // p1 exists but holds no python3, and p2 and p3 both do. The run must come
                    // from p2, the first PATH folder holding one. The unexecutable copy in bin
                    // produces no failed record.
                    fs::create_directories(root / "p1");
                    test::link_fake_backend(root / "p2/python3");
                    test::link_fake_backend(root / "p3/python3");
                    fs::create_directories(root / "work");
                    std::vector<BackendCandidate> list{{"python3", py_args()}};
                    std::string path = (root / "p1").string() + ":" + (root / "p2").string() + ":" + (root / "p3").string();
                    return Scenario{list, {root / "bin", path}, root / "work",
                                    {at_info(tried(list[0])), at_info(kStarted)}, (root / "p2/python3").string()};
                  }},
        SpawnCase{"bare_python3_is_never_taken_from_the_working_directory",
                  [](const fs::path& root) {
                    // Copies sit in the working directory and in work/rel. The PATH ":.::rel:" has
                    // empty, "." and relative entries, yet the search ends in kEnoent, so none of
                    // those entries is searched.
                    test::link_fake_backend(root / "work/python3");
                    test::link_fake_backend(root / "work/rel/python3");
                    fs::create_directories(root / "bin");
                    std::vector<BackendCandidate> list{{"python3", py_args()}};
                    return Scenario{list, {root / "bin", ":.::rel:"}, root / "work",
                                    {at_info(tried(list[0])), at_debug(failed(list[0], kEnoent)), at_error(kNoneFound)},
                                    std::nullopt, true};
                  }},
        SpawnCase{"nothing_found_tries_python3_only_then_reports_none",
                  [](const fs::path& root) {
                    // Nothing exists and the PATH folder is missing. Entries 0 to 2 leave no
                    // record; only the python3 entry (list[3]) is tried, then the none-found error
                    // follows.
                    fs::create_directories(root / "work");
                    fs::create_directories(root / "bin");
                    auto list = list_in(root);
                    EXPECT_EQ(list.size(), 4u);
                    return Scenario{list, {root / "bin", (root / "empty").string()}, root / "work",
                                    {at_info(tried(list[3])), at_debug(failed(list[3], kEnoent)), at_error(kNoneFound)},
                                    std::nullopt, true};
                  }},
        SpawnCase{"the_first_that_starts_wins_even_if_it_ends_at_once",
                  [](const fs::path& root) {
                    fs::create_directories(root / "bin");
                    // /bin/true starts and exits at once. It still counts as started and later
                    // entries stay untried, but it writes no run record, hence fake_must_not_run.
                    fs::create_symlink("/bin/true", root / "bin/lumora-server");
                    test::link_fake_backend(data_exe(root));
                    fs::create_directories(root / "work");
                    auto list = list_in(root);
                    return Scenario{list, {root / "bin", ""}, root / "work",
                                    {at_info(tried(list[0])), at_info(kStarted)}, std::nullopt, true};
                  }},
        SpawnCase{"braces_and_quotes_in_a_path_are_logged_verbatim",
                  [](const fs::path& root) {
                    // A folder at this path makes the first candidate fail with kEacces. The
                    // braces and quote test that the path and arguments reach the record unchanged
                    // rather than being read as format placeholders.
                    fs::create_directories(root / "b{}\"q/lumora-server");  // a folder: fails
                    test::link_fake_backend(root / "b{}\"q/x/lumora-server");
                    std::vector<BackendCandidate> list{{root / "b{}\"q/lumora-server", {"{}", "{0}"}},
                                                       {root / "b{}\"q/x/lumora-server", {"a\\b"}}};
                    // The record quotes the path with its " escaped as \", and lists the arguments
                    // in debug_list form.
                    EXPECT_EQ(tried(list[0]), "尝试启动后端服务: \"" + root.string() +
                                                  "/b{}\\\"q/lumora-server\" [\"{}\", \"{0}\"]");
                    return Scenario{list, {std::nullopt, ""}, std::nullopt,
                                    {at_info(tried(list[0])), at_debug(failed(list[0], kEacces)),
                                     at_info(tried(list[1])), at_info(kStarted)},
                                    (root / "b{}\"q/x/lumora-server").string()};
                  }},
        SpawnCase{"an_empty_list_reports_none",
                  [](const fs::path&) {
                    // With no candidates, only the none-found error is written and no child is
                    // returned.
                    return Scenario{{}, {std::nullopt, ""}, std::nullopt, {at_error(kNoneFound)}, std::nullopt, true};
                  }}),
    [](const auto& info) { return std::string(info.param.name); });

// --- The child's environment, arguments, descriptors ------------------------------------

struct EnvCase {
  const char* name;
  std::optional<std::string> inherited;  // LUMORA_UI_TOKEN in the shell's environment
};

class ServerSpawnEnvironment : public ::testing::TestWithParam<EnvCase> {};

TEST_P(ServerSpawnEnvironment, TheTokenIsOnlyInTheEnvironmentAndReplacesAnInheritedOne) {
  FakeBackendRoot root;
  // A variable set in the shell; seeing it in the child's record shows the whole environment is
  // passed on.
  test::ScopedEnv mark("FAKE_BACKEND_MARK", "inherited from the shell");
  // Set to the case's value: unset for nullopt, or an existing old or empty token.
  test::ScopedEnv inherited("LUMORA_UI_TOKEN", GetParam().inherited);
  test::link_fake_backend(root / "bin/lumora-server");
  test::LogCapture cap(LOG_TARGET);

  // A freshly generated token, so it cannot coincide with the inherited values it must replace.
  std::string token = generate_token();
  auto child = spawn_backend(backend_candidates(kPort, root / "bin/lumora", test::env_of({})), token,
                             {root / "bin", ""});
  ASSERT_TRUE(child);
  test::ChildGuard guard(child->id());
  auto runs = test::wait_runs(root.record(), 1);
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_EQ(runs[0].token, token);
  EXPECT_EQ(runs[0].mark, "inherited from the shell");  // the whole environment goes along
  // The token may reach the child only through its environment: no argument and no log record may
  // contain it.
  for (const auto& a : runs[0].argv) EXPECT_EQ(a.find(token), std::string::npos) << "token in argv";
  for (const auto& r : cap.records()) EXPECT_EQ(r.text.find(token), std::string::npos) << "token in a record";
  // The shell's own environment is left alone.
  EXPECT_EQ(sys::get_env("LUMORA_UI_TOKEN"), GetParam().inherited);
}

// The empty inherited value must be replaced too, not treated as already present.
INSTANTIATE_TEST_SUITE_P(Server, ServerSpawnEnvironment,
                         ::testing::Values(EnvCase{"no_inherited_token", std::nullopt},
                                           EnvCase{"inherited_token_is_replaced", "inherited-old-token"},
                                           EnvCase{"inherited_empty_token_is_replaced", ""}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ServerSpawnDescriptors, TheChildGetsNoneOfTheShellsOtherDescriptors) {
  FakeBackendRoot root;
  test::link_fake_backend(root / "bin/lumora-server");
  // One descriptor opened without O_CLOEXEC, one with it, and a socket.
  int leaky = ::open("/dev/null", O_RDONLY);
  int cloexec = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  // Holds a listening socket open in the test process during the spawn.
  test::TestServer server(test::Reply::Ok200);
  // Both descriptors must be above stdin, stdout and stderr, so they count as extra descriptors
  // the child must not get.
  ASSERT_GE(leaky, 3);
  ASSERT_GE(cloexec, 3);

  // Spawned while all three descriptors are open; the two files are closed only afterwards.
  auto child = spawn_backend(backend_candidates(kPort, root / "bin/lumora", test::env_of({})), kToken,
                             {root / "bin", ""});
  ::close(leaky);
  ::close(cloexec);
  ASSERT_TRUE(child);
  test::ChildGuard guard(child->id());
  auto runs = test::wait_runs(root.record(), 1);
  ASSERT_EQ(runs.size(), 1u);
  // The fake backend reports its open extra descriptors; an empty list means none of the three
  // reached the child.
  EXPECT_TRUE(runs[0].fds.empty()) << "inherited descriptors: " << ::testing::PrintToString(runs[0].fds);
}

}  // namespace
}  // namespace lumora::server
