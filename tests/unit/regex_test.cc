/*
 * Pins how the matching modes of Regex differ and how it treats Unicode classes, unmatched groups,
 * empty matches and malformed input.
 */
#include "util/regex.h"

#include <gtest/gtest.h>

namespace korvane {
namespace {

TEST(Regex, SearchMatchFullmatchDiffer) {
  Regex re("b+");
  // "abbc" contains "bb" but starts with 'a': search scans ahead, while match must begin at the
  // first character and fullmatch must also end at the last.
  EXPECT_TRUE(re.search("abbc"));
  EXPECT_FALSE(re.match("abbc"));
  EXPECT_TRUE(re.match("bbc"));
  EXPECT_FALSE(re.fullmatch("bbc"));
  EXPECT_TRUE(re.fullmatch("bbb"));
}

TEST(Regex, UnicodeClassesMatchNonAscii) {
  EXPECT_TRUE(Regex("^\\w+$").search("größe"));
  EXPECT_TRUE(Regex("^\\d$").search("٣"));  // Arabic-Indic digit three
  EXPECT_TRUE(Regex("\\bwort\\b").search("ä wort ö"));
}

TEST(Regex, GroupsAndFindAll) {
  Regex re("(\\w)=(\\d+)?");
  auto all = re.find_all("a=1 b= c=33");
  ASSERT_EQ(all.size(), 3u);
  EXPECT_EQ(all[0].group(2), "1");
  // "b=" has no digits, so the optional group did not take part, which is distinct from matching
  // empty text.
  EXPECT_FALSE(all[1].groups[2].matched());
  EXPECT_EQ(all[2].group(), "c=33");
  // The three empty matches lie at offsets 0, 1 and 2.
  EXPECT_EQ(Regex("x*").find_all("ab").size(), 3u);  // empty matches advance
}

TEST(Regex, BadPatternThrowsAndInvalidUtf8DoesNotCrash) {
  EXPECT_THROW(Regex("(unclosed"), RegexError);
  EXPECT_TRUE(Regex("ok").search(std::string("\xff\xfe ok", 5)));
}

}  // namespace
}  // namespace korvane
