/*
 * Gathers diagnostics, definitions, references, hover text and symbol trees by running short
 * language server sessions, one for each language group or symbol query. The input is first
 * narrowed to a resolved file with a known language, then a server is looked up, and only then
 * does a session start. The session code goes through one runner that takes a callback, so start,
 * handshake, shutdown, timing and error mapping live in a single place. The callbacks run
 * synchronously and write into the run record or into locals of the calling collector. Nothing is
 * kept between calls, so each call starts its servers anew.
 */
#include "lsp/collectors.h"

#include <algorithm>
#include <chrono>
#include <functional>
#include <map>

#include "lsp/client.h"
#include "lsp/registry.h"
#include "util/fs.h"
#include "util/log.h"
#include "util/paths.h"
#include "util/text.h"

namespace korvane {
namespace {

using Clock = std::chrono::steady_clock;

const Logger& lsp_log() { return get_logger("korvane.lsp"); }

// A file that cannot be read becomes empty text instead of an error, so the session goes on with
// an empty document. Decoding with replacement keeps invalid bytes out of the JSON message that
// carries the text.
std::string file_text(const std::string& path) { return utf8_decode_replace(read_file_bytes(path).value_or("")); }

LspRunResult skipped(std::string server, std::string language, std::string reason) {
  LspRunResult result;
  result.server = std::move(server);
  result.language = std::move(language);
  result.status = "skipped";
  result.reason = std::move(reason);
  return result;
}

// The registry's answer; a search that fails for any reason counts as a missing server.
LspServerDetection find_server(const std::string& root, const std::string& language, const std::string& file) {
  try {
    return detect_lsp_server(root, language, file);
  } catch (const std::exception& error) {
    lsp_log().warning("LSP server search failed for " + language + ": " + error.what());
  } catch (...) {
  }
  // Reached only after a throw. The server name stays unset here, which is why skipped_for has a
  // fallback for it.
  LspServerDetection detection;
  detection.language = language;
  detection.status = "missing";
  detection.workspace_root = root;
  detection.reason = "local LSP server executable not found";
  return detection;
}

LspRunResult skipped_for(const LspServerDetection& detection) {
  // With no server name the language stands in for it, so a failed search for "python" is reported
  // with "python" as both server and language.
  LspRunResult result = skipped(detection.server_name.empty() ? detection.language : detection.server_name,
                                detection.language, detection.reason);
  result.workspace_root = detection.workspace_root;
  return result;
}

// A session that ended early keeps none of what it gathered before: a run is "ok" with its lists, or not.
LspRunResult failed_run(const LspRunResult& started, std::string status, std::string reason) {
  // Starts from a blank record and copies only the identifying fields. Definitions stored before a
  // failing references request are therefore dropped, and the duration has to be set afterwards by
  // the caller.
  LspRunResult result;
  result.server = started.server;
  result.language = started.language;
  result.command = started.command;
  result.workspace_root = started.workspace_root;
  result.status = std::move(status);
  result.reason = std::move(reason);
  return result;
}

// Runs `body` in one session with the detected server and records its outcome; never throws.
LspRunResult timed_session(const LspServerDetection& detection, double timeout,
                           const std::function<void(StdioLspClient&, LspRunResult&)>& body) {
  LspRunResult result;
  result.server = detection.server_name;
  result.language = detection.language;
  result.command = detection.command;
  result.workspace_root = detection.workspace_root;
  // Taken before the client is built, so the duration covers server start, handshake, the body and
  // shutdown. The steady clock keeps it unaffected by changes to the system time.
  auto started = Clock::now();
  try {
    // The client lives inside the try block, so when anything below throws, its destructor stops
    // the server before a handler runs.
    StdioLspClient client(detection.command, detection.workspace_root, timeout);
    client.start();
    client.initialize();
    body(client, result);
    client.close();
    // Set only after the body has returned and the session is closed; callers treat any other
    // status as having no usable data.
    result.status = "ok";
  } catch (const LspTimeoutError& error) {
    // This handler must stay ahead of the std::exception one: LspTimeoutError derives from
    // std::runtime_error, so in the other order time-outs would be reported as "failed".
    result = failed_run(result, "timeout", error.what());
  } catch (const std::exception& error) {
    result = failed_run(result, "failed", error.what());
  } catch (...) {
    result = failed_run(result, "failed", "unknown error");
  }
  result.duration_ms = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - started).count();
  return result;
}

struct LanguageGroup {
  std::string language;
  std::vector<std::string> files;  // resolved absolute paths of existing regular files
};

std::vector<LanguageGroup> group_by_language(const std::string& root, const std::vector<std::string>& files,
                                             int max_files) {
  std::vector<LanguageGroup> groups;
  // A negative max_files counts as 0. The limit applies to the input list before filtering, so
  // unsupported or absent files use up places: with max_files 20 and 5 such files among the first
  // 20, at most 15 are grouped.
  size_t limit = std::min(files.size(), static_cast<size_t>(std::max(0, max_files)));
  for (size_t i = 0; i < limit; ++i) {
    const std::string& file = files[i];
    std::optional<std::string> language = language_for_file(file);
    if (!language) continue;
    std::string path = resolve_path(!file.empty() && file[0] == '/' ? file : join_path(root, file));
    if (!is_regular_file(path)) continue;
    auto group =
        std::find_if(groups.begin(), groups.end(), [&](const LanguageGroup& g) { return g.language == *language; });
    if (group == groups.end()) {
      groups.push_back({*language, {}});
      // push_back may reallocate the vector and invalidate the iterator, so it is pointed at the
      // new last element before use.
      group = groups.end() - 1;
    }
    group->files.push_back(std::move(path));
  }
  // Groups are sorted by language, while the files inside each keep their input order.
  std::stable_sort(groups.begin(), groups.end(),
                   [](const LanguageGroup& a, const LanguageGroup& b) { return a.language < b.language; });
  return groups;
}

LspRunResult diagnostics_for_group(const std::string& root, const LanguageGroup& group, double timeout) {
  // front() is valid because a group is created only when a file is about to be added to it. That
  // first file stands for the whole group in the server search.
  LspServerDetection detection = find_server(root, group.language, group.files.front());
  if (!detection.available()) return skipped_for(detection);
  return timed_session(detection, timeout, [&](StdioLspClient& client, LspRunResult& result) {
    // Every file is opened before collecting starts, since the collector waits for a publication
    // for each file in the group.
    for (const std::string& file : group.files) client.did_open(file, group.language, file_text(file));
    for (const Json& params : client.collect_diagnostics(group.files)) {
      auto items = params.find("diagnostics");
      // A publication without a diagnostics array is passed over, and so are array items that are
      // not objects; neither fails the run.
      if (items == params.end() || !items->is_array()) continue;
      for (const Json& item : *items) {
        if (item.is_object()) result.diagnostics.push_back(diagnostic_from_lsp(root, params, item));
      }
    }
  });
}

// The server, position and file for one symbol collector; nullopt (with `why` set) when no session can run.
struct SymbolTarget {
  std::string language;
  SymbolPosition position;
  LspServerDetection detection;
};

// Checks run from language to file to server, and the first that fails decides the reason. Callers
// with no use for the reason pass a null `why`.
std::optional<SymbolTarget> symbol_target(const std::string& root, const std::string& file_path, int line,
                                          const std::string& symbol_name, LspRunResult* why) {
  std::optional<std::string> language = language_for_file(file_path);
  if (!language) {
    if (why) *why = skipped("lsp", "unknown", "unsupported file type");
    return std::nullopt;
  }
  SymbolTarget target{*language, symbol_position(root, file_path, line, symbol_name), {}};
  if (!is_regular_file(target.position.file)) {
    if (why) *why = skipped("lsp", *language, "file not found");
    return std::nullopt;
  }
  target.detection = find_server(root, *language, target.position.file);
  if (!target.detection.available()) {
    if (why) *why = skipped_for(target.detection);
    return std::nullopt;
  }
  return target;
}

}  // namespace

std::vector<LspRunResult> collect_lsp_diagnostics(const std::string& project_root,
                                                  const std::vector<std::string>& files, double timeout,
                                                  int max_files) {
  std::string root = resolve_path(project_root);
  std::vector<LspRunResult> results;
  for (const LanguageGroup& group : group_by_language(root, files, max_files)) {
    // Sessions run one after another and each gets the full timeout, so the total time can grow
    // with the number of languages.
    results.push_back(diagnostics_for_group(root, group, timeout));
  }
  // Each group yields a result even when its server is missing, so an empty list means that no
  // file passed the grouping, as also happens with max_files 0.
  if (results.empty()) results.push_back(skipped("lsp", "unknown", "no supported files"));
  return results;
}

LspRunResult collect_lsp_symbol_evidence(const std::string& project_root, const std::string& file_path, int line,
                                         const std::string& symbol_name, double timeout) {
  std::string root = resolve_path(project_root);
  LspRunResult why;
  std::optional<SymbolTarget> target = symbol_target(root, file_path, line, symbol_name, &why);
  if (!target) return why;
  // Refers into `target`, which outlives the session because timed_session calls the body before
  // it returns.
  const SymbolPosition& at = target->position;
  return timed_session(target->detection, timeout, [&](StdioLspClient& client, LspRunResult& result) {
    client.did_open(at.file, target->language, file_text(at.file));
    result.definitions = normalize_lsp_locations(root, client.definition(at.file, at.line, at.character));
    result.references = normalize_lsp_locations(root, client.references(at.file, at.line, at.character));
  });
}

std::optional<LspHoverInfo> collect_lsp_hover(const std::string& project_root, const std::string& file_path, int line,
                                              const std::string& symbol_name, double timeout) {
  std::string root = resolve_path(project_root);
  std::optional<SymbolTarget> target = symbol_target(root, file_path, line, symbol_name, nullptr);
  if (!target) return std::nullopt;
  const SymbolPosition& at = target->position;
  std::optional<LspHoverInfo> hover;
  LspRunResult run = timed_session(target->detection, timeout, [&](StdioLspClient& client, LspRunResult&) {
    client.did_open(at.file, target->language, file_text(at.file));
    Json answer = client.hover(at.file, at.line, at.character);
    // The record repeats the caller's path and line but takes the column from the resolved
    // position. LSP characters count from 0 and the record's column from 1, so character 4 is
    // stored as 5.
    hover = LspHoverInfo{file_path, line, at.character + 1, parse_hover_response(answer)};
  });
  if (run.status != "ok") return std::nullopt;
  return hover;
}

std::vector<LspSymbolInfo> collect_lsp_symbol_tree(const std::string& project_root, const std::string& file_path,
                                                   double timeout) {
  std::string root = resolve_path(project_root);
  std::optional<SymbolTarget> target = symbol_target(root, file_path, 1, "", nullptr);
  if (!target) return {};
  std::vector<LspSymbolInfo> tree;
  LspRunResult run = timed_session(target->detection, timeout, [&](StdioLspClient& client, LspRunResult&) {
    client.did_open(target->position.file, target->language, file_text(target->position.file));
    tree = parse_lsp_symbol_tree(client.document_symbols(target->position.file));
  });
  if (run.status != "ok") {
    lsp_log().warning("LSP symbol collection failed for " + file_path + ": " + run.reason);
    return {};
  }
  // Walks the tree with an explicit stack, so deep nesting does not use up the call stack. For A
  // with children B and C, it visits A, then C, then B; the order does not matter, as each node
  // gets the same path. The stored pointers stay valid because no node vector is resized during
  // the walk.
  std::vector<LspSymbolInfo*> pending;
  for (LspSymbolInfo& node : tree) pending.push_back(&node);
  while (!pending.empty()) {
    LspSymbolInfo* node = pending.back();
    pending.pop_back();
    node->file = file_path;
    for (LspSymbolInfo& child : node->children) pending.push_back(&child);
  }
  return tree;
}

}  // namespace korvane
