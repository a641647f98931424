// `korvane scan` over a project built to break it: binary and mis-encoded sources, huge and deeply nested files,
// link loops, links out of the project, an unreadable folder, a FIFO where a manifest belongs, and file names
// with blanks, quotes, newlines, escape sequences, invalid UTF-8 and non-ASCII letters. The scan must finish,
// count what it saw, keep its output printable and write nothing into the project.
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "support/run_korvane.h"
#include "support/temp_project.h"
#include "util/json.h"
#include "util/text.h"

namespace korvane {
namespace {

namespace fs = std::filesystem;
using testing_support::KorvaneRun;
using testing_support::KorvaneRunOptions;
using testing_support::run_korvane;
using testing_support::TempProject;

std::string functions(int count) {
  std::string text;
  for (int i = 0; i < count; ++i) text += "def f" + std::to_string(i) + "():\n    return " + std::to_string(i) + "\n";
  return text;
}

std::string repeat(std::string_view piece, size_t times) {
  std::string out;
  out.reserve(piece.size() * times);
  for (size_t i = 0; i < times; ++i) out += piece;
  return out;
}

// What a listing sees of the fixture: rg reports regular files only and splits a name at its newline; the walk
// that replaces rg when it cannot run also takes links to regular files.
struct Expected {
  int processed;
  int filtered_large;
};

void build_fixture(const TempProject& p, const fs::path& outside) {
  using namespace std::string_literals;
  std::string binary;
  for (int round = 0; round < 4; ++round) {
    for (int byte = 0; byte < 256; ++byte) binary.push_back(static_cast<char>(byte));
  }
  const std::vector<std::pair<std::string, std::string>> files = {
      {"plain.py", "def ok():\n    return 1\n"},
      {"binary.py", binary},
      {"nul.js", "function beforeNul() {}\0\0function afterNul() {}\n"s},
      {"latin1.ts", "export function caf\xE9() { return '\xFF\xFE'; }\n"},
      {"bom.py",
       "\xEF\xBB\xBF"
       "def with_bom():\n    return 1\n"},
      {"cr_only.py", "def cr_only():\r    return 1\r"},
      {"crlf.go", "package x\r\n\r\nfunc Crlf() int {\r\n\treturn 1\r\n}\r\n"},
      // Ten million bytes on one line: over the size limit, under the parser's own limit.
      {"huge_line.js", "function big() { return 1; } // " + std::string(10'000'000, 'x')},
      // Beyond the bracket-nesting guard: refused before parsing.
      {"deep_brackets.js", "x = " + std::string(5000, '[') + std::string(5000, ']')},
      // The guard reads only the first 100000 characters: deeper nesting after them reaches the parser.
      {"deep_late.js",
       "// " + std::string(100'000, 'x') + "\nx = " + std::string(100'000, '[') + std::string(100'000, ']') + ";\n"},
      // Nesting without brackets, which the guard does not see: every tree walk must be iterative.
      {"deep_not.py", "x = " + repeat("not ", 100'000) + "y\n"},
      {"deep_unary.ts", "let x = " + std::string(400'000, '!') + "y;\n"},
      {"deep_else.c", "int f(int a) {" + repeat("if (a) {} else ", 30'000) + "{}}\n"},
      {"with blank.py", functions(30)},
      {"quote\"d.py", functions(30)},
      {"single'q.py", functions(30)},
      {"new\nline.py", functions(30)},
      {"\xC3\xBCn\xC3\xAF"
       "c\xC3\xB8"
       "d\xC3\xA9.py",
       functions(30)},                                 // ünïcødé.py
      {"\xE6\x97\xA5\xE6\x9C\xAC.py", functions(30)},  // 日本.py
      {"bad\xFF.py", functions(31)},
      {"esc\x1B[31m.py", functions(31)},
      {"routes\x1B]0;title\x07.py", "@app.get('/items/{id}')\ndef get_item(id):\n    return id\n"},
      {"locked/hidden.py", "def hidden():\n    pass\n"},
  };
  for (const auto& [name, content] : files) p.write(name, content);
  const fs::path root = p.root();
  fs::create_directories(outside);
  std::ofstream(outside / "secret.py") << "def secret():\n    pass\n";
  fs::create_directory_symlink(".", root / "loop");
  fs::create_directories(root / "sub");
  fs::create_directory_symlink("..", root / "sub" / "back");
  fs::create_symlink(outside / "secret.py", root / "outside.py");
  fs::create_directory_symlink(outside, root / "outside_dir");
  ASSERT_EQ(mkfifo((root / "package.json").c_str(), 0644), 0);  // read by import configuration: must not block
  ASSERT_EQ(mkfifo((root / "pipe.py").c_str(), 0644), 0);
}

// Names and sizes of everything below `root` (links not followed), to prove the scan wrote nothing there.
std::map<std::string, uintmax_t> tree_snapshot(const fs::path& root) {
  std::map<std::string, uintmax_t> entries;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(root, fs::directory_options::skip_permission_denied, ec);
       it != fs::recursive_directory_iterator(); it.increment(ec)) {
    entries[it->path().string()] = it->is_regular_file() && !it->is_symlink() ? it->file_size() : 0;
  }
  return entries;
}

// Only line feeds among the control characters, and valid UTF-8 throughout.
void expect_printable(const std::string& text, const std::string& stream) {
  EXPECT_TRUE(is_valid_utf8(text)) << stream;
  for (char c : text) {
    auto byte = static_cast<unsigned char>(c);
    if (byte == '\n') continue;
    ASSERT_FALSE(byte < 0x20 || byte == 0x7F) << stream << " holds control byte " << int(byte) << ":\n" << text;
  }
}

class HostileProject : public testing::Test {
 protected:
  void SetUp() override {
    outside_ = fs::path(project_.root()).parent_path() / "outside";
    build_fixture(project_, outside_);
    capture_ = fs::path(project_.root()).parent_path() / "capture";
    fs::create_directories(capture_);
    // The folder is unreadable only to a user without privileges: as root, the scans run as "nobody".
    if (geteuid() == 0) {
      const passwd* nobody = getpwnam("nobody");
      ASSERT_NE(nobody, nullptr) << "running as root needs the user nobody for the unreadable-folder case";
      options_.uid = nobody->pw_uid;
      options_.gid = nobody->pw_gid;
      for (const fs::path& dir : {fs::path(project_.root()), fs::path(project_.home()), outside_}) {
        ASSERT_EQ(chown(dir.c_str(), nobody->pw_uid, nobody->pw_gid), 0);
        for (const auto& entry : fs::recursive_directory_iterator(dir)) {
          ASSERT_EQ(lchown(entry.path().c_str(), nobody->pw_uid, nobody->pw_gid), 0);
        }
      }
    }
    fs::permissions(locked(), fs::perms::none);
  }
  void TearDown() override { fs::permissions(locked(), fs::perms::owner_all); }

  fs::path locked() const { return fs::path(project_.root()) / "locked"; }

  // Runs a command on the project: it must succeed and print valid UTF-8 without control characters.
  KorvaneRun run(std::vector<std::string> args, std::map<std::string, std::string> env = {}) {
    KorvaneRunOptions options = options_;
    options.env = std::move(env);
    args.insert(args.begin() + 1, {"--project", project_.root()});
    KorvaneRun run = run_korvane(args, capture_, options);
    EXPECT_EQ(run.exit_code, 0) << run.err;
    expect_printable(run.out, "stdout");
    expect_printable(run.err, "stderr");
    EXPECT_EQ(run.err.find("[ERROR]"), std::string::npos) << run.err;
    return run;
  }

  KorvaneRun scan(std::map<std::string, std::string> env = {}) {
    KorvaneRun scanned = run({"scan"}, std::move(env));
    EXPECT_EQ(scanned.out.find("- Failed files"), std::string::npos) << scanned.out;
    return scanned;
  }

  static void expect_counts(const KorvaneRun& run, const Expected& expected) {
    EXPECT_NE(run.out.find("- Files: " + std::to_string(expected.processed) + "\n"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("- Filtered large files: " + std::to_string(expected.filtered_large) + "\n"),
              std::string::npos)
        << run.out;
    EXPECT_NE(run.out.find("- Filtered paths: 0\n"), std::string::npos) << run.out;
  }

  TempProject project_{"hostile"};
  fs::path outside_;
  fs::path capture_;
  KorvaneRunOptions options_;
};

TEST_F(HostileProject, ScanFinishesCountsAndPrintsCleanly) {
  const auto before = tree_snapshot(project_.root());

  // rg lists 22 names: the 23 regular files less the unreadable one, with "new\nline.py" split into "new" (no
  // source extension) and "line.py" (gone when read, so not counted). Not processed: the oversized file, the
  // file refused by the nesting guard and that phantom.
  KorvaneRun first = scan();
  expect_counts(first, {19, 1});
  // The two names with the most symbols lead the hotspots, shown printable.
  EXPECT_NE(first.out.find("  - `bad\xEF\xBF\xBD.py` — 31 symbols (high risk)\n"), std::string::npos) << first.out;
  EXPECT_NE(first.out.find("  - `esc\xE2\x90\x9B[31m.py` — 31 symbols (high risk)\n"), std::string::npos) << first.out;

  // The second run restores the session file and prints the same report.
  EXPECT_EQ(scan().out, first.out);

  // The reports built on the same engine show the names as cleanly (JSON escapes the controls), and their JSON
  // parses.
  struct Report {
    std::vector<std::string> command;
    std::string shows;
  };
  const std::string esc_name = "esc\xE2\x90\x9B[31m.py";
  const std::string route_name = "routes\xE2\x90\x9B]0;title\xE2\x90\x87.py";
  const Report reports[] = {
      {{"overview"}, esc_name},
      {{"overview", "--granularity", "full"}, esc_name},
      {{"overview", "--json"}, "esc\\u001b[31m.py"},
      {{"hotspots"}, esc_name},
      {{"routes"}, route_name},
      {{"routes", "--json", "--with-consumers"}, "routes\\u001b]0;title\\u0007.py"},
  };
  for (const Report& report : reports) {
    SCOPED_TRACE(testing::PrintToString(report.command));
    KorvaneRun shown = run(report.command);
    EXPECT_NE(shown.out.find(report.shows), std::string::npos) << shown.out;
    bool is_json = std::find(report.command.begin(), report.command.end(), "--json") != report.command.end();
    if (is_json) {
      EXPECT_NO_THROW(json_loads(shown.out));
    }
  }

  // The size rule switched off: the ten-megabyte line is parsed too.
  expect_counts(scan({{"KORVANE_SCAN_LARGE_FILES", "1"}}), {20, 0});

  // Without rg the walk lists the newline name whole and the link to a file outside the project.
  fs::remove_all(fs::path(project_.home()) / ".cache");
  expect_counts(scan({{"PATH", "/nonexistent"}}), {21, 1});

  EXPECT_EQ(tree_snapshot(project_.root()), before);
}

}  // namespace
}  // namespace korvane
