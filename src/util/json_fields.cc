/*
 * Looks up object members without throwing on absent ones, and renders them as text.
 */
#include "util/json_fields.h"

namespace korvane {

const Json& json_member(const Json& object, std::string_view key) {
  // Static so that the returned reference outlives the call; a found member's reference depends on
  // `object`.
  static const Json kNull;
  if (!object.is_object()) return kNull;
  auto it = object.find(key);
  return it == object.end() ? kNull : *it;
}

std::string json_text(const Json& object, std::string_view key, std::string_view fallback) {
  const Json& value = json_member(object, key);
  if (value.is_string()) return value.get<std::string>();
  if (value.is_number_integer()) return std::to_string(value.get<int64_t>());
  if (value.is_null()) return std::string(fallback);
  return json_dumps(value);
}

}  // namespace korvane
