// The backend candidate list with the Windows places, the bare-name search order and the
// path helpers they rely on. Windows only: they name Windows paths and system folders.
#include "server/fixtures.h"
#include "server/server_manager.h"
#include "sys/fs.h"
#include "sys/platform.h"
#include "lumora/framework/win32/utf16.h"

#include <windows.h>

#include <gtest/gtest.h>

namespace lumora::server {
namespace {

namespace fs = std::filesystem;
using test::env_of;

// The built server takes serve-ui and the port directly, while the interpreter entries first run
// the CLI as a module. The port is passed as text so each case can state the decimal form it
// expects.
std::vector<std::string> exe_args(const std::string& p) { return {"serve-ui", "--port", p}; }
std::vector<std::string> py_args(const std::string& p) { return {"-m", "lumora.cli", "serve-ui", "--port", p}; }

// A candidate as text, so that the separators count: "C:\a\b" and "C:/a/b" compare equal
// as paths but are not the same text.
struct Text {
  std::string program;
  std::vector<std::string> args;
  bool operator==(const Text&) const = default;
};
std::ostream& operator<<(std::ostream& os, const Text& t) {
  return os << t.program << " " << ::testing::PrintToString(t.args);
}
// Each program goes through path_to_utf8 so the separators survive exactly as backend_candidates
// joined them. Comparing fs::path values would let "C:/a" pass for "C:\a".
std::vector<Text> texts(const std::vector<BackendCandidate>& list) {
  std::vector<Text> out;
  for (const auto& c : list) out.push_back({sys::path_to_utf8(c.program), c.args});
  return out;
}

// One row of the table: the port, the running executable's path (nullopt when none is known), the
// environment handed over through env_of, and the full list expected, in order.
struct CandidatesCase {
  const char* name;
  std::uint16_t port;
  std::optional<std::string> exe;
  std::map<std::string, std::string> env;
  std::vector<Text> expected;
};

class ServerWindowsCandidates : public ::testing::TestWithParam<CandidatesCase> {};

TEST_P(ServerWindowsCandidates, AreTheFourPlacesJoinedWithBackslashes) {
  // path_from_utf8 turns the UTF-8 text into a wide path, so the Chinese folder names reach
  // backend_candidates intact.
  const auto& c = GetParam();
  std::optional<fs::path> exe;
  if (c.exe) exe = sys::path_from_utf8(*c.exe);
  EXPECT_EQ(texts(backend_candidates(c.port, exe, env_of(c.env))), c.expected);
}

// Every case ends with these two entries, whatever the exe and LOCALAPPDATA are: the relative venv
// interpreter first, then the bare name left for the program search.
const Text kVenv{"..\\.venv\\Scripts\\python.exe", py_args("18233")};
const Text kPython{"python", py_args("18233")};

// The exe's folder gives lumora-server.exe beside it, and LOCALAPPDATA adds
// lumora\runtime\lumora-server.exe beneath it. A LOCALAPPDATA that is empty or not valid Unicode
// adds nothing, and so do XDG_DATA_HOME and HOME. For an exe at "C:\lumora.exe" the entry is
// "C:\lumora-server.exe", with no doubled backslash. Port 8080 shows the number in plain decimal.
INSTANTIATE_TEST_SUITE_P(
    Server, ServerWindowsCandidates,
    ::testing::Values(
        CandidatesCase{"all_four",
                       18233,
                       "C:\\Program Files\\lumora\\lumora.exe",
                       {{"LOCALAPPDATA", "C:\\Users\\u\\AppData\\Local"}},
                       {{"C:\\Program Files\\lumora\\lumora-server.exe", exe_args("18233")},
                        {"C:\\Users\\u\\AppData\\Local\\lumora\\runtime\\lumora-server.exe", exe_args("18233")},
                        kVenv,
                        kPython}},
        CandidatesCase{"chinese_folders",
                       18233,
                       "D:\\工具\\lumora.exe",
                       {{"LOCALAPPDATA", "D:\\用户\\数据"}},
                       {{"D:\\工具\\lumora-server.exe", exe_args("18233")},
                        {"D:\\用户\\数据\\lumora\\runtime\\lumora-server.exe", exe_args("18233")},
                        kVenv,
                        kPython}},
        CandidatesCase{"not_valid_unicode_localappdata_is_as_if_unset",
                       18233,
                       std::nullopt,
                       // an unpaired surrogate, as get_env hands it over (ED A0 80)
                       {{"LOCALAPPDATA", "C:\\la\xED\xA0\x80"}},
                       {kVenv, kPython}},
        CandidatesCase{"empty_localappdata_is_as_if_unset", 18233, std::nullopt, {{"LOCALAPPDATA", ""}},
                       {kVenv, kPython}},
        CandidatesCase{"the_linux_data_folders_count_for_nothing",
                       18233,
                       std::nullopt,
                       {{"XDG_DATA_HOME", "C:\\xdg"}, {"HOME", "C:\\home"}},
                       {kVenv, kPython}},
        CandidatesCase{"exe_in_a_drive_root", 18233, "C:\\lumora.exe", {},
                       {{"C:\\lumora-server.exe", exe_args("18233")}, kVenv, kPython}},
        CandidatesCase{"port_without_leading_zeros", 8080, "C:\\a\\lumora.exe", {},
                       {{"C:\\a\\lumora-server.exe", exe_args("8080")},
                        {"..\\.venv\\Scripts\\python.exe", py_args("8080")},
                        {"python", py_args("8080")}}}),
    [](const auto& info) { return std::string(info.param.name); });

// Goes through the real get_env rather than a map. The surrogate value leaves only the venv and
// python entries (2). Then "C:\la" gives 3 entries, the first built under it.
TEST(ServerWindowsCandidates, LocalAppDataThatIsNotValidUnicodeIsLeftOutOfTheRealEnvironment) {
  // Set through the system itself: a UTF-8 text cannot carry an unpaired surrogate.
  SetEnvironmentVariableW(L"LOCALAPPDATA", L"C:\\la\xD800x");
  auto list = backend_candidates(1, std::nullopt, &sys::get_env);
  SetEnvironmentVariableW(L"LOCALAPPDATA", L"C:\\la");
  auto with_valid = backend_candidates(1, std::nullopt, &sys::get_env);
  EXPECT_EQ(list.size(), 2u);
  ASSERT_EQ(with_valid.size(), 3u);
  EXPECT_EQ(sys::path_to_utf8(with_valid[0].program), "C:\\la\\lumora\\runtime\\lumora-server.exe");
}

TEST(ServerWindowsProgramSearch, IsTheShellsFolderTheSystemFolderTheWindowsFolderThenPath) {
  // The PATH text mixes kept and dropped entries. "C:\tools" is kept, and "\"C:\with blank\"" is
  // kept with its quotes removed. The empty entry, "relative", "C:drive-relative", "\rooted" and
  // "." are dropped. That leaves 5 folders: the shell's folder, the system folder, the Windows
  // folder, then the two PATH folders.
  ProgramSearch s{fs::path(L"C:\\lumora"), "C:\\tools;;relative;\"C:\\with blank\";C:drive-relative;\\rooted;."};
  std::vector<std::string> got;
  for (const auto& f : s.folders()) got.push_back(sys::path_to_utf8(f));
  // The system and Windows folders are compared ignoring case, since the folder's letter case may
  // differ from the expected text.
  ASSERT_EQ(got.size(), 5u) << ::testing::PrintToString(got);
  EXPECT_EQ(got[0], "C:\\lumora");
  // Wine's system folders, as on a default Windows installation.
  EXPECT_EQ(CompareStringOrdinal(fw::win32::widen(got[1]).c_str(), -1, L"C:\\windows\\system32", -1, TRUE), CSTR_EQUAL)
      << got[1];
  EXPECT_EQ(CompareStringOrdinal(fw::win32::widen(got[2]).c_str(), -1, L"C:\\windows", -1, TRUE), CSTR_EQUAL) << got[2];
  // Only full paths from PATH: "", "relative", "C:x", "\x" and "." would all lean on the
  // working directory.
  EXPECT_EQ(got[3], "C:\\tools");
  EXPECT_EQ(got[4], "C:\\with blank");
}

TEST(ServerWindowsPathComponents, TreatBothSeparatorsAlikeAndKeepTheRoot) {
  using V = std::vector<std::string>;
  // Mixed or doubled separators, an inner "." and a trailing separator vanish. A root "C:\" stays
  // one component, and a leading "." or ".." is kept.
  EXPECT_EQ(sys::path_components("C:\\a//b\\.\\c\\"), (V{"C:\\", "a", "b", "c"}));
  EXPECT_EQ(sys::path_components(".\\python"), (V{".", "python"}));
  EXPECT_EQ(sys::path_components("..\\.venv\\Scripts\\python.exe"), (V{"..", ".venv", "Scripts", "python.exe"}));
  // The paths are compared component by component, so a trailing separator does not count. A
  // leading ".", a root "\" or an added ".exe" makes the paths differ.
  EXPECT_TRUE(sys::same_components("python", "python"));
  EXPECT_TRUE(sys::same_components("python\\", "python"));
  EXPECT_TRUE(sys::same_components("python/", "python"));
  EXPECT_FALSE(sys::same_components(".\\python", "python"));
  EXPECT_FALSE(sys::same_components("\\python", "python"));
  EXPECT_FALSE(sys::same_components("python.exe", "python"));
}

// The folders are tried in order. "missing" does not exist, a holds "tool" without ".exe", and b's
// "tool.exe" is a folder. So c wins even though d also has the file, and a and b alone yield
// nothing.
TEST(ServerWindowsFileSystem, SearchAppendsExeAndTakesTheFirstFolderWithTheFile) {
  test::TempDir dir;
  test::write_file(dir / "a/tool", "no extension: not what is looked for");
  fs::create_directories(dir / "b/tool.exe");  // a folder
  test::write_file(dir / "c/tool.exe", "x");
  test::write_file(dir / "d/tool.exe", "x");
  auto found = sys::search_program("tool", {dir / "missing", dir / "a", dir / "b", dir / "c", dir / "d"});
  ASSERT_TRUE(found);
  EXPECT_EQ(*found, dir / "c/tool.exe");
  EXPECT_FALSE(sys::search_program("tool", {dir / "a", dir / "b"}));
}

// The path must be absolute and name the running test binary.
TEST(ServerWindowsFileSystem, CurrentExeIsThisTestProgram) {
  auto exe = sys::current_exe();
  ASSERT_TRUE(exe);
  EXPECT_TRUE(exe->is_absolute());
  EXPECT_EQ(exe->filename(), "server_tests.exe");
}

}  // namespace
}  // namespace lumora::server
