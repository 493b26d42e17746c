#include "core/call_queue.h"

#include <condition_variable>
#include <exception>
#include <mutex>
#include <thread>

#include <fmt/format.h>

namespace lumora::fw {

// The worker's jobs. Shared with the detached thread, which holds it for as long as it runs.
struct CallQueue::Worker {
  std::mutex mutex;
  std::condition_variable wake;
  std::deque<std::function<void()>> jobs;
  bool stop = false;

  static void serve(const std::shared_ptr<Worker>& self) {
    for (;;) {
      std::function<void()> job;
      {
        std::unique_lock lock(self->mutex);
        self->wake.wait(lock, [&] { return self->stop || !self->jobs.empty(); });
        if (self->stop) return;
        job = std::move(self->jobs.front());
        self->jobs.pop_front();
      }
      job();
    }
  }
};

namespace {

std::string unanswered_text(const std::string& command) { return fmt::format("command {} gave no answer", command); }

// Runs a step of a call on the loop; a fault in it becomes the call's rejection.
template <class F>
void guarded(const Responder& responder, const std::string& command, F&& step) {
  try {
    step();
  } catch (const std::exception& e) {
    responder.reject(fmt::format("command {} failed: {}", command, e.what()));
  } catch (...) {
    responder.reject(fmt::format("command {} failed", command));
  }
}

}  // namespace

CallQueue::CallQueue(PostToLoop post) : post_(std::move(post)) {}

CallQueue::~CallQueue() {
  if (!worker_) return;
  std::lock_guard lock(worker_->mutex);
  worker_->stop = true;
  worker_->wake.notify_all();
}

void CallQueue::push(std::string command, Responder responder, Start start) {
  waiting_.push_back(Call{std::move(command), std::move(responder), std::move(start)});
  pump();
}

std::vector<std::string> CallQueue::pending() const {
  std::vector<std::string> out;
  if (running_) out.push_back(running_->command);
  for (const auto& call : waiting_) out.push_back(call.command);
  return out;
}

// Starts waiting calls while none is running. A call answered within its start ends inside
// this loop (pumping_ keeps the answer's hook from starting the next one a level deeper);
// one answered later, from its `done`, starts the next from there.
void CallQueue::pump() {
  if (pumping_) return;
  pumping_ = true;
  while (!running_ && !waiting_.empty()) {
    Call call = std::move(waiting_.front());
    waiting_.pop_front();
    begin(std::move(call));
  }
  pumping_ = false;
}

void CallQueue::begin(Call call) {
  running_ = call;
  const Responder responder = call.responder;
  const std::string command = call.command;
  responder.on_answered([this] {
    running_.reset();
    pump();
  });
  auto handed = std::make_shared<bool>(false);
  OffLoop off_loop = [this, handed, responder, command](std::function<void()> work, std::function<void()> done) {
    *handed = true;
    hand_over(std::move(work), std::move(done), Call{command, responder, nullptr});
  };
  guarded(responder, command, [&] { call.start(off_loop); });
  if (!*handed && !responder.answered()) responder.reject(unanswered_text(command));
}

void CallQueue::hand_over(std::function<void()> work, std::function<void()> done, const Call& call) {
  if (!worker_) {
    worker_ = std::make_shared<Worker>();
    std::thread([worker = worker_] { Worker::serve(worker); }).detach();
  }
  // `finish` holds the responder; it is moved on to the loop, so the worker never drops the
  // last reference to anything of the loop's.
  std::function<void()> finish = [done = std::move(done), responder = call.responder, command = call.command] {
    guarded(responder, command, done);
    if (!responder.answered()) responder.reject(unanswered_text(command));
  };
  std::function<void()> job = [work = std::move(work), finish = std::move(finish), post = post_]() mutable {
    // What the work throws cannot reach the page from here; `done` finds no result and says so.
    try {
      work();
    } catch (...) {
    }
    post(std::move(finish));
  };
  std::lock_guard lock(worker_->mutex);
  worker_->jobs.push_back(std::move(job));
  worker_->wake.notify_one();
}

}  // namespace lumora::fw
