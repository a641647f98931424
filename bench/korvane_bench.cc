// korvane_bench: the benchmark driver behind `make bench`.
//
//   korvane_bench generate <dir> <files>        write a synthetic multi-language project (deterministic)
//   korvane_bench run <project> [--runs N] [--korvane PATH]
//                                               cold/warm scan, warm overview, floor, ratios, phase split
//   korvane_bench floor <project>               parse + queries only, one thread (seconds)
//   korvane_bench phases <project>              one cold scan in process, time per phase
//   korvane_bench session <project>             restore and re-make an existing session file, repeatedly
//   korvane_bench graph <project>               scan in process; import resolution and edge counts
//   korvane_bench warm <project>                a warm call's steps in a fresh process: time and memory each
//   korvane_bench memory <project>              heap held by each part of a restored graph
//   korvane_bench symbols <project> [--runs N] [--korvane PATH]
//                                               the five symbol commands warm, each as a ratio to a warm scan
//   korvane_bench change <project> <file> [--runs N] [--korvane PATH]
//                                               impact after editing <file> vs a cold scan; warm diff vs warm scan
//   korvane_bench topic <project> [--runs N] [--korvane PATH]
//                                               warm query and warm search beside warm scan, with ratios
//
// Every command but generate takes --max-files N, the most source files each scan, listing and fingerprint takes
// (the program's default when not given).
//
// Whole-process figures come from running the real binary as a child (wall clock, user+system CPU and peak
// resident memory from wait4). The floor is built from the project's own adapter: it lists the same files, reads
// and decodes them, parses them and runs every query of their language, on one thread, and does nothing else.
#include <fcntl.h>
#include <malloc.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "engine/discovery.h"
#include "engine/engine.h"
#include "model/cache_paths.h"
#include "parse/languages.h"
#include "parse/queries.h"
#include "report/overview_report.h"
#include "resolve/import_resolver.h"
#include "session/binary_copy.h"
#include "session/session.h"
#include "session/session_reader.h"
#include "util/fs.h"
#include "util/malloc_tuning.h"
#include "util/text.h"

namespace fs = std::filesystem;
using korvane::KorvaneEngine;

namespace {

double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// ---------------------------------------------------------------------------------------------------------------
// Synthetic projects

// A fixed linear congruential sequence: the same project on every machine.
class Sequence {
 public:
  explicit Sequence(uint64_t seed) : state_(seed) {}
  uint64_t next() {
    state_ = state_ * 6364136223846793005ULL + 1442695040888963407ULL;
    return state_ >> 33;
  }
  size_t below(size_t n) { return n == 0 ? 0 : static_cast<size_t>(next() % n); }

 private:
  uint64_t state_;
};

void write_file(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

constexpr size_t kFilesPerDir = 40;

struct Generated {
  std::string path;
  std::string text;
};

// File i of a language imports from earlier files of the same language (so imports resolve), defines a class
// with methods, several functions that call each other and the imported function; one file in ten declares routes.
Generated python_file(size_t i, Sequence& seq) {
  const size_t dir = i / kFilesPerDir;
  std::string path = "py/pkg" + std::to_string(dir) + "/mod" + std::to_string(i) + ".py";
  std::string text = "import os\n";
  std::string imported;
  if (i > 0) {
    size_t j = seq.below(i);
    imported = "func_" + std::to_string(j) + "_0";
    text +=
        "from py.pkg" + std::to_string(j / kFilesPerDir) + ".mod" + std::to_string(j) + " import " + imported + "\n";
  }
  if (i % 10 == 0) text += "from fastapi import FastAPI\n\napp = FastAPI()\n";
  const size_t functions = 3 + seq.below(6);
  text += "\n\nclass Service" + std::to_string(i) + ":\n    \"\"\"Handles requests of kind " + std::to_string(i) +
          ".\"\"\"\n\n    def handle(self, value: int) -> int:\n        return self.helper(value)" +
          (imported.empty() ? "" : " + " + imported + "(value)") +
          "\n\n    def helper(self, value: int) -> int:\n        return os.getpid() + value\n";
  for (size_t f = 0; f < functions; ++f) {
    std::string name = "func_" + std::to_string(i) + "_" + std::to_string(f);
    std::string callee = f + 1 < functions ? "func_" + std::to_string(i) + "_" + std::to_string(f + 1) : "len";
    text += "\n\ndef " + name + "(x: int, y: int = 0) -> int:\n    \"\"\"Computes step " + std::to_string(f) +
            ".\"\"\"\n    total = x + y\n    for k in range(3):\n        total += " + callee +
            "(k) if k else 0\n    return total\n";
  }
  if (i % 10 == 0) {
    text += "\n\n@app.get(\"/items/" + std::to_string(i) + "\")\ndef read_item_" + std::to_string(i) +
            "():\n    return func_" + std::to_string(i) + "_0(1)\n";
  }
  return {path, text};
}

Generated typescript_file(size_t i, Sequence& seq) {
  const size_t dir = i / kFilesPerDir;
  std::string path = "ts/web" + std::to_string(dir) + "/mod" + std::to_string(i) + ".ts";
  std::string text;
  std::string imported;
  if (i > 0) {
    size_t j = seq.below(i);
    imported = "fn" + std::to_string(j);
    text += "import { " + imported + " } from '../web" + std::to_string(j / kFilesPerDir) + "/mod" + std::to_string(j) +
            "';\n";
  }
  if (i % 10 == 0) text += "import express from 'express';\n\nconst app = express();\n";
  const size_t helpers = 2 + seq.below(6);
  text += "\n/** Widget " + std::to_string(i) + ". */\nexport class Widget" + std::to_string(i) +
          " {\n  private count = 0;\n\n  render(label: string): string {\n    this.count += 1;\n    return label + " +
          (imported.empty() ? "String(this.count)" : imported + "(this.count)") +
          ";\n  }\n\n  reset(): void {\n    this.count = 0;\n  }\n}\n";
  text += "\nexport function fn" + std::to_string(i) + "(x: number): string {\n  return String(helper" +
          std::to_string(i) + "_0(x));\n}\n";
  for (size_t h = 0; h < helpers; ++h) {
    std::string next = h + 1 < helpers ? "helper" + std::to_string(i) + "_" + std::to_string(h + 1) + "(y)" : "y";
    text +=
        "\nfunction helper" + std::to_string(i) + "_" + std::to_string(h) +
        "(y: number): number {\n  const values = [y, y + 1, y + 2];\n  return values.reduce((a, b) => a + b, 0) + " +
        next + ";\n}\n";
  }
  if (i % 10 == 0) {
    text += "\napp.get('/api/items/" + std::to_string(i) + "', (req, res) => {\n  res.send(fn" + std::to_string(i) +
            "(1));\n});\n";
  }
  return {path, text};
}

Generated go_file(size_t i, Sequence& seq) {
  const size_t dir = i / kFilesPerDir;
  std::string package = "svc" + std::to_string(dir);
  std::string path = "go/" + package + "/file" + std::to_string(i) + ".go";
  std::string text = "package " + package + "\n\nimport (\n\t\"fmt\"\n";
  std::string call = "fmt.Sprint(x)";
  if (dir > 0) {
    size_t j = seq.below(dir * kFilesPerDir);
    text += "\t\"example.com/bench/go/svc" + std::to_string(j / kFilesPerDir) + "\"\n";
    call = "svc" + std::to_string(j / kFilesPerDir) + ".F" + std::to_string(j) + "(x)";
  }
  text += ")\n\n// T" + std::to_string(i) + " holds state.\ntype T" + std::to_string(i) +
          " struct {\n\tName string\n\tCount int\n}\n\n// Run runs it.\nfunc (t *T" + std::to_string(i) +
          ") Run(x int) string {\n\tt.Count++\n\treturn F" + std::to_string(i) + "(x)\n}\n\n// F" + std::to_string(i) +
          " formats.\nfunc F" + std::to_string(i) + "(x int) string {\n\treturn " + call + " + h" + std::to_string(i) +
          "(x)\n}\n\nfunc h" + std::to_string(i) +
          "(x int) string {\n\tif x > 2 {\n\t\treturn fmt.Sprintf(\"%d\", x)\n\t}\n\treturn \"\"\n}\n";
  return {path, text};
}

Generated rust_file(size_t i, Sequence& seq) {
  std::string path = "rs/src/m" + std::to_string(i) + ".rs";
  std::string text;
  std::string call = "x + 1";
  if (i > 0) {
    size_t j = seq.below(i);
    text += "use crate::m" + std::to_string(j) + "::f" + std::to_string(j) + ";\n\n";
    call = "f" + std::to_string(j) + "(x) + 1";
  }
  text += "/// Computes.\npub fn f" + std::to_string(i) + "(x: i64) -> i64 {\n    " + call + "\n}\n\npub struct S" +
          std::to_string(i) + " {\n    value: i64,\n}\n\nimpl S" + std::to_string(i) +
          " {\n    pub fn new(value: i64) -> Self {\n        Self { value }\n    }\n\n    pub fn run(&self) -> i64 {\n"
          "        f" +
          std::to_string(i) + "(self.value)\n    }\n}\n";
  return {path, text};
}

Generated java_file(size_t i, Sequence& seq) {
  const size_t dir = i / kFilesPerDir;
  std::string package = "com.bench.p" + std::to_string(dir);
  std::string path = "java/src/main/java/com/bench/p" + std::to_string(dir) + "/C" + std::to_string(i) + ".java";
  std::string text = "package " + package + ";\n\n";
  std::string call = "x";
  if (i > 0) {
    size_t j = seq.below(i);
    text += "import com.bench.p" + std::to_string(j / kFilesPerDir) + ".C" + std::to_string(j) + ";\n\n";
    call = "C" + std::to_string(j) + ".twice(x)";
  }
  text += "/** Class " + std::to_string(i) + ". */\npublic class C" + std::to_string(i) +
          " {\n    private int count;\n\n    public int run(int x) {\n        count++;\n        return " + call +
          " + count;\n    }\n\n    public static int twice(int x) {\n        return x * 2;\n    }\n}\n";
  return {path, text};
}

int generate(const fs::path& root, size_t files) {
  // Shares of the file count: Python 30 %, TypeScript 30 %, Go 20 %, Rust 10 %, Java 10 %.
  struct Share {
    double fraction;
    Generated (*make)(size_t, Sequence&);
  };
  const Share shares[] = {
      {0.3, &python_file}, {0.3, &typescript_file}, {0.2, &go_file}, {0.1, &rust_file}, {0.1, &java_file}};
  Sequence seq(42);
  size_t written = 0;
  for (size_t s = 0; s < std::size(shares); ++s) {
    size_t count = s + 1 == std::size(shares) ? files - written : static_cast<size_t>(files * shares[s].fraction);
    for (size_t i = 0; i < count; ++i) {
      Generated file = shares[s].make(i, seq);
      write_file(root / file.path, file.text);
    }
    written += count;
  }
  write_file(root / "go/go.mod", "module example.com/bench\n\ngo 1.21\n");
  write_file(root / "rs/Cargo.toml", "[package]\nname = \"bench\"\nversion = \"0.1.0\"\n");
  std::printf("wrote %zu source files to %s\n", written, root.c_str());
  return 0;
}

// ---------------------------------------------------------------------------------------------------------------
// Measuring

struct Sample {
  double wall = 0.0;  // seconds
  double cpu = 0.0;   // user + system seconds
  double peak_mb = 0.0;
  int status = 0;
};

// Runs argv as a child with its output discarded; `one_core` pins it to the first core it may use.
Sample run_child(const std::vector<std::string>& argv, bool one_core) {
  auto start = std::chrono::steady_clock::now();
  pid_t pid = fork();
  if (pid == 0) {
    if (one_core) {
      cpu_set_t allowed;
      CPU_ZERO(&allowed);
      sched_getaffinity(0, sizeof allowed, &allowed);
      for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
        if (!CPU_ISSET(cpu, &allowed)) continue;
        cpu_set_t one;
        CPU_ZERO(&one);
        CPU_SET(cpu, &one);
        sched_setaffinity(0, sizeof one, &one);
        break;
      }
    }
    int null = open("/dev/null", O_WRONLY);
    dup2(null, 1);
    dup2(null, 2);
    std::vector<char*> args;
    for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);
    execv(args[0], args.data());
    _exit(127);
  }
  int status = 0;
  rusage usage{};
  wait4(pid, &status, 0, &usage);
  Sample sample;
  sample.wall = seconds_since(start);
  sample.cpu =
      usage.ru_utime.tv_sec + usage.ru_utime.tv_usec / 1e6 + usage.ru_stime.tv_sec + usage.ru_stime.tv_usec / 1e6;
  sample.peak_mb = usage.ru_maxrss / 1024.0;
  sample.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return sample;
}

double median(std::vector<double> values) {
  if (values.empty()) return 0.0;
  std::sort(values.begin(), values.end());
  size_t n = values.size();
  return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2.0;
}

struct Summary {
  double wall = 0.0, cpu = 0.0, peak_mb = 0.0;
  bool failed = false;
};

Summary summarize(const std::vector<Sample>& samples) {
  std::vector<double> wall, cpu, peak;
  Summary summary;
  for (const Sample& s : samples) {
    wall.push_back(s.wall);
    cpu.push_back(s.cpu);
    peak.push_back(s.peak_mb);
    summary.failed |= s.status != 0;
  }
  summary.wall = median(wall);
  summary.cpu = median(cpu);
  summary.peak_mb = median(peak);
  return summary;
}

// The most source files every scan, listing and fingerprint of this run takes: the program's default unless
// `--max-files` says otherwise (a 100,000-file project is only read whole with a larger one).
int64_t g_max_files = korvane::DEFAULT_MAX_FILES;

void forget_caches(const std::string& project) {
  std::error_code ignored;
  fs::remove_all(korvane::get_project_cache_dir(project), ignored);
}

void print_row(const char* label, const Summary& s) {
  std::printf("  %-30s %10.0f %10.0f %10.1f%s\n", label, s.wall * 1000, s.cpu * 1000, s.peak_mb,
              s.failed ? "   (non-zero exit)" : "");
}

// The floor: list, read, decode, parse and run every query of the file's language, one thread. Each query kind
// runs on its own (one tree walk per kind), where a scan runs the language's joined query once.
double floor_seconds(const std::string& project) {
  KorvaneEngine engine(project);
  std::vector<std::string> files = engine.list_files(g_max_files);
  const korvane::TreeSitterAdapter adapter;
  auto start = std::chrono::steady_clock::now();
  for (const std::string& file : files) {
    const std::string path = korvane::join_path(engine.project_root(), file);
    if (korvane::should_skip_large_file(path, engine.max_file_bytes)) continue;
    std::optional<std::string_view> lang = korvane::language_for_path(file);
    if (!lang || !adapter.has_parser(*lang)) continue;
    std::optional<std::string> raw = korvane::read_file_bytes(path);
    if (!raw) continue;
    std::optional<korvane::SyntaxTree> tree =
        adapter.parse_owned(korvane::read_file_with_encoding_fallback(*raw).text, *lang);
    if (!tree) continue;
    for (std::string_view kind : korvane::QUERY_KINDS) {
      if (const korvane::CompiledQuery* query = adapter.query(*lang, kind)) adapter.run_query(query, *tree);
    }
  }
  return seconds_since(start);
}

std::pair<size_t, double> project_size(const std::string& project) {
  KorvaneEngine engine(project);
  std::vector<std::string> files = engine.list_files(g_max_files);
  uintmax_t bytes = 0;
  for (const std::string& file : files) {
    std::error_code error;
    uintmax_t size = fs::file_size(korvane::join_path(engine.project_root(), file), error);
    if (!error) bytes += size;
  }
  return {files.size(), bytes / 1e6};
}

int phases(const std::string& project) {
  forget_caches(project);
  KorvaneEngine engine(project);
  engine.scan(g_max_files);
  const KorvaneEngine::ScanTimings& t = engine.scan_timings();
  auto save_start = std::chrono::steady_clock::now();
  std::string fingerprint = korvane::scan_fingerprint(engine.project_root(), g_max_files);
  double fingerprint_s = seconds_since(save_start);
  auto payload_start = std::chrono::steady_clock::now();
  std::string payload = korvane::session_payload_text(engine.project_root(), fingerprint, engine);
  double payload_s = seconds_since(payload_start);
  payload.clear();
  payload.shrink_to_fit();
  auto write_start = std::chrono::steady_clock::now();
  korvane::save_session_engine(engine.project_root(), fingerprint, engine);
  double write_s = seconds_since(write_start);

  std::printf("phase split of one cold scan (%u extraction threads; per-file steps summed over threads):\n", t.threads);
  std::printf("  %-34s %9.0f ms\n", "listing", t.listing * 1000);
  std::printf("  %-34s %9.0f ms\n", "reading and decoding", t.per_file.read_decode * 1000);
  std::printf("  %-34s %9.0f ms\n", "parsing", t.per_file.parse * 1000);
  std::printf("  %-34s %9.0f ms\n", "extraction", t.per_file.extract * 1000);
  std::printf("  %-34s %9.0f ms\n", "call-graph summaries", t.per_file.summarize * 1000);
  std::printf("  %-34s %9.0f ms  (wall of the whole extraction stage: %.0f ms)\n", "recording into the graph",
              t.recording * 1000, t.extraction_wall * 1000);
  std::printf("  %-34s %9.0f ms\n", "resolution and edges", t.edges * 1000);
  std::printf("  %-34s %9.0f ms\n", "precise call graph", t.precise * 1000);
  std::printf("  %-34s %9.0f ms\n", "PageRank", t.pagerank * 1000);
  std::printf("  %-34s %9.0f ms\n", "scan total (wall)", t.total * 1000);
  std::printf("  %-34s %9.0f ms\n", "fingerprint", fingerprint_s * 1000);
  std::printf("  %-34s %9.0f ms  (of which making its text: %.0f ms)\n", "writing the session file", write_s * 1000,
              payload_s * 1000);

  // Where a warm call's time goes.
  auto fp_start = std::chrono::steady_clock::now();
  korvane::scan_fingerprint(engine.project_root(), g_max_files);
  double warm_fp = seconds_since(fp_start);
  auto read_start = std::chrono::steady_clock::now();
  std::optional<std::string> text = korvane::read_file_bytes(korvane::get_session_cache_path(engine.project_root()));
  double read_s = seconds_since(read_start);
  auto restore_start = std::chrono::steady_clock::now();
  auto restored = text ? korvane::restore_engine_from_session(*text) : nullptr;
  double restore_s = seconds_since(restore_start);
  std::printf("warm call (session file of %.1f MB):\n", text ? text->size() / 1e6 : 0.0);
  std::printf("  %-34s %9.0f ms\n", "fingerprint", warm_fp * 1000);
  std::printf("  %-34s %9.0f ms\n", "reading the session file", read_s * 1000);
  std::printf("  %-34s %9.0f ms%s\n", "parsing it and rebuilding the graph", restore_s * 1000,
              restored ? "" : "  (restore failed)");
  return 0;
}

// Warm `query` and warm `search` beside a warm `scan`: after one scan has written the session file, each run
// makes the three calls in turn, so the ratios pair calls that met the same machine load.
int topic_calls(const std::string& project, int runs, const std::string& korvane) {
  const std::string max_files = std::to_string(g_max_files);
  const std::vector<std::string> scan = {korvane, "scan", "--project", project, "--max-files", max_files};
  // query always scans with its own 8,000-file limit; search takes the same limit as scan.
  const std::vector<std::string> query = {korvane, "query", "--project", project, "-q", "user session cache"};
  const std::vector<std::string> search = {korvane,       "search",  "--project", project,
                                           "--max-files", max_files, "-q",        "how is a user created and stored"};
  run_child(scan, false);
  std::vector<Sample> warm, query_samples, search_samples;
  std::vector<double> query_ratio, search_ratio;
  for (int r = 0; r < runs; ++r) {
    warm.push_back(run_child(scan, false));
    query_samples.push_back(run_child(query, false));
    search_samples.push_back(run_child(search, false));
    query_ratio.push_back(query_samples.back().wall / warm.back().wall);
    search_ratio.push_back(search_samples.back().wall / warm.back().wall);
  }
  std::printf("topic calls, warm (session file present), medians of %d runs:\n", runs);
  print_row("warm scan", summarize(warm));
  print_row("warm query", summarize(query_samples));
  print_row("warm search", summarize(search_samples));
  std::printf("  warm query / warm scan: %.2f, warm search / warm scan: %.2f (medians of per-run ratios)\n",
              median(query_ratio), median(search_ratio));
  return 0;
}

int run(const std::string& project, int runs, const std::string& korvane) {
  auto [files, mb] = project_size(project);
  std::printf("project %s: %zu source files, %.1f MB\n", project.c_str(), files, mb);
  std::printf("  %-30s %10s %10s %10s   (medians of %d runs)\n", "", "wall ms", "cpu ms", "peak MB", runs);

  const std::string max_files = std::to_string(g_max_files);
  const std::vector<std::string> scan = {korvane, "scan", "--project", project, "--max-files", max_files};
  const std::vector<std::string> overview_argv = {korvane, "overview", "--project", project, "--max-files", max_files};
  std::vector<Sample> cold, cold_one, warm, overview, cold_overview;
  for (int r = 0; r < runs; ++r) {
    forget_caches(project);
    cold.push_back(run_child(scan, false));
    forget_caches(project);
    cold_one.push_back(run_child(scan, true));
    warm.push_back(run_child(scan, false));
    overview.push_back(run_child(overview_argv, false));
    forget_caches(project);
    cold_overview.push_back(run_child(overview_argv, false));
  }
  Summary cold_s = summarize(cold), cold_one_s = summarize(cold_one);
  print_row("cold scan (all cores)", cold_s);
  print_row("cold scan (one core)", cold_one_s);
  print_row("warm scan", summarize(warm));
  print_row("warm overview", summarize(overview));
  Summary cold_overview_s = summarize(cold_overview);
  print_row("cold overview", cold_overview_s);
  std::printf("  cold overview / cold scan: %.2f\n", cold_overview_s.wall / cold_s.wall);

  std::vector<double> floors;
  for (int r = 0; r < runs; ++r) floors.push_back(floor_seconds(project));
  double floor = median(floors);
  std::printf("  %-30s %10.0f   (parse + queries, one thread, in process)\n", "floor", floor * 1000);
  std::printf("  cold scan / floor: one core %.2f, all cores %.2f\n", cold_one_s.wall / floor, cold_s.wall / floor);

  if (access("/usr/bin/ctags", X_OK) == 0) {
    KorvaneEngine engine(project);
    std::vector<std::string> list = engine.list_files(g_max_files);
    fs::path list_path = fs::temp_directory_path() / ("korvane-bench-list-" + std::to_string(getpid()));
    {
      std::ofstream out(list_path);
      for (const std::string& file : list) out << korvane::join_path(engine.project_root(), file) << "\n";
    }
    std::vector<Sample> ctags;
    for (int r = 0; r < runs; ++r) {
      ctags.push_back(run_child({"/usr/bin/ctags", "-L", list_path.string(), "-f", "/dev/null"}, false));
    }
    fs::remove(list_path);
    Summary ctags_s = summarize(ctags);
    print_row("ctags -L (same file list)", ctags_s);
    std::printf("  cold scan (all cores) / ctags: %.2f\n", cold_s.wall / ctags_s.wall);
  }
  topic_calls(project, runs, korvane);
  forget_caches(project);
  return phases(project);
}

// A symbol the symbol commands can name without ambiguity: the best-ranked function or method whose name no other
// symbol has. Empty when the project has none.
const korvane::Symbol* unique_ranked_symbol(const KorvaneEngine& engine) {
  std::unordered_map<std::string_view, int> name_counts;
  for (const auto& [id, symbol] : engine.graph.symbols) ++name_counts[symbol.name];
  const korvane::Symbol* best = nullptr;
  for (const auto& [id, symbol] : engine.graph.symbols) {
    if ((symbol.kind != "function" && symbol.kind != "method") || name_counts[symbol.name] != 1) continue;
    if (!best || symbol.pagerank > best->pagerank) best = &symbol;
  }
  return best;
}

// Each of the five symbol commands run warm (session file present, LSP off), interleaved round by round with a
// warm scan, so that every ratio compares calls made side by side.
int symbols_bench(const std::string& project, int runs, const std::string& korvane) {
  KorvaneEngine engine(project);
  engine.scan(g_max_files);
  const korvane::Symbol* symbol = unique_ranked_symbol(engine);
  if (!symbol) {
    std::fprintf(stderr, "no function or method with a unique name in %s\n", project.c_str());
    return 1;
  }
  auto [files, mb] = project_size(project);
  std::printf("project %s: %zu source files, %.1f MB; symbol %s (%s)\n", project.c_str(), files, mb,
              symbol->name.c_str(), symbol->file.c_str());
  std::printf("  %-30s %10s %10s %10s %8s   (medians of %d runs)\n", "", "wall ms", "cpu ms", "peak MB", "/ scan",
              runs);
  const std::string max_files = std::to_string(g_max_files);
  auto argv = [&](std::vector<std::string> extra) {
    std::vector<std::string> out = {korvane, extra[0], "--project", project, "--max-files", max_files};
    out.insert(out.end(), extra.begin() + 1, extra.end());
    return out;
  };
  const std::vector<std::pair<const char*, std::vector<std::string>>> commands = {
      {"warm query-symbol", argv({"query-symbol", "--symbol", symbol->name, "--no-lsp"})},
      {"warm call-chain", argv({"call-chain", "--symbol", symbol->name, "--file-path", symbol->file})},
      {"warm file-detail", argv({"file-detail", "--file-path", symbol->file, "--no-lsp"})},
      {"warm refs --symbol", argv({"refs", "--symbol", symbol->name, "--file-path", symbol->file, "--no-lsp"})},
      {"warm orphan", argv({"orphan"})},
  };
  const std::vector<std::string> scan = argv({"scan"});
  run_child(scan, false);  // the session file every later call reads
  std::vector<Sample> scans;
  std::vector<std::vector<Sample>> samples(commands.size());
  std::vector<std::vector<double>> ratios(commands.size());
  for (int r = 0; r < runs; ++r) {
    Sample warm_scan = run_child(scan, false);
    scans.push_back(warm_scan);
    for (size_t c = 0; c < commands.size(); ++c) {
      samples[c].push_back(run_child(commands[c].second, false));
      ratios[c].push_back(samples[c].back().wall / warm_scan.wall);
    }
  }
  print_row("warm scan", summarize(scans));
  for (size_t c = 0; c < commands.size(); ++c) {
    Summary s = summarize(samples[c]);
    std::printf("  %-30s %10.0f %10.0f %10.1f %8.2f%s\n", commands[c].first, s.wall * 1000, s.cpu * 1000, s.peak_mb,
                median(ratios[c]), s.failed ? "   (non-zero exit)" : "");
  }
  return 0;
}

// ---------------------------------------------------------------------------------------------------------------
// What an edit costs: impact after a one-file edit, and diff against a baseline

// Appends a comment line to the file, so that its content and modification time change as an edit's would.
void edit_file(const std::string& path, int round) {
  const bool hash_comment = path.ends_with(".py") || path.ends_with(".rb");
  std::ofstream(path, std::ios::app) << (hash_comment ? "# " : "// ") << "bench edit " << round << "\n";
}

void restore_file(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

// One incremental scan after a one-file edit, in process: where its time goes.
void incremental_phases(const std::string& project, const std::string& file) {
  const std::string path = korvane::join_path(project, file);
  const std::string original = korvane::read_file_bytes(path).value_or("");
  forget_caches(project);
  KorvaneEngine full(project);
  full.scan(g_max_files);  // writes the incremental cache
  edit_file(path, 0);
  KorvaneEngine engine(project);
  engine.scan(g_max_files, korvane::DEFAULT_MAX_SCAN_SECONDS, /*incremental=*/true);
  const KorvaneEngine::ScanTimings& t = engine.scan_timings();
  auto save_start = std::chrono::steady_clock::now();
  std::string fingerprint = korvane::scan_fingerprint(engine.project_root(), g_max_files);
  double fingerprint_s = seconds_since(save_start);
  auto write_start = std::chrono::steady_clock::now();
  korvane::save_session_engine(engine.project_root(), fingerprint, engine);
  double write_s = seconds_since(write_start);
  restore_file(path, original);
  std::printf("phase split of one incremental scan after editing %s (%lld of %lld files restored):\n", file.c_str(),
              static_cast<long long>(engine.scan_stats.skipped_files),
              static_cast<long long>(engine.scan_stats.processed_files));
  std::printf("  %-34s %9.0f ms\n", "reading the incremental cache", t.cache_load * 1000);
  std::printf("  %-34s %9.0f ms\n", "git and listing", t.listing * 1000);
  std::printf("  %-34s %9.0f ms  (parsing %.0f ms, recording %.0f ms)\n", "restoring and parsing (wall)",
              t.extraction_wall * 1000, t.per_file.parse * 1000, t.recording * 1000);
  std::printf("  %-34s %9.0f ms\n", "resolution and edges", t.edges * 1000);
  std::printf("  %-34s %9.0f ms\n", "precise call graph", t.precise * 1000);
  std::printf("  %-34s %9.0f ms\n", "PageRank", t.pagerank * 1000);
  std::printf("  %-34s %9.0f ms\n", "scan total (wall)", t.total * 1000);
  std::printf("  %-34s %9.0f ms\n", "fingerprint", fingerprint_s * 1000);
  std::printf("  %-34s %9.0f ms\n", "writing the session file", write_s * 1000);
}

// Side by side, as whole processes: impact of `file` after editing it against a cold scan of the same tree; a warm
// diff against a saved baseline against a warm scan (both at the baseline's file limit, so they share the session).
int change(const std::string& project, const std::string& file, int runs, const std::string& korvane) {
  const std::string path = korvane::join_path(project, file);
  const std::optional<std::string> original = korvane::read_file_bytes(path);
  if (!original) {
    std::fprintf(stderr, "cannot read %s\n", path.c_str());
    return 1;
  }
  const std::string max_files = std::to_string(g_max_files);
  const std::vector<std::string> scan = {korvane, "scan", "--project", project, "--max-files", max_files};
  const std::vector<std::string> impact = {korvane, "impact", "--project", project, "--files", file};
  std::vector<Sample> cold, after_edit;
  for (int r = 0; r < runs; ++r) {
    forget_caches(project);
    cold.push_back(run_child(scan, false));
    edit_file(path, r);
    after_edit.push_back(run_child(impact, false));
    restore_file(path, *original);
  }
  const std::string baseline_files = "5000";
  const std::vector<std::string> scan_5000 = {korvane, "scan", "--project", project, "--max-files", baseline_files};
  const std::vector<std::string> diff = {korvane, "diff", "--project", project};
  forget_caches(project);
  run_child({korvane, "cache", "save", "--project", project}, false);
  std::vector<Sample> warm_scan, warm_diff;
  for (int r = 0; r < runs; ++r) {
    warm_scan.push_back(run_child(scan_5000, false));
    warm_diff.push_back(run_child(diff, false));
  }
  Summary cold_s = summarize(cold), impact_s = summarize(after_edit);
  Summary warm_scan_s = summarize(warm_scan), warm_diff_s = summarize(warm_diff);
  std::printf("project %s, edited file %s\n", project.c_str(), file.c_str());
  std::printf("  %-30s %10s %10s %10s   (medians of %d runs)\n", "", "wall ms", "cpu ms", "peak MB", runs);
  print_row("cold scan", cold_s);
  print_row("impact after a one-file edit", impact_s);
  print_row("warm scan (5000 files)", warm_scan_s);
  print_row("warm diff against a baseline", warm_diff_s);
  std::printf("  impact / cold scan: %.2f\n", impact_s.wall / cold_s.wall);
  std::printf("  warm diff / warm scan: %.2f\n", warm_diff_s.wall / warm_scan_s.wall);
  incremental_phases(project, file);
  return 0;
}

// One "<name>:" line of /proc/self/status, in MB.
double status_mb(std::string_view name) {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.starts_with(name)) return std::stod(line.substr(name.size())) / 1024.0;
  }
  return 0.0;
}

// The steps of a warm `overview` in this fresh process, with the time and resident memory after each. The process
// has set up its allocator as the real binary does (main restarts it once for glibc's huge-page tunable), so the
// figures match a real warm call.
int warm(const std::string& project) {
  const std::string path = korvane::get_session_cache_path(project);
  if (!fs::exists(path)) {
    std::fprintf(stderr, "no session file: run `korvane scan --project %s` first\n", project.c_str());
    return 1;
  }
  std::printf("warm call, session file of %.1f MB (%.0f MB resident at start)\n", fs::file_size(path) / 1e6,
              status_mb("VmRSS:"));
  auto step = [](const char* name, auto&& work) {
    auto start = std::chrono::steady_clock::now();
    work();
    std::printf("  %-34s %7.1f ms  %6.0f MB resident (%.0f MB of files)\n", name, seconds_since(start) * 1000,
                status_mb("VmRSS:"), status_mb("RssFile:"));
  };
  std::string fingerprint;
  step("fingerprint", [&] { fingerprint = korvane::scan_fingerprint(project, g_max_files); });
  // As a real warm call: the binary copy when it is current, else the session file, of which a copy is then made.
  korvane::RestoredSession session;
  step("restoring the session", [&] {
    session = korvane::restore_stored_session(project, korvane::SessionIdentity{project, fingerprint});
  });
  if (!session.engine) {
    std::fprintf(stderr, "the session file is stale or unusable: run `korvane scan --project %s`\n", project.c_str());
    return 1;
  }
  std::shared_ptr<KorvaneEngine> restored = std::move(session.engine);
  if (session.file_version) {
    step("making the binary copy (once)", [&] {
      korvane::keep_binary_copy(project, session.file_version, fingerprint, restored);
      korvane::wait_for_session_binary();
    });
  } else {
    std::printf("  (from the binary copy)\n");
  }
  KorvaneEngine& engine = *restored;
  step("hotspots and entry points", [&] {
    engine.analyzer().hotspots(5);
    engine.analyzer().entry_points();
  });
  std::string report;
  step("overview report, rg included", [&] { report = korvane::render_overview_report(engine); });
  std::printf("  (overview of %zu characters)\n", report.size());
  std::fflush(stdout);
  _exit(0);  // as the real binary, leave the engine to the end of the process
}

// Heap bytes held by each part of a graph restored from the session file: the parts are released one at a time and
// the allocator's count of bytes in use is read after each.
int memory(const std::string& project) {
  const std::string path = korvane::get_session_cache_path(project);
  auto in_use = [] { return static_cast<double>(mallinfo2().uordblks + mallinfo2().hblkhd) / 1e6; };
  const double before = in_use();
  korvane::RestoredSession session =
      korvane::restore_session_file(path, korvane::SessionIdentity{project, std::nullopt});
  if (!session.engine) {
    std::fprintf(stderr, "no usable session file: run `korvane scan --project %s` first\n", project.c_str());
    return 1;
  }
  korvane::RepoGraph& graph = session.engine->graph;
  std::printf("restored graph: %.1f MB of heap (%zu symbols, %zu ids, %zu edges)\n", in_use() - before,
              graph.symbols.size(), graph.ids.size(), graph.edges.size());
  auto part = [&](const char* name, auto&& release) {
    const double start = in_use();
    release();
    std::printf("  %-22s %7.1f MB\n", name, start - in_use());
  };
  part("symbols", [&] { graph.symbols = {}; });
  part("outgoing", [&] { graph.outgoing = {}; });
  part("incoming", [&] { graph.incoming = {}; });
  part("edges", [&] { std::vector<korvane::Edge>().swap(graph.edges); });
  part("ids", [&] { graph.ids = {}; });
  part("file_symbols", [&] { graph.file_symbols = {}; });
  part("file_imports", [&] { graph.file_imports = {}; });
  part("file_calls", [&] { graph.file_calls = {}; });
  part("file_import_bindings", [&] { graph.file_import_bindings = {}; });
  part("file_exports", [&] { graph.file_exports = {}; });
  part("rest of the engine", [&] { session.engine.reset(); });
  return 0;
}

// Repeats the two halves of the session cache on an existing session file: making its text, and restoring.
int session(const std::string& project, int rounds) {
  std::optional<std::string> text = korvane::read_file_bytes(korvane::get_session_cache_path(project));
  if (!text) {
    std::fprintf(stderr, "no session file: run `korvane scan --project %s` first\n", project.c_str());
    return 1;
  }
  // The stored fingerprint, so that the re-made text can be compared with the file byte for byte.
  const std::string key = "\"fingerprint\": \"";
  const size_t at = text->find(key);
  const std::string fingerprint =
      at == std::string::npos ? "" : text->substr(at + key.size(), text->find('"', at + key.size()) - at - key.size());
  std::vector<double> restore, payload;
  std::unique_ptr<KorvaneEngine> engine;
  bool identical = true;
  for (int r = 0; r < rounds; ++r) {
    auto start = std::chrono::steady_clock::now();
    engine = korvane::restore_engine_from_session(*text);
    restore.push_back(seconds_since(start));
    if (!engine) return 1;
    start = std::chrono::steady_clock::now();
    std::string again = korvane::session_payload_text(engine->project_root(), fingerprint, *engine);
    payload.push_back(seconds_since(start));
    identical &= again == *text;
  }
  std::printf("session file %.1f MB: restore %.0f ms, text %.0f ms (medians of %d); re-made text %s\n",
              text->size() / 1e6, median(restore) * 1000, median(payload) * 1000, rounds,
              identical ? "identical to the file" : "DIFFERS from the file");
  return identical ? 0 : 1;
}

// What a scan made of a project: files, symbols and speed, import texts resolved to project files or not (split by
// relative and non-relative), and edges by kind. Lists a few unresolved relative imports for inspection.
int graph_report(const std::string& project) {
  KorvaneEngine engine(project);
  auto start = std::chrono::steady_clock::now();
  engine.scan(g_max_files);
  double seconds = seconds_since(start);
  const korvane::RepoGraph& graph = engine.graph;
  std::printf("%s: %lld files, %zu symbols, %.1f s, %.0f files/s\n", project.c_str(),
              static_cast<long long>(engine.scan_stats.processed_files), graph.symbols.size(), seconds,
              engine.scan_stats.processed_files / seconds);

  korvane::ImportResolver resolver(engine.project_root(), graph);
  resolver.build_indices();
  size_t counts[2][2] = {{0, 0}, {0, 0}};  // [relative][resolved]
  std::vector<std::string> unresolved_relative;
  for (const auto& [file, imports] : graph.file_imports) {
    for (const std::string& imp : imports) {
      bool relative = imp.starts_with(".");
      bool resolved = !resolver.resolve_import_targets(file, imp).empty();
      ++counts[relative][resolved];
      if (relative && !resolved && unresolved_relative.size() < 8) unresolved_relative.push_back(file + ": " + imp);
    }
  }
  std::printf("  import texts: relative %zu resolved / %zu not; non-relative %zu resolved / %zu not\n", counts[1][1],
              counts[1][0], counts[0][1], counts[0][0]);
  for (const std::string& line : unresolved_relative) std::printf("    unresolved relative: %s\n", line.c_str());

  std::map<std::string, size_t> by_kind;
  for (const korvane::Edge& edge : graph.edges) ++by_kind[edge.kind];
  std::printf("  edges:");
  for (const auto& [kind, count] : by_kind) std::printf(" %s %zu;", kind.c_str(), count);
  std::printf(" import configs %zu\n", resolver.import_config_count());
  return 0;
}

int usage() {
  std::fprintf(stderr,
               "usage: korvane_bench generate <dir> <files>\n"
               "       korvane_bench run <project> [--runs N] [--korvane PATH]\n"
               "       korvane_bench floor <project>\n"
               "       korvane_bench phases <project>\n"
               "       korvane_bench change <project> <file> [--runs N] [--korvane PATH]\n"
               "       korvane_bench session <project>\n"
               "       korvane_bench graph <project>\n"
               "       korvane_bench warm <project>\n"
               "       korvane_bench memory <project>\n"
               "       korvane_bench topic <project> [--runs N] [--korvane PATH]\n"
               "Every command but generate takes --max-files N (the program's default, 8000, when not given).\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  // Every measuring command runs with the allocator set up as the real program sets it up: with many threads,
  // glibc's defaults trim and regrow each thread's heap so often that a scan in process is several times slower.
  if (!args.empty() && args[0] != "generate") {
    korvane::restart_with_huge_pages(argv);
    korvane::keep_freed_memory();
  }
  // `--max-files N` may follow any command.
  for (size_t i = 0; i + 1 < args.size(); ++i) {
    if (args[i] != "--max-files") continue;
    const std::string& text = args[i + 1];
    int64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size() || value < 1) return usage();
    g_max_files = value;
    args.erase(args.begin() + static_cast<std::ptrdiff_t>(i), args.begin() + static_cast<std::ptrdiff_t>(i) + 2);
    break;
  }
  if (args.size() >= 3 && args[0] == "generate") return generate(args[1], std::stoul(args[2]));
  if (args.size() == 2 && args[0] == "floor") {
    std::printf("%.0f ms\n", floor_seconds(args[1]) * 1000);
    return 0;
  }
  if (args.size() == 2 && args[0] == "phases") return phases(args[1]);
  if (args.size() == 2 && args[0] == "graph") return graph_report(args[1]);
  if (args.size() == 2 && args[0] == "warm") return warm(korvane::canonical_project_path(args[1]));
  if (args.size() == 2 && args[0] == "memory") return memory(korvane::canonical_project_path(args[1]));
  if (args.size() == 2 && args[0] == "session") return session(korvane::canonical_project_path(args[1]), 5);
  if (args.size() >= 2 && (args[0] == "run" || args[0] == "symbols" || args[0] == "topic")) {
    int runs = 5;
    std::string korvane = fs::canonical("/proc/self/exe").parent_path() / "korvane";
    for (size_t i = 2; i + 1 < args.size(); i += 2) {
      if (args[i] == "--runs") runs = std::max(1, std::stoi(args[i + 1]));
      if (args[i] == "--korvane") korvane = fs::absolute(args[i + 1]);
    }
    std::string project = korvane::canonical_project_path(args[1]);
    if (args[0] == "topic") return topic_calls(project, runs, korvane);
    return args[0] == "run" ? run(project, runs, korvane) : symbols_bench(project, runs, korvane);
  }
  if (args.size() >= 3 && args[0] == "change") {
    int runs = 5;
    std::string korvane = fs::canonical("/proc/self/exe").parent_path() / "korvane";
    for (size_t i = 3; i + 1 < args.size(); i += 2) {
      if (args[i] == "--runs") runs = std::max(1, std::stoi(args[i + 1]));
      if (args[i] == "--korvane") korvane = fs::absolute(args[i + 1]);
    }
    return change(korvane::canonical_project_path(args[1]), args[2], runs, korvane);
  }
  return usage();
}
