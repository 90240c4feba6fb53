#pragma once
// A numbered failure that no answer handles; it unwinds to the error trap.

#include <exception>

namespace zelvano {

// Numbers follow the error text table of the trap (53 file not found, 76 path not
// found, 70 permission denied, 61 disk full, 67 too many files, 7 out of memory, ...).
struct RunError : std::exception {
  explicit RunError(int n) : number(n) {}
  const char* what() const noexcept override { return "zelvano run error"; }
  int number;
};

}  // namespace zelvano
