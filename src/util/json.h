// JSON in the one form users and cache readers see:
//  - with an indent n: a newline before each member, n spaces per level, "," at line end, ": " after keys,
//    "[]" / "{}" for empty containers;
//  - without an indent: one line, ", " between members and ": " after keys;
//  - reals in the shortest round-trip form keeping a fractional part ("0.0", "0.35", "1e-06");
//  - ensure_ascii (default true) escapes every non-ASCII character as \uXXXX (surrogate pairs above the basic plane);
//    false writes UTF-8 as it is. Invalid UTF-8 in a text is written as U+FFFD, never an error.
// Keys keep insertion order (Json is nlohmann's ordered flavour).
//
// JsonWriter streams the same bytes without building a document, for large cache files; json_dumps is built on it,
// so both always agree.
#pragma once

#include <cstdint>
#include <functional>
#include <iosfwd>
#include <nlohmann/json.hpp>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace korvane {

using Json = nlohmann::ordered_json;

struct JsonOptions {
  std::optional<int> indent;
  bool ensure_ascii = true;
};

// The options every command uses for printed JSON: indent 2, characters as they are.
inline JsonOptions pretty_json() { return JsonOptions{2, false}; }

class JsonParseError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

std::string json_dumps(const Json& value, const JsonOptions& options = {});
void json_dump(const Json& value, std::ostream& out, const JsonOptions& options = {});

// How deep json_loads lets a document nest unless told otherwise.
inline constexpr int MAX_JSON_DEPTH = 512;

// Parses a whole document. Throws JsonParseError on malformed input (including invalid UTF-8) and on documents
// nested deeper than `max_depth` levels of arrays and objects. (Copying or destroying a parsed value recurses once
// per level, so the limit keeps a hostile document from overflowing the stack.)
Json json_loads(std::string_view text, int max_depth = MAX_JSON_DEPTH);
Json json_load(std::istream& in);

// Appends a JSON text (quotes included) for `text` to `out`.
void append_json_string(std::string& out, std::string_view text, bool ensure_ascii);

class JsonWriter {
 public:
  JsonWriter(std::string& out, JsonOptions options) : out_(out), options_(options) {}

  void begin_object() { open('{'); }
  void end_object() { close('}'); }
  void begin_array() { open('['); }
  void end_array() { close(']'); }
  // Inside an object: writes the member's key; the next value call writes its value.
  void key(std::string_view name);

  void value(std::string_view text);
  void value(const char* text) { value(std::string_view(text)); }
  void value(const std::string& text) { value(std::string_view(text)); }
  void value(int64_t number);
  void value(int number) { value(static_cast<int64_t>(number)); }
  void value(uint64_t number);
  void value(double number);
  void value(bool flag);
  void null_value();
  void value(const Json& document);

 private:
  void open(char bracket);
  void close(char bracket);
  void before_value();
  void newline_indent(size_t depth);

  std::string& out_;
  JsonOptions options_;
  std::vector<size_t> member_counts_;  // one per open container
  bool after_key_ = false;
};

// Writes the JSON text that `write` produces to `target` through a temporary file in `dir` and a rename (see
// AtomicFileWriter), handing the text to the file about a megabyte at a time so that a large document is never held
// whole. `write` calls `row_done` after each row of its large lists: those are the points where text is handed over.
// Throws std::runtime_error on failure, leaving `target` as it was.
void write_json_file_atomically(const std::string& target, const std::string& dir, std::string_view temp_prefix,
                                std::string_view temp_suffix, const JsonOptions& options,
                                const std::function<void(JsonWriter& w, const std::function<void()>& row_done)>& write);

}  // namespace korvane
