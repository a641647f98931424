/*
 * Checks the CRC-32C functions against published values and against each other. The one-shot
 * `crc32c` is compared with known results, and `crc32c_extend_portable`, started from 0, must
 * agree with it. The second test relies on a finished CRC being a valid starting point for the
 * next piece, which is what lets callers sum data as it arrives.
 */
#include "util/crc32c.h"

#include <gtest/gtest.h>

#include <string>

namespace korvane {
namespace {

// The check value of the CRC catalogue and the test vectors of RFC 3720 (iSCSI), B.4.
TEST(Crc32c, KnownVectors) {
  std::string ascending;
  std::string descending;
  for (int i = 0; i < 32; ++i)
    ascending.push_back(static_cast<char>(i)), descending.push_back(static_cast<char>(31 - i));
  // Given as a brace list, since a string literal would end at its first zero byte; all 48 bytes
  // count. The cast is needed because 0xc0 does not fit a signed char, and braces forbid
  // narrowing.
  const std::string iscsi_read = {0x01, static_cast<char>(0xc0),
                                  0,    0,
                                  0,    0,
                                  0,    0,
                                  0,    0,
                                  0,    0,
                                  0,    0,
                                  0,    0,
                                  0x14, 0,
                                  0,    0,
                                  0,    0,
                                  0x04, 0,
                                  0,    0,
                                  0,    0x14,
                                  0,    0,
                                  0,    0x18,
                                  0x28, 0,
                                  0,    0,
                                  0,    0,
                                  0,    0,
                                  0x02, 0,
                                  0,    0,
                                  0,    0,
                                  0,    0};
  struct Case {
    std::string data;
    uint32_t crc;
  };
  const Case cases[] = {
      {"", 0},
      {"123456789", 0xE3069283},
      {std::string(32, '\0'), 0x8A9136AA},
      {std::string(32, '\xff'), 0x62A8AB43},
      {ascending, 0x46DD794E},
      {descending, 0x113FDB5C},
      {iscsi_read, 0xD9963A56},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(crc32c(c.data), c.crc) << c.data.size() << " bytes";
    EXPECT_EQ(crc32c_extend_portable(0, c.data.data(), c.data.size()), c.crc);
  }
}

// Pieces of any length, at any alignment, give the CRC of the whole, in both computations.
TEST(Crc32c, PiecesExtendToTheWhole) {
  std::string text;
  // 131 is odd, so the bytes repeat only after 256 steps and a misplaced piece shows.
  for (int i = 0; i < 1000; ++i) text.push_back(static_cast<char>(i * 131 + 7));
  const uint32_t whole = crc32c(text);
  EXPECT_EQ(crc32c_extend_portable(0, text.data(), text.size()), whole);
  // Cuts 0 and 1000 leave one piece empty, which must change nothing; 7, 8 and 9 lie around an
  // eight-byte boundary.
  for (size_t cut : {0u, 1u, 3u, 7u, 8u, 9u, 500u, 999u, 1000u}) {
    uint32_t crc = crc32c_extend(crc32c(std::string_view(text).substr(0, cut)), text.data() + cut, text.size() - cut);
    EXPECT_EQ(crc, whole) << cut;
    uint32_t portable =
        crc32c_extend_portable(crc32c_extend_portable(0, text.data(), cut), text.data() + cut, text.size() - cut);
    EXPECT_EQ(portable, whole) << cut;
  }
  std::string changed = text;
  // Flips a single bit.
  changed[500] ^= 0x10;
  EXPECT_NE(crc32c(changed), whole);
}

}  // namespace
}  // namespace korvane
