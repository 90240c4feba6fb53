#pragma once
// A bounded queue of tasks for worker threads: a producer waits while `limit` tasks are
// queued, so what is made ahead of the workers stays a fixed number of tasks; stop() ends
// everything at once, close() lets the workers finish what is queued.

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>

namespace samdb {

// Tasks for the worker threads; a reader waits while `limit` are queued, so what is read
// ahead of the workers stays a fixed number of batches.
class TaskQueue {
 public:
  explicit TaskQueue(std::size_t limit) : limit_(limit) {}
  // False when the queue was stopped.
  bool push(std::function<void()> task) {
    std::unique_lock lock(mutex_);
    notFull_.wait(lock, [&] { return stopped_ || tasks_.size() < limit_; });
    if (stopped_) return false;
    tasks_.push_back(std::move(task));
    notEmpty_.notify_one();
    return true;
  }
  bool pop(std::function<void()>& task) {
    std::unique_lock lock(mutex_);
    notEmpty_.wait(lock, [&] { return stopped_ || closed_ || !tasks_.empty(); });
    if (stopped_ || tasks_.empty()) return false;
    task = std::move(tasks_.front());
    tasks_.pop_front();
    notFull_.notify_one();
    return true;
  }
  // No more tasks come: the workers end when the queue is empty.
  void close() {
    std::lock_guard lock(mutex_);
    closed_ = true;
    notEmpty_.notify_all();
  }
  // Everything ends now; queued tasks are dropped.
  void stop() {
    std::lock_guard lock(mutex_);
    stopped_ = true;
    tasks_.clear();
    notEmpty_.notify_all();
    notFull_.notify_all();
  }
  bool stopped() {
    std::lock_guard lock(mutex_);
    return stopped_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable notFull_, notEmpty_;
  std::deque<std::function<void()>> tasks_;
  std::size_t limit_;
  bool closed_ = false, stopped_ = false;
};

}  // namespace samdb
