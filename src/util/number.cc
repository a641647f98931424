/*
 * Formats doubles by two routes: a fixed number of decimals through printf, and the shortest
 * round-trip digits through to_chars, which are then laid out again by exponent. Rounding goes
 * through the fixed text and back, so a rounded number agrees with its printed form.
 */
#include "util/number.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string_view>

namespace korvane {

std::string format_fixed(double value, int decimals) {
  if (decimals < 0) decimals = 0;
  // glibc printf rounds the exact binary value, halves to even: the behaviour we need.
  char buf[512];
  // snprintf returns the full length even when the buffer is too small, so a long result is
  // printed again into a string of that size, plus one for the terminator.
  int n = std::snprintf(buf, sizeof buf, "%.*f", decimals, value);
  if (n >= 0 && static_cast<size_t>(n) < sizeof buf) return std::string(buf, static_cast<size_t>(n));
  std::string big(static_cast<size_t>(n) + 1, '\0');
  std::snprintf(big.data(), big.size(), "%.*f", decimals, value);
  big.resize(static_cast<size_t>(n));
  return big;
}

std::string format_shortest(double value) {
  if (std::isnan(value)) return "nan";
  if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
  // Zero is handled apart to keep its sign, which a comparison with 0.0 does not show.
  if (value == 0.0) return std::signbit(value) ? "-0.0" : "0.0";

  // Shortest round-trip digits in scientific form, e.g. "1.5e+16" or "3.5e-01".
  char sci[64];
  auto [end, ec] = std::to_chars(sci, sci + sizeof sci, value, std::chars_format::scientific);
  std::string_view text(sci, static_cast<size_t>(end - sci));
  bool negative = text.front() == '-';
  if (negative) text.remove_prefix(1);
  size_t e_pos = text.find('e');
  int exponent = std::atoi(std::string(text.substr(e_pos + 1)).c_str());
  // Digits without the point, so that it can be placed anew: 123.45 arrives as "1.2345e+02" and
  // becomes "12345" with exponent 2.
  std::string digits;
  for (char c : text.substr(0, e_pos)) {
    if (c != '.') digits.push_back(c);
  }

  std::string out = negative ? "-" : "";
  if (exponent < -4 || exponent >= 16) {
    out += digits.substr(0, 1);
    if (digits.size() > 1) out += "." + digits.substr(1);
    char exp_buf[16];
    std::snprintf(exp_buf, sizeof exp_buf, "e%c%02d", exponent < 0 ? '-' : '+', std::abs(exponent));
    return out + exp_buf;
  }
  if (exponent < 0) {
    // For 0.00123 the exponent is -3, so two zeros go between the point and "123".
    return out + "0." + std::string(static_cast<size_t>(-exponent - 1), '0') + digits;
  }
  // Digits before the point. With exponent 2 this is 3: "12345" splits into "123.45", while a lone
  // "1" is padded to "100.0".
  size_t int_len = static_cast<size_t>(exponent) + 1;
  if (digits.size() <= int_len) {
    return out + digits + std::string(int_len - digits.size(), '0') + ".0";
  }
  return out + digits.substr(0, int_len) + "." + digits.substr(int_len);
}

double round_to(double value, int decimals) {
  if (!std::isfinite(value)) return value;
  return std::strtod(format_fixed(value, decimals).c_str(), nullptr);
}

}  // namespace korvane
