// Number texts with the exact forms users see in reports and JSON.
#pragma once

#include <string>

namespace korvane {

// `value` with exactly `decimals` digits after the point, rounding the exact binary value with exact halves to
// even (0.25 -> "0.2", 0.35 -> "0.3" because 0.35 is stored slightly below the half). decimals 0 gives no point.
std::string format_fixed(double value, int decimals);

// The shortest text that reads back as the same double, laid out as Python's repr does: "0.0", "1.0", "0.35",
// "12.0", "1e-06", "1.5e+16" (exponent form below 1e-4 and from 1e16), "nan", "inf", "-inf".
std::string format_shortest(double value);

// `value` rounded to `decimals` places (the fixed text read back as a double), as Python's round(value, n).
double round_to(double value, int decimals);

}  // namespace korvane
