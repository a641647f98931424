/*
 * Queries a local language server about one symbol and turns the answer into report lines. The
 * collecting half builds a JSON object from the evidence run and adds hover text from a second
 * query only if the first was "ok". The formatting half works from that JSON alone, so it also
 * copes with failed runs whose fields are missing.
 */
#include "cli/lsp_evidence.h"

#include <fmt/format.h>

#include "engine/engine.h"
#include "lsp/collectors.h"
#include "model/symbol.h"
#include "util/text.h"

namespace korvane::cli {
namespace {

constexpr size_t kHoverChars = 300;
constexpr size_t kListedDefinitions = 10;
constexpr size_t kListedReferences = 20;

// Missing and null both give "", which callers take as "leave the line out". Values that are not
// strings become JSON text, so a line number 12 prints as 12.
std::string text_member(const Json& object, const char* key) {
  auto it = object.find(key);
  if (it == object.end() || it->is_null()) return "";
  return it->is_string() ? it->get<std::string>() : json_dumps(*it);
}

// Removes one space character per call of strip_one, first from the front, then from the back.
// Multi-byte spaces are matched whole, so no part of a UTF-8 sequence is left behind.
std::string trimmed(std::string_view text) {
  // White space as Python's str.strip sees it, ASCII and the common Unicode spaces alike.
  static const std::string_view spaces[] = {" ",        "\t",       "\n",           "\r",           "\v",
                                            "\f",       "\x1c",     "\x1d",         "\x1e",         "\x1f",
                                            "\xc2\x85", "\xc2\xa0", "\xe2\x80\xa8", "\xe2\x80\xa9", "\xe3\x80\x80"};
  auto strip_one = [&](bool front) {
    for (std::string_view space : spaces) {
      // Without this test the size subtraction below would wrap around for text shorter than the
      // space.
      if (text.size() < space.size()) continue;
      if (front ? text.substr(0, space.size()) == space : text.substr(text.size() - space.size()) == space) {
        text = front ? text.substr(space.size()) : text.substr(0, text.size() - space.size());
        return true;
      }
    }
    return false;
  };
  while (strip_one(true)) {
  }
  while (strip_one(false)) {
  }
  return std::string(text);
}

// The count covers every location while the list stops at `listed`: 14 definitions with a limit of
// 10 print "Definitions: 14" and ten lines. A missing key or a non-array counts as 0.
void add_locations(std::vector<std::string>& lines, const Json& evidence, const char* key, const char* label,
                   size_t listed) {
  auto it = evidence.find(key);
  const Json locations = it != evidence.end() && it->is_array() ? *it : Json::array();
  lines.push_back(fmt::format("- {}: {}", label, locations.size()));
  for (size_t i = 0; i < locations.size() && i < listed; ++i) {
    const Json& location = locations[i];
    lines.push_back(fmt::format("  - `{}:{}:{}`", text_member(location, "file"), text_member(location, "line"),
                                text_member(location, "col")));
  }
}

}  // namespace

Json collect_lsp_evidence_for_symbol(const KorvaneEngine& engine, const Symbol& symbol, double timeout) {
  LspRunResult run = collect_lsp_symbol_evidence(engine.project_root(), symbol.file, symbol.line, symbol.name, timeout);
  Json evidence = run_result_to_dict(run);
  if (run.status != "ok") return evidence;
  // A separate query with the full `timeout` again; no hover leaves the key out.
  std::optional<LspHoverInfo> hover =
      collect_lsp_hover(engine.project_root(), symbol.file, symbol.line, symbol.name, timeout);
  if (hover) {
    Json entry = Json::object();
    entry["file"] = hover->file;
    entry["line"] = hover->line;
    entry["col"] = hover->col;
    entry["contents"] = hover->contents;
    evidence["hover"] = std::move(entry);
  }
  return evidence;
}

std::vector<std::string> format_lsp_evidence(const Json& evidence) {
  std::vector<std::string> lines = {"", "### LSP evidence", ""};
  lines.push_back("- Status: " + text_member(evidence, "status"));
  std::string server = text_member(evidence, "server");
  if (!server.empty()) lines.push_back("- Server: " + server);
  std::string reason = text_member(evidence, "reason");
  if (!reason.empty()) lines.push_back("- Reason: " + reason);
  auto hover = evidence.find("hover");
  if (hover != evidence.end() && hover->is_object()) {
    // Trimmed before the cut, so leading blanks do not use up the limit and all-blank text gives
    // no line.
    std::string contents = trimmed(text_member(*hover, "contents"));
    if (!contents.empty()) lines.push_back("- Hover: " + std::string(utf8_prefix(contents, kHoverChars)));
  }
  add_locations(lines, evidence, "definitions", "Definitions", kListedDefinitions);
  add_locations(lines, evidence, "references", "References", kListedReferences);
  return lines;
}

}  // namespace korvane::cli
