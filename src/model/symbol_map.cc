/*
 * Keeps symbols in fixed-size blocks in the order they were added and finds them through a hash
 * table that maps ids to positions. Additions go through place(), which either overwrites a symbol
 * where it stands or appends it; append_disjoint() instead takes over another map's blocks whole.
 * The blocks, the size and the table must change together, since a number in the table is an index
 * into the blocks.
 */
#include "model/symbol_map.h"

#include <algorithm>
#include <array>
#include <iterator>
#include <stdexcept>
#include <utility>
#include <vector>

namespace korvane {

SymbolMap::SymbolMap(const SymbolMap& other) { *this = other; }

SymbolMap& SymbolMap::operator=(const SymbolMap& other) {
  // Without this check a self-assignment would empty the map before copying from it.
  if (this == &other) return *this;
  *this = SymbolMap();
  reserve(other.size());
  for (const auto& [id, symbol] : other) place(Symbol(symbol), TextSlots::hash_of(id));
  return *this;
}

SymbolMap::SymbolMap(SymbolMap&& other) noexcept { *this = std::move(other); }

SymbolMap& SymbolMap::operator=(SymbolMap&& other) noexcept {
  if (this == &other) return *this;
  blocks_ = std::exchange(other.blocks_, {});
  // The count has to be zeroed by hand, or the emptied map would still claim symbols.
  size_ = std::exchange(other.size_, 0);
  slots_ = std::exchange(other.slots_, {});
  return *this;
}

void SymbolMap::reserve(size_t count) { slots_.grow(count + count / 2); }

std::pair<size_t, bool> SymbolMap::place(Symbol&& symbol, uint32_t hash) {
  // Growth comes before the lookup because it moves slots. With 16 slots the eleventh symbol
  // triggers it: 32 < 33.
  if (2 * slots_.size() < 3 * (size_ + 1)) slots_.grow(slots_.size() * 2);
  const size_t slot = slot_for(symbol.id, hash);
  if (const uint32_t position = slots_.number_at(slot); position != TextSlots::kNone) {
    // The id is equal, so the slot, its hash and the size stay right.
    at_position(position) = std::move(symbol);
    return {position, false};
  }
  if (blocks_.empty() || blocks_.back().size() == kBlockSize) {
    blocks_.emplace_back();
    blocks_.back().reserve(kBlockSize);
  }
  blocks_.back().push_back(std::move(symbol));
  slots_.set(slot, hash, static_cast<uint32_t>(size_));
  ++size_;
  return {size_ - 1, true};
}

std::pair<SymbolMap::iterator, bool> SymbolMap::insert_or_assign(Symbol symbol) {
  const uint32_t hash = TextSlots::hash_of(symbol.id);
  const auto [position, added] = place(std::move(symbol), hash);
  return {iterator(this, position), added};
}

void SymbolMap::insert_or_assign_all(std::span<Symbol> symbols) {
  constexpr size_t kGroup = 16;
  std::array<uint32_t, kGroup> hashes;
  for (size_t start = 0; start < symbols.size(); start += kGroup) {
    const size_t count = std::min(kGroup, symbols.size() - start);
    // Room for the whole group is made first, so place() does not grow the table and the
    // prefetched addresses stay valid.
    if (2 * slots_.size() < 3 * (size_ + count)) slots_.grow(std::max(slots_.size() * 2, 2 * (size_ + count)));
    for (size_t i = 0; i < count; ++i) {
      hashes[i] = TextSlots::hash_of(symbols[start + i].id);
      __builtin_prefetch(slots_.first_slot(hashes[i]));
    }
    for (size_t i = 0; i < count; ++i) place(std::move(symbols[start + i]), hashes[i]);
  }
}

bool SymbolMap::append_disjoint(SymbolMap&& other) {
  if (other.empty()) return true;
  // Positions are split by shift and mask, so a partly filled block may only come last.
  if (size_ % kBlockSize != 0) return false;
  std::vector<uint32_t> hashes;
  hashes.reserve(other.size_);
  for (const auto& [id, symbol] : other) {
    hashes.push_back(TextSlots::hash_of(id));
    // The ids are checked before anything changes. An empty table has no slot to probe.
    if (!slots_.empty() && slots_.number_at(slot_for(id, hashes.back())) != TextSlots::kNone) return false;
  }
  const size_t offset = size_;
  slots_.grow(2 * (size_ + other.size_));
  for (size_t i = 0; i < other.size_; ++i) {
    // Ids are distinct, so the lookup only finds the free slot; positions from `offset` on are other's symbols.
    const std::string& id = other.at_position(i).id;
    const size_t slot = slots_.slot_for(hashes[i], [&](uint32_t position) {
      return position < offset ? at_position(position).id == id : other.at_position(position - offset).id == id;
    });
    slots_.set(slot, hashes[i], static_cast<uint32_t>(offset + i));
  }
  // This must follow the loop above, which still reads ids from other's blocks.
  blocks_.insert(blocks_.end(), std::make_move_iterator(other.blocks_.begin()),
                 std::make_move_iterator(other.blocks_.end()));
  size_ += std::exchange(other.size_, 0);
  other.blocks_.clear();
  other.slots_.clear();
  return true;
}

size_t SymbolMap::position_of(std::string_view id) const {
  // Returning the size makes find() yield end().
  if (slots_.empty()) return size_;
  const uint32_t position = slots_.number_at(slot_for(id, TextSlots::hash_of(id)));
  return position == TextSlots::kNone ? size_ : position;
}

const Symbol& SymbolMap::at(std::string_view id) const {
  auto it = find(id);
  if (it == end()) throw std::out_of_range("no symbol with this id");
  return it.value();
}

}  // namespace korvane
