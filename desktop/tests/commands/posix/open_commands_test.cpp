#include "commands/open_commands.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "support/fakes.h"
#include "support/scoped.h"

namespace lumora::commands {
namespace {

namespace fs = std::filesystem;
using nlohmann::ordered_json;
using test::FakeDesktop;
using test::Journal;

// A folder tree for one test:
//   notes/a b.md   notes/sub/   pipe (a FIFO)   to-note -> notes/a b.md   to-notes -> notes
//   dangling -> gone
class Tree {
 public:
  Tree() {
    fs::create_directories(dir_ / "notes/sub");
    std::ofstream(dir_ / "notes/a b.md") << "# note\n";
    if (::mkfifo((dir_ / "pipe").c_str(), 0600) != 0) throw std::runtime_error("mkfifo failed");
    fs::create_symlink(dir_ / "notes/a b.md", dir_ / "to-note");
    fs::create_directory_symlink(dir_ / "notes", dir_ / "to-notes");
    fs::create_symlink(dir_ / "gone", dir_ / "dangling");
  }
  // The absolute path of a name inside the tree ("" gives the tree itself).
  std::string at(const std::string& rel) const { return rel.empty() ? dir_.path().string() : (dir_ / rel).string(); }

 private:
  test::TempDir dir_{"lumora-open-test"};
};

using PathCommand = CommandResult (*)(fw::Desktop&, const std::string&);

struct Case {
  const char* name;
  PathCommand command;
  std::string argument;
  // Working directory inside the tree; absent: the test's own working directory.
  std::optional<std::string> cwd;
  std::vector<std::string> failing;
  // What the desktop was handed, in order.
  Journal handed;
  // The failure text; absent: the answer is null.
  std::optional<std::string> error = std::nullopt;
};

void run(const Case& c, const std::string& where) {
  SCOPED_TRACE(c.name);
  auto journal = std::make_shared<Journal>();
  FakeDesktop desktop(journal);
  desktop.failing = c.failing;
  std::optional<test::ScopedCwd> in;
  if (c.cwd) in.emplace(where + "/" + *c.cwd);

  CommandResult r = c.command(desktop, c.argument);

  EXPECT_EQ(*journal, c.handed);
  if (c.error) {
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().text, *c.error);
  } else {
    ASSERT_TRUE(r.ok()) << r.error().text;
    EXPECT_TRUE(r.value().is_null());
  }
}

TEST(OpenCommands, OpenFolderShowsAFilesFolderOrTheFolderItself) {
  Tree t;
  const std::string notes = t.at("notes");
  const std::vector<Case> cases = {
      {"a file: its folder", open_folder, t.at("notes/a b.md"), {}, {}, {"show_folder " + notes}},
      {"a folder: itself", open_folder, notes, {}, {}, {"show_folder " + notes}},
      {"a folder with a trailing separator, as given", open_folder, notes + "/", {}, {}, {"show_folder " + notes + "/"}},
      {"the root folder", open_folder, "/", {}, {}, {"show_folder /"}},
      // A link to a file is a file: the folder holding the link, not its target.
      {"a link to a file", open_folder, t.at("to-note"), {}, {}, {"show_folder " + t.at("")}},
      {"a link to a folder", open_folder, t.at("to-notes"), {}, {}, {"show_folder " + t.at("to-notes")}},
      // Anything that is not a folder counts as a file.
      {"a FIFO", open_folder, t.at("pipe"), {}, {}, {"show_folder " + t.at("")}},
      {"a missing path", open_folder, t.at("missing"), {}, {}, {}, "目录不存在: " + t.at("missing")},
      // Not a file, so the folder tested is the path itself, not its existing parent.
      {"a missing file in an existing folder", open_folder, t.at("notes/b.md"), {}, {}, {}, "目录不存在: " + t.at("notes/b.md")},
      {"a dangling link", open_folder, t.at("dangling"), {}, {}, {}, "目录不存在: " + t.at("dangling")},
      {"a file written as a folder", open_folder, t.at("notes/a b.md/"), {}, {}, {}, "目录不存在: " + t.at("notes/a b.md/")},
      {"the empty path", open_folder, "", {}, {}, {}, "目录不存在: "},
      // "\" is an ordinary character of a name here: nothing is rewritten.
      {"backslashes stay", open_folder, t.at("") + "\\notes", {}, {}, {}, "目录不存在: " + t.at("") + "\\notes"},
      // Relative paths are tested against the working directory and handed over still relative.
      {"relative file", open_folder, "notes/a b.md", "", {}, {"show_folder notes"}},
      {"relative file with ./", open_folder, "./notes/a b.md", "", {}, {"show_folder ./notes"}},
      {"relative folder", open_folder, "sub", "notes", {}, {"show_folder sub"}},
      {"relative file through ..", open_folder, "../a b.md", "notes/sub", {}, {"show_folder .."}},
      {"relative folder missing here", open_folder, "sub", "", {}, {}, "目录不存在: sub"},
      // A bare file name's folder is the empty path, which does not exist.
      {"bare file name", open_folder, "a b.md", "notes", {}, {}, "目录不存在: "},
      {"bare missing name", open_folder, "b.md", "notes", {}, {}, "目录不存在: b.md"},
      {"the file manager fails", open_folder, t.at("notes/a b.md"), {}, {"show_folder"}, {"show_folder " + notes},
       "无法打开目录: show_folder failed"},
  };
  for (const auto& c : cases) run(c, t.at(""));
}

TEST(OpenCommands, RevealPathSelectsAFileOrShowsAFolder) {
  Tree t;
  const std::string note = t.at("notes/a b.md");
  const std::vector<Case> cases = {
      {"a file", reveal_path, note, {}, {}, {"show_file " + note}},
      {"a folder", reveal_path, t.at("notes"), {}, {}, {"show_folder " + t.at("notes")}},
      {"a folder with a trailing separator", reveal_path, t.at("notes") + "/", {}, {}, {"show_folder " + t.at("notes") + "/"}},
      {"a link to a file", reveal_path, t.at("to-note"), {}, {}, {"show_file " + t.at("to-note")}},
      {"a link to a folder", reveal_path, t.at("to-notes"), {}, {}, {"show_folder " + t.at("to-notes")}},
      {"a FIFO", reveal_path, t.at("pipe"), {}, {}, {"show_file " + t.at("pipe")}},
      {"relative file", reveal_path, "notes/a b.md", "", {}, {"show_file notes/a b.md"}},
      {"relative folder", reveal_path, "sub", "notes", {}, {"show_folder sub"}},
      // Unlike open_folder there is no parent to take: the bare name itself is shown.
      {"bare file name", reveal_path, "a b.md", "notes", {}, {"show_file a b.md"}},
      // The text names the path exactly as given, separators and all.
      {"missing", reveal_path, t.at("missing/x.md"), {}, {}, {}, "路径不存在: " + t.at("missing/x.md")},
      {"missing, odd separators", reveal_path, "notes//gone/../x", "", {}, {}, "路径不存在: notes//gone/../x"},
      {"missing here though present elsewhere", reveal_path, "sub", "", {}, {}, "路径不存在: sub"},
      {"a dangling link", reveal_path, t.at("dangling"), {}, {}, {}, "路径不存在: " + t.at("dangling")},
      {"the empty path", reveal_path, "", {}, {}, {}, "路径不存在: "},
      {"selecting fails", reveal_path, note, {}, {"show_file", "show_folder"}, {"show_file " + note},
       "无法在文件管理器中定位: show_file failed"},
      {"showing the folder fails", reveal_path, t.at("notes"), {}, {"show_file", "show_folder"},
       {"show_folder " + t.at("notes")}, "无法打开目录: show_folder failed"},
  };
  for (const auto& c : cases) run(c, t.at(""));
}

// open_file tests nothing itself: whatever the page sends reaches the default handler as it
// is, and only the hand-over's own failure fails the command.
TEST(OpenCommands, OpenFileHandsThePathOverUnchanged) {
  Tree t;
  const std::vector<Case> cases = {
      {"a note", open_file, t.at("notes/a b.md"), {}, {}, {"open_path " + t.at("notes/a b.md")}},
      {"a missing file", open_file, t.at("missing.md"), {}, {}, {"open_path " + t.at("missing.md")}},
      {"a folder", open_file, t.at("notes"), {}, {}, {"open_path " + t.at("notes")}},
      {"a relative name", open_file, "a b.md", "notes", {}, {"open_path a b.md"}},
      {"backslashes", open_file, "notes\\a b.md", "", {}, {"open_path notes\\a b.md"}},
      {"the empty path", open_file, "", {}, {}, {"open_path "}},
      {"the hand-over fails", open_file, t.at("notes/a b.md"), {}, {"open_path"}, {"open_path " + t.at("notes/a b.md")},
       "无法打开文件: open_path failed"},
  };
  for (const auto& c : cases) run(c, t.at(""));
}

// Only web and mail links reach the default handler, whatever the case of their scheme; the
// rest would start whatever program claims the scheme, so they are refused before anything
// is handed over.
TEST(OpenCommands, OpenExternalUrlHandsOverWebAndMailLinksOnly) {
  const char* const allowed[] = {
      "https://space.example.com/12345?from=search#top",
      "http://127.0.0.1:9/x",
      "HTTPS://EXAMPLE.COM/",
      "Http://example.com",
      "mailto:someone@example.com",
      "MailTo:someone@example.com",
      "https:",
      "https://example.com/a b",  // an odd address is the browser's business
  };
  for (const char* url : allowed) {
    SCOPED_TRACE(url);
    auto journal = std::make_shared<Journal>();
    FakeDesktop desktop(journal);
    auto r = open_external_url(desktop, url);
    ASSERT_TRUE(r.ok()) << r.error().text;
    EXPECT_TRUE(r.value().is_null());
    EXPECT_EQ(*journal, Journal{"open_uri " + std::string(url)});
  }

  const char* const refused[] = {
      "javascript:alert(1)",
      "JavaScript:alert(1)",
      "file:///etc/passwd",
      "lumora-test:nothing",
      "ftp://example.com/",
      "data:text/html,<script>alert(1)</script>",
      "vscode://file/etc/passwd",
      "http+unix://%2Frun%2Fx/",
      "httpsx://example.com",
      "example.com/page",
      "//example.com/page",
      " https://example.com",
      "ht tp://example.com",
      "1http://example.com",
      ":https://example.com",
      "",
  };
  for (const char* url : refused) {
    SCOPED_TRACE(url);
    auto journal = std::make_shared<Journal>();
    FakeDesktop desktop(journal);
    auto r = open_external_url(desktop, url);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().text, "无法在浏览器中打开链接: 只能打开 http、https 或 mailto 链接");
    EXPECT_TRUE(journal->empty()) << journal->front();
  }

  auto journal = std::make_shared<Journal>();
  FakeDesktop desktop(journal);
  desktop.failing = {"open_uri"};
  auto r = open_external_url(desktop, "https://example.com");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().text, "无法在浏览器中打开链接: open_uri failed");
  EXPECT_EQ(*journal, Journal{"open_uri https://example.com"});
}

TEST(OpenCommands, PickFolderAnswersTheChosenPathOrNullWhenCancelled) {
  auto journal = std::make_shared<Journal>();
  FakeDesktop desktop(journal);

  auto cancelled = pick_folder(desktop);
  ASSERT_TRUE(cancelled.ok());
  EXPECT_TRUE(cancelled.value().is_null());

  desktop.picked = "/home/user/笔记 输出";
  auto chosen = pick_folder(desktop);
  ASSERT_TRUE(chosen.ok());
  EXPECT_EQ(chosen.value(), ordered_json("/home/user/笔记 输出"));

  EXPECT_EQ(*journal, (Journal{"pick_folder 选择笔记保存目录", "pick_folder 选择笔记保存目录"}));
}

}  // namespace
}  // namespace lumora::commands
