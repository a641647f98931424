// Work spread over threads whose results are consumed in input order, so that the outcome is the same as a
// sequential loop's whatever the thread count.
#pragma once

#include <cstddef>
#include <functional>

namespace korvane {

// The number of cores this process may run on (its CPU affinity), at least 1.
unsigned available_cores();

// For i = 0, 1, ..., count - 1: if proceed(i) is false, stop (no later item is consumed); otherwise
// consume(i, produce(i)). consume and proceed run on the calling thread, in index order; produce runs on `threads`
// worker threads (on the calling thread when `threads` <= 1), at most a bounded window ahead of the consumer, so
// results that are never consumed (after a stop) may have been produced and are dropped. An exception thrown by
// produce(i) is rethrown on the calling thread when item i is due; workers are joined before anything escapes.
// Calls body(begin, end) over `threads` contiguous slices of [0, count), one slice per thread (the calling thread
// takes the first; a slice whose thread cannot be started runs there too). For many small independent items, such
// as file status reads, where per-item hand-off would cost more than the item; slices write to disjoint results.
// When slices throw, all are finished first and the exception of the earliest failing slice is rethrown.
void parallel_for_slices(size_t count, unsigned threads, const std::function<void(size_t, size_t)>& body);

// The threads for parallel_for_slices over `count` small items: one below `parallel_from` items, where starting
// threads would cost more than they save, else one per core, at most four.
unsigned slice_threads(size_t count, size_t parallel_from);

template <typename Result>
void ordered_parallel_map(size_t count, unsigned threads, const std::function<Result(size_t)>& produce,
                          const std::function<bool(size_t)>& proceed,
                          const std::function<void(size_t, Result&&)>& consume);

}  // namespace korvane

#include "util/parallel_impl.h"
