// KorvaneEngine: turns one project directory into a ranked symbol graph.
//
// scan() lists the project's source files, parses each one and records its symbols, imports, calls, module
// bindings and routes (extract), resolves imports and builds weighted edges (connect), and ranks the symbols
// (rank). One engine belongs to one project root and is used by one thread at a time.
#pragma once

#include <chrono>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "engine/discovery.h"
#include "engine/file_extraction.h"
#include "engine/incremental.h"
#include "engine/precise_edges.h"
#include "graph/analyzer.h"
#include "graph/clusters.h"
#include "ignore/gitignore.h"
#include "model/records.h"
#include "parse/adapter.h"
#include "parse/file_facts.h"
#include "resolve/import_resolver.h"
#include "topic/search.h"
#include "util/process.h"

namespace korvane {

inline constexpr double DEFAULT_MAX_SCAN_SECONDS = 300.0;
inline constexpr int64_t DEFAULT_MAX_FILES = 8000;

// The adapter shared by every engine of the process (grammars and queries are prepared lazily, once).
std::shared_ptr<const TreeSitterAdapter> shared_adapter();

class KorvaneEngine {
 public:
  static constexpr double IMPORT_WEIGHT = 0.35;
  static constexpr double CALL_WEIGHT = 0.5;

  struct Options {
    std::shared_ptr<const TreeSitterAdapter> adapter;  // shared_adapter() when null
    ProcessRunner* runner = nullptr;                   // default_process_runner() when null
    // Extraction threads; 0 means one per core the process may use. Any count gives the same result.
    unsigned threads = 0;
  };

  // Where the last scan spent its time, in seconds. The per-file steps are summed over files and threads.
  struct ScanTimings {
    double listing = 0.0;
    double cache_load = 0.0;  // reading and checking the incremental cache (incremental scans)
    ExtractionSeconds per_file;
    double recording = 0.0;  // putting the facts into the graph (calling thread)
    double extraction_wall = 0.0;
    double edges = 0.0;    // import resolution and the edge builder
    double precise = 0.0;  // resolving and merging the precise call graph (summaries are in per_file)
    double pagerank = 0.0;
    double total = 0.0;
    unsigned threads = 1;
  };

  // `project_root` is made absolute with symbolic links resolved.
  explicit KorvaneEngine(std::string_view project_root);
  KorvaneEngine(std::string_view project_root, Options options);

  // Runs a whole scan, replacing everything of the previous one. Throws std::runtime_error on a fatal error
  // (no grammar at all, or a failure while connecting or ranking); per-file failures are recorded and skipped.
  void scan(int64_t max_files = DEFAULT_MAX_FILES, double max_scan_time = DEFAULT_MAX_SCAN_SECONDS,
            bool incremental = false);

  // Called after the graph, counters and routes were filled from a stored session: the engine then has no
  // resolver and ranks nothing (the stored scores stand).
  void mark_restored();

  // With this on, a full scan writes "incremental.json" on another thread, so that the caller can save its own
  // caches meanwhile; wait_for_cache_writes(), the next scan or the engine's end waits for that write.
  void write_caches_in_background(bool enabled) { background_cache_writes_ = enabled; }
  void wait_for_cache_writes();
  ~KorvaneEngine();

  // The summary lines of the last scan ("- Files: 12", ...), in order.
  std::vector<std::string> scan_summary_lines() const;

  // Source listing (updates the listing counters of scan_stats), ignore test and size rule.
  std::vector<std::string> list_files(int64_t max_files);
  // False when the last scan could not list the project at all (SourceListing::complete): its result says
  // nothing about the project, so no cache keeps it.
  bool listing_complete() const { return listing_complete_; }
  bool should_skip_path(std::string_view file);
  bool should_skip_large_file(const std::string& absolute_path) const;

  // The project's notable non-source files, best first, at most `limit` (see supporting_files in discovery.h).
  std::vector<SupportingFile> supporting_files(int limit = 8);
  // Hands over rows that a command started finding before this engine was ready (prefetch_supporting_files): the
  // next supporting_files() call takes them instead of listing the tree again.
  void use_prefetched_supporting_files(std::shared_future<std::vector<SupportingFile>> rows);

  const std::string& project_root() const { return project_root_; }
  // The runner for child processes (the file lister, git).
  ProcessRunner& process_runner() const { return *runner_; }
  const TreeSitterAdapter& adapter() const { return *adapter_; }
  // The graph queries over the current graph (made on first use after each scan or restore).
  GraphAnalyzer& analyzer();

  // The import resolver of the last scan, or null (never scanned, or restored from a session file).
  const ImportResolver* resolver() const { return resolver_.get(); }
  const std::vector<HttpRoute>& list_routes() const { return routes; }
  // The `top_k` symbols best matching `query` with their scores, best first (see SymbolSearchIndex). The index is
  // built over the graph on the first call after a scan or restore and kept until the next one.
  std::vector<std::pair<const Symbol*, double>> search_symbols(std::string_view query, int top_k = 20);
  const ScanTimings& scan_timings() const { return timings_; }
  // The `limit` largest file clusters of the current graph, largest first.
  std::vector<ClusterRow> file_clusters(int limit = 8) const;

  RepoGraph graph;
  ScanStats scan_stats;
  std::vector<HttpRoute> routes;
  std::string scan_state = "idle";  // "idle", "invalid" or "scanned"
  OrderedMap<double> mtime_cache;   // file -> modification time, for every file parsed or restored
  int64_t max_file_bytes;

 private:
  void reset();
  // Parses (or, with a non-null entry in `restore_from`, restores) each file and records the outcomes in list
  // order, so that an incremental scan records exactly what a full scan of the same tree would.
  void extract_files(const std::vector<std::string>& files, const std::vector<const RestorableFile*>& restore_from,
                     std::chrono::steady_clock::time_point start, double max_scan_time);
  void record_outcome(const std::string& file, FileOutcome&& outcome);
  void record_facts(const std::string& file, FileFacts&& facts);
  void mark_exported_symbols(const std::string& file);
  void build_edges();
  void rank();
  void log_scan_complete() const;

  // The incremental scan (defined in incremental.cc). The stored cache when it exists, has entries, belongs to
  // this root and was written at the current HEAD (or HEAD cannot be read now); nullopt otherwise, never throws.
  std::optional<RestorableCache> load_incremental_cache_if_valid();
  // (changed, deleted) paths as git reports them, each de-duplicated and sorted; two empty lists on failure.
  std::pair<std::vector<std::string>, std::vector<std::string>> git_changed_files();
  // The listed candidates of an incremental scan, in listing order, each with the stored results it may be
  // restored from: every cached file that git reports neither changed nor deleted. The others are parsed.
  struct IncrementalPlan {
    std::vector<std::string> files;
    std::vector<const RestorableFile*> restore_from;  // per file; null: parse it
    size_t deleted = 0;                               // paths git reports deleted
  };
  IncrementalPlan incremental_plan(const RestorableCache& cache, int64_t max_files);
  // The file's stored results as an outcome to record, when the file exists with the stored modification time
  // (within 1 ms) and the entry is well formed; nullopt (the file is stale) otherwise. Reads the file's status only.
  std::optional<FileOutcome> restore_from_inc_cache(const std::string& file, const RestorableFile& entry) const;
  // Logs the "Incremental scan" line once the plan has been carried out.
  void log_incremental_scan(const IncrementalPlan& plan) const;
  // Rewrites "incremental.json"; a failure is logged at debug level and otherwise ignored.
  void save_incremental_cache_after_scan() const;
  // Writes the binary copy of the cache just written to `json_path` (see incremental_binary.h). Throws on failure.
  void save_incremental_binary(const std::string& json_path) const;

  std::string project_root_;
  std::shared_ptr<const TreeSitterAdapter> adapter_;
  ProcessRunner* runner_;
  unsigned threads_;
  std::shared_ptr<const GitignoreParser> gitignore_;
  std::shared_future<std::vector<SupportingFile>> prefetched_supporting_files_;
  bool background_cache_writes_ = false;
  bool listing_complete_ = true;
  std::future<void> cache_write_;
  std::unique_ptr<ImportResolver> resolver_;
  std::unique_ptr<GraphAnalyzer> analyzer_;  // of the last scan; none after a restore
  std::unique_ptr<SymbolSearchIndex> search_index_;
  PreparedSummaries callgraph_summaries_;  // made while extracting, consumed by the precise pass
  // Rust file -> the name lines of its impl and trait functions, for the files parsed by this scan; consumed by
  // the edge build (files restored from the incremental cache are parsed there when asked about).
  std::unordered_map<std::string, std::vector<int>> type_body_function_lines_;
  // The parsed files' summaries, encoded, for the binary copy of the incremental cache a full scan writes.
  std::unordered_map<std::string, std::string> summary_bytes_;
  ScanTimings timings_;
};

// The kind name of a failure as shown in failure descriptions ("runtime_error", "bad_alloc", ...).
std::string error_kind_name(const std::exception& error);

// Starts finding every supporting file of `project_root` (best first) on another thread, with the default process
// runner. Listing a large tree takes tens of milliseconds, which a command can spend restoring its engine instead.
std::shared_future<std::vector<SupportingFile>> prefetch_supporting_files(const std::string& project_root);

}  // namespace korvane
