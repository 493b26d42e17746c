// The opening commands' path rules on Windows: "\" and "/" both separate, the file manager
// gets "\" only, and a failure names the path as tested. Windows only: drive letters and
// separators.
#include "commands/open_commands.h"

#include <gtest/gtest.h>

#include <fstream>

#include "support/fakes.h"
#include "support/scoped.h"
#include "sys/fs.h"

namespace lumora::commands {
namespace {

namespace fs = std::filesystem;

// Turns every "/" into "\" in a copy of the string, giving the form the fake file manager is
// expected to receive on Windows, or a page path already written the Windows way.
std::string backslashed(std::string s) {
  for (char& c : s)
    if (c == '/') c = '\\';
  return s;
}

// Builds notes/, notes/sub/ and notes/"a b.md" under a temporary folder; the blank in the file
// name checks that paths pass through unsplit.
struct Tree {
  test::TempDir dir{"lumora-open"};
  Tree() {
    fs::create_directories(dir / "notes/sub");
    // The temporary stream is flushed and closed at the end of this statement, so the file exists
    // before any test looks for it.
    std::ofstream(dir / "notes/a b.md") << "# note\n";
  }
  // The tree's path written with "/" separators, as a page might send it.
  std::string forward(const std::string& rel) const {
    // Backslashes are flipped so every input starts in forward form; an empty rel gives the tree's
    // root itself.
    std::string base = sys::path_to_utf8(dir.path());
    for (char& c : base)
      if (c == '\\') c = '/';
    return rel.empty() ? base : base + "/" + rel;
  }
};

TEST(OpenCommandsWindows, OpenFolderHandsTheFileManagerBackslashes) {
  Tree t;
  auto journal = std::make_shared<test::Journal>();
  test::FakeDesktop desktop(journal);
  const std::string notes = backslashed(t.forward("notes"));
  struct Case {
    std::string given;
    std::string shown;
  };
  // A file opens its parent folder, a folder opens itself, and a trailing "/" survives as a
  // trailing "\".
  const Case cases[] = {
      {t.forward("notes/a b.md"), notes},       // a file: its folder
      {backslashed(t.forward("notes/a b.md")), notes},
      {t.forward("notes"), notes},              // a folder: itself
      {t.forward("notes/sub/"), notes + "\\sub\\"},
  };
  for (const auto& c : cases) {
    // Cleared per case so each comparison sees exactly the one operation that case caused.
    journal->clear();
    auto r = open_folder(desktop, c.given);
    ASSERT_TRUE(r) << c.given << ": " << r.error().text;
    EXPECT_EQ(*journal, test::Journal{"show_folder " + c.shown}) << c.given;
  }
  auto missing = open_folder(desktop, t.forward("notes/b.md"));
  ASSERT_FALSE(missing);
  // The failure names the path exactly as given, still with "/", not the backslashed form.
  EXPECT_EQ(missing.error().text, "目录不存在: " + t.forward("notes/b.md"));
}

TEST(OpenCommandsWindows, RevealPathSelectsWithBackslashesAndNamesAMissingPathAsGiven) {
  Tree t;
  auto journal = std::make_shared<test::Journal>();
  test::FakeDesktop desktop(journal);
  ASSERT_TRUE(reveal_path(desktop, t.forward("notes/a b.md")));
  ASSERT_TRUE(reveal_path(desktop, t.forward("notes")));
  EXPECT_EQ(*journal, (test::Journal{"show_file " + backslashed(t.forward("notes/a b.md")),
                                     "show_folder " + backslashed(t.forward("notes"))}));
  auto missing = reveal_path(desktop, t.forward("gone/x.md"));
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().text, "路径不存在: " + t.forward("gone/x.md"));
}

TEST(OpenCommandsWindows, ABareFileNameHasTheEmptyFolder) {
  Tree t;
  // The bare name is relative and the file does exist in this working folder, yet its folder part
  // is empty.
  test::ScopedCwd cwd(t.dir / "notes");
  auto journal = std::make_shared<test::Journal>();
  test::FakeDesktop desktop(journal);
  auto r = open_folder(desktop, "a b.md");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text, "目录不存在: ");
  // Nothing was handed to the file manager: the empty folder is refused before the desktop is
  // asked.
  EXPECT_TRUE(journal->empty());
}

}  // namespace
}  // namespace lumora::commands
