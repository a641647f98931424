/*
 * Turns a project directory into a ranked symbol graph. A scan lists the source files or restores
 * what a cache still holds, extracts facts from the files on several threads, records them in list
 * order, builds import and call edges, merges the precisely resolved calls and computes PageRank.
 * The stages share the engine's graph, statistics and per-file maps, so their order matters: edges
 * need all recorded facts, and ranking needs all edges. A background cache write reads that same
 * state, so it has to finish before the state is replaced or destroyed. Search index and analyzer
 * are derived from the graph and dropped whenever it changes wholesale.
 */
#include "engine/engine.h"

#include <cxxabi.h>
#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <future>
#include <limits>
#include <set>
#include <stdexcept>
#include <typeinfo>
#include <utility>

#include "engine/discovery.h"
#include "engine/incremental_binary.h"
#include "engine/precise_edges.h"
#include "engine/type_body_functions.h"
#include "graph/clusters.h"
#include "graph/edge_builder.h"
#include "graph/pagerank.h"
#include "parse/extract.h"
#include "parse/languages.h"
#include "util/fs.h"
#include "util/log.h"
#include "util/number.h"
#include "util/parallel.h"
#include "util/paths.h"
#include "util/text.h"

namespace korvane {
namespace {

// Failures past the fifth are still logged when they are recorded, but leave no entry in
// scan_stats.failed_files.
constexpr size_t kMaxRecordedFailures = 5;
// Shortens only the text kept in the statistics; the log warning carries the whole failure text.
constexpr size_t kFailureTextChars = 50;

const Logger& log() { return get_logger("korvane"); }

double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// `start` plus `seconds`, saturating: the budget may be given as a huge number to mean "unbounded".
SteadyTime budget_end(SteadyTime start, double seconds) {
  using Duration = SteadyTime::duration;
  // The remaining room is compared in floating-point seconds, before any conversion to clock
  // ticks, because converting a number too large for the tick type is undefined.
  double room = std::chrono::duration<double>(SteadyTime::max() - start).count();
  // Written as a negation so that NaN, for which each comparison is false, also ends up as "no
  // limit".
  if (!(seconds < room)) return SteadyTime::max();
  // A zero or negative budget puts the deadline at the start itself, so it has already been
  // reached when the first file is parsed.
  if (seconds <= 0.0) return start;
  return start + std::chrono::duration_cast<Duration>(std::chrono::duration<double>(seconds));
}

}  // namespace

// Gives the dynamic type of the exception without its namespace: a std::runtime_error caught as
// std::exception yields "runtime_error". When demangling fails, the mangled name serves instead.
std::string error_kind_name(const std::exception& error) {
  const char* mangled = typeid(error).name();
  int status = 0;
  char* demangled = abi::__cxa_demangle(mangled, nullptr, nullptr, &status);
  std::string name = status == 0 && demangled ? demangled : mangled;
  // The demangler allocates its result with malloc, so it is released with free, after the text
  // has been copied into `name`. Freeing the null pointer of a failed call does nothing.
  std::free(demangled);
  size_t colon = name.rfind("::");
  return colon == std::string::npos ? name : name.substr(colon + 2);
}

// Built on the first call and then shared by the engines that bring no adapter of their own.
// Initialisation of a function-local static is thread-safe, so simultaneous first calls still
// build one.
std::shared_ptr<const TreeSitterAdapter> shared_adapter() {
  static const std::shared_ptr<const TreeSitterAdapter> adapter = std::make_shared<TreeSitterAdapter>();
  return adapter;
}

KorvaneEngine::KorvaneEngine(std::string_view project_root) : KorvaneEngine(project_root, Options{}) {}

// The byte limit is read from the environment once, here, and applies to this engine's later
// scans. A runner passed in the options is held as a plain pointer and must outlive the engine. A
// thread count of 0 means one per available core.
KorvaneEngine::KorvaneEngine(std::string_view project_root, Options options)
    : max_file_bytes(max_file_bytes_from_env()),
      project_root_(resolve_path(project_root)),
      adapter_(options.adapter ? std::move(options.adapter) : shared_adapter()),
      runner_(options.runner ? options.runner : &default_process_runner()),
      threads_(options.threads > 0 ? options.threads : available_cores()) {}

// Drops the objects built from the graph before replacing the graph itself. The ignore matcher and
// any prefetched supporting files are not cleared here, and scan_state is left to the caller.
void KorvaneEngine::reset() {
  resolver_.reset();
  analyzer_.reset();
  search_index_.reset();
  graph = RepoGraph{};
  mtime_cache.clear();
  scan_stats = ScanStats{};
  routes.clear();
  callgraph_summaries_.clear();
  type_body_function_lines_.clear();
  summary_bytes_.clear();
  timings_ = ScanTimings{};
  listing_complete_ = true;
}

std::vector<std::string> KorvaneEngine::list_files(int64_t max_files) {
  if (!gitignore_) gitignore_ = get_gitignore(project_root_);
  SourceListing listing = list_source_files(project_root_, max_files, *gitignore_, *runner_);
  scan_stats.listed_source_files = listing.listed_source_files;
  // Added, unlike its neighbours, which are overwritten; the count starts from zero because
  // reset() runs before the listing.
  scan_stats.filtered_path_files += listing.filtered_path_files;
  scan_stats.truncated_files = listing.truncated_files;
  scan_stats.selected_source_files = listing.selected_source_files;
  // scan() consults this before saving: an unreadable root gives an empty list that must not be
  // cached as an empty project.
  listing_complete_ = listing.complete;
  // The list is a member of a local, which a plain return would copy, hence the explicit move.
  return std::move(listing.files);
}

bool KorvaneEngine::should_skip_path(std::string_view file) {
  if (!gitignore_) gitignore_ = get_gitignore(project_root_);
  return gitignore_->is_ignored(file);
}

// Prefetched rows are used up by the first call; later calls run a new search. Waiting for the
// prefetch also rethrows what its task threw.
std::vector<SupportingFile> KorvaneEngine::supporting_files(int limit) {
  if (prefetched_supporting_files_.valid()) {
    // Rows come best first, so the first `limit` of all of them are the rows a search with that limit finds.
    std::vector<SupportingFile> rows = std::exchange(prefetched_supporting_files_, {}).get();
    // The limit is raised to 0 before the cast, since -1 as size_t would be huge. The minimum
    // keeps resize from adding blank rows: 3 rows with limit 8 stay 3, and 12 become 8.
    rows.resize(std::min(rows.size(), static_cast<size_t>(std::max(limit, 0))));
    return rows;
  }
  if (!gitignore_) gitignore_ = get_gitignore(project_root_);
  return korvane::supporting_files(project_root_, *gitignore_, *runner_, limit);
}

void KorvaneEngine::use_prefetched_supporting_files(std::shared_future<std::vector<SupportingFile>> rows) {
  prefetched_supporting_files_ = std::move(rows);
}

// Starts the search for all rows, since the limit is not yet known. The root is captured by value
// so the task does not depend on the caller's string. A future from std::async blocks when its
// last copy is destroyed, so dropping the result unused still waits for the search.
std::shared_future<std::vector<SupportingFile>> prefetch_supporting_files(const std::string& project_root) {
  return std::async(std::launch::async,
                    [project_root] {
                      // Asked for late: a warm call's fingerprint is building the same matcher meanwhile.
                      std::shared_ptr<const GitignoreParser> matcher;
                      auto gitignore = [&]() -> const GitignoreParser& {
                        // The local pointer keeps the matcher alive for the references handed out
                        // and makes repeated requests load it only once.
                        if (!matcher) matcher = get_gitignore(project_root);
                        return *matcher;
                      };
                      return supporting_files(project_root, gitignore, default_process_runner(),
                                              std::numeric_limits<int>::max());
                    })
      .share();
}

bool KorvaneEngine::should_skip_large_file(const std::string& absolute_path) const {
  return korvane::should_skip_large_file(absolute_path, max_file_bytes);
}

// A background write runs on `this`, so it must end before the members are destroyed.
KorvaneEngine::~KorvaneEngine() {
  try {
    wait_for_cache_writes();
  } catch (...) {
    // The write logs its own failures; an engine's end must not throw.
  }
}

void KorvaneEngine::wait_for_cache_writes() {
  // get() leaves the future invalid, so a second call returns at once. It also rethrows an
  // exception that escaped the write.
  if (cache_write_.valid()) cache_write_.get();
}

void KorvaneEngine::scan(int64_t max_files, double max_scan_time, bool incremental) {
  wait_for_cache_writes();  // the previous scan's write reads the state this one replaces
  const auto start = std::chrono::steady_clock::now();
  // Set before anything below can throw. If the language check fails, the old graph is still in
  // place but is already marked as unusable.
  scan_state = "invalid";
  if (adapter_->loaded_languages().empty()) {
    throw std::runtime_error(
        "No tree-sitter language bindings detected.\n"
        "Rebuild korvane with its grammar sources (run `make` in the korvane source tree).");
  }
  reset();
  auto record_duration = [&] { scan_stats.scan_duration_ms = static_cast<int64_t>(seconds_since(start) * 1000.0); };
  bool took_incremental = false;  // an incremental scan never rewrites the cache it restored from
  try {
    auto listing_start = std::chrono::steady_clock::now();
    std::optional<RestorableCache> cache;
    // Without a usable cache this stays empty and the scan takes the full path below, just as if
    // `incremental` were false.
    if (incremental) cache = load_incremental_cache_if_valid();
    took_incremental = cache.has_value();
    timings_.cache_load = seconds_since(listing_start);
    if (took_incremental) {
      IncrementalPlan plan = incremental_plan(*cache, max_files);
      timings_.listing = seconds_since(listing_start) - timings_.cache_load;
      // The two lists of the plan run in parallel: restore_from[i] belongs to files[i], and a null
      // entry means the file must be parsed.
      extract_files(plan.files, plan.restore_from, start, max_scan_time);
      log_incremental_scan(plan);
    } else {
      std::vector<std::string> work = list_files(max_files);
      log().info(fmt::format("Found {} source files", work.size()));
      timings_.listing = seconds_since(listing_start) - timings_.cache_load;
      extract_files(work, {}, start, max_scan_time);
    }
    build_edges();
    rank();
    scan_state = "scanned";
  } catch (const std::exception& error) {
    log().error(fmt::format("Scan pipeline fatal error: {}: {}", error_kind_name(error), error.what()));
    scan_state = "invalid";
    record_duration();
    throw;
  }
  // Taken before the cache is saved, so neither the reported duration nor timings_.total includes
  // a save.
  record_duration();
  timings_.total = seconds_since(start);
  if (!took_incremental && listing_complete_) {
    if (background_cache_writes_) {
      // From here until wait_for_cache_writes() returns, another thread reads the engine's state.
      // Code that replaces that state has to wait first, as scan(), mark_restored() and the
      // destructor do.
      cache_write_ = std::async(std::launch::async, [this] { save_incremental_cache_after_scan(); });
    } else {
      save_incremental_cache_after_scan();
    }
  }
  log_scan_complete();
}

void KorvaneEngine::extract_files(const std::vector<std::string>& files,
                                  const std::vector<const RestorableFile*>& restore_from,
                                  std::chrono::steady_clock::time_point start, double max_scan_time) {
  const auto extraction_start = std::chrono::steady_clock::now();
  // The budget is checked as each file starts, and holds inside a file too: one that is still being worked on
  // when the budget runs out is given up as a failure. Outcomes are recorded in list order up to the first file
  // that started too late, whatever ran ahead on other threads.
  const ExtractionContext context{project_root_, adapter_.get(), max_file_bytes, budget_end(start, max_scan_time)};
  // No more threads than files, and at least one: 8 threads with 3 files give 3, and with no files
  // 1.
  const unsigned threads = std::max(1u, std::min<unsigned>(threads_, static_cast<unsigned>(files.size())));
  timings_.threads = threads;
  bool stopped = false;
  // A full scan passes an empty restore_from, so an index beyond its end means there is nothing
  // stored and the file is parsed.
  auto stored = [&](size_t i) { return i < restore_from.size() ? restore_from[i] : nullptr; };
  ordered_parallel_map<FileOutcome>(
      files.size(), threads,
      [&](size_t i) {
        if (const RestorableFile* entry = stored(i)) {
          // An entry that cannot be restored is no failure: control falls through and the file is
          // extracted afresh.
          if (std::optional<FileOutcome> restored = restore_from_inc_cache(files[i], *entry))
            return std::move(*restored);
        }
        FileOutcome outcome = extract_listed_file(context, files[i]);
        // Encoded on the worker, alongside the parsing. The bytes are kept separately because
        // build_edges() clears the summaries themselves once it has merged the calls.
        if (outcome.callgraph_summary) outcome.summary_bytes = encode_callgraph_summary(*outcome.callgraph_summary);
        return outcome;
      },
      [&](size_t) { return !stopped; },
      [&](size_t i, FileOutcome&& outcome) {
        // Restored files take no parsing, so only a parsed file can come too late.
        if (!outcome.started_late) {
          record_outcome(files[i], std::move(outcome));
          return;
        }
        // The late outcome is discarded, and the flag makes the predicate above refuse further
        // items. What was recorded before it stays, so the scan continues to edges and ranking
        // with a partial graph.
        stopped = true;
        scan_stats.timeout_triggered = true;
        log().warning(fmt::format("Scan timeout: ran for  {}s, limit {}s", format_fixed(seconds_since(start), 1),
                                  format_shortest(max_scan_time)));
      });
  timings_.extraction_wall = seconds_since(extraction_start);
}

// Applies one file's outcome to the engine. Only an extracted file touches the graph and the
// per-file maps; the other outcomes change counters, failure entries or the log.
void KorvaneEngine::record_outcome(const std::string& file, FileOutcome&& outcome) {
  const auto recording_start = std::chrono::steady_clock::now();
  // Messages gathered during extraction are emitted here, so they follow the recording order
  // rather than the threads' timing.
  replay_log(outcome.log);
  timings_.per_file += outcome.seconds;
  switch (outcome.status) {
    case FileOutcome::Status::kSkipped:
      break;
    case FileOutcome::Status::kTooLarge:
      ++scan_stats.filtered_large_files;
      break;
    case FileOutcome::Status::kFailed:
      if (scan_stats.failed_files.size() < kMaxRecordedFailures) {
        scan_stats.failed_files.push_back(fmt::format("{}: {}: {}", file, outcome.failure_kind,
                                                      utf8_prefix(outcome.failure_text, kFailureTextChars)));
      }
      log().warning(fmt::format("Failed to process file {}: {}", file, outcome.failure_text));
      break;
    case FileOutcome::Status::kExtracted:
      record_facts(file, std::move(outcome.facts));
      if (outcome.callgraph_summary) callgraph_summaries_.insert_or_assign(file, std::move(*outcome.callgraph_summary));
      if (outcome.type_body_function_lines) {
        type_body_function_lines_.insert_or_assign(file, std::move(*outcome.type_body_function_lines));
      }
      if (!outcome.summary_bytes.empty()) summary_bytes_.insert_or_assign(file, std::move(outcome.summary_bytes));
      mtime_cache.insert_or_assign(file, outcome.mtime);
      ++scan_stats.processed_files;
      // Restored files count in both numbers: 10 files of which 7 were restored give 10 processed
      // and 7 skipped.
      if (outcome.restored) ++scan_stats.skipped_files;
      break;
  }
  timings_.recording += seconds_since(recording_start);
}

void KorvaneEngine::record_facts(const std::string& file, FileFacts&& facts) {
  std::vector<std::string>& ids = graph.file_symbols.at(file);
  for (Symbol& symbol : facts.symbols) {
    // The id is copied before the next line moves the symbol away.
    ids.push_back(symbol.id);
    graph.symbols.insert_or_assign(std::move(symbol));
  }
  // The set merges plain imports with the modules of JavaScript bindings, removing duplicates and
  // giving a sorted list whatever the order in the source.
  std::set<std::string> modules;
  for (const ImportEntry& entry : facts.imports) modules.insert(entry.module);
  for (const JSImportBinding& binding : facts.import_bindings) {
    if (!binding.module.empty()) modules.insert(binding.module);
  }
  graph.file_imports.at(file).assign(modules.begin(), modules.end());
  graph.file_import_bindings.at(file) = std::move(facts.import_bindings);
  graph.file_exports.at(file) = std::move(facts.export_bindings);
  // Has to follow the storing of both symbols and exports, because it looks them up in the graph.
  mark_exported_symbols(file);
  graph.file_calls.at(file) = std::move(facts.calls);
  routes.insert(routes.end(), std::make_move_iterator(facts.routes.begin()),
                std::make_move_iterator(facts.routes.end()));
}

// Matches by name within the one file: an exported source name "run" marks each of the file's
// symbols called "run".
void KorvaneEngine::mark_exported_symbols(const std::string& file) {
  std::set<std::string, std::less<>> exported;
  for (const JSExportBinding& binding : graph.file_exports.get(file)) {
    // A binding with a module takes its name from elsewhere, so it must not mark a symbol here
    // that happens to share the name.
    if (binding.module || !binding.source_name) continue;
    if (binding.source_name->empty() || *binding.source_name == "*") continue;
    exported.insert(*binding.source_name);
  }
  if (exported.empty()) return;
  for (const std::string& id : graph.file_symbols.get(file)) {
    Symbol* symbol = graph.find_symbol(id);
    if (symbol && exported.count(symbol->name)) symbol->visibility = "exported";
  }
}

// Drops what was derived from the graph, so that search_symbols() and analyzer() build anew from
// its present content. The resolver is not rebuilt, so the summary has no import configuration
// line until the next scan.
void KorvaneEngine::mark_restored() {
  wait_for_cache_writes();
  resolver_.reset();
  analyzer_.reset();
  search_index_.reset();
}

// The index is built on the first query and reused until reset() or mark_restored() drops it. The
// returned pointers lead into the graph and last no longer than its symbols. Hits whose id the
// graph does not know are left out, so fewer than `top_k` may return.
std::vector<std::pair<const Symbol*, double>> KorvaneEngine::search_symbols(std::string_view query, int top_k) {
  if (!search_index_) search_index_ = std::make_unique<SymbolSearchIndex>(graph.symbols);
  std::vector<std::pair<const Symbol*, double>> found;
  for (auto& [id, score] : search_index_->search(query, top_k)) {
    if (const Symbol* symbol = graph.find_symbol(id)) found.emplace_back(symbol, score);
  }
  return found;
}

// After a scan this is the analyzer that rank() made. One created here has not had
// calculate_pagerank() run on it.
GraphAnalyzer& KorvaneEngine::analyzer() {
  if (!analyzer_) analyzer_ = std::make_unique<GraphAnalyzer>(graph);
  return *analyzer_;
}

void KorvaneEngine::build_edges() {
  // The precise call graph is resolved from the file list and the summaries alone, so with a second core it is
  // worked out while the import and call edges are built; merging it needs those edges and comes after.
  auto resolve_precise = [this] {
    auto start = std::chrono::steady_clock::now();
    std::vector<PrecisePassResult> results =
        resolve_precise_call_graph(graph, project_root_, *adapter_, &callgraph_summaries_);
    return std::make_pair(std::move(results), seconds_since(start));
  };
  std::future<std::pair<std::vector<PrecisePassResult>, double>> precise;
  // Until get() below, the task reads the file list and summaries, so neither may change
  // meanwhile. If edge building throws, the future's destructor waits for the task before the
  // exception leaves this function.
  if (threads_ > 1) precise = std::async(std::launch::async, resolve_precise);

  auto edges_start = std::chrono::steady_clock::now();
  resolver_ = std::make_unique<ImportResolver>(project_root_, graph);
  // The recorded lines are handed over for this one pass, leaving the member empty.
  TypeBodyFunctions type_body_functions(project_root_, *adapter_, max_file_bytes,
                                        std::exchange(type_body_function_lines_, {}));
  resolver_->set_type_body_function_test([&](const Symbol& s) { return type_body_functions.contains(s); });
  EdgeBuilder builder(graph, *resolver_, threads_);
  builder.build_edges();
  // The test refers to a local of this function while the resolver lives on in the engine, so it
  // must be removed before returning.
  resolver_->set_type_body_function_test(nullptr);
  resolver_->release_indices();  // only the configuration count is read after the scan
  timings_.edges = seconds_since(edges_start);

  // With one thread nothing was started, and the resolution runs here, after the edges. The merge
  // sees finished edges either way.
  auto [results, resolve_seconds] = precise.valid() ? precise.get() : resolve_precise();
  auto merge_start = std::chrono::steady_clock::now();
  merge_precise_call_graph(graph, results);
  callgraph_summaries_.clear();
  // Counts the resolution's own running time, even when it overlapped with edge building. With 2.0
  // s of edges, 1.5 s of parallel resolution and a 0.1 s merge, this says 1.6 s although the whole
  // took about 2.1 s.
  timings_.precise = resolve_seconds + seconds_since(merge_start);
}

void KorvaneEngine::rank() {
  auto rank_start = std::chrono::steady_clock::now();
  // Made anew after the merge, so the ranking covers the precise calls too.
  analyzer_ = std::make_unique<GraphAnalyzer>(graph);
  analyzer_->calculate_pagerank(graph);
  timings_.pagerank = seconds_since(rank_start);
}

void KorvaneEngine::log_scan_complete() const {
  std::string line = fmt::format("Scan complete — {} symbols, {} edges, {}ms", graph.symbols.size(), graph.edges.size(),
                                 scan_stats.scan_duration_ms);
  if (scan_stats.skipped_files) line += fmt::format(", {} skipped (unchanged)", scan_stats.skipped_files);
  if (!scan_stats.failed_files.empty()) line += fmt::format(", {} failed files", scan_stats.failed_files.size());
  if (scan_stats.timeout_triggered) line += ", timeout triggered";
  // Failures or a timeout mean an incomplete graph, so the same line is then raised to a warning.
  if (!scan_stats.failed_files.empty() || scan_stats.timeout_triggered) {
    log().warning(line);
  } else {
    log().info(line);
  }
}

std::vector<std::string> KorvaneEngine::scan_summary_lines() const {
  std::vector<std::string> lines = {
      fmt::format("- Files: {}", scan_stats.processed_files),
      fmt::format("- Symbols: {}", graph.symbols.size()),
      fmt::format("- Edges: {}", graph.edges.size()),
      fmt::format("- Filtered paths: {}", scan_stats.filtered_path_files),
      fmt::format("- Filtered large files: {}", scan_stats.filtered_large_files),
  };
  // There is no resolver before the first scan or after mark_restored(). The count itself outlives
  // the release of the resolver's indices in build_edges().
  if (resolver_ && resolver_->import_config_count() > 0) {
    lines.push_back(fmt::format("- Import configs: {}", resolver_->import_config_count()));
  }
  if (scan_stats.timeout_triggered) {
    lines.push_back("- ⚠️ Scan timeout triggered: some files were not processed, results incomplete");
  }
  if (!scan_stats.failed_files.empty()) {
    lines.push_back(fmt::format("- Failed files: {}", scan_stats.failed_files.size()));
    // Shows at most three of the recorded failures to keep the summary short.
    for (size_t i = 0; i < scan_stats.failed_files.size() && i < 3; ++i) {
      lines.push_back("  - " + scan_stats.failed_files[i]);
    }
  }
  return lines;
}

// Clusters are detected afresh from the current graph at each call; nothing is cached.
std::vector<ClusterRow> KorvaneEngine::file_clusters(int limit) const {
  return format_cluster_summary(detect_file_clusters(graph), limit);
}

}  // namespace korvane
