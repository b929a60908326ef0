// The calls other threads hand to the window thread, each waited for up to a time limit; every
// window shell keeps one. Thread rules: `post` from any thread but the window thread;
// `run_queued` and `close` on the window thread only.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "core/log.h"

namespace vm {

class WindowThreadCalls {
 public:
  // Queues `fn`, has `wake` ask the window thread to call run_queued() soon, and waits up to
  // `limit`. True once `fn` ran; false when the calls are closed (before or while it waited) or
  // the limit passed first.
  bool post(std::function<void()> fn, std::chrono::milliseconds limit,
            const std::function<void()>& wake) {
    auto call = std::make_shared<Call>();
    call->fn = std::move(fn);
    {
      std::lock_guard<std::mutex> hold(mutex_);
      if (!accepting_) return false;
      queue_.push_back(call);
    }
    wake();
    std::unique_lock<std::mutex> wait(call->mutex);
    call->cv.wait_for(wait, limit, [&] { return call->state != Call::waiting; });
    return call->state == Call::done;
  }

  // Runs every queued call, oldest first; one that throws is logged.
  void run_queued() {
    for (;;) {
      std::shared_ptr<Call> call;
      {
        std::lock_guard<std::mutex> hold(mutex_);
        if (queue_.empty()) break;
        call = queue_.front();
        queue_.pop_front();
      }
      try {
        call->fn();
      } catch (const std::exception& e) {
        log_line(std::string("window call failed: ") + e.what());
      }
      call->finish(Call::done);
    }
  }

  // Once the window loop ended nothing runs the queue any more: no call is taken after this and
  // the waiting callers are let go.
  void close() {
    std::deque<std::shared_ptr<Call>> left;
    {
      std::lock_guard<std::mutex> hold(mutex_);
      accepting_ = false;
      left.swap(queue_);
    }
    for (auto& c : left) c->finish(Call::dropped);
  }

 private:
  struct Call {
    enum State { waiting, done, dropped };
    std::function<void()> fn;
    std::mutex mutex;
    std::condition_variable cv;
    State state = waiting;
    void finish(State s) {
      std::lock_guard<std::mutex> hold(mutex);
      state = s;
      cv.notify_all();
    }
  };

  std::mutex mutex_;  // guards queue_ and accepting_
  std::deque<std::shared_ptr<Call>> queue_;
  bool accepting_ = true;
};

}  // namespace vm
