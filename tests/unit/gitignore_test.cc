#include "ignore/gitignore.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "discovery_test_tree.h"

namespace korvane {
namespace {

using discovery_testing::TestTree;

struct MatchCase {
  std::vector<std::string> patterns;
  std::string path;
  bool is_dir;
  bool ignored;
};

std::ostream& operator<<(std::ostream& os, const MatchCase& c) {
  os << "[";
  for (const auto& p : c.patterns) os << "'" << p << "' ";
  return os << "] path='" << c.path << "' dir=" << c.is_dir;
}

class GitignoreMatch : public ::testing::TestWithParam<MatchCase> {};

TEST_P(GitignoreMatch, Decides) {
  const MatchCase& c = GetParam();
  EXPECT_EQ(GitignoreMatcher(c.patterns).matches(c.path, c.is_dir), c.ignored) << c;
}

const MatchCase kMatchCases[] = {
    // A pattern without "/" matches a name at any depth, and everything below a matching directory.
    {{"*.log"}, "a.log", false, true},
    {{"*.log"}, "deep/er/a.log", false, true},
    {{"*.log"}, "a.log.txt", false, false},
    {{"tmp"}, "src/tmp/x.ts", false, true},
    // Trailing "/": directories only.
    {{"build/"}, "build", false, false},
    {{"build/"}, "build", true, true},
    {{"build/"}, "build/x.ts", false, true},
    {{"build/"}, "src/build/x.ts", false, true},
    {{"build/"}, "src/build.ts", false, false},
    // A leading or inner "/" anchors to the file's directory.
    {{"/build"}, "build/x.ts", false, true},
    {{"/build"}, "src/build/x.ts", false, false},
    {{"doc/frotz"}, "doc/frotz", false, true},
    {{"doc/frotz"}, "a/doc/frotz", false, false},
    {{"doc/frotz/"}, "doc/frotz/x.md", false, true},
    {{"a/b"}, "a/b/c/d.ts", false, true},
    // "*" and "?" stop at "/".
    {{"/src/*.ts"}, "src/a.ts", false, true},
    {{"/src/*.ts"}, "src/sub/a.ts", false, false},
    {{"a*b"}, "a/b", false, false},
    {{"?.ts"}, "a.ts", false, true},
    {{"?.ts"}, "ab.ts", false, false},
    {{"?.ts"}, "\xC3\xA9.ts", false, true},  // one character, two bytes
    {{"foo*"}, "foobar.ts", false, true},
    {{"*"}, "anything", false, true},
    {{"x*y*z"}, "xaaybbz", false, true},
    {{"x*y*z"}, "xaaybb", false, false},
    {{"a*bc*d"}, "abcbcxd", false, true},  // the first "bc" found is not the one that matches
    {{"*a?c"}, "aabc", false, true},
    // Character classes.
    {{"*.py[cod]"}, "m/a.pyc", false, true},
    {{"*.py[cod]"}, "a.py", false, false},
    {{"[!abc].ts"}, "d.ts", false, true},
    {{"[!abc].ts"}, "a.ts", false, false},
    {{"[^a].ts"}, "a.ts", false, false},
    {{"[a-c]x"}, "bx", false, true},
    {{"[a-c]x"}, "dx", false, false},
    {{"[]]x"}, "]x", false, true},
    {{"*[\xC3\xA9]"}, "ca\xC3\xA9", false, true},  // a class holds characters, not bytes
    {{"*[\xC3\xA9]"}, "ca\xC3", false, false},
    {{"[[:digit:]]*.txt"}, "1a.txt", false, true},
    {{"[[:digit:]]*.txt"}, "a1.txt", false, false},
    {{"a[b"}, "a[b", false, true},  // an unclosed "[" is an ordinary character
    // "**".
    {{"**/foo"}, "foo", false, true},
    {{"**/foo"}, "a/b/foo", false, true},
    {{"**/foo/bar"}, "x/foo/bar", false, true},
    {{"**/foo/bar"}, "foo/bar", false, true},
    {{"abc/**"}, "abc/x", false, true},
    {{"abc/**"}, "abc/x/y", false, true},
    {{"abc/**"}, "abc", true, false},
    {{"a/**/b"}, "a/b", false, true},
    {{"a/**/b"}, "a/x/y/b", false, true},
    {{"a/**/b"}, "a/xb", false, false},
    {{"a/**/b"}, "c/a/x/b", false, false},
    // Negation and last match wins.
    {{"*.ts", "!keep.ts"}, "keep.ts", false, false},
    {{"*.ts", "!keep.ts"}, "other.ts", false, true},
    {{"!keep.ts", "*.ts"}, "keep.ts", false, true},
    {{"build/", "!build/"}, "build/x.ts", false, false},
    // ... but a file inside an ignored directory stays ignored.
    {{"dist/", "!dist/keep.ts"}, "dist/keep.ts", false, true},
    {{"dist/*", "!dist/keep.ts"}, "dist/keep.ts", false, false},
    // Comments, escapes, blanks.
    {{"#foo"}, "#foo", false, false},
    {{"\\#foo"}, "#foo", false, true},
    {{"\\!important"}, "!important", false, true},
    {{"foo  "}, "foo", false, true},
    {{"foo\\ "}, "foo ", false, true},
    {{"foo\\ "}, "foo", false, false},
    {{"foo\\"}, "foo", false, false},  // a trailing backslash never matches
    {{"", "   ", "!"}, "x", false, false},
    {{"\\*.ts"}, "*.ts", false, true},
    {{"\\*.ts"}, "a.ts", false, false},
    // Case matters.
    {{"ENV/"}, "env/x.py", false, false},
};

INSTANTIATE_TEST_SUITE_P(Table, GitignoreMatch, ::testing::ValuesIn(kMatchCases));

TEST(GitignoreBuiltins, CoverTheUsualSuspects) {
  static_assert(BUILTIN_IGNORE_PATTERNS.back() == "*.min.js");
  GitignoreMatcher base(std::vector<std::string>(BUILTIN_IGNORE_PATTERNS.begin(), BUILTIN_IGNORE_PATTERNS.end()));
  EXPECT_EQ(base.pattern_count(), 46u);
  for (const char* path : {"node_modules/react/index.js", "a/.git/config", "web/app.min.js", "pkg/__pycache__/m.py",
                           "m.pyo", "package-lock.json", "sub/Cargo.lock", "dist/keep.ts", "x/third_party/y.c"}) {
    EXPECT_TRUE(base.matches(path)) << path;
  }
  for (const char* path : {"src/main.ts", "environment.py", "builder/x.ts", "app.js", "Cargo.toml", "dist.ts"}) {
    EXPECT_FALSE(base.matches(path)) << path;
  }
}

TEST(GitignoreParserTest, NestedFilesApplyBelowTheirDirectoryAndAnyMatchIsFinal) {
  TestTree tree;
  tree.write(".gitignore", "*.log\n!dist/keep.ts\n");
  tree.write("pkg/.gitignore", "gen/\n/top.ts\n!keep.log\n");
  tree.write("pkg/deeper/.gitignore", "# only a comment\n");
  tree.write("empty/.gitignore", "");
  GitignoreParser parser(tree.root());

  EXPECT_EQ(parser.gitignore_dirs(), (std::vector<std::string>{".", "pkg", "pkg/deeper"}));
  EXPECT_TRUE(parser.is_ignored("pkg/gen/x.ts"));
  EXPECT_FALSE(parser.is_ignored("gen/x.ts"));
  EXPECT_TRUE(parser.is_ignored("pkg/top.ts"));
  EXPECT_FALSE(parser.is_ignored("pkg/sub/top.ts"));
  EXPECT_FALSE(parser.is_ignored("pkgx/gen/x.ts"));    // "pkg" must be a whole leading component
  EXPECT_TRUE(parser.is_ignored("dist/keep.ts"));      // the built-in "dist/" is not undone by the root file
  EXPECT_TRUE(parser.is_ignored("pkg/keep.log"));      // nor the root "*.log" by pkg's "!keep.log"
  EXPECT_TRUE(parser.is_ignored("./pkg//gen/x.ts/"));  // normalised first
  EXPECT_TRUE(parser.is_ignored(tree.path("pkg/gen/x.ts")));
  EXPECT_FALSE(parser.is_ignored(tree.root() + "-other/pkg/gen/x.ts"));
  EXPECT_FALSE(parser.is_ignored(""));
  EXPECT_FALSE(parser.is_ignored("."));
  EXPECT_FALSE(parser.is_ignored("pkg/gen"));  // a file named gen
  EXPECT_TRUE(parser.is_ignored_dir("pkg/gen"));
}

TEST(GitignoreParserTest, SearchSkipsIgnoredAndGitDirectoriesLinksAndUnreadableDirectories) {
  TestTree tree;
  tree.write("node_modules/lib/.gitignore", "*.ts\n");
  tree.write(".git/.gitignore", "*.ts\n");
  tree.write("generated/.gitignore", "*.ts\n");
  tree.write("ok/.gitignore", "*.tmp\n");
  tree.symlink(tree.root(), "ok/loop");    // a link back up the tree
  tree.symlink(tree.path("ok"), "alias");  // a second way into ok/
  tree.write("locked/.gitignore", "*.ts\n");
  ::chmod(tree.path("locked").c_str(), 0);

  GitignoreParser parser(tree.root(), {"generated/"});
  std::vector<std::string> expected = {"ok"};
  if (::geteuid() == 0) expected.insert(expected.begin(), "locked");  // root reads it anyway
  EXPECT_EQ(parser.gitignore_dirs(), expected);
  EXPECT_TRUE(parser.is_ignored("generated/a.py"));  // the extra pattern
  EXPECT_TRUE(parser.is_ignored("ok/a.tmp"));
  EXPECT_FALSE(parser.is_ignored("alias/a.tmp"));  // the link's name is not the directory's
  ::chmod(tree.path("locked").c_str(), 0755);
}

TEST(GitignoreParserTest, PatternBytesAreUsedAsWritten) {
  TestTree tree;
  tree.write(".gitignore", "caf\xE9.py\r\n\xFF*\r\n");  // Latin-1 bytes and CRLF line ends
  GitignoreParser parser(tree.root());
  EXPECT_TRUE(parser.is_ignored("caf\xE9.py"));
  EXPECT_TRUE(parser.is_ignored("d/\xFFx.ts"));
  EXPECT_FALSE(parser.is_ignored("cafe.py"));
}

// Requests that arrive while the matcher is being built wait for it and share it.
TEST(GitignoreTable, ConcurrentRequestsShareOneMatcher) {
  TestTree tree;
  tree.write(".gitignore", "a.ts\n");
  for (int i = 0; i < 50; ++i) tree.write("d" + std::to_string(i) + "/.gitignore", "x.ts\n");
  constexpr size_t kThreads = 4;
  std::array<std::shared_ptr<const GitignoreParser>, kThreads> got;
  {
    std::vector<std::jthread> threads;
    for (size_t i = 0; i < kThreads; ++i) {
      threads.emplace_back([&, i] { got[i] = get_gitignore(tree.root(), {"shared"}); });
    }
  }
  for (const auto& matcher : got) EXPECT_EQ(matcher, got[0]);
  EXPECT_TRUE(got[0]->is_ignored("d7/x.ts"));
  EXPECT_EQ(get_gitignore(tree.root(), {"shared"}), got[0]);
}

TEST(GitignoreTable, SharesMatchersAndEvictsTheLeastRecentlyUsed) {
  TestTree tree;
  tree.write(".gitignore", "a.ts\n");
  auto first = get_gitignore(tree.root());
  EXPECT_EQ(get_gitignore(tree.root() + "/./"), first);  // same resolved root
  EXPECT_NE(get_gitignore(tree.root(), {"b.ts"}), first);
  EXPECT_TRUE(get_gitignore(tree.root(), {"b.ts"})->is_ignored("b.ts"));

  tree.write(".gitignore", "changed.ts\n");  // a built matcher never re-reads
  EXPECT_TRUE(get_gitignore(tree.root())->is_ignored("a.ts"));

  // 127 other roots keep `first` (just used) in the table; it is the oldest after 127 more.
  auto other = [&](int i) { return get_gitignore(tree.path("missing-" + std::to_string(i))); };
  for (int i = 0; i < 127; ++i) other(i);
  EXPECT_EQ(get_gitignore(tree.root()), first);
  for (int i = 127; i < 254; ++i) other(i);
  EXPECT_EQ(get_gitignore(tree.root()), first);  // refreshed just above, so still the 128th most recent
  for (int i = 254; i < 382; ++i) other(i);
  auto rebuilt = get_gitignore(tree.root());
  EXPECT_NE(rebuilt, first);
  EXPECT_TRUE(rebuilt->is_ignored("changed.ts"));
}

}  // namespace
}  // namespace korvane
