/*
 * Hands out loop steps through one shared counter, so a thread that draws short steps simply takes
 * more of them. The caller runs the same loop as its helpers and joins them before anything is
 * rethrown, since they use its local variables by reference.
 */
#include "samdb/util/parallel.h"

#include <sched.h>

#include <atomic>
#include <exception>
#include <mutex>
#include <system_error>
#include <thread>

namespace samdb {

unsigned availableCpus() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (::sched_getaffinity(0, sizeof set, &set) == 0) return static_cast<unsigned>(std::max(1, CPU_COUNT(&set)));
  return std::max(1u, std::thread::hardware_concurrency());
}

void parallelFor(std::size_t n, unsigned threads, const std::function<void(std::size_t)>& body) {
  std::atomic<std::size_t> next{0};
  std::atomic<bool> failed{false};
  std::exception_ptr first;
  std::mutex mutex;
  auto work = [&] {
    for (std::size_t k; !failed && (k = next++) < n;) {
      try {
        body(k);
      } catch (...) {
        std::lock_guard lock(mutex);
        if (!first) first = std::current_exception();
        failed = true;
      }
    }
  };
  // The caller counts as one thread: 10 steps on 4 threads start 3 helpers, 2 steps start 1, and
  // none start none.
  std::size_t helpers = std::min<std::size_t>(n, std::max(1u, threads)) - (n > 0 ? 1 : 0);
  std::vector<std::thread> pool;
  pool.reserve(helpers);
  try {
    for (std::size_t t = 0; t < helpers; ++t) pool.emplace_back(work);
  } catch (const std::system_error&) {
    // Fewer threads than asked for: those that started and this one do the work.
  }
  work();
  for (std::thread& t : pool) t.join();
  if (first) std::rethrow_exception(first);
}

}  // namespace samdb
