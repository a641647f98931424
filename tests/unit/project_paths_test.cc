/*
 * Checks how a user-supplied project path, and the paths inside it, become normalised text or are
 * refused with a UserError of exact wording. The fixture builds a small tree on disk for each test
 * and resolves its root once; the tests then pass that root and various paths to the functions and
 * compare whole strings. Prefix matching is tested apart, on plain text with no tree.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "cli/project.h"

namespace korvane::cli {
namespace {

namespace fs = std::filesystem;

class ProjectPathsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The temp directory is made canonical first because expected strings are built from base_; a
    // symlinked temp path could otherwise differ from the resolved root. The process id keeps
    // parallel test processes out of each other's tree.
    base_ = fs::canonical(fs::temp_directory_path()) / ("korvane-proj-" + std::to_string(getpid()));
    fs::create_directories(base_ / "proj" / "src" / "api");
    fs::create_directories(base_ / "outside");
    std::ofstream(base_ / "proj" / "src" / "a.ts") << "x";
    // By its text "escape/x.ts" lies inside the project, but the link leads to a sibling folder,
    // so a purely lexical check would let it through.
    fs::create_directory_symlink(base_ / "outside", base_ / "proj" / "escape");
    root_ = resolve_project((base_ / "proj").string());
  }
  void TearDown() override { fs::remove_all(base_); }
  fs::path base_;
  std::string root_;
};

TEST_F(ProjectPathsTest, ResolvesProjectAndRefusesNonDirectories) {
  EXPECT_EQ(root_, (base_ / "proj").string());
  try {
    resolve_project((base_ / "proj" / "src" / "a.ts").string());
    FAIL();
  } catch (const UserError& e) {
    EXPECT_EQ(std::string(e.what()), "project path is not a directory: " + (base_ / "proj/src/a.ts").string());
  }
}

TEST_F(ProjectPathsTest, RefusesAnEmptyOrBlankProject) {
  for (const char* value : {"", " ", "\t\n "}) {
    SCOPED_TRACE(testing::PrintToString(value));
    try {
      resolve_project(value);
      FAIL();
    } catch (const UserError& e) {
      EXPECT_EQ(std::string(e.what()), "project path is empty");
    }
  }
}

TEST_F(ProjectPathsTest, HomeDirectoryIsAcceptedWithWarning) {
  // Copied into a string before setenv, which may invalidate the pointer getenv returned.
  std::string old = std::getenv("HOME") ? std::getenv("HOME") : "";
  setenv("HOME", (base_ / "proj").c_str(), 1);
  testing::internal::CaptureStderr();
  EXPECT_EQ(resolve_project("~"), root_);
  std::string err = testing::internal::GetCapturedStderr();
  setenv("HOME", old.c_str(), 1);
  EXPECT_EQ(err, "[korvane] warning: project root is your home directory: " + root_ +
                     ". Run from the intended project directory or pass --project explicitly.\n");
}

TEST_F(ProjectPathsTest, NormalisesOrFailsWithTheUserFacingMessage) {
  struct Case {
    std::string value;
    bool must_exist;
    std::string expected;  // a relative path, or "!" + the error message
  };
  const Case cases[] = {
      {"  src/a.ts  ", false, "src/a.ts"},
      {(base_ / "proj" / "src" / "a.ts").string(), true, "src/a.ts"},
      {"src/../src/api/", false, "src/api"},
      {"src/new.ts", false, "src/new.ts"},
      {"src/new.ts", true, "!path does not exist: src/new.ts"},
      {"   ", false, "!path is empty"},
      {"-rf", false, "!unsafe path starts with '-': -rf"},
      {"../other/x.ts", false, "!path is outside project: ../other/x.ts"},
      {"escape/x.ts", false, "!path is outside project: escape/x.ts"},
      {".", false, "!path must reference a project file or subdirectory: ."},
  };
  for (const Case& c : cases) {
    try {
      EXPECT_EQ(normalize_project_relative_path(root_, c.value, c.must_exist), c.expected) << c.value;
    } catch (const UserError& e) {
      // The "!" puts both outcomes in one expected field: a case that should fail but returns a
      // path mismatches, and so does the reverse.
      EXPECT_EQ("!" + std::string(e.what()), c.expected) << c.value;
    }
  }
  EXPECT_EQ(normalize_path_prefix(root_, "src/api///"), "src/api");
}

// "src/apis/x.ts" starts with the characters of "src/api" but continues with "s" instead of a
// slash, so it must not match.
TEST(PathPrefix, MatchesWholeComponentsOnly) {
  EXPECT_TRUE(path_matches_prefix("src/api", "src/api"));
  EXPECT_TRUE(path_matches_prefix("src/api/x.ts", "src/api/"));
  EXPECT_FALSE(path_matches_prefix("src/apis/x.ts", "src/api"));
  EXPECT_FALSE(path_matches_prefix("src", "src/api"));
}

}  // namespace
}  // namespace korvane::cli
