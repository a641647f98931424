// CRC-32C (Castagnoli), the checksum of iSCSI, ext4 and LevelDB's blocks: the reflected polynomial 0x82F63B78,
// with the register started at and finished with all bits set. Computed with the processor's crc32 instruction
// where it has one (SSE 4.2), else eight bytes at a time from tables; both give the same values.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace korvane {

// The CRC-32C of the bytes before `data` (whose CRC-32C is `crc`; 0 for none) followed by `data`, so that a text
// fed in pieces gets the CRC of the whole: crc32c_extend(crc32c(a), b) == crc32c(a + b).
uint32_t crc32c_extend(uint32_t crc, const void* data, size_t size);

inline uint32_t crc32c(std::string_view data) { return crc32c_extend(0, data.data(), data.size()); }

// The table-driven computation alone, which crc32c_extend falls back on (exposed for tests).
uint32_t crc32c_extend_portable(uint32_t crc, const void* data, size_t size);

}  // namespace korvane
