// A NUL in a path or link would cut it short at the system call, so each opening command
// refuses such a text before it checks or hands over anything, on every platform.
#include "commands/open_commands.h"

#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <string>

#include "support/fakes.h"
#include "support/scoped.h"

namespace lumora::commands {
namespace {

using namespace std::string_literals;
using PathCommand = CommandResult (*)(fw::Desktop&, const std::string&);

TEST(OpenCommands, ATextWithANulIsRefusedAndNothingIsHandedOver) {
  // The part before the NUL exists, so a command that read only that far would act on it.
  test::TempDir dir("lumora-nul-test");
  std::ofstream(dir / "note.md") << "# note\n";
  test::ScopedCwd in(dir.path().string());
  const struct {
    const char* name;
    PathCommand command;
    std::string argument;
    std::string error;
  } cases[] = {
      {"open_external_url", open_external_url, "https://example.com/a\0/../b"s,
       "无法在浏览器中打开链接: 链接中含有空字符 (U+0000)"},
      {"open_external_url, NUL first", open_external_url, "\0https://example.com/"s,
       "无法在浏览器中打开链接: 链接中含有空字符 (U+0000)"},
      {"reveal_path", reveal_path, "note.md\0/etc"s, "无法在文件管理器中定位: 路径中含有空字符 (U+0000)"},
      {"open_folder", open_folder, "note.md\0/etc"s, "无法打开目录: 路径中含有空字符 (U+0000)"},
      {"open_file", open_file, "note.md\0.exe"s, "无法打开文件: 路径中含有空字符 (U+0000)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto journal = std::make_shared<test::Journal>();
    test::FakeDesktop desktop(journal);
    CommandResult r = c.command(desktop, c.argument);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().text, c.error);
    EXPECT_TRUE(journal->empty()) << (*journal)[0];
  }
}

}  // namespace
}  // namespace lumora::commands
