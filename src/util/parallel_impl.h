// Template body of ordered_parallel_map (included by util/parallel.h only).
#pragma once

#include <condition_variable>
#include <cstdint>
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
  //
  // Hand-offs are kept few, since on a machine with many cores they, not the items, decide the pace: a worker
  // wakes the consumer only for the item it sleeps on; the consumer takes every ready item in a row at once and
  // reads them without the lock (a slot is written again only after the consumer has given it back); room in the
  // window is given back a quarter of the window at a time, and only workers that wait for it are woken.
  struct Slot {
    std::optional<Result> result;
    std::exception_ptr error;
    bool ready = false;
  };
  const size_t window = static_cast<size_t>(threads) * 32;
  const size_t release_every = window / 4;
  std::vector<Slot> slots(window);
  std::mutex mutex;
  std::condition_variable produced;  // the consumer waits here for the item it needs
  std::condition_variable room;      // workers wait here while the window is full
  size_t next = 0;                   // next index to hand to a worker
  size_t consumed_upto = 0;          // slots of items below this are free again
  size_t awaited = SIZE_MAX;         // the item the consumer sleeps on, if it does
  unsigned waiting_for_room = 0;
  bool stopping = false;

  auto work = [&] {
    std::unique_lock<std::mutex> lock(mutex);
    while (true) {
      while (!stopping && next < count && next >= consumed_upto + window) {
        ++waiting_for_room;
        room.wait(lock);
        --waiting_for_room;
      }
      if (stopping || next >= count) return;
      const size_t i = next++;
      lock.unlock();
      Slot& slot = slots[i % window];  // this worker's alone until it is marked ready
      try {
        slot.result.emplace(produce(i));
      } catch (...) {
        slot.error = std::current_exception();
      }
      lock.lock();
      slot.ready = true;
      if (awaited == i) produced.notify_one();
    }
  };

  std::vector<std::thread> workers;
  workers.reserve(threads);
  for (unsigned t = 0; t < threads; ++t) workers.emplace_back(work);
  auto give_back_room = [&](size_t upto) {
    std::lock_guard<std::mutex> lock(mutex);
    consumed_upto = upto;
    if (waiting_for_room > 0) room.notify_all();
  };
  auto stop_workers = [&] {
    {
      std::lock_guard<std::mutex> lock(mutex);
      stopping = true;
    }
    room.notify_all();
    for (std::thread& worker : workers) worker.join();
  };

  try {
    size_t i = 0;
    bool stopped = false;
    while (i < count && !stopped) {
      size_t ready_end = i + 1;
      {
        std::unique_lock<std::mutex> lock(mutex);
        while (!slots[i % window].ready) {
          awaited = i;
          produced.wait(lock);
        }
        awaited = SIZE_MAX;
        while (ready_end < count && ready_end < consumed_upto + window && slots[ready_end % window].ready) {
          ++ready_end;
        }
      }
      size_t given_back = i;
      for (; i < ready_end; ++i) {
        if (!proceed(i)) {
          stopped = true;
          break;
        }
        Slot& slot = slots[i % window];
        std::optional<Result> result = std::move(slot.result);
        std::exception_ptr error = slot.error;
        slot = Slot{};
        if (error) std::rethrow_exception(error);
        consume(i, std::move(*result));
        if (i + 1 - given_back >= release_every) give_back_room(given_back = i + 1);
      }
      if (!stopped && given_back != i) give_back_room(i);
    }
  } catch (...) {
    stop_workers();
    throw;
  }
  stop_workers();
}

}  // namespace korvane
