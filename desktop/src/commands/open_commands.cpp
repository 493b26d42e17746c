#include "commands/open_commands.h"

// Provisional bodies: the table already takes and checks their arguments, the bodies only
// refuse until the desktop hand-over exists.
namespace lumora::commands {
namespace {
CommandResult not_yet(const char* name) { return fw::fail(std::string("命令 ") + name + " 暂不可用"); }
}  // namespace

CommandResult open_file(const std::string&) { return not_yet("open_file"); }
CommandResult open_folder(const std::string&) { return not_yet("open_folder"); }
CommandResult reveal_path(const std::string&) { return not_yet("reveal_path"); }
CommandResult open_external_url(const std::string&) { return not_yet("open_external_url"); }
CommandResult pick_folder() { return not_yet("pick_folder"); }

}  // namespace lumora::commands
