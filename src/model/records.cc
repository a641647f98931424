/*
 * Stores a graph's edges compactly: SymbolIds gives each distinct text a dense number, and
 * EdgeLists groups edge indices by such a number. RepoGraph ties them together, appending an edge
 * to its edge array and filing its index under source and target. Adding only records owners; the
 * grouped arrays are built by the first lookup that follows, under a lock. Texts are copied into
 * blocks that stay put, so the stored views remain valid as the table grows.
 */
#include "model/records.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <utility>

#include "util/parallel.h"

namespace korvane {

SymbolIds::SymbolIds(const SymbolIds& other) { *this = other; }

SymbolIds& SymbolIds::operator=(const SymbolIds& other) {
  if (this == &other) return *this;
  *this = SymbolIds();
  reserve(other.size());
  // The stored views point into the other table's blocks, so the texts are copied again. Interning
  // them in number order gives each the number it had.
  for (std::string_view text : other.texts_) intern(text);
  return *this;
}

SymbolIds::SymbolIds(SymbolIds&& other) noexcept { *this = std::move(other); }

// The moved-from table is left empty and usable: it must not go on writing into the blocks it handed over.
SymbolIds& SymbolIds::operator=(SymbolIds&& other) noexcept {
  if (this == &other) return *this;
  texts_ = std::exchange(other.texts_, {});
  blocks_ = std::exchange(other.blocks_, {});
  block_next_ = std::exchange(other.block_next_, nullptr);
  block_room_ = std::exchange(other.block_room_, 0);
  slots_ = std::exchange(other.slots_, {});
  return *this;
}

void SymbolIds::reserve(size_t count) {
  texts_.reserve(count);
  // Two slots per text, the same ratio the interning methods keep.
  slots_.grow(2 * count);
}

std::string_view SymbolIds::store(std::string_view id) {
  constexpr size_t kBlockBytes = 256 << 10;
  if (id.empty()) return {};  // nothing to copy, and there may be no block yet to copy into
  // A text that does not fit starts a new block, and the rest of the old one stays unused. Texts
  // above 256 KiB get a block of exactly their size. Blocks are never enlarged, since that would
  // move texts already handed out as views.
  if (id.size() > block_room_) {
    const size_t bytes = std::max(kBlockBytes, id.size());
    blocks_.push_back(std::make_unique_for_overwrite<char[]>(bytes));
    block_next_ = blocks_.back().get();
    block_room_ = bytes;
  }
  char* at = block_next_;
  std::memcpy(at, id.data(), id.size());
  block_next_ += id.size();
  block_room_ -= id.size();
  return {at, id.size()};
}

uint32_t SymbolIds::intern(std::string_view id) {
  // Growing comes before the slot lookup because a slot index holds only for the current table
  // size. With 4 texts in 8 slots, a fifth needs 10 and triggers growth, even if the text turns
  // out to be known.
  if (2 * (texts_.size() + 1) > slots_.size()) slots_.grow(2 * (texts_.size() + 1));
  const uint32_t hash = TextSlots::hash_of(id);
  const size_t slot = slot_for(id, hash);
  if (const uint32_t number = slots_.number_at(slot); number != TextSlots::kNone) return number;
  const auto number = static_cast<uint32_t>(texts_.size());
  texts_.push_back(store(id));
  slots_.set(slot, hash, number);
  return number;
}

// Fills in the hashes the caller's lookups reuse; the prefetches are only hints and change no
// result. The table must not be empty, as the mask is its size less one, and the hashes must have
// room for the group. Only the first slot of each hash is looked at: if another text sits there,
// slot_for still finds the right one.
void SymbolIds::read_ahead(std::span<const std::string_view> group, std::span<uint32_t> hashes) const {
  // Each step for the whole group first: the slots, then the views of the texts they hold, then the texts.
  const size_t mask = slots_.size() - 1;
  for (size_t i = 0; i < group.size(); ++i) {
    hashes[i] = TextSlots::hash_of(group[i]);
    __builtin_prefetch(slots_.first_slot(hashes[i]));
  }
  for (size_t i = 0; i < group.size(); ++i) {
    const uint32_t number = slots_.number_at(hashes[i] & mask);
    if (number != TextSlots::kNone) __builtin_prefetch(&texts_[number]);
  }
  for (size_t i = 0; i < group.size(); ++i) {
    const uint32_t number = slots_.number_at(hashes[i] & mask);
    if (number != TextSlots::kNone) __builtin_prefetch(texts_[number].data());
  }
}

void SymbolIds::intern_each(std::span<const std::string_view> ids, std::span<uint32_t> numbers) {
  std::array<uint32_t, kReadAheadGroup> hashes;
  for (size_t start = 0; start < ids.size(); start += kReadAheadGroup) {
    const std::span<const std::string_view> group = ids.subspan(start, std::min(kReadAheadGroup, ids.size() - start));
    // Room for the whole group first, so that the slots read ahead are the slots the lookups then use.
    if (2 * (texts_.size() + group.size()) > slots_.size()) slots_.grow(2 * (texts_.size() + group.size()));
    read_ahead(group, hashes);
    for (size_t i = 0; i < group.size(); ++i) {
      // Lookups run one after another, so a text repeated within the group finds the number its
      // first occurrence was just given.
      const size_t slot = slot_for(group[i], hashes[i]);
      uint32_t number = slots_.number_at(slot);
      if (number == TextSlots::kNone) {
        number = static_cast<uint32_t>(texts_.size());
        texts_.push_back(store(group[i]));
        slots_.set(slot, hashes[i], number);
      }
      numbers[start + i] = number;
    }
  }
}

std::optional<uint32_t> SymbolIds::find(std::string_view id) const {
  // An empty table has no slot to probe.
  if (slots_.empty()) return std::nullopt;
  const uint32_t number = slots_.number_at(slot_for(id, TextSlots::hash_of(id)));
  if (number == TextSlots::kNone) return std::nullopt;
  return number;
}

void SymbolIds::find_each(std::span<const std::string_view> ids, std::span<uint32_t> numbers) const {
  if (slots_.empty()) {
    std::fill(numbers.begin(), numbers.end(), kNotFound);
    return;
  }
  std::array<uint32_t, kReadAheadGroup> hashes;
  for (size_t start = 0; start < ids.size(); start += kReadAheadGroup) {
    const std::span<const std::string_view> group = ids.subspan(start, std::min(kReadAheadGroup, ids.size() - start));
    read_ahead(group, hashes);
    // An empty slot's number is passed on as it is, so kNone has to equal kNotFound, which callers
    // test for.
    for (size_t i = 0; i < group.size(); ++i) numbers[start + i] = slots_.number_at(slot_for(group[i], hashes[i]));
  }
}

// Copies only what add records. The grouped arrays may be under construction by a concurrent get
// on the other object, so the copy builds its own at its first get.
EdgeLists::EdgeLists(const EdgeLists& other) : owners_(other.owners_), made_(other.made_), order_(other.order_) {}

EdgeLists& EdgeLists::operator=(const EdgeLists& other) {
  if (this == &other) return *this;
  owners_ = other.owners_;
  made_ = other.made_;
  order_ = other.order_;
  starts_.clear();
  grouped_.clear();
  laid_out_ = false;
  return *this;
}

EdgeLists::EdgeLists(EdgeLists&& other) noexcept { *this = std::move(other); }

EdgeLists& EdgeLists::operator=(EdgeLists&& other) noexcept {
  if (this == &other) return *this;
  owners_ = std::exchange(other.owners_, {});
  made_ = std::exchange(other.made_, {});
  order_ = std::exchange(other.order_, {});
  starts_ = std::exchange(other.starts_, {});
  grouped_ = std::exchange(other.grouped_, {});
  laid_out_ = other.laid_out_.exchange(false);
  return *this;
}

// The n-th call stands for edge n, so it must be made once per edge, in edge order. It takes no
// lock and must not run beside a get.
void EdgeLists::add(uint32_t id) {
  if (id >= made_.size()) made_.resize(id + 1);
  if (!made_[id]) {
    made_[id] = true;
    order_.push_back(id);
  }
  owners_.push_back(id);
  laid_out_.store(false, std::memory_order_relaxed);
}

void EdgeLists::lay_out() const {
  // A counting sort of the edge indices by id; each list stays in index order.
  starts_.assign(made_.size() + 1, 0);
  // Owners {1, 0, 1} count up to starts {0, 1, 2}, summed to {0, 1, 3}; the indices are then
  // grouped as {1, 0, 2}, so id 1 owns edges 0 and 2.
  for (uint32_t owner : owners_) ++starts_[owner + 1];
  for (size_t i = 1; i < starts_.size(); ++i) starts_[i] += starts_[i - 1];
  grouped_.resize(owners_.size());
  // A separate write cursor per list, because get still needs the unchanged starts.
  std::vector<size_t> next(starts_.begin(), starts_.end() - 1);
  for (size_t index = 0; index < owners_.size(); ++index) grouped_[next[owners_[index]]++] = index;
}

std::span<const size_t> EdgeLists::get(uint32_t id) const {
  // The acquire pairs with the release below, so a thread that sees the flag set also sees the
  // finished arrays. The second test, under the lock, spares threads that waited from laying out
  // again.
  if (!laid_out_.load(std::memory_order_acquire)) {
    std::lock_guard lock(lay_out_mutex_);
    if (!laid_out_.load(std::memory_order_relaxed)) {
      lay_out();
      laid_out_.store(true, std::memory_order_release);
    }
  }
  // Ids numbered beyond the last one added here have no list.
  if (id >= made_.size()) return {};
  return std::span<const size_t>(grouped_).subspan(starts_[id], starts_[id + 1] - starts_[id]);
}

size_t RepoGraph::add_edge(std::string_view source, std::string_view target, double weight, std::string_view kind) {
  const uint32_t from = ids.intern(source);
  const uint32_t to = ids.intern(target);
  return add_edge(Edge{from, to, weight, std::string(kind)});
}

size_t RepoGraph::add_edge(Edge edge) {
  const uint32_t source = edge.source;
  return add_edge_under(source, std::move(edge));
}

// Both lists get one entry per edge, which keeps their indices equal to positions in the edge
// array; an edge pushed there directly would shift all later ones. The source key may differ from
// the edge's own source.
size_t RepoGraph::add_edge_under(uint32_t source_key, Edge edge) {
  size_t index = edges.size();
  outgoing.add(source_key);
  incoming.add(edge.target);
  edges.push_back(std::move(edge));
  return index;
}

// The result is indexed by id number and holds the symbol's place in insertion order. Interned
// texts that name no symbol, such as an edge target without one, keep NO_SYMBOL_POSITION.
std::vector<uint32_t> RepoGraph::symbol_positions_by_id() const {
  // From this many symbols on, the lookups are spread over threads. Each symbol's id has at most one number, so
  // the threads write disjoint entries.
  constexpr size_t kParallelLookups = 16384;
  std::vector<uint32_t> positions(ids.size(), NO_SYMBOL_POSITION);
  parallel_for_slices(symbols.size(), slice_threads(symbols.size(), kParallelLookups), [&](size_t begin, size_t end) {
    constexpr size_t kBatch = 256;
    std::array<std::string_view, kBatch> texts;
    std::array<uint32_t, kBatch> numbers;
    auto it = symbols.begin() + static_cast<std::ptrdiff_t>(begin);
    for (size_t first = begin; first < end; first += kBatch) {
      const size_t count = std::min(kBatch, end - first);
      for (size_t i = 0; i < count; ++i, ++it) texts[i] = it->first;
      ids.find_each(std::span(texts.data(), count), std::span(numbers.data(), count));
      for (size_t i = 0; i < count; ++i) {
        // A symbol whose id was never interned has no number and is left out.
        if (numbers[i] != SymbolIds::kNotFound) positions[numbers[i]] = static_cast<uint32_t>(first + i);
      }
    }
  });
  return positions;
}

std::span<const size_t> RepoGraph::outgoing_of(std::string_view id) const {
  // Uses find rather than intern, so asking about an unknown id adds nothing; it gets the same
  // empty span as an id without edges.
  std::optional<uint32_t> number = ids.find(id);
  return number ? outgoing.get(*number) : std::span<const size_t>();
}

std::span<const size_t> RepoGraph::incoming_of(std::string_view id) const {
  std::optional<uint32_t> number = ids.find(id);
  return number ? incoming.get(*number) : std::span<const size_t>();
}

const Symbol* RepoGraph::find_symbol(std::string_view id) const {
  auto it = symbols.find(id);
  return it == symbols.end() ? nullptr : &it->second;
}

Symbol* RepoGraph::find_symbol(std::string_view id) {
  auto it = symbols.find(id);
  // The map's iterator gives only const access through the arrow; value() gives the writable
  // symbol.
  return it == symbols.end() ? nullptr : &it.value();
}

}  // namespace korvane
