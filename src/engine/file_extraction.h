// One listed file from disk to facts: status, size rule, reading, decoding, parsing, extraction and the
// precise-call-graph summary. Touches no engine state, so the scan runs it on several threads and records the
// outcomes in file-list order.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "engine/precise_edges.h"
#include "parse/adapter.h"
#include "parse/callgraph/module_info.h"
#include "parse/file_facts.h"
#include "util/deadline.h"
#include "util/log.h"

namespace korvane {

// Seconds of work spent in each step of one file (summed over files and threads by the scan).
struct ExtractionSeconds {
  double read_decode = 0.0;
  double parse = 0.0;
  double extract = 0.0;
  double summarize = 0.0;  // precise-call-graph summary
  ExtractionSeconds& operator+=(const ExtractionSeconds& other);
};

struct FileOutcome {
  enum class Status {
    kSkipped,    // vanished since the listing, no grammar, or refused by the parser: nothing is recorded
    kTooLarge,   // counted as a filtered large file
    kExtracted,  // facts to record
    kFailed,     // failure_kind and failure_text describe the error
  };
  Status status = Status::kSkipped;
  FileFacts facts;
  // Set when a precise pass covers the file: its summary, or nullopt inside when it contributes nothing.
  std::optional<std::optional<ModuleInfo>> callgraph_summary;
  // Rust only: the name lines of the functions written in impl and trait bodies (see associated_functions.h).
  std::optional<std::vector<int>> type_body_function_lines;
  bool restored = false;      // taken from the incremental cache, not parsed
  std::string summary_bytes;  // a parsed file's summary encoded for the incremental cache's binary copy
  double mtime = 0.0;
  std::string failure_kind;
  std::string failure_text;
  LogBuffer log;  // records written while extracting, to be replayed in file-list order
  ExtractionSeconds seconds;
  // The file's turn came after the deadline: nothing was done (status kSkipped), and the scan stops here.
  bool started_late = false;
};

struct ExtractionContext {
  std::string project_root;
  const TreeSitterAdapter* adapter = nullptr;
  int64_t max_file_bytes = 0;
  // The end of the scan's time budget. A file is not started after it, and one still being worked on when it
  // passes is given up as a failure of kind "TimeoutError".
  std::optional<SteadyTime> deadline;
};

// Never throws: every error becomes a kFailed outcome.
FileOutcome extract_listed_file(const ExtractionContext& context, const std::string& file);

}  // namespace korvane
