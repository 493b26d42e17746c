#pragma once
// What every command body answers: its result as JSON, or the failure text the page receives
// as its rejection value.
#include <nlohmann/json.hpp>

#include "lumora/framework/result.h"

namespace lumora::commands {

// Ordered, so an object keeps its keys in the order the command put them.
using CommandResult = fw::Result<nlohmann::ordered_json>;

}  // namespace lumora::commands
