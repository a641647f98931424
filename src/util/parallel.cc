#include "util/parallel.h"

#include <sched.h>

#include <algorithm>
#include <system_error>
#include <thread>
#include <vector>

namespace korvane {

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
  const size_t per_slice = (count + slices - 1) / slices;
  std::vector<std::thread> workers;
  workers.reserve(slices - 1);
  for (size_t begin = per_slice; begin < count; begin += per_slice) {
    const size_t end = std::min(count, begin + per_slice);
    try {
      workers.emplace_back(body, begin, end);
    } catch (const std::system_error&) {
      body(begin, end);  // no thread to be had: this slice runs here
    }
  }
  body(0, std::min(count, per_slice));
  for (std::thread& worker : workers) worker.join();
}

}  // namespace korvane
