/*
 * Hands out one shared spdlog logger per target name, created on first request under a mutex that
 * guards the map.
 */
#include "sys/log.h"

#include <map>
#include <mutex>

namespace lumora::sys {

std::shared_ptr<spdlog::logger> logger(const std::string& target) {
  static std::mutex mu;
  static std::map<std::string, std::shared_ptr<spdlog::logger>> loggers;
  std::lock_guard lock(mu);
  // operator[] inserts an empty slot for a new target, filled just below.
  auto& slot = loggers[target];
  if (!slot) {
    slot = std::make_shared<spdlog::logger>(target);  // no sinks
    slot->set_level(spdlog::level::trace);
  }
  return slot;
}

}  // namespace lumora::sys
