#pragma once
// Work spread over a fixed number of threads: a loop whose steps run side by side, and a
// sort of a large array in pieces.

#include <algorithm>
#include <cstddef>
#include <functional>
#include <vector>

namespace samdb {

// The CPUs this process may run on (as taskset or a container allows), at least 1.
unsigned availableCpus();

// Runs body(k) for each k in [0, n), on up to `threads` threads, the caller's among them,
// and returns when all have run. The first exception thrown by a step is rethrown here,
// after the steps already started have ended; steps not started then are skipped.
void parallelFor(std::size_t n, unsigned threads, const std::function<void(std::size_t)>& body);

// Sorts `items` by `less` (not stable): pieces sorted side by side, then merged in pairs.
template <typename T, typename Less>
void parallelSort(std::vector<T>& items, unsigned threads, Less less) {
  std::size_t pieces = std::max<std::size_t>(1, std::min<std::size_t>(threads, items.size() / 65536));
  std::vector<std::size_t> bounds(pieces + 1);
  for (std::size_t k = 0; k <= pieces; ++k) bounds[k] = items.size() * k / pieces;
  parallelFor(pieces, threads, [&](std::size_t k) {
    std::sort(items.begin() + static_cast<std::ptrdiff_t>(bounds[k]),
              items.begin() + static_cast<std::ptrdiff_t>(bounds[k + 1]), less);
  });
  for (std::size_t width = 1; width < pieces; width *= 2) {
    std::size_t pairs = (pieces + 2 * width - 1) / (2 * width);
    parallelFor(pairs, threads, [&](std::size_t p) {
      std::size_t first = p * 2 * width, middle = std::min(pieces, first + width),
                  last = std::min(pieces, first + 2 * width);
      if (middle >= last) return;
      auto at = [&](std::size_t k) { return items.begin() + static_cast<std::ptrdiff_t>(bounds[k]); };
      std::inplace_merge(at(first), at(middle), at(last), less);
    });
  }
}

}  // namespace samdb
