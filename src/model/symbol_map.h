// The graph's symbols by id, in the order they were first added.
#pragma once

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "model/symbol.h"
#include "model/text_slots.h"

namespace korvane {

// Each symbol is stored once, its own `id` serving as the key, in blocks that never move, so references to
// symbols stay valid while more are added; an open-addressing table of positions, keyed by the id's hash, finds
// them. A restored graph adds tens of thousands of symbols at once, and a separate key text and node per symbol
// cost more than reading them. Iteration yields entries with `first` (the id) and `second` (the symbol), as a map
// would. A stored symbol's id is its key and must not be changed in place. Reading from several threads at once is
// safe; adding is not.
class SymbolMap {
 public:
  template <bool kConst>
  struct Entry {
    const std::string& first;
    std::conditional_t<kConst, const Symbol&, Symbol&> second;
  };

  template <bool kConst>
  class Iterator {
   public:
    using Map = std::conditional_t<kConst, const SymbolMap, SymbolMap>;
    using SymbolRef = std::conditional_t<kConst, const Symbol&, Symbol&>;
    using iterator_category = std::random_access_iterator_tag;
    using difference_type = std::ptrdiff_t;
    using value_type = Entry<kConst>;
    using reference = Entry<kConst>;
    struct Arrow {
      Entry<kConst> entry;
      const Entry<kConst>* operator->() const { return &entry; }
    };
    using pointer = Arrow;

    Iterator() = default;
    Iterator(Map* map, size_t position) : map_(map), position_(position) {}
    operator Iterator<true>() const { return {map_, position_}; }

    SymbolRef value() const { return map_->at_position(position_); }
    Entry<kConst> operator*() const { return {value().id, value()}; }
    Arrow operator->() const { return {**this}; }

    Iterator& operator++() { return ++position_, *this; }
    Iterator operator++(int) { return {map_, position_++}; }
    Iterator& operator--() { return --position_, *this; }
    Iterator& operator+=(difference_type n) { return position_ += n, *this; }
    Iterator operator+(difference_type n) const { return {map_, position_ + n}; }
    Iterator operator-(difference_type n) const { return {map_, position_ - n}; }
    difference_type operator-(const Iterator& other) const {
      return static_cast<difference_type>(position_) - static_cast<difference_type>(other.position_);
    }
    bool operator==(const Iterator& other) const { return position_ == other.position_; }

   private:
    Map* map_ = nullptr;
    size_t position_ = 0;
  };
  using iterator = Iterator<false>;
  using const_iterator = Iterator<true>;

  SymbolMap() = default;
  // A copy lays its symbols out in blocks of its own; a move keeps them where they are.
  SymbolMap(const SymbolMap& other);
  SymbolMap& operator=(const SymbolMap& other);
  SymbolMap(SymbolMap&& other) noexcept;
  SymbolMap& operator=(SymbolMap&& other) noexcept;

  // Adds `symbol` under its id, or replaces the symbol with that id where it stands; true when it was added.
  std::pair<iterator, bool> insert_or_assign(Symbol symbol);
  // As insert_or_assign for each of `symbols` in turn (they are moved from). The table is read for a whole group
  // before any symbol is placed, so the memory reads of many lookups are under way at once.
  void insert_or_assign_all(std::span<Symbol> symbols);
  // Symbols are kept in blocks of this many.
  static constexpr size_t kBlockSize = size_t{1} << 8;
  // Adds the symbols of `other` after this map's, in their order, taking its blocks as they are (no symbol moves),
  // so that maps filled on several threads join cheaply. Needs this map's size to be a multiple of kBlockSize and
  // no id in both maps; false, with both maps unchanged, when either does not hold. `other` is left empty.
  bool append_disjoint(SymbolMap&& other);
  void reserve(size_t count);

  iterator find(std::string_view id) { return {this, position_of(id)}; }
  const_iterator find(std::string_view id) const { return {this, position_of(id)}; }
  // The symbol with this id; throws std::out_of_range when there is none.
  const Symbol& at(std::string_view id) const;

  size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  iterator begin() { return {this, 0}; }
  iterator end() { return {this, size_}; }
  const_iterator begin() const { return {this, 0}; }
  const_iterator end() const { return {this, size_}; }

  Symbol& at_position(size_t position) { return blocks_[position >> kBlockShift][position & (kBlockSize - 1)]; }
  const Symbol& at_position(size_t position) const {
    return blocks_[position >> kBlockShift][position & (kBlockSize - 1)];
  }

 private:
  static constexpr size_t kBlockShift = 8;
  static_assert(kBlockSize == size_t{1} << kBlockShift);
  // The slot holding `id`, or the empty slot where it would go.
  size_t slot_for(std::string_view id, uint32_t hash) const {
    return slots_.slot_for(hash, [&](uint32_t position) { return at_position(position).id == id; });
  }
  // The position of the symbol with this id, or size() when there is none.
  size_t position_of(std::string_view id) const;
  // Adds or replaces; the symbol's position, and whether it was added.
  std::pair<size_t, bool> place(Symbol&& symbol, uint32_t hash);

  std::vector<std::vector<Symbol>> blocks_;  // each reserved to kBlockSize, so its symbols never move
  size_t size_ = 0;
  TextSlots slots_;  // positions by id, at most two thirds full
};

}  // namespace korvane
