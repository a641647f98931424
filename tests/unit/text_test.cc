#include "util/text.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "util/log.h"

namespace korvane {
namespace {

const std::string kFffd = "\xEF\xBF\xBD";

TEST(Text, Utf8ValidationAndReplacementFollowMaximalSubparts) {
  struct Case {
    std::string bytes;
    bool valid;
    size_t replacements;  // U+FFFD written by the replacing decoder
  };
  const std::vector<Case> cases = {
      {"plain ascii", true, 0},
      {"gr\xC3\xB6\xC3\x9F"
       "e \xE4\xBD\xA0 \xF0\x9F\x98\x80",
       true, 0},
      {"\xC0\xAF", false, 2},      // overlong "/": two invalid bytes
      {"\xED\xA0\x80", false, 3},  // encoded surrogate
      {"\xE0\x80", false, 2},      // E0 needs A0..BF next
      {"\xF0\x90\x80", false, 1},  // truncated four-byte sequence: one maximal subpart
      {"\xE2\x82"
       "A",
       false, 1},                      // broken sequence followed by ASCII
      {"\xF4\x90\x80\x80", false, 4},  // above U+10FFFF
      {"\x80\xBF\xFF", false, 3},
      {"ok\xEF\xBF\xBD", true, 0},  // a literal U+FFFD is valid text
  };
  for (const Case& c : cases) {
    EXPECT_EQ(is_valid_utf8(c.bytes), c.valid) << c.bytes;
    size_t replaced = 99;
    std::string decoded = utf8_decode_replace(c.bytes, &replaced);
    EXPECT_EQ(replaced, c.replacements) << c.bytes;
    EXPECT_TRUE(is_valid_utf8(decoded));
  }
  EXPECT_EQ(utf8_decode_replace("a\xE2\x82"
                                "Ab"),
            "a" + kFffd + "Ab");
}

TEST(Text, CodePointsAndPrefixes) {
  std::string text = "a\xC3\xA9\xE4\xBD\xA0\xF0\x9F\x98\x80";  // a, é, 你, 😀
  EXPECT_EQ(count_code_points(text), 4u);
  EXPECT_EQ(utf8_prefix(text, 2), "a\xC3\xA9");
  EXPECT_EQ(utf8_prefix(text, 0), "");
  EXPECT_EQ(utf8_prefix(text, 10), text);
  std::string out;
  append_utf8(out, 0x1F600);
  append_utf8(out, 0xD800);  // not a scalar value
  EXPECT_EQ(out, "\xF0\x9F\x98\x80" + kFffd);
}

TEST(Text, PrintableTextShowsControlsAndRepairsBytes) {
  using namespace std::string_literals;
  const std::pair<std::string, std::string> cases[] = {
      {"plain\ttext\nsecond line \xC3\xA9\xE6\x97\xA5", "plain\ttext\nsecond line \xC3\xA9\xE6\x97\xA5"},
      {"esc\x1B[31m.py", "esc\xE2\x90\x9B[31m.py"},  // ESC shows as U+241B
      {"cr\r|nul\0|del\x7F"s, "cr\xE2\x90\x8D|nul\xE2\x90\x80|del\xE2\x90\xA1"},
      {"bad\xFF.py", "bad" + kFffd + ".py"},
      {"csi\xC2\x9B"
       "2J",
       "csi" + kFffd + "2J"},  // a C1 control some terminals obey
      {"cut\xE6\x97", "cut" + kFffd},
  };
  for (const auto& [raw, shown] : cases) {
    EXPECT_EQ(printable_text(raw), shown) << raw;
    EXPECT_TRUE(is_valid_utf8(printable_text(raw)));
  }
}

TEST(Text, DecodeWithReplacementSkipsOneBytePerError) {
  // Invalid trail after a lead byte: the lead is replaced and the trail read again as ASCII; 0x80 and 0xFF are
  // never lead bytes; a lone lead byte at the end is one replacement.
  EXPECT_EQ(decode_with_replacement("\x81"
                                    "0ab\xC4\xE3\xBA\xC3\x80\xFF\xA1",
                                    "GBK"),
            kFffd + "0ab\xE4\xBD\xA0\xE5\xA5\xBD" + kFffd + kFffd + kFffd);
  // 0x80 is a valid second byte, but never a character of its own (glibc alone would read a euro sign).
  EXPECT_EQ(decode_with_replacement("\x81\x80\x80"
                                    "A",
                                    "GBK"),
            "\xE4\xBA\x90" + kFffd + "A");
  EXPECT_EQ(decode_with_replacement("\xA1\xA4", "GB2312"), "\xE3\x83\xBB");
  EXPECT_EQ(decode_with_replacement("x", "NO-SUCH-CHARSET-KORVANE"), std::nullopt);
}

class EncodingFallback : public ::testing::Test {
 protected:
  void SetUp() override {
    set_log_sink([this](std::string_view line) { lines_.emplace_back(line); });
  }
  void TearDown() override { set_log_sink({}); }
  std::vector<std::string> lines_;
};

TEST_F(EncodingFallback, Utf8IsReturnedUnchangedWithoutWarning) {
  std::string source = "def f():\n    return '\xE4\xBD\xA0\xE5\xA5\xBD'  # " + kFffd + kFffd + "\n";
  DecodedText d = read_file_with_encoding_fallback(source);
  EXPECT_EQ(d.text, source);
  EXPECT_EQ(d.encoding, std::nullopt);
  EXPECT_TRUE(lines_.empty());
  EXPECT_EQ(read_file_with_encoding_fallback("").encoding, std::nullopt);
}

TEST_F(EncodingFallback, GbkSourceIsConverted) {
  // "# 你好世界" and a string literal, in GBK.
  std::string gbk = "# \xC4\xE3\xBA\xC3\xCA\xC0\xBD\xE7\nname = '\xD6\xD0\xCE\xC4'\n";
  DecodedText d = read_file_with_encoding_fallback(gbk);
  EXPECT_EQ(d.encoding, "gbk");
  EXPECT_EQ(d.text, "# \xE4\xBD\xA0\xE5\xA5\xBD\xE4\xB8\x96\xE7\x95\x8C\nname = '\xE4\xB8\xAD\xE6\x96\x87'\n");
  ASSERT_EQ(lines_.size(), 1u);
  EXPECT_NE(lines_[0].find("[WARNING] korvane: Detected GBK encoding, converting to UTF-8"), std::string::npos);
}

TEST_F(EncodingFallback, SixReplacementCharactersInShortUtf8GoOnToGbk) {
  // 300 characters with six literal U+FFFD: valid UTF-8, but over the short-text allowance of five.
  std::string text(294, 'x');
  for (int i = 0; i < 6; ++i) text += kFffd;
  DecodedText d = read_file_with_encoding_fallback(text);
  EXPECT_EQ(d.encoding, "gbk");
  ASSERT_EQ(lines_.size(), 1u);

  // Five are still fine.
  lines_.clear();
  std::string five = std::string(295, 'x') + kFffd + kFffd + kFffd + kFffd + kFffd;
  EXPECT_EQ(read_file_with_encoding_fallback(five).encoding, std::nullopt);
  EXPECT_TRUE(lines_.empty());
}

TEST_F(EncodingFallback, LongTextsUseTheReplacementShare) {
  // 6000 characters: 300 replacements (5%) pass, 301 do not.
  auto make = [](size_t bad) {
    std::string s;
    for (size_t i = 0; i < bad; ++i) s += kFffd;
    return s + std::string(6000 - bad, 'y');
  };
  EXPECT_EQ(read_file_with_encoding_fallback(make(300)).encoding, std::nullopt);
  EXPECT_NE(read_file_with_encoding_fallback(make(301)).encoding, std::nullopt);
}

TEST_F(EncodingFallback, UndecodableBytesEndAsLatin1) {
  std::string raw = "caf\xE9 \x80\x80\x80\x80\x80\x80\xFF";  // 0x80 and 0xFF are never valid in GBK or GB2312
  DecodedText d = read_file_with_encoding_fallback(raw);
  EXPECT_EQ(d.encoding, "latin-1");
  EXPECT_EQ(d.text.substr(0, 6), "caf\xC3\xA9 ");
  EXPECT_EQ(count_code_points(d.text), raw.size());
  ASSERT_EQ(lines_.size(), 1u);
  EXPECT_NE(lines_[0].find("Detected latin-1 encoding, converting to UTF-8"), std::string::npos);
}

}  // namespace
}  // namespace korvane
