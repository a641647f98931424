// An open-addressing table from texts to numbers, for tables that keep the texts themselves: a slot holds the
// text's 32-bit hash and its number plus one, and the owner says whether a number's text equals a given one.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string_view>
#include <utility>
#include <vector>

namespace korvane {

class TextSlots {
 public:
  static uint32_t hash_of(std::string_view text) {
    const size_t hash = std::hash<std::string_view>{}(text);
    return static_cast<uint32_t>(hash ^ (hash >> 32));
  }

  static constexpr uint32_t kNone = UINT32_MAX;

  // The slot holding a number with this hash that `same(number)` accepts, or the empty slot where it would go.
  template <typename Same>
  size_t slot_for(uint32_t hash, Same&& same) const {
    const size_t mask = slots_.size() - 1;
    for (size_t i = hash & mask;; i = (i + 1) & mask) {
      const Slot& slot = slots_[i];
      if (slot.number_plus_one == 0) return i;
      if (slot.hash == hash && same(slot.number_plus_one - 1)) return i;
    }
  }
  // The number in slot `i`, or kNone when it is empty.
  uint32_t number_at(size_t i) const { return slots_[i].number_plus_one == 0 ? kNone : slots_[i].number_plus_one - 1; }
  void set(size_t i, uint32_t hash, uint32_t number) { slots_[i] = Slot{hash, number + 1}; }
  // Where a lookup of `hash` starts, for reading ahead.
  const void* first_slot(uint32_t hash) const { return &slots_[hash & (slots_.size() - 1)]; }

  bool empty() const { return slots_.empty(); }
  size_t size() const { return slots_.size(); }
  // Makes the table at least `min_slots` large (a power of two, at least 16), keeping what it holds.
  void grow(size_t min_slots) {
    size_t count = 16;
    while (count < min_slots) count *= 2;
    if (count <= slots_.size()) return;
    std::vector<Slot> old = std::exchange(slots_, std::vector<Slot>(count));
    const size_t mask = count - 1;
    for (const Slot& slot : old) {
      if (slot.number_plus_one == 0) continue;
      size_t i = slot.hash & mask;
      while (slots_[i].number_plus_one != 0) i = (i + 1) & mask;
      slots_[i] = slot;
    }
  }
  void clear() { slots_.clear(); }

 private:
  struct Slot {
    uint32_t hash = 0;
    uint32_t number_plus_one = 0;  // 0: empty
  };
  std::vector<Slot> slots_;  // a power of two in size
};

}  // namespace korvane
