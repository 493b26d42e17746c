// The queue of the invoke handler's calls: one at a time, in the order they came, the waiting
// part of a call on the worker while the loop thread stays free, and every call answered.
// The test's own thread plays the event loop: tasks handed to it wait in `Loop` until it
// runs them.
#include "core/call_queue.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace lumora::fw {
namespace {

using namespace std::chrono_literals;

class Loop {
 public:
  PostToLoop post() {
    return [this](std::function<void()> task) {
      std::lock_guard lock(mutex_);
      tasks_.push_back(std::move(task));
      wake_.notify_all();
    };
  }
  // Runs the loop's tasks until `done` holds, or fails the test after a generous deadline.
  void run_until(const std::function<bool()>& done) {
    auto deadline = std::chrono::steady_clock::now() + 30s;
    while (!done()) {
      std::function<void()> task;
      {
        std::unique_lock lock(mutex_);
        if (!wake_.wait_until(lock, deadline, [&] { return !tasks_.empty(); })) {
          ADD_FAILURE() << "the loop waited in vain";
          return;
        }
        task = std::move(tasks_.front());
        tasks_.pop_front();
      }
      task();
    }
  }

 private:
  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> tasks_;
};

// What one call was answered with, in the order of the answers.
struct Answers {
  std::vector<std::string> log;
  Responder responder(const std::string& name) {
    return Responder([this, name](bool ok, std::string json) { log.push_back(name + (ok ? " ok " : " failed ") + json); });
  }
};

TEST(CallQueue, CallsAnsweredAtOnceRunInTheOrderTheyCame) {
  Loop loop;
  CallQueue queue(loop.post());
  Answers answers;
  for (std::string name : {"a", "b", "c"}) {
    auto r = answers.responder(name);
    queue.push(name, r, [r, name](const OffLoop&) { r.resolve(name); });
  }
  EXPECT_EQ(answers.log, (std::vector<std::string>{R"(a ok "a")", R"(b ok "b")", R"(c ok "c")"}));
  EXPECT_TRUE(queue.pending().empty());
}

TEST(CallQueue, AWaitingCallHoldsLaterCallsWhileTheLoopStaysFree) {
  Loop loop;
  CallQueue queue(loop.post());
  Answers answers;
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  const auto loop_thread = std::this_thread::get_id();
  std::thread::id work_thread, done_thread;

  auto slow = answers.responder("slow");
  auto result = std::make_shared<std::string>();
  queue.push("slow", slow, [&, slow, result](const OffLoop& off_loop) {
    off_loop(
        [&work_thread, released, result] {
          work_thread = std::this_thread::get_id();
          released.wait();
          *result = "relayed";
        },
        [&done_thread, slow, result] {
          done_thread = std::this_thread::get_id();
          slow.resolve(*result);
        });
  });
  auto quick = answers.responder("quick");
  bool quick_started = false;
  queue.push("quick", quick, [&, quick](const OffLoop&) {
    quick_started = true;
    quick.resolve(1);
  });
  // The push came back while the slow call waits: the loop thread is free, and the later
  // call waits behind the slow one without having started.
  EXPECT_FALSE(quick_started);
  EXPECT_EQ(queue.pending(), (std::vector<std::string>{"slow", "quick"}));
  // The loop serves other tasks meanwhile.
  bool served = false;
  loop.post()([&] { served = true; });
  loop.run_until([&] { return served; });
  EXPECT_TRUE(answers.log.empty());

  release.set_value();
  loop.run_until([&] { return answers.log.size() == 2; });
  EXPECT_EQ(answers.log, (std::vector<std::string>{R"(slow ok "relayed")", "quick ok 1"}));
  EXPECT_NE(work_thread, loop_thread);
  EXPECT_EQ(done_thread, loop_thread);
  EXPECT_TRUE(queue.pending().empty());
}

TEST(CallQueue, EveryCallIsAnsweredEvenWhenItsStartOrDoneFails) {
  Loop loop;
  CallQueue queue(loop.post());
  Answers answers;
  auto silent = answers.responder("silent");
  queue.push("silent", silent, [](const OffLoop&) {});
  auto throws = answers.responder("throws");
  queue.push("throws", throws, [](const OffLoop&) { throw std::runtime_error("boom"); });
  auto forgets = answers.responder("forgets");
  queue.push("forgets", forgets, [](const OffLoop& off_loop) { off_loop([] { throw 1; }, [] {}); });
  auto last = answers.responder("last");
  queue.push("last", last, [last](const OffLoop&) { last.resolve(nullptr); });
  loop.run_until([&] { return answers.log.size() == 4; });
  EXPECT_EQ(answers.log, (std::vector<std::string>{
                             R"(silent failed "command silent gave no answer")",
                             R"(throws failed "command throws failed: boom")",
                             R"(forgets failed "command forgets gave no answer")",
                             "last ok null",
                         }));
}

TEST(CallQueue, CallsPushedWhileOneIsBeingAnsweredJoinTheEnd) {
  // A call can arrive from a loop nested in a running one (a modal dialog's): it waits too.
  Loop loop;
  CallQueue queue(loop.post());
  Answers answers;
  auto outer = answers.responder("outer");
  queue.push("outer", outer, [&, outer](const OffLoop&) {
    auto inner = answers.responder("inner");
    queue.push("inner", inner, [inner](const OffLoop&) { inner.resolve(2); });
    EXPECT_EQ(queue.pending(), (std::vector<std::string>{"outer", "inner"}));
    outer.resolve(1);
  });
  EXPECT_EQ(answers.log, (std::vector<std::string>{"outer ok 1", "inner ok 2"}));
}

}  // namespace
}  // namespace lumora::fw
