/*
 * Runs one part of the engine per target on raw fuzz bytes and fails as soon as a stated property
 * does not hold. fuzz_targets() pairs names with functions; the entry point picks one by name and
 * passes it every input. A target carves its input up itself, runs the code under test and hands
 * its expectations to check(), which throws through broken(). Expensive setup, such as the scratch
 * folder, the small project and the parser adapter, sits in function-local statics, so it is paid
 * once per process. Both cache targets end in exercise_restored_engine(), so a restored engine has
 * to answer queries as well as load.
 */
#include "fuzz_targets.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <simdjson.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "cli/cli.h"
#include "engine/engine.h"
#include "engine/incremental.h"
#include "ignore/gitignore.h"
#include "model/cache_paths.h"
#include "parse/callgraph/callgraph.h"
#include "parse/extract.h"
#include "parse/languages.h"
#include "report/overview_report.h"
#include "report/routes_report.h"
#include "resolve/import_config.h"
#include "routes/consumers.h"
#include "session/binary_copy.h"
#include "session/session.h"
#include "session/session_reader.h"
#include "util/fs.h"
#include "util/json.h"
#include "util/number.h"
#include "util/text.h"

namespace korvane::fuzz {
namespace {

// Reports the failure and throws. Nothing here catches the exception, so it leaves the target and
// ends the run on the offending input. The detail is printed with an explicit length because a
// string_view need not end in a NUL.
[[noreturn]] void broken(const char* what, std::string_view detail = {}) {
  std::fprintf(stderr, "fuzz invariant broken: %s %.*s\n", what, static_cast<int>(detail.size()), detail.data());
  throw FuzzInvariantError{what};
}

// The message and detail are evaluated even when the condition holds, so keep them cheap in loops.
void check(bool holds, const char* what, std::string_view detail = {}) {
  if (!holds) broken(what, detail);
}

// Keeps empty parts: "a,,b" gives "a", "", "b", and an empty text gives one empty part, not none.
std::vector<std::string> split(std::string_view text, char separator) {
  std::vector<std::string> parts;
  size_t start = 0;
  // Runs one step past the last character so that the end of the text closes the final part like a
  // separator would.
  for (size_t i = 0; i <= text.size(); ++i) {
    if (i == text.size() || text[i] == separator) {
      parts.emplace_back(text.substr(start, i - start));
      start = i + 1;
    }
  }
  return parts;
}

// A private folder for the targets that need files, made once per process and removed at exit.
const std::string& scratch_dir() {
  static const std::string dir = [] {
    // mkdtemp() replaces the six X characters in place, so the pattern has to be a writable
    // string, and afterwards it holds the real folder name.
    std::string pattern = (std::filesystem::temp_directory_path() / "korvane-fuzz-XXXXXX").string();
    if (!mkdtemp(pattern.data())) broken("cannot create a scratch folder");
    // Resolves symbolic links in the temporary folder's path, so that later comparisons with a
    // project root see one spelling.
    std::string resolved = std::filesystem::canonical(pattern).string();
    // The exit handler captures nothing and needs a static to read. This one is complete before
    // atexit() is called, so it is destroyed only after the handler has run.
    static const std::string removed_at_exit = resolved;
    std::atexit([] {
      std::error_code ignored;
      // The error_code overload keeps a failed removal from throwing while the process exits.
      std::filesystem::remove_all(removed_at_exit, ignored);
    });
    return resolved;
  }();
  return dir;
}

// Mode "wb" truncates, so each input fully replaces the file of the previous one. The size is
// passed along, so NUL bytes in the input reach the file.
void write_scratch_file(const std::string& path, std::string_view content) {
  std::FILE* file = std::fopen(path.c_str(), "wb");
  if (!file) broken("cannot write a scratch file", path);
  std::fwrite(content.data(), 1, content.size(), file);
  std::fclose(file);
}

// ---- command line -----------------------------------------------------------------------------------------

cli::CommandFunctions inert_commands() {
  // Lets dispatch() run on fuzzed arguments without doing the work of a command. The generic
  // lambda accepts any parameters, which lets one stub fit all the different signatures. A new
  // command needs its stub here too.
  cli::CommandFunctions f;
  auto none = [](auto&&...) { return 0; };
  f.run_scan = none, f.run_overview = none, f.run_call_chain = none, f.run_query_symbol = none;
  f.run_query = none, f.run_impact = none, f.run_verify = none, f.run_file_detail = none, f.run_hotspots = none;
  f.run_cache = none, f.run_diff = none, f.run_refs = none, f.run_orphan = none, f.run_check = none;
  f.run_lsp_doctor = none, f.run_lsp_setup = none, f.run_routes = none, f.run_doctor = none;
  f.run_state_map = none, f.run_search = none, f.run_fix = none, f.run_ready = none, f.run_build_binary = none;
  return f;
}

// ---- session cache ------------------------------------------------------------------------------------------

void exercise_restored_engine(KorvaneEngine& engine) {
  // Most results below are dropped on purpose: the calls are there to show that they finish
  // without an exception or crash on whatever state the cache produced.
  for (const std::string& line : engine.scan_summary_lines()) check(is_valid_utf8(line), "summary line UTF-8", line);
  json_dumps(scan_stats_payload(engine), pretty_json());
  GraphAnalyzer& analyzer = engine.analyzer();
  analyzer.hotspots(5);
  analyzer.entry_points();
  analyzer.module_summary();
  analyzer.suggested_reading_order();
  analyzer.summary_symbols();
  // The guard is needed because an accepted session may hold no symbols, and begin() must not be
  // dereferenced then.
  if (!engine.graph.symbols.empty()) {
    const Symbol& first = engine.graph.symbols.begin()->second;
    analyzer.query_symbol(first.name);
    analyzer.call_chain(first.id, "both", 3);
  }
}

// The reports a scanned or restored engine feeds. Only for engines whose root is a scratch folder: rendering lists
// the project's files, and a hostile root could be "/".
void render_reports(KorvaneEngine& engine) {
  constexpr int64_t kLimit = 2000;
  for (std::string_view granularity : {"full", "medium", "compact"}) {
    std::string report = render_overview_report(engine, kLimit, false, false, granularity, 30);
    check(is_valid_utf8(report), "overview is UTF-8");
    // The truncation note may come on top of the limit: it is 20 characters long, so up to 2020
    // code points pass. The limit counts code points, not bytes.
    check(count_code_points(report) <= kLimit + std::string_view("\n\n[output truncated]").size(),
          "overview keeps its size limit");
  }
  check(is_valid_utf8(render_routes_report(engine)), "routes report is UTF-8");
}

// Continues the search behind the inserted text, so a replacement that contains the placeholder is
// not expanded again and the loop ends. The placeholder must not be empty.
std::string replace_all(std::string text, std::string_view from, std::string_view to) {
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
  return text;
}

// ---- incremental cache ------------------------------------------------------------------------------------------

// The modification time of every file of the incremental scratch project, as its seeds store it.
constexpr time_t kIncrementalMtimeSeconds = 1'000'000'000;
// Half a second on top of the whole seconds gives 1000000000.5, which a double holds exactly, so a
// conversion to floating-point seconds loses nothing.
constexpr long kIncrementalMtimeNanos = 500'000'000;

// Lets no child process start: the lister falls back to its walk and git answers nothing.
class NoProcesses : public ProcessRunner {
 public:
  // Ignores the request and returns a default-constructed result at once.
  ProcessResult run(const ProcessRequest&) override { return ProcessResult{}; }
};

struct ScratchProject {
  std::string root;
  std::string home;
};

// Builds the four-file project on first use and returns the same one afterwards. The home folder
// lies beside the root, not inside it, so the cache file is never part of the scanned tree. Adding
// or removing a file changes the processed count that fuzz_incremental_cache() expects.
const ScratchProject& incremental_project() {
  static const ScratchProject project = [] {
    const std::string base = scratch_dir() + "/incremental";
    std::filesystem::create_directories(base + "/root");
    std::filesystem::create_directories(base + "/home");
    const std::pair<const char*, const char*> files[] = {
        {"a.py", "from b import g\n\ndef f(x):\n    return g(x)\n"},
        {"b.py", "def g(y):\n    return y\n"},
        {"c.ts", "import { h } from './d';\nexport function k() { return h(); }\n"},
        {"d.ts", "export const h = () => 1;\n"},
    };
    for (const auto& [name, content] : files) {
      const std::string path = base + "/root/" + name;
      write_scratch_file(path, content);
      const timespec times[2] = {{kIncrementalMtimeSeconds, kIncrementalMtimeNanos},
                                 {kIncrementalMtimeSeconds, kIncrementalMtimeNanos}};
      // Has to come after the write, which sets the modification time to now. With the fixed time
      // a seed's cache entry can match the file and take the restore path.
      if (utimensat(AT_FDCWD, path.c_str(), times, 0) != 0) broken("cannot set a modification time", path);
    }
    return ScratchProject{base + "/root", base + "/home"};
  }();
  return project;
}

// Points HOME (and so the cache folder) somewhere else for its lifetime.
class ScopedHome {
 public:
  explicit ScopedHome(const std::string& home) {
    // Copies the old value before setenv(), which may invalidate the pointer getenv() returned.
    if (const char* old = std::getenv("HOME")) old_ = old;
    setenv("HOME", home.c_str(), 1);
  }
  ~ScopedHome() {
    if (old_) {
      setenv("HOME", old_->c_str(), 1);
    } else {
      // A HOME that was not set is removed again; setting it to an empty string would leave a
      // different environment behind.
      unsetenv("HOME");
    }
  }
  // A copy would restore HOME a second time, at the end of its own lifetime.
  ScopedHome(const ScopedHome&) = delete;
  ScopedHome& operator=(const ScopedHome&) = delete;

 private:
  std::optional<std::string> old_;
};

// ---- extraction ---------------------------------------------------------------------------------------------

const TreeSitterAdapter& fuzz_adapter() {
  static const TreeSitterAdapter adapter;
  return adapter;
}

// Returns the first extension mapped to the language, in the table's order, or ".txt" if none is.
std::string_view extension_of(std::string_view lang) {
  for (const auto& [ext, id] : EXT_TO_LANG) {
    if (id == lang) return ext;
  }
  return ".txt";
}

// Checks what later stages may rely on: unique ids, lines counted from 1, columns from 0 and valid
// text. An end line of 0 passes as "not given"; otherwise it may equal the start line but not
// precede it. The id set holds views into the symbols, so the vector must stay unchanged
// meanwhile.
void check_symbols(const std::vector<Symbol>& symbols, std::string_view file) {
  std::set<std::string_view> ids;
  for (const Symbol& s : symbols) {
    check(ids.insert(s.id).second, "symbol ids unique", s.id);
    check(s.file == file, "symbol file", s.id);
    check(s.line >= 1 && s.col >= 0, "symbol position", s.id);
    check(s.end_line == 0 || s.end_line >= s.line, "symbol end line", s.id);
    for (const std::string* text : {&s.id, &s.name, &s.kind, &s.docstring, &s.signature, &s.return_type, &s.params}) {
      check(is_valid_utf8(*text), "symbol text UTF-8", s.id);
    }
  }
}

void check_facts(const FileFacts& facts, std::string_view file) {
  check_symbols(facts.symbols, file);
  for (const ImportEntry& entry : facts.imports) {
    check(is_valid_utf8(entry.module) && entry.line >= 1, "import entry", entry.module);
  }
  for (const JSImportBinding& b : facts.import_bindings) {
    check(is_valid_utf8(b.local_name) && is_valid_utf8(b.imported_name) && is_valid_utf8(b.module), "import binding");
  }
  for (const JSExportBinding& b : facts.export_bindings) {
    // A missing source name or module counts as empty text, which is valid, so only values that
    // are present can fail.
    check(is_valid_utf8(b.exported_name) && is_valid_utf8(b.source_name.value_or("")) &&
              is_valid_utf8(b.module.value_or("")),
          "export binding");
  }
  for (const CallReference& call : facts.calls) {
    check(is_valid_utf8(call.name) && call.line >= 1, "call reference", call.name);
  }
  for (const HttpRoute& route : facts.routes) {
    check(is_valid_utf8(route.method) && is_valid_utf8(route.path) && is_valid_utf8(route.handler), "route");
  }
}

// The route-consumer search over the same text, with the file's own routes and a few fixed ones.
void search_consumers(const std::string& file, std::string_view text, const std::vector<HttpRoute>& own) {
  // The language comes from the file name alone, so the extension chosen in fuzz_extract() decides
  // whether this search runs.
  std::optional<std::string_view> language = consumer_language(file);
  if (!language) return;
  std::vector<HttpRoute> routes = own;
  // The fixed routes give the matcher something to find even when the input declares no route: one
  // with a ":id" parameter, one with a "{item_id}" parameter in the middle and the bare root.
  routes.push_back({"GET", "/users/:id", "show", "api.py", 1, "express"});
  routes.push_back({"POST", "/items/{item_id}/parts", "add", "api.py", 2, "fastapi"});
  routes.push_back({"GET", "/", "root", "api.py", 3, "axum"});
  std::vector<int> route_lines;
  // Only the file's own routes count here. The fixed ones name api.py, so their lines mean nothing
  // in this text.
  for (const HttpRoute& route : own) route_lines.push_back(route.line);
  RouteMatcher matcher(routes);
  RouteConsumers found;
  // Caps the searched text at 65536 and cuts it with utf8_prefix() so that no character is split,
  // which would spoil the UTF-8 check on the contexts below.
  find_consumers_in_text(file, *language, utf8_prefix(text, 65536), matcher, route_lines, found);
  for (const auto& [key, consumers] : found) {
    for (const RouteConsumer& c : consumers) {
      check(c.line >= 1 && is_valid_utf8(c.context) && count_code_points(c.context) <= 80, "route consumer", c.context);
    }
  }
}

using Summarizer = bool (*)(const SyntaxTree&, ModuleInfo&);

// Returns null for a language without a precise summary, and the caller then skips that step.
// TypeScript and TSX share one summarizer.
Summarizer callgraph_summarizer(std::string_view lang) {
  if (lang == "python") return summarize_python_tree;
  if (lang == "typescript" || lang == "tsx") return summarize_ts_tree;
  if (lang == "go") return summarize_go_tree;
  if (lang == "rust") return summarize_rust_tree;
  return nullptr;
}

}  // namespace

// The first byte sets the help width and the rest is the argument list, separated by NUL, the one
// byte a real argument cannot contain. A first byte of 200 gives 200 % 160 = 40 columns.
void fuzz_command_line(std::string_view data) {
  if (data.empty()) return;
  const int columns = static_cast<unsigned char>(data[0]) % 160;  // 0 included: help must cope with any width
  // A lone width byte means no arguments at all; split() would turn the empty rest into one empty
  // argument.
  std::vector<std::string> argv = data.size() > 1 ? split(data.substr(1), '\0') : std::vector<std::string>{};
  std::vector<std::string> prepared = cli::prepare_argv(argv);
  check(prepared.size() <= argv.size(), "prepare_argv never adds arguments");
  cli::ParseResult result = cli::parse_command_line(prepared, columns);
  switch (result.status) {
    case cli::ParseResult::Status::kHelp:
      check(result.text.starts_with("usage: "), "help page starts with the usage", result.text);
      break;
    case cli::ParseResult::Status::kError:
      check(result.text.starts_with("usage: ") && result.text.find(": error: ") != std::string::npos, "error page",
            result.text);
      break;
    case cli::ParseResult::Status::kOk:
      cli::dispatch(result.args, inert_commands());
      break;
  }
}

// Patterns stand before the first NUL, one per line, and paths after it. Without a NUL the lines
// serve as both, so even plain text gets matched against itself.
void fuzz_gitignore(std::string_view data) {
  size_t nul = data.find('\0');
  std::vector<std::string> lines = split(data.substr(0, nul), '\n');
  std::vector<std::string> paths = nul == std::string_view::npos ? lines : split(data.substr(nul + 1), '\n');
  GitignoreMatcher matcher(lines);
  for (const std::string& path : paths) {
    // Only clean relative paths are tried. An empty component would make the parent walk below ask
    // about a folder without a name.
    if (path.empty() || path.front() == '/' || path.back() == '/' || path.find("//") != std::string::npos) continue;
    bool as_file = matcher.matches(path, false);
    bool as_dir = matcher.matches(path, true);
    // Whatever a pattern says about the path itself, everything inside an ignored directory is ignored.
    for (size_t slash = path.find('/'); slash != std::string::npos; slash = path.find('/', slash + 1)) {
      // For "a/b/c" this asks about "a" and then "a/b". If either is ignored as a directory, the
      // whole path must be ignored both as a file and as a directory.
      if (matcher.matches(std::string_view(path).substr(0, slash), true)) {
        check(as_file && as_dir, "inside an ignored directory", path);
      }
    }
  }
}

void fuzz_tsconfig(std::string_view data) {
  std::string stripped = strip_jsonc(data);
  check(stripped.size() <= data.size(), "stripping never adds text");

  const std::string& root = scratch_dir();
  // The input is written unstripped, since the reader has to cope with comments and broken JSON
  // itself. An input can also name this very file as its base, so a cycle is within reach.
  write_scratch_file(root + "/tsconfig.json", data);
  Json merged = read_config_with_extends(root + "/tsconfig.json", root);
  check(merged.is_object(), "a configuration reads as an object");
  if (std::optional<ProjectImportConfig> config = build_import_config(root, "tsconfig.json", merged)) {
    for (const PathAliasRule& rule : config->alias_rules) {
      // The targets are not compared with anything. The imports cover the edges of pattern
      // matching: no text, a bare star, and names with and without slashes.
      for (std::string_view imp : {"@/x", "x", "", "a/b/c", "*"}) alias_rule_targets(rule, imp);
    }
  }
  if (merged.contains("exports")) {
    PackageJsonExports exports(merged["exports"]);
    for (std::string_view subpath : {".", "./utils", "./a/b", "#x", ""}) exports.resolve(subpath);
  }
}

// Restores one text in three ways, demands the same session from each, then sends it through a
// text save and a binary copy. All comparisons use the saved text, since engines cannot be
// compared directly.
void fuzz_session_cache(std::string_view data) {
  static const std::string scratch_root = [] {
    std::filesystem::create_directories(scratch_dir() + "/session_root");
    return scratch_dir() + "/session_root";
  }();
  // Seeds cannot know the random scratch path, so they write a placeholder for it. Such a session
  // gets a root for which render_reports() may run.
  const std::string text = replace_all(std::string(data), "@ROOT@", scratch_root);
  std::unique_ptr<KorvaneEngine> engine = restore_engine_from_session(text);
  // A text in the written layout is read in pieces; behind a leading blank it no longer fits that layout and is
  // read in one pass. Both readings must agree, also when the pieces are as small as can be (one item each).
  std::unique_ptr<KorvaneEngine> one_pass = restore_engine_from_session(" " + text);
  std::unique_ptr<KorvaneEngine> small_pieces = restore_session_text(text, std::nullopt, 1);
  check((engine == nullptr) == (one_pass == nullptr), "reading in pieces and in one pass agree on usability");
  check((small_pieces == nullptr) == (one_pass == nullptr), "reading in small pieces and in one pass agree");
  // The two checks above tie all three results together, so past this line none of the engines is
  // null.
  if (!engine) return;
  const std::string root = "/fuzz/root";
  // Root and fingerprint are fixed for every save, so two texts can differ only through the
  // engines' content.
  const std::string fingerprint(64, '0');
  std::string saved = session_payload_text(root, fingerprint, *engine);
  check(session_payload_text(root, fingerprint, *one_pass) == saved,
        "reading in pieces and in one pass restore the same session");
  check(session_payload_text(root, fingerprint, *small_pieces) == saved,
        "reading in small pieces and in one pass restore the same session");
  exercise_restored_engine(*engine);
  if (engine->project_root() == scratch_root) render_reports(*engine);
  // Whatever was accepted saves to a file that restores to the same bytes.
  std::unique_ptr<KorvaneEngine> again = restore_engine_from_session(saved);
  check(again != nullptr, "a saved session restores", saved.substr(0, 200));
  // Saving has to settle after one round. A value changed by restoring, such as a rounded number
  // or a different order, would show up here.
  check(session_payload_text(root, fingerprint, *again) == saved, "save/restore is a fixed point");
  // Its binary copy restores the same session.
  if (engine->scan_state != "scanned") return;
  // The numbers are arbitrary. What matters is that writing and reading get the same version, so a
  // refusal cannot come from a mismatch there.
  const StoredFileVersion version{1, 2, 3, 4, 5};
  const SessionIdentity identity{engine->project_root(), fingerprint};
  const std::string bytes = session_binary_bytes(version, fingerprint, *engine);
  RestoredSession copy = restore_session_binary_bytes(bytes, version, identity);
  check(copy.engine != nullptr, "a binary copy restores");
  // The copy was written after the queries and reports had run, while the saved text is from
  // before them, so this also notices a query that changes what gets saved.
  check(session_payload_text(root, fingerprint, *copy.engine) == saved, "a binary copy restores the same");
  // A damaged copy is refused or restores the very same session, never another one: bits flipped at places
  // the input picks, spread over the whole copy.
  uint64_t pick = std::hash<std::string_view>{}(data);
  // The starting value comes from the input, so the damage is repeatable for the same input. Each
  // round moves it on with a multiply-and-add step that wraps at 64 bits, which is well defined
  // for unsigned numbers.
  for (int round = 0; round < 8; ++round, pick = pick * 6364136223846793005ULL + 1442695040888963407ULL) {
    std::string damaged = bytes;
    // Separate bits choose the byte and the bit. With pick = 0x30200, pick >> 16 is 3 and (pick >>
    // 8) % 8 is 2, so bit 2 of byte 3 flips. An exclusive or with one set bit always changes the
    // byte.
    const size_t at = static_cast<size_t>((pick >> 16) % damaged.size());
    damaged[at] = static_cast<char>(damaged[at] ^ (1u << ((pick >> 8) % 8)));
    RestoredSession restored = restore_session_binary_bytes(damaged, version, identity);
    if (restored.engine) {
      check(session_payload_text(root, fingerprint, *restored.engine) == saved,
            "a damaged copy never changes the answer");
    }
  }
}

// Plants the input as the cache file of the small project and runs a real incremental scan over
// it. The content may be nonsense; the scan still has to deliver all four files.
void fuzz_incremental_cache(std::string_view data) {
  const ScratchProject& project = incremental_project();
  const std::string text = replace_all(std::string(data), "@ROOT_HASH@", project_root_cache_key(project.root));
  // Parses the text directly first, so the parser sees every input whatever the scan later does
  // with the file. The result is not needed.
  parse_incremental_cache(text);

  // Must come before the cache path is computed, or the path would point into the real home
  // folder. Declared before the engine, it also outlives it.
  ScopedHome home(project.home);
  const std::string path = get_incremental_cache_path(project.root);
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  write_scratch_file(path, text);
  // The engine gets only a pointer to this, so it must be declared first and destroyed last.
  NoProcesses no_processes;
  KorvaneEngine engine(project.root, KorvaneEngine::Options{.adapter = nullptr, .runner = &no_processes, .threads = 1});
  engine.scan(DEFAULT_MAX_FILES, DEFAULT_MAX_SCAN_SECONDS, /*incremental=*/true);
  // Whatever the cache says, every file ends up restored or parsed again, and none fails.
  check(engine.scan_state == "scanned", "incremental scan completes");
  check(engine.scan_stats.processed_files == 4, "every file is restored or parsed");
  check(engine.scan_stats.failed_files.empty(), "no file fails",
        fmt::format("{}", engine.scan_stats.failed_files.size()));
  exercise_restored_engine(engine);
  render_reports(engine);
}

void fuzz_number_format(std::string_view data) {
  simdjson::dom::parser parser;
  // Reads the input as consecutive 8-byte doubles and ignores a shorter rest. Any bit pattern may
  // occur, including NaN, infinities, subnormals and negative zero. memcpy() avoids an unaligned
  // read.
  for (size_t at = 0; at + sizeof(double) <= data.size(); at += sizeof(double)) {
    double value;
    std::memcpy(&value, data.data() + at, sizeof value);
    const std::string text = format_shortest(value);
    // NaN is handled apart because its many bit patterns share one text, so the byte comparison
    // below could not hold.
    if (std::isnan(value)) {
      check(text == "nan", "nan text", text);
      continue;
    }
    double back = std::strtod(text.c_str(), nullptr);
    // Compares bytes, not values, because -0.0 == 0.0 would hide a lost sign.
    check(std::memcmp(&back, &value, sizeof value) == 0, "shortest text reads back", text);
    // Infinity has to survive the text round trip but has no JSON form, so the rest is skipped.
    if (std::isinf(value)) continue;
    // Without a point or exponent, 1.0 would be written as "1" and come back from JSON as an
    // integer.
    check(text.find_first_of(".e") != std::string::npos, "a real keeps a point or an exponent", text);

    // The cache files write reals with JsonWriter and read them with both parsers.
    std::string json;
    JsonWriter(json, JsonOptions{}).value(value);
    Json parsed = json_loads(json);
    check(parsed.is_number_float() && parsed.get<double>() == value, "JSON real reads back", json);
    simdjson::padded_string padded(json);
    double fast = 0.0;
    // get() returns an error code that is zero on success, hence the negation; the value is only
    // compared if parsing worked.
    check(!parser.parse(padded).get(fast) && fast == value, "simdjson real reads back", json);

    // The value's own first byte picks 0 to 7 decimals, so no extra input is used up.
    int decimals = static_cast<int>(static_cast<unsigned char>(data[at]) % 8);
    double rounded = round_to(value, decimals);
    // Rounding before formatting must not alter the printed digits: 3.14159 with two decimals has
    // to print the same text either way.
    check(format_fixed(rounded, decimals) == format_fixed(value, decimals), "rounding is idempotent", text);
  }
}

void fuzz_extract(std::string_view data) {
  if (data.empty()) return;
  // Goes through unsigned char because a plain char may be negative, which would make a wrong
  // index. The remainder maps each byte to a listed language.
  const std::string_view lang = kLanguageIds[static_cast<unsigned char>(data[0]) % kLanguageIds.size()];
  const std::string file = "src/input" + std::string(extension_of(lang));
  // The steps a scan runs on each listed file once it is read (engine/file_extraction.cc), where any exception
  // would cost the file its facts.
  DecodedText decoded = read_file_with_encoding_fallback(data.substr(1));
  check(is_valid_utf8(decoded.text), "decoded text is UTF-8");
  const TreeSitterAdapter& adapter = fuzz_adapter();
  // The text moves into the tree, so code after this line has to read it through tree->source().
  std::optional<SyntaxTree> tree = adapter.parse_owned(std::move(decoded.text), lang);
  if (!tree) return;
  FileFacts facts = extract_file_facts(adapter, *tree, lang, file);
  check_facts(facts, file);
  search_consumers(file, tree->source(), facts.routes);
  // The precise call graph's summary, called directly so that its exceptions reach the fuzzer.
  if (Summarizer summarize = callgraph_summarizer(lang)) {
    ModuleInfo info;
    // Has to match the key used in the module map below, which holds this one file.
    info.filepath = file;
    // Edges are resolved only if the summary succeeded. With a single module in the map, imports
    // can lead nowhere else, so this exercises the lookups rather than links between files.
    if (summarize(*tree, info)) resolve_precise_edges(ModuleMap{{file, std::move(info)}});
  }
}

// The span points into a static table and stays valid for the whole process. The entry point
// compares these names with KORVANE_FUZZ_TARGET and aborts without a match, so a renamed target
// needs the same change in that macro's value.
std::span<const FuzzTarget> fuzz_targets() {
  static constexpr std::array<FuzzTarget, 7> kTargets = {{
      {"command_line", fuzz_command_line},
      {"gitignore", fuzz_gitignore},
      {"tsconfig", fuzz_tsconfig},
      {"session_cache", fuzz_session_cache},
      {"incremental_cache", fuzz_incremental_cache},
      {"number_format", fuzz_number_format},
      {"extract", fuzz_extract},
  }};
  return kTargets;
}

}  // namespace korvane::fuzz
