// Message digests as lower-case hexadecimal text.
#pragma once

#include <string>
#include <string_view>

namespace korvane {

std::string md5_hex(std::string_view data);
std::string sha256_hex(std::string_view data);

}  // namespace korvane
