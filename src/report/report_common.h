// Pieces every report shares: the output-size rule and the risk and visibility marks.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace korvane {

// Appended to a report that was cut to its size limit.
inline constexpr std::string_view TRUNCATION_NOTICE = "\n\n[output truncated]";

// `output` unchanged when `max_chars` is 0 or negative or the text has at most `max_chars` characters (code
// points); otherwise its first `max_chars` characters followed by TRUNCATION_NOTICE.
std::string truncate_output(std::string output, int64_t max_chars);

// "[high]", "[medium]", "[low]"; "[info]" for any other risk word.
std::string_view risk_mark(std::string_view risk);

// "[exported]", "[public]", "[private]"; "[private]" for any other visibility word.
std::string_view visibility_mark(std::string_view visibility);

}  // namespace korvane
