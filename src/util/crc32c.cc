/*
 * Computes CRC-32C with the SSE 4.2 instruction or, failing that, from tables built at compile
 * time. Both paths complement the CRC on entry and again on return, so passing one result to the
 * next call continues the same register.
 */
#include "util/crc32c.h"

#include <array>
#include <bit>
#include <cstring>

namespace korvane {
namespace {

constexpr uint32_t kPolynomial = 0x82F63B78;  // 0x1EDC6F41 reflected

// kTables[0] is the classic byte table; kTables[k][b] is the CRC of byte b followed by k zero bytes, which lets
// eight bytes be folded in at once ("slicing by 8").
constexpr std::array<std::array<uint32_t, 256>, 8> make_tables() {
  std::array<std::array<uint32_t, 256>, 8> tables{};
  for (uint32_t b = 0; b < 256; ++b) {
    uint32_t crc = b;
    // The mask is all ones when the low bit is set, else zero. For b = 128, seven shifts leave 1
    // and the eighth yields kPolynomial.
    for (int bit = 0; bit < 8; ++bit) crc = (crc >> 1) ^ (kPolynomial & (0u - (crc & 1u)));
    tables[0][b] = crc;
  }
  for (size_t k = 1; k < 8; ++k) {
    for (uint32_t b = 0; b < 256; ++b) tables[k][b] = (tables[k - 1][b] >> 8) ^ tables[0][tables[k - 1][b] & 0xFF];
  }
  return tables;
}

constexpr std::array<std::array<uint32_t, 256>, 8> kTables = make_tables();

uint64_t load64(const unsigned char* p) {
  uint64_t word;
  std::memcpy(&word, p, sizeof word);
  return word;  // little-endian, as on every machine with the crc32 instruction
}

#if defined(__x86_64__)
// Call only when have_sse42() is true, since the instruction is illegal on other processors. 20
// bytes take two words, then four single bytes.
__attribute__((target("sse4.2"))) uint32_t extend_sse42(uint32_t crc, const unsigned char* p, size_t n) {
  uint64_t state = ~crc;
  for (; n >= 8; p += 8, n -= 8) state = __builtin_ia32_crc32di(state, load64(p));
  auto narrow = static_cast<uint32_t>(state);
  for (; n > 0; ++p, --n) narrow = __builtin_ia32_crc32qi(narrow, *p);
  return ~narrow;
}

bool have_sse42() {
  static const bool have = __builtin_cpu_supports("sse4.2");
  return have;
}
#endif

}  // namespace

uint32_t crc32c_extend_portable(uint32_t crc, const void* data, size_t size) {
  const auto* p = static_cast<const unsigned char*>(data);
  uint32_t state = ~crc;
  if constexpr (std::endian::native == std::endian::little) {
    for (; size >= 8; p += 8, size -= 8) {
      // The 32-bit state overlaps the first four bytes. The lowest byte came first in memory and
      // has seven after it, hence kTables[7]; the highest has none, hence kTables[0].
      uint64_t word = load64(p) ^ state;
      state = kTables[7][word & 0xFF] ^ kTables[6][(word >> 8) & 0xFF] ^ kTables[5][(word >> 16) & 0xFF] ^
              kTables[4][(word >> 24) & 0xFF] ^ kTables[3][(word >> 32) & 0xFF] ^ kTables[2][(word >> 40) & 0xFF] ^
              kTables[1][(word >> 48) & 0xFF] ^ kTables[0][word >> 56];
    }
  }
  for (; size > 0; ++p, --size) state = (state >> 8) ^ kTables[0][(state ^ *p) & 0xFF];
  return ~state;
}

uint32_t crc32c_extend(uint32_t crc, const void* data, size_t size) {
#if defined(__x86_64__)
  if (have_sse42()) return extend_sse42(crc, static_cast<const unsigned char*>(data), size);
#endif
  return crc32c_extend_portable(crc, data, size);
}

}  // namespace korvane
