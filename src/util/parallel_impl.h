// Template body of ordered_parallel_map (included by util/parallel.h only).
#pragma once

#include <condition_variable>
#include <exception>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace korvane {

template <typename Result>
void ordered_parallel_map(size_t count, unsigned threads, const std::function<Result(size_t)>& produce,
                          const std::function<bool(size_t)>& proceed,
                          const std::function<void(size_t, Result&&)>& consume) {
  if (threads <= 1 || count <= 1) {
    for (size_t i = 0; i < count; ++i) {
      if (!proceed(i)) return;
      consume(i, produce(i));
    }
    return;
  }

  // Results wait in a ring of slots; a worker may run at most `window` items ahead of the consumer, which bounds
  // the memory held by finished but unconsumed results.
  struct Slot {
    std::optional<Result> result;
    std::exception_ptr error;
    bool ready = false;
  };
  const size_t window = static_cast<size_t>(threads) * 32;
  std::vector<Slot> slots(window);
  std::mutex mutex;
  std::condition_variable produced;
  std::condition_variable consumed;
  size_t next = 0;           // next index to hand to a worker
  size_t consumed_upto = 0;  // items below this were consumed
  bool stopping = false;

  auto work = [&] {
    std::unique_lock<std::mutex> lock(mutex);
    while (true) {
      consumed.wait(lock, [&] { return stopping || next >= count || next < consumed_upto + window; });
      if (stopping || next >= count) return;
      const size_t i = next++;
      lock.unlock();
      std::optional<Result> result;
      std::exception_ptr error;
      try {
        result.emplace(produce(i));
      } catch (...) {
        error = std::current_exception();
      }
      lock.lock();
      Slot& slot = slots[i % window];
      slot.result = std::move(result);
      slot.error = error;
      slot.ready = true;
      produced.notify_all();
    }
  };

  std::vector<std::thread> workers;
  workers.reserve(threads);
  for (unsigned t = 0; t < threads; ++t) workers.emplace_back(work);
  auto stop_workers = [&] {
    {
      std::lock_guard<std::mutex> lock(mutex);
      stopping = true;
    }
    consumed.notify_all();
    for (std::thread& worker : workers) worker.join();
  };

  try {
    for (size_t i = 0; i < count; ++i) {
      if (!proceed(i)) break;
      std::optional<Result> result;
      std::exception_ptr error;
      {
        std::unique_lock<std::mutex> lock(mutex);
        Slot& slot = slots[i % window];
        produced.wait(lock, [&] { return slot.ready; });
        result = std::move(slot.result);
        error = slot.error;
        slot = Slot{};
        consumed_upto = i + 1;
      }
      consumed.notify_all();
      if (error) std::rethrow_exception(error);
      consume(i, std::move(*result));
    }
  } catch (...) {
    stop_workers();
    throw;
  }
  stop_workers();
}

}  // namespace korvane
