#pragma once
// The calls for the invoke handler, served one at a time in the order they came, with one
// worker thread for the parts that wait.
//
// A command that waits (the backend relay on its socket) must not wait on the event-loop
// thread, or the window stops painting and no click, key, tray or window event is served.
// It hands the waiting to the worker (OffLoop) and the loop goes on; its call stays the one
// being answered, so every later call waits in the queue until its answer is in, and the
// page sees its answers in the order of its calls, as if each had run to its end at once.
//
// Threads: everything here but the worker's own loop runs on the event-loop thread. The
// worker only runs the `work` it is given and then hands `done` to the loop through the
// backend's PostToLoop. The worker thread is detached: the process ends on an exit request
// without waiting for it, even while it waits for a backend that never answers.
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "lumora/framework/invoke.h"

namespace lumora::fw {

// Hands a task to the event-loop thread; callable from any thread. The backend runs the task
// on the loop soon, in the order the tasks were handed over.
using PostToLoop = std::function<void(std::function<void()> task)>;

class CallQueue {
 public:
  // Starts one call, on the loop thread, when its turn comes. It answers the call through the
  // responder it was pushed with, now or later through what it hands to `off_loop`.
  using Start = std::function<void(const OffLoop& off_loop)>;

  explicit CallQueue(PostToLoop post);
  ~CallQueue();
  CallQueue(const CallQueue&) = delete;
  CallQueue& operator=(const CallQueue&) = delete;

  // Queues a call of `command`, answered through `responder`. Its start runs once every call
  // queued before it has been answered (at once when none waits). A call still unanswered
  // when its start returns without handing work over, or when its `done` returns, is
  // rejected with a text naming the command, so that every call is answered and the queue
  // moves on.
  void push(std::string command, Responder responder, Start start);

  // The commands of the calls not yet answered: the running one first, then the waiting.
  std::vector<std::string> pending() const;

 private:
  struct Call {
    std::string command;
    Responder responder;
    Start start;
  };
  struct Worker;

  void pump();
  void begin(Call call);
  void hand_over(std::function<void()> work, std::function<void()> done, const Call& call);

  PostToLoop post_;
  std::deque<Call> waiting_;
  std::optional<Call> running_;
  bool pumping_ = false;
  std::shared_ptr<Worker> worker_;  // started with the first work handed over
};

}  // namespace lumora::fw
