/*
 * Drives CMake to rebuild the program from its recorded source tree and places the result in an
 * output folder. The steps run strictly in order: check the name, locate the tree, install pinned
 * dependency sources, configure, build, install. A child's non-zero exit travels as BuildFailed to
 * the one handler that turns it into the return code. The work folder stays after a run, so later
 * builds can reuse the dependencies and the CMake cache.
 */
#include "cli/commands/build.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <vector>

#include "cli/exit_codes.h"
#include "cli/output.h"
#include "model/constants.h"
#include "util/fs.h"
#include "util/paths.h"
#include "util/process.h"

extern char** environ;

#ifndef KORVANE_SOURCE_TREE
#define KORVANE_SOURCE_TREE ""
#endif

namespace korvane::cli {
namespace {

namespace fs = std::filesystem;

constexpr const char* kWorkFolder = ".korvane-build";
constexpr const char* kStaticDeps = "packaging/static";
constexpr const char* kSimdjsonSources = "node_modules/@nozbe/simdjson/src";

// Keeps a child's exit code apart from other failures, so run_build_binary can return it unchanged
// while other exceptions become kExitError.
class BuildFailed : public std::runtime_error {
 public:
  explicit BuildFailed(int code) : std::runtime_error("build failed"), code_(code) {}
  int code() const { return code_; }

 private:
  int code_;
};

// Runs `argv` in `cwd` with our own standard streams and no time limit; throws BuildFailed on a non-zero exit.
void run_step(const std::vector<std::string>& argv, const std::string& cwd) {
  write_stderr(fmt::format("[{}] $ {}\n", CLI_NAME, fmt::join(argv, " ")));
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
  std::vector<char*> args;
  // posix_spawnp takes non-const pointers, hence the cast. They point into `argv`, which must
  // outlive the call, and the list has to end with a null.
  for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  pid_t pid = -1;
  std::fflush(stdout);
  int rc = posix_spawnp(&pid, argv[0].c_str(), &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // posix_spawnp returns the error number instead of setting errno. 127 is the code a shell gives
  // for a command it cannot find.
  if (rc != 0) {
    write_stderr(fmt::format("[{}] cannot run {}: {}\n", CLI_NAME, argv[0], std::strerror(rc)));
    throw BuildFailed(127);
  }
  int status = 0;
  // A signal can interrupt the wait before the child is done, so EINTR means waiting again.
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  // A child killed by a signal has no exit status. 128 plus the signal number follows shell
  // practice, so signal 9 gives 137.
  int code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  if (code != 0) throw BuildFailed(code);
}

// The source tree this program was built from; throws with a clear message when it is no longer there.
std::string source_tree() {
  std::string tree = KORVANE_SOURCE_TREE;
  if (tree.empty() || !is_regular_file(join_path(tree, "CMakeLists.txt")) ||
      !is_regular_file(join_path(tree, "src/main.cc"))) {
    throw std::runtime_error(fmt::format(
        "korvane's source tree is missing: {} (build-binary rebuilds korvane from the sources it was built from)",
        tree.empty() ? "(not recorded)" : tree));
  }
  return tree;
}

// Installs the pinned sources of the libraries Debian has no static form of; skipped when they are in place.
std::string static_dependencies(const std::string& tree, const std::string& work) {
  std::string deps = join_path(work, "deps");
  std::string lock = join_path(tree, std::string(kStaticDeps) + "/package-lock.json");
  std::string sources = join_path(deps, kSimdjsonSources);
  std::string installed_lock = join_path(deps, "package-lock.json");
  // Reuse needs both the source file and an installed lock file byte-equal to the tree's, so a
  // changed lock leads to a new install.
  if (is_regular_file(join_path(sources, "simdjson.cpp")) && read_file_bytes(installed_lock) == read_file_bytes(lock)) {
    return sources;
  }
  fs::create_directories(deps);
  fs::copy_file(join_path(tree, std::string(kStaticDeps) + "/package.json"), join_path(deps, "package.json"),
                fs::copy_options::overwrite_existing);
  fs::copy_file(lock, installed_lock, fs::copy_options::overwrite_existing);
  run_step({"npm", "ci", "--ignore-scripts", "--no-audit", "--no-fund", "--loglevel=error"}, deps);
  return sources;
}

bool on_path(const std::string& name) {
  const char* path = std::getenv("PATH");
  return find_executable(name, path ? path : "").has_value();
}

// Copies the built program to `target` through a temporary file in the same folder, so `target` is never half
// written.
void install_binary(const std::string& built, const std::string& target) {
  std::string temp = target + ".tmp-" + std::to_string(::getpid());
  fs::copy_file(built, temp, fs::copy_options::overwrite_existing);
  // The mode (755) is set before the rename, so the target is executable from the moment it
  // appears.
  fs::permissions(temp, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec | fs::perms::others_read |
                            fs::perms::others_exec);
  fs::rename(temp, target);
}

}  // namespace

int run_build_binary(const std::string& output, const std::string& name) {
  try {
    // The name is joined to the output folder below, so a slash or a dot name could lead outside
    // it or name a folder.
    if (name.empty() || name.find('/') != std::string::npos || name == "." || name == "..") {
      throw std::runtime_error("--name must be a plain file name: " + name);
    }
    std::string tree = source_tree();
    std::string out = resolve_path(expand_user(output.empty() ? "dist" : output));
    fs::create_directories(out);
    std::string work = join_path(out, kWorkFolder);
    std::string build = join_path(work, "cmake");
    std::string simdjson = static_dependencies(tree, work);
    std::vector<std::string> configure = {std::string(BUILD_BINARY_TOOL),
                                          "-S",
                                          tree,
                                          "-B",
                                          build,
                                          "-DCMAKE_BUILD_TYPE=Release",
                                          "-DBUILD_TESTING=OFF",
                                          "-DKORVANE_STATIC_BINARY=ON",
                                          "-DKORVANE_STATIC_SIMDJSON_DIR=" + simdjson};
    // CMake refuses to change the generator of an existing build folder, so Ninja is chosen only
    // while there is no cache yet. Index 5 lies just after the tool, -S, its path, -B and its
    // path.
    if (on_path("ninja") && !is_regular_file(join_path(build, "CMakeCache.txt"))) {
      configure.insert(configure.begin() + 5, {"-G", "Ninja"});
    }
    run_step(configure, tree);
    run_step({std::string(BUILD_BINARY_TOOL), "--build", build, "--target", "korvane"}, tree);
    std::string target = join_path(out, name);
    install_binary(join_path(build, "korvane"), target);
    write_stdout(fmt::format("binary ready: {}\n", target));
    return kExitSuccess;
  } catch (const BuildFailed& failed) {
    // This handler must stay ahead of the std::exception one, which would also catch BuildFailed
    // and lose its code.
    write_stderr(fmt::format("[{}] build failed with exit code {}\n", CLI_NAME, failed.code()));
    return failed.code();
  } catch (const std::exception& error) {
    write_stderr(fmt::format("[{}] build-binary failed: {}\n", CLI_NAME, error.what()));
    return kExitError;
  }
}

}  // namespace korvane::cli
