// A time limit for the work of one thread. Work that can run long on hostile input (parsing, query runs, tree
// walks) polls the calling thread's deadline and gives up once it has passed, so a scan cannot outlive its time
// budget inside one file. A thread without a deadline runs unbounded.
#pragma once

#include <chrono>
#include <cstdint>
#include <stdexcept>

namespace korvane {

using SteadyTime = std::chrono::steady_clock::time_point;

// Thrown by check_deadline once the calling thread's deadline has passed.
class TimeoutError : public std::runtime_error {
 public:
  TimeoutError() : std::runtime_error("ran past the scan time budget") {}
};

// Makes `deadline` the calling thread's deadline while it lives, then puts the previous one back.
class ScopedDeadline {
 public:
  explicit ScopedDeadline(SteadyTime deadline);
  ~ScopedDeadline();
  ScopedDeadline(const ScopedDeadline&) = delete;
  ScopedDeadline& operator=(const ScopedDeadline&) = delete;

 private:
  bool had_previous_;
  SteadyTime previous_;
};

// True once the calling thread's deadline has passed; false when it has none. Reads the clock.
bool deadline_passed();

// Throws TimeoutError when deadline_passed().
void check_deadline();

// For hot loops: tick() once per step reads the clock only every STRIDE steps.
class DeadlinePoll {
 public:
  static constexpr uint32_t STRIDE = 4096;
  void tick() {
    if (++steps_ % STRIDE == 0) check_deadline();
  }

 private:
  uint32_t steps_ = 0;
};

}  // namespace korvane
