// Lenient reading of members of JSON documents that other programs wrote (tool output) or that a report is given:
// a missing member, or a document that is not an object, reads as null rather than throwing.
#pragma once

#include <string>
#include <string_view>

#include "util/json.h"

namespace korvane {

// The member `key` of `object`; a shared null when `object` is not an object or has no such member.
const Json& json_member(const Json& object, std::string_view key);

// The member as text: a string as it is, an integer in decimal, null or missing as `fallback`, anything else as
// its JSON text.
std::string json_text(const Json& object, std::string_view key, std::string_view fallback = "");

}  // namespace korvane
