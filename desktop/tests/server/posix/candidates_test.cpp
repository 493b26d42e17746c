// The backend candidate list (the Linux places) and the file-system
// helpers it and the bare-name search rely on.
#include <gtest/gtest.h>

#include "server/fixtures.h"
#include "server/server_manager.h"
#include "sys/fs.h"

namespace lumora::server {
namespace {

namespace fs = std::filesystem;
using test::env_of;

// The arguments an executable candidate gets: the subcommand, then the port as plain decimal text.
// py_args below puts "-m lumora.cli" in front, so the interpreter runs the module with the same
// arguments.
std::vector<std::string> exe_args(const std::string& p) { return {"serve-ui", "--port", p}; }
std::vector<std::string> py_args(const std::string& p) { return {"-m", "lumora.cli", "serve-ui", "--port", p}; }

// One call of backend_candidates and the whole list it must return, in order.
struct CandidatesCase {
  const char* name;
  std::uint16_t port;
  // The shell's own path. Nothing means no path is passed, and then no candidate next to the shell
  // is expected.
  std::optional<fs::path> exe;
  // Read through env_of only, so the test process's real environment plays no part in the result.
  std::map<std::string, std::string> env;
  std::vector<BackendCandidate> expected;
};

class ServerBackendCandidates : public ::testing::TestWithParam<CandidatesCase> {};

// EXPECT_EQ on the whole vector, so the count, the order and every argument of every candidate
// must match.
TEST_P(ServerBackendCandidates, BuildsTheListInOrder) {
  const auto& c = GetParam();
  EXPECT_EQ(backend_candidates(c.port, c.exe, env_of(c.env)), c.expected);
}

// The venv interpreter stays a relative path as written, not resolved against any folder. With
// kPython it closes the list in each case at port 18233.
const BackendCandidate kVenv{"../.venv/bin/python", py_args("18233")};
const BackendCandidate kPython{"python3", py_args("18233")};

// The first entry is the exe's parent folder plus lumora-server. "/lumora" gives "/lumora-server";
// "/" and a bare "lumora" give no entry. The second is the runtime folder under LOCALAPPDATA, else
// XDG_DATA_HOME, else HOME/.local/share. An empty or non-UTF-8 LOCALAPPDATA is skipped, as is a
// relative XDG_DATA_HOME or HOME. For example, XDG "rel" with HOME "/h" gives
// /h/.local/share/lumora/runtime/lumora-server.
INSTANTIATE_TEST_SUITE_P(
    Server, ServerBackendCandidates,
    ::testing::Values(
        CandidatesCase{"all_four_with_localappdata",
                       18233,
                       fs::path("/opt/lumora/bin/lumora"),
                       {{"LOCALAPPDATA", "/la"}, {"XDG_DATA_HOME", "/xdg"}, {"HOME", "/home/u"}},
                       {{"/opt/lumora/bin/lumora-server", exe_args("18233")},
                        {"/la/lumora/runtime/lumora-server", exe_args("18233")},
                        kVenv,
                        kPython}},
        CandidatesCase{"xdg_data_home_without_localappdata",
                       18233,
                       fs::path("/opt/l/lumora"),
                       {{"XDG_DATA_HOME", "/xdg/data"}, {"HOME", "/home/u"}},
                       {{"/opt/l/lumora-server", exe_args("18233")},
                        {"/xdg/data/lumora/runtime/lumora-server", exe_args("18233")},
                        kVenv,
                        kPython}},
        CandidatesCase{"home_local_share_without_xdg",
                       18233,
                       fs::path("/opt/l/lumora"),
                       {{"HOME", "/home/u"}},
                       {{"/opt/l/lumora-server", exe_args("18233")},
                        {"/home/u/.local/share/lumora/runtime/lumora-server", exe_args("18233")},
                        kVenv,
                        kPython}},
        CandidatesCase{"invalid_utf8_localappdata_is_as_if_unset",
                       18233,
                       fs::path("/opt/l/lumora"),
                       {{"LOCALAPPDATA", "/la\xff\xfe"}, {"XDG_DATA_HOME", "/xdg"}},
                       {{"/opt/l/lumora-server", exe_args("18233")},
                        {"/xdg/lumora/runtime/lumora-server", exe_args("18233")},
                        kVenv,
                        kPython}},
        CandidatesCase{"empty_localappdata_is_as_if_unset",
                       18233,
                       std::nullopt,
                       {{"LOCALAPPDATA", ""}, {"HOME", "/h"}},
                       {{"/h/.local/share/lumora/runtime/lumora-server", exe_args("18233")}, kVenv, kPython}},
        CandidatesCase{"relative_xdg_and_home_are_ignored",
                       18233,
                       std::nullopt,
                       {{"XDG_DATA_HOME", "rel/data"}, {"HOME", "home"}},
                       {kVenv, kPython}},
        CandidatesCase{"relative_xdg_falls_back_to_home",
                       18233,
                       std::nullopt,
                       {{"XDG_DATA_HOME", "rel"}, {"HOME", "/h"}},
                       {{"/h/.local/share/lumora/runtime/lumora-server", exe_args("18233")}, kVenv, kPython}},
        CandidatesCase{"no_exe_and_no_data_folder_gives_entries_3_and_4", 18233, std::nullopt, {}, {kVenv, kPython}},
        CandidatesCase{"exe_at_the_root", 18233, fs::path("/lumora"), {},
                       {{"/lumora-server", exe_args("18233")}, kVenv, kPython}},
        CandidatesCase{"exe_without_a_parent_folder", 18233, fs::path("/"), {}, {kVenv, kPython}},
        CandidatesCase{"bare_exe_name_has_no_parent_folder", 18233, fs::path("lumora"), {}, {kVenv, kPython}},
        CandidatesCase{"port_without_leading_zeros",
                       8080,
                       fs::path("/a/lumora"),
                       {},
                       {{"/a/lumora-server", exe_args("8080")},
                        {"../.venv/bin/python", py_args("8080")},
                        {"python3", py_args("8080")}}},
        CandidatesCase{"small_and_large_ports",
                       7,
                       std::nullopt,
                       {{"LOCALAPPDATA", "/la"}},
                       {{"/la/lumora/runtime/lumora-server", exe_args("7")},
                        {"../.venv/bin/python", py_args("7")},
                        {"python3", py_args("7")}}},
        CandidatesCase{"largest_port",
                       65535,
                       std::nullopt,
                       {},
                       {{"../.venv/bin/python", py_args("65535")}, {"python3", py_args("65535")}}}),
    [](const auto& info) { return std::string(info.param.name); });

// No exe means no first entry, so three candidates. With both variables set, the data folder comes
// from LOCALAPPDATA, not from XDG_DATA_HOME.
TEST(ServerBackendCandidatesOrder, LocalAppDataTakesPrecedenceOverXdg) {
  auto list = backend_candidates(1234, std::nullopt, env_of({{"LOCALAPPDATA", "/w"}, {"XDG_DATA_HOME", "/x"}}));
  ASSERT_EQ(list.size(), 3u);
  EXPECT_EQ(list[0].program, fs::path("/w/lumora/runtime/lumora-server"));
}

// --- path_components (the "equal, component by component" test) -----------------------

struct ComponentsCase {
  // A path and whether it counts as the bare name python3.
  const char* name;
  std::string path;
  bool equals_python3;
};

class ServerBareNameComparison : public ::testing::TestWithParam<ComponentsCase> {};

// The comparison is over path components. A trailing slash adds no component, so "python3/"
// matches. "./python3" keeps a leading "." and "/python3" a root component, so neither matches.
TEST_P(ServerBareNameComparison, ComparesComponentByComponent) {
  EXPECT_EQ(sys::same_components(GetParam().path, "python3"), GetParam().equals_python3) << GetParam().path;
}

INSTANTIATE_TEST_SUITE_P(Server, ServerBareNameComparison,
                         ::testing::Values(ComponentsCase{"bare", "python3", true},
                                           ComponentsCase{"trailing_slash", "python3/", true},
                                           ComponentsCase{"double_trailing_slash", "python3//", true},
                                           ComponentsCase{"dot_prefix", "./python3", false},
                                           ComponentsCase{"absolute", "/python3", false},
                                           ComponentsCase{"in_a_folder", "bin/python3", false},
                                           ComponentsCase{"other_name", "python", false},
                                           ComponentsCase{"longer_name", "python3.11", false},
                                           ComponentsCase{"empty", "", false}),
                         [](const auto& info) { return std::string(info.param.name); });

// Repeated separators collapse. A "." is dropped except at the start. ".." is kept. A trailing
// slash adds nothing. "//" is just the root, and an empty path has no components.
TEST(ServerPathComponents, FollowRustsNormalisation) {
  using V = std::vector<std::string>;
  EXPECT_EQ(sys::path_components("/a//b/./c/"), (V{"/", "a", "b", "c"}));
  EXPECT_EQ(sys::path_components("./a/."), (V{".", "a"}));
  EXPECT_EQ(sys::path_components("../.venv/bin/python"), (V{"..", ".venv", "bin", "python"}));
  EXPECT_EQ(sys::path_components("//"), (V{"/"}));
  EXPECT_EQ(sys::path_components(""), V{});
}

// --- split_search_path: never the working directory --------------------------------------

TEST(ServerSplitSearchPath, KeepsAbsoluteEntriesInOrderOnly) {
  using V = std::vector<fs::path>;
  // Entries are split on ":" and kept in their order.
  EXPECT_EQ(sys::split_search_path("/usr/local/bin:/usr/bin"), (V{"/usr/local/bin", "/usr/bin"}));
  // Empty entries, "." and the relative "bin" are dropped, so neither the working directory nor
  // anything relative to it is ever searched.
  EXPECT_EQ(sys::split_search_path(":/a::.:bin:/b:"), (V{"/a", "/b"}));
  EXPECT_EQ(sys::split_search_path(""), V{});
  // A lone "." yields no folder at all.
  EXPECT_EQ(sys::split_search_path("."), V{});
}

// The shell's folder comes first, then PATH's absolute entries. "." is filtered out as in
// split_search_path.
TEST(ServerProgramSearchFolders, AreTheShellsFolderThenPath) {
  ProgramSearch s{fs::path("/opt/lumora"), "/usr/bin:.:/bin"};
  EXPECT_EQ(s.folders(), (std::vector<fs::path>{"/opt/lumora", "/usr/bin", "/bin"}));
  // No shell folder and an empty PATH: nothing to search.
  ProgramSearch none{std::nullopt, ""};
  EXPECT_TRUE(none.folders().empty());
}

// --- exists / is_file / search_program on a real folder ----------------------------------

TEST(ServerFileSystem, ExistsFollowsLinksAndAcceptsFolders) {
  // Read and write only, so the file exists but is not executable. The later checks depend on
  // that.
  test::TempDir dir;
  test::write_file(dir / "file", "x", fs::perms::owner_read | fs::perms::owner_write);
  fs::create_directory(dir / "folder");
  fs::create_symlink(dir / "file", dir / "link");
  // A link to a path that was never created. Since exists follows links, it counts as missing.
  fs::create_symlink(dir / "missing", dir / "dangling");

  EXPECT_TRUE(sys::exists(dir / "file"));
  EXPECT_TRUE(sys::exists(dir / "folder"));
  EXPECT_TRUE(sys::exists(dir / "link"));
  EXPECT_FALSE(sys::exists(dir / "dangling"));
  EXPECT_FALSE(sys::exists(dir / "missing"));

  EXPECT_TRUE(sys::is_file(dir / "file"));
  // is_file follows the link to the regular file behind it.
  EXPECT_TRUE(sys::is_file(dir / "link"));
  EXPECT_FALSE(sys::is_file(dir / "folder"));
  EXPECT_FALSE(sys::is_file(dir / "missing"));
  EXPECT_TRUE(sys::is_dir(dir / "folder"));
  EXPECT_FALSE(sys::is_dir(dir / "file"));
}

// Folders are tried in the given order. A missing folder, a non-executable file (a) and a folder
// with the tool's name (b) are all passed over.
TEST(ServerFileSystem, SearchProgramTakesTheFirstFolderWithAnExecutableFile) {
  test::TempDir dir;
  test::write_file(dir / "a/tool", "#!/bin/sh\n", fs::perms::owner_read | fs::perms::owner_write);  // not executable
  fs::create_directories(dir / "b/tool");                                                             // a folder
  // write_file's default permissions are owner_all, so c/tool and d/tool are executable.
  test::write_file(dir / "c/tool", "#!/bin/sh\n");
  test::write_file(dir / "d/tool", "#!/bin/sh\n");
  // c is the first folder that qualifies, so d is never reached even though it also holds an
  // executable tool.
  auto found = sys::search_program("tool", {dir / "missing", dir / "a", dir / "b", dir / "c", dir / "d"});
  ASSERT_TRUE(found);
  EXPECT_EQ(*found, dir / "c/tool");
  // When no folder qualifies, or the list is empty, the result is empty rather than an error path.
  EXPECT_FALSE(sys::search_program("tool", {dir / "a", dir / "b"}));
  EXPECT_FALSE(sys::search_program("tool", {}));
}

// current_exe resolves the running binary to an absolute path. Here that is the test binary, whose
// file name is server_tests.
TEST(ServerFileSystem, CurrentExeIsThisTestProgram) {
  auto exe = sys::current_exe();
  ASSERT_TRUE(exe);
  EXPECT_TRUE(exe->is_absolute());
  EXPECT_EQ(exe->filename(), "server_tests");
}

}  // namespace
}  // namespace lumora::server
