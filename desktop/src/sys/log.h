#pragma once
// The logging facade: one logger per target (e.g. "lumora_lib::server"). Loggers start with
// no sink, so records reach no output unless someone (a test) attaches one.
#include <memory>
#include <string>

#include <spdlog/logger.h>

namespace lumora::sys {

std::shared_ptr<spdlog::logger> logger(const std::string& target);

}  // namespace lumora::sys
