/*
 * Records what one named logger emits while a LogCapture lives. The constructor appends a private
 * sink to that logger's sink list, and the destructor erases that same sink again. Each message is
 * stored with its level, logger name and text. records returns a copy taken under the sink's
 * mutex, and texts filters that copy by one level, keeping arrival order.
 */
#include "support/log_capture.h"

#include <algorithm>

namespace lumora::test {

class LogCapture::Sink final : public spdlog::sinks::base_sink<std::mutex> {
 public:
  std::vector<LogRecord> copy() {
    std::lock_guard lock(mutex_);
    return records_;
  }

 protected:
  void sink_it_(const spdlog::details::log_msg& msg) override {
    records_.push_back({msg.level, std::string(msg.logger_name.begin(), msg.logger_name.end()),
                        std::string(msg.payload.begin(), msg.payload.end())});
  }
  void flush_() override {}

 private:
  std::vector<LogRecord> records_;
};

LogCapture::LogCapture(const std::string& target) : logger_(sys::logger(target)), sink_(std::make_shared<Sink>()) {
  logger_->sinks().push_back(sink_);
}

LogCapture::~LogCapture() {
  auto& sinks = logger_->sinks();
  sinks.erase(std::remove(sinks.begin(), sinks.end(), sink_), sinks.end());
}

std::vector<LogRecord> LogCapture::records() const { return sink_->copy(); }

std::vector<std::string> LogCapture::texts(spdlog::level::level_enum level) const {
  std::vector<std::string> out;
  for (const auto& r : records())
    if (r.level == level) out.push_back(r.text);
  return out;
}

}  // namespace lumora::test
