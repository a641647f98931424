/*
 * Cuts report text to a limit counted in characters, not bytes, and turns risk and visibility
 * words into bracketed marks, with a fixed mark for unknown words.
 */
#include "report/report_common.h"

#include "util/text.h"

namespace korvane {

std::string truncate_output(std::string output, int64_t max_chars) {
  // A text has at least as many bytes as code points, so a short one returns without being
  // counted.
  if (max_chars <= 0 || output.size() <= static_cast<size_t>(max_chars)) return output;
  if (count_code_points(output) <= static_cast<size_t>(max_chars)) return output;
  std::string cut(utf8_prefix(output, static_cast<size_t>(max_chars)));
  cut += TRUNCATION_NOTICE;
  return cut;
}

std::string_view risk_mark(std::string_view risk) {
  if (risk == "high") return "[high]";
  if (risk == "medium") return "[medium]";
  if (risk == "low") return "[low]";
  return "[info]";
}

std::string_view visibility_mark(std::string_view visibility) {
  if (visibility == "exported") return "[exported]";
  if (visibility == "public") return "[public]";
  return "[private]";
}

}  // namespace korvane
