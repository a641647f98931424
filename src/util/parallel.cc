/*
 * Splits an index range into contiguous slices run on short-lived threads, and picks how many
 * threads to use. Failures are kept per slice and rethrown after every thread is joined.
 */
#include "util/parallel.h"

#include <sched.h>

#include <algorithm>
#include <exception>
#include <system_error>
#include <thread>
#include <vector>

namespace korvane {

// An affinity mask can allow fewer cores than the machine has, so it is asked first; the hardware
// count, which may be 0 when unknown, is the fallback.
unsigned available_cores() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) == 0) {
    int count = CPU_COUNT(&set);
    if (count > 0) return static_cast<unsigned>(count);
  }
  unsigned hardware = std::thread::hardware_concurrency();
  return hardware > 0 ? hardware : 1;
}

void parallel_for_slices(size_t count, unsigned threads, const std::function<void(size_t, size_t)>& body) {
  const size_t slices = std::max<size_t>(1, std::min<size_t>(threads, count));
  if (slices <= 1) {
    if (count > 0) body(0, count);
    return;
  }
  // Rounded up, so fewer slices than planned may run: 5 items on 4 threads give 2 per slice, hence
  // 0-2, 2-4 and 4-5.
  const size_t per_slice = (count + slices - 1) / slices;
  std::vector<std::exception_ptr> failures(slices);
  auto run_slice = [&](size_t slice) {
    try {
      body(slice * per_slice, std::min(count, (slice + 1) * per_slice));
    } catch (...) {
      // An exception leaving a thread's function would end the process, so it is stored in the
      // slice's own slot, which needs no lock.
      failures[slice] = std::current_exception();
    }
  };
  std::vector<std::thread> workers;
  workers.reserve(slices - 1);
  for (size_t slice = 1; slice * per_slice < count; ++slice) {
    try {
      workers.emplace_back(run_slice, slice);
    } catch (const std::system_error&) {
      run_slice(slice);  // no thread to be had: this slice runs here
    }
  }
  run_slice(0);
  for (std::thread& worker : workers) worker.join();
  for (const std::exception_ptr& failure : failures) {
    if (failure) std::rethrow_exception(failure);
  }
}

unsigned slice_threads(size_t count, size_t parallel_from) {
  return count >= parallel_from ? std::min(available_cores(), 4u) : 1u;
}

}  // namespace korvane
