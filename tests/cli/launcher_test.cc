// The korvane command is a launcher that starts korvane-core: found next to it (the build tree) or in
// ../libexec/korvane/ (an install), and a clear error when it is in neither.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "support/run_korvane.h"
#include "support/temp_project.h"

namespace korvane::testing_support {
namespace {

namespace fs = std::filesystem;

// A copy of the launcher at `relative` under `folder`.
fs::path place_launcher(const fs::path& folder, const fs::path& relative) {
  const fs::path target = folder / relative;
  fs::create_directories(target.parent_path());
  fs::copy_file(KORVANE_BINARY, target);
  return target;
}

KorvaneRun run_launcher(const fs::path& launcher, const std::string& args, const fs::path& capture) {
  const fs::path out = capture / "launcher.out";
  const fs::path err = capture / "launcher.err";
  const std::string command =
      "'" + launcher.string() + "' " + args + " >'" + out.string() + "' 2>'" + err.string() + "'";
  const int status = std::system(command.c_str());
  KorvaneRun run;
  if (WIFEXITED(status)) run.exit_code = WEXITSTATUS(status);
  run.out = read_whole_file(out);
  run.err = read_whole_file(err);
  return run;
}

TEST(Launcher, StartsTheProgramOfAnInstall) {
  TempProject folder("launcher");
  const fs::path prefix = folder.root();
  const fs::path launcher = place_launcher(prefix, "bin/korvane");
  const fs::path program = prefix / "libexec/korvane/korvane-core";
  fs::create_directories(program.parent_path());
  fs::create_symlink(fs::path(KORVANE_BINARY).parent_path() / "korvane-core", program);

  const KorvaneRun help = run_launcher(launcher, "-h", folder.home());
  EXPECT_EQ(help.exit_code, 0) << help.err;
  EXPECT_EQ(help.out.rfind("usage: korvane", 0), 0u) << help.out;

  const KorvaneRun failed = run_launcher(launcher, "scan", folder.home());  // the program's exit code comes through
  EXPECT_EQ(failed.exit_code, 2);
  EXPECT_NE(failed.err.find("the following arguments are required"), std::string::npos) << failed.err;
}

TEST(Launcher, ReportsAMissingProgram) {
  TempProject folder("launcher");
  const fs::path launcher = place_launcher(folder.root(), "alone/korvane");
  const KorvaneRun run = run_launcher(launcher, "-h", folder.home());
  EXPECT_EQ(run.exit_code, 127);
  EXPECT_EQ(run.out, "");
  const std::string expected =
      "korvane: korvane-core is missing (looked in " + (launcher.parent_path() / "korvane-core").string();
  EXPECT_NE(run.err.find(expected), std::string::npos) << run.err;
}

}  // namespace
}  // namespace korvane::testing_support
