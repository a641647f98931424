/*
 * Carries one listed file through a fixed chain of steps: status, size, grammar, bounded read,
 * decoding, parsing, facts and summaries. The outer function sets up the log buffer and time
 * budget and turns exceptions into a failed outcome, while the inner one fills that same outcome
 * in place. The status starts as skipped and becomes extracted only at the last step, so a plain
 * early return leaves nothing to record.
 */
#include "engine/file_extraction.h"

#include <fmt/format.h>

#include <chrono>
#include <exception>
#include <limits>
#include <stdexcept>
#include <utility>

#include "engine/discovery.h"
#include "engine/engine.h"
#include "parse/associated_functions.h"
#include "parse/extract.h"
#include "parse/languages.h"
#include "util/fs.h"
#include "util/text.h"

namespace korvane {
namespace {

// Laps are contiguous: each one starts where the previous ended, so the first lap also covers the
// status and size checks made before the read.
class Stopwatch {
 public:
  // Adds the seconds since the last lap (or construction) to `total`.
  void lap(double& total) {
    auto now = std::chrono::steady_clock::now();
    total += std::chrono::duration<double>(now - last_).count();
    last_ = now;
  }

 private:
  std::chrono::steady_clock::time_point last_ = std::chrono::steady_clock::now();
};

void extract_into(const ExtractionContext& context, const std::string& file, FileOutcome& outcome) {
  const Logger& log = get_logger("korvane");
  const std::string path = join_path(context.project_root, file);
  Stopwatch clock;
  // The status is taken before the bytes are read, so a write that lands during the read cannot
  // give the old content a newer modification time in this outcome.
  std::optional<FileStatus> status = file_status(path);
  if (!status) return;  // vanished since the listing
  if (should_skip_large_file(path, context.max_file_bytes)) {
    outcome.status = FileOutcome::Status::kTooLarge;
    log.debug("Skip oversized file: " + file);
    return;
  }
  std::optional<std::string_view> lang = language_for_path(file);
  if (!lang || !context.adapter->has_parser(*lang)) return;
  // Read no more than can be used: past the size rule's limit the file is skipped, and past the parser's it is
  // refused (decoding never makes a text shorter, so a longer file could only be refused after reading).
  const int64_t size_limit = large_files_allowed() ? std::numeric_limits<int64_t>::max() : context.max_file_bytes;
  BoundedRead raw = read_file_bounded(path, std::min<int64_t>(size_limit, MAX_PARSE_BYTES));
  if (raw.status == BoundedRead::Status::kUnreadable) throw std::runtime_error("cannot read file");
  if (raw.status == BoundedRead::Status::kTooLarge) {
    // Tells which of the two limits stopped the read. With large files allowed, size_limit is the
    // int64 maximum, so only the parser's limit can apply and the outcome stays kSkipped.
    if (raw.size > size_limit) {
      outcome.status = FileOutcome::Status::kTooLarge;
      log.debug("Skip oversized file: " + file);
    } else {
      log.warning(fmt::format("File too large for parsing ({} bytes > {}), skipping", raw.size, MAX_PARSE_BYTES));
    }
    return;
  }
  DecodedText decoded = read_file_with_encoding_fallback(raw.bytes);
  // Drops the raw bytes before parsing, since only the decoded text is needed from here on.
  raw = BoundedRead{};
  if (decoded.encoding) log.info(fmt::format("Detected {} encoding for {}", *decoded.encoding, file));
  clock.lap(outcome.seconds.read_decode);
  std::optional<SyntaxTree> tree = context.adapter->parse_owned(std::move(decoded.text), *lang);
  clock.lap(outcome.seconds.parse);
  if (!tree) return;
  outcome.facts = extract_file_facts(*context.adapter, *tree, *lang, file);
  clock.lap(outcome.seconds.extract);
  outcome.callgraph_summary = summarize_for_precise_pass(*tree, *lang, file);
  if (*lang == "rust") outcome.type_body_function_lines = rust_associated_function_lines(*tree);
  clock.lap(outcome.seconds.summarize);
  outcome.mtime = status->mtime_seconds();
  outcome.status = FileOutcome::Status::kExtracted;
}

}  // namespace

// A step added to the struct has to be added here too, or its time is lost from the sums.
ExtractionSeconds& ExtractionSeconds::operator+=(const ExtractionSeconds& other) {
  read_decode += other.read_decode;
  parse += other.parse;
  extract += other.extract;
  summarize += other.summarize;
  return *this;
}

FileOutcome extract_listed_file(const ExtractionContext& context, const std::string& file) {
  FileOutcome outcome;
  if (context.deadline && std::chrono::steady_clock::now() > *context.deadline) {
    outcome.started_late = true;
    return outcome;
  }
  ScopedLogBuffer hold_back(outcome.log);
  std::optional<ScopedDeadline> budget;
  if (context.deadline) budget.emplace(*context.deadline);
  try {
    extract_into(context, file, outcome);
  } catch (const std::exception& error) {
    // The error may have come after the facts were filled in, so they are cleared; the seconds and
    // log records gathered so far stay.
    outcome.facts = FileFacts{};
    outcome.callgraph_summary.reset();
    outcome.status = FileOutcome::Status::kFailed;
    outcome.failure_kind = error_kind_name(error);
    outcome.failure_text = error.what();
  } catch (...) {
    outcome.facts = FileFacts{};
    outcome.callgraph_summary.reset();
    outcome.status = FileOutcome::Status::kFailed;
    outcome.failure_kind = "exception";
    outcome.failure_text = "unknown error";
  }
  return outcome;
}

}  // namespace korvane
