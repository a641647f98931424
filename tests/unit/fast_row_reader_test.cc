// The reader of pieces in the writer's form against the general reader: what it accepts it must read exactly as
// the general reader does (the same values, to the bit, and the same place where the text goes on), and what it
// refuses it must leave untouched.
#include "session/fast_row_reader.h"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <simdjson.h>

#include <bit>
#include <optional>
#include <string>

namespace korvane {
namespace {

// Prints the 64-bit pattern, so values that compare equal or print alike stay apart: 0.0 gives
// sixteen zeros, -0.0 gives 8000000000000000, and 1.0 gives 3ff0000000000000.
std::string bits(double value) { return fmt::format("{:016x}", std::bit_cast<uint64_t>(value)); }

// The quotes keep a missing value (null) apart from the text "null" ('null') and from an empty
// string ('').
std::string optional_text(const std::optional<std::string>& text) { return text ? "'" + *text + "'" : "null"; }

// Everything a piece can put into a payload, as text.
std::string describe(const SessionPayload& p) {
  // Every line comes from a loop over some part of the payload, so an untouched payload gives an
  // empty string. The test relies on this for refused pieces; a fixed heading would break that
  // check. Containers are printed in their iteration order, so a difference in order counts as a
  // difference too.
  std::string out;
  for (const auto& [id, s] : p.graph.symbols) {
    out +=
        fmt::format("symbol {}|{}|{}|{}|{}|{}|{}|{}|{}|{}|{}|{}|{}\n", s.id, s.name, s.kind, s.file, s.line, s.end_line,
                    s.col, s.visibility, s.signature, s.return_type, s.params, s.docstring, bits(s.pagerank));
  }
  // The key gets its own line ahead of the edges, so a key listed without edges is still visible.
  // An edge is printed with its own source, since a row may name another source than the list it
  // stands in.
  for (uint32_t key : p.graph.outgoing.ids()) {
    out += fmt::format("list {}\n", p.graph.ids.text(key));
    // The lists hold positions in the common edge vector, not the edges themselves.
    for (size_t e : p.graph.outgoing.get(key)) {
      const Edge& edge = p.graph.edges[e];
      out += fmt::format("  edge {}|{}|{}|{}\n", p.graph.ids.text(edge.source), p.graph.ids.text(edge.target),
                         bits(edge.weight), edge.kind);
    }
  }
  // Printed by number, so both readers must have entered the same ids in the same order, not
  // merely the same set.
  for (size_t i = 0; i < p.graph.ids.size(); ++i) out += fmt::format("id {}\n", p.graph.ids.text(i));
  // The counts come first because the ids below are printed without their file. A file with no
  // symbols shows here as "file_symbols b.py: 0" and leaves no line in the second loop.
  for (const auto& [file, ids] : p.graph.file_symbols) out += fmt::format("file_symbols {}: {}\n", file, ids.size());
  for (const auto& [file, ids] : p.graph.file_symbols) {
    for (const std::string& id : ids) out += "  " + id + "\n";
  }
  for (const auto& [file, modules] : p.graph.file_imports) {
    for (const std::string& module : modules) out += fmt::format("import {}: {}\n", file, module);
  }
  // The line for the file stands outside the inner loop, so an entry with an empty call list still
  // shows.
  for (const auto& [file, calls] : p.graph.file_calls) {
    out += fmt::format("calls {}\n", file);
    for (const CallReference& c : calls) out += fmt::format("  {}|{}|{}\n", c.name, c.line, c.kind);
  }
  for (const auto& [file, bindings] : p.graph.file_import_bindings) {
    out += fmt::format("import bindings {}\n", file);
    for (const JSImportBinding& b : bindings) {
      out += fmt::format("  {}|{}|{}|{}|{}\n", b.local_name, b.imported_name, b.module, b.line, b.kind);
    }
  }
  for (const auto& [file, bindings] : p.graph.file_exports) {
    out += fmt::format("exports {}\n", file);
    for (const JSExportBinding& b : bindings) {
      out += fmt::format("  {}|{}|{}|{}|{}\n", b.exported_name, optional_text(b.source_name), optional_text(b.module),
                         b.line, b.kind);
    }
  }
  for (const HttpRoute& r : p.routes) {
    out += fmt::format("route {}|{}|{}|{}|{}|{}\n", r.method, r.path, r.handler, r.file, r.line, r.framework);
  }
  return out;
}

// The defaults describe a failed reading; the other two fields mean something only when `read` is
// true.
struct GeneralReading {
  bool read = false;
  size_t rest = 0;  // where the text goes on after the value
  std::string payload;
};

// Reads one piece with simdjson and read_session_member to get the expected result. A parse error
// or an exception returns the default reading, with `read` false, so the caller has to check that
// first. The text and the parser are declared before the document and the value, which refer to
// them and must not outlive them.
GeneralReading read_generally(unsigned member, const std::string& piece) {
  GeneralReading reading;
  SessionPayload p;
  // simdjson reads a little past the end of its input, so the piece is copied into a buffer with
  // the padding it needs.
  simdjson::padded_string text(piece);
  simdjson::ondemand::parser parser;
  simdjson::ondemand::document doc;
  simdjson::ondemand::value value;
  // get() returns an error code that is zero on success; the second call is reached only if the
  // first succeeded.
  if (parser.iterate(text).get(doc) || doc.get_value().get(value)) return reading;
  try {
    read_session_member(member, value, std::nullopt, p);
  } catch (const std::exception&) {
    return reading;
  }
  // After the value is consumed, the location is that of the next token. OUT_OF_BOUNDS is no
  // failure here: it means that no token follows, and the whole piece counts as consumed, trailing
  // blanks included.
  simdjson::simdjson_result<const char*> location = doc.current_location();
  if (location.error() && location.error() != simdjson::OUT_OF_BOUNDS) return reading;
  reading.read = true;
  // The location points into the padded copy, so the offset is taken from text.data() and not from
  // the piece.
  reading.rest = location.error() ? piece.size() : static_cast<size_t>(location.value() - text.data());
  reading.payload = describe(p);
  return reading;
}

struct Case {
  unsigned member;
  std::string piece;
  bool accepted;  // whether the writer's-form reader takes it
};

// The base row for the symbol cases, with the keys in the order the writer's form demands. The
// cases replace fragments of it literally, so a change in spacing, such as the one blank after a
// colon, has to be carried over to them.
const std::string kSymbol =
    R"row({"id": "a.py::f::1", "name": "f", "kind": "function", "file": "a.py", "line": 1, "end_line": 2, "col": 0,
        "visibility": "public", "signature": "def f()", "return_type": "", "params": "", "docstring": "",
        "pagerank": 1.9786e-05})row";

// Replaces the first occurrence of `from`, which must exist: otherwise find gives npos and replace
// throws std::out_of_range. The opening quote in "line": 1 matters, as it keeps the match off
// "end_line".
std::string symbol_with(const std::string& from, const std::string& to) {
  std::string row = kSymbol;
  row.replace(row.find(from), from.size(), to);
  return row;
}

// Runs each piece through read_written_piece and, if it is accepted, through the general reader as
// well. For a refused piece the general reader is not asked; there it counts only that the payload
// stayed empty.
TEST(SessionWrittenRows, ReadsWhatTheGeneralReaderReadsOrRefuses) {
  // A refusal does not mean bad JSON: swapped keys, an additional member or an escape are valid
  // but are left to the general reader. Some limits lie close together. The integer
  // 123456789012345678 (18 digits) is taken and 1234567890123456789 (19 digits) is refused, though
  // both are below 2^63; -0 is refused as a line, while -0.0 is taken as a pagerank and must keep
  // its sign. Widening what the reader accepts means changing the flags here.
  const Case cases[] = {
      // symbols: the writer's layout, other blanks, and the values a row can hold
      {kSymbolsMember, "[\n    " + kSymbol + ",\n    " + symbol_with("a.py::f::1", "a.py::g::9") + "\n  ]", true},
      {kSymbolsMember, "[]", true},
      {kSymbolsMember, "[ ]", true},
      {kSymbolsMember, "[" + symbol_with("\"name\": \"f\"", "\"name\": \"naïve_ü 名\"") + "]", true},
      {kSymbolsMember, "[" + symbol_with("\"line\": 1", "\"line\": -7") + "]", true},
      {kSymbolsMember, "[" + symbol_with("\"col\": 0", "\"col\": 123456789012345678") + "]", true},
      {kSymbolsMember, "[" + symbol_with("1.9786e-05", "0.1") + "]", true},
      {kSymbolsMember, "[" + symbol_with("1.9786e-05", "3") + "]", true},
      {kSymbolsMember, "[" + symbol_with("1.9786e-05", "123456789012345678") + "]", true},
      {kSymbolsMember, "[" + symbol_with("1.9786e-05", "5e-324") + "]", true},
      {kSymbolsMember, "[" + symbol_with("1.9786e-05", "-0.0") + "]", true},
      {kSymbolsMember, "[" + symbol_with("1.9786e-05", "1E+2") + "]", true},
      {kSymbolsMember, "[" + symbol_with("1.9786e-05", "0.30000000000000004") + "]", true},
      {kSymbolsMember, "[" + kSymbol + "],\n  \"outgoing\": {", true},  // the member ends inside the piece
      // strings that end just before, at and after a 16-byte boundary, long ones with non-ASCII text
      {kSymbolsMember, "[" + symbol_with("\"def f()\"", "\"0123456789abcde\"") + "]", true},
      {kSymbolsMember, "[" + symbol_with("\"def f()\"", "\"0123456789abcdef\"") + "]", true},
      {kSymbolsMember, "[" + symbol_with("\"def f()\"", "\"0123456789abcdef0123456789abcdef0\"") + "]", true},
      {kSymbolsMember,
       "[" + symbol_with("\"name\": \"f\"", "\"name\": \"a_rather_long_name_über_alles_ß_名前_0123\"") + "]", true},
      // symbols the general reader decides
      {kSymbolsMember, "[" + symbol_with("\"name\": \"f\", ", "") + "]", false},
      {kSymbolsMember,
       "[" + symbol_with("\"name\": \"f\", \"kind\": \"function\"", "\"kind\": \"function\", \"name\": \"f\"") + "]",
       false},
      {kSymbolsMember, "[" + symbol_with("\"docstring\": \"\"", "\"docstring\": \"\", \"extra\": 1") + "]", false},
      {kSymbolsMember, "[" + symbol_with("\"def f()\"", "\"def f(\\\"x\\\")\"") + "]", false},
      {kSymbolsMember, "[" + symbol_with("\"name\": \"f\"", "\"name\": \"\\u00e9\"") + "]", false},
      {kSymbolsMember, "[" + symbol_with("\"line\": 1", "\"line\": -0") + "]", false},
      {kSymbolsMember, "[" + symbol_with("\"line\": 1", "\"line\": 1.0") + "]", false},
      {kSymbolsMember, "[" + symbol_with("\"line\": 1", "\"line\": 01") + "]", false},
      {kSymbolsMember, "[" + symbol_with("\"line\": 1", "\"line\": 1234567890123456789") + "]", false},
      {kSymbolsMember, "[" + symbol_with("\"line\": 1", "\"line\": \"1\"") + "]", false},
      {kSymbolsMember, "[" + symbol_with("1.9786e-05", "NaN") + "]", false},
      {kSymbolsMember, "[" + symbol_with("1.9786e-05", "1e999") + "]", false},
      {kSymbolsMember, "[" + symbol_with("1.9786e-05", "1.") + "]", false},
      {kSymbolsMember, "[" + symbol_with("\"def f()\"", "\"def\tf()\"") + "]", false},
      // an escape or a control character well inside a long string, and at a 16-byte boundary
      {kSymbolsMember, "[" + symbol_with("\"def f()\"", "\"def a_long_function(x, \\\"y\\\")\"") + "]", false},
      {kSymbolsMember, "[" + symbol_with("\"def f()\"", "\"0123456789abcdef\tghi\"") + "]", false},
      {kSymbolsMember, "[" + symbol_with("\"def f()\"", "\"0123456789abcdef0123456789abcde\x01\"") + "]", false},
      {kSymbolsMember, "[" + symbol_with("\"def f()\"", "\"def \xff f()\"") + "]", false},
      {kSymbolsMember, "[" + kSymbol + ",]", false},
      {kSymbolsMember, "[" + kSymbol, false},
      {kSymbolsMember, "{}", false},
      // outgoing: lists under their source, rows from another source, an empty list (its key is still met)
      {kOutgoingMember,
       R"({"a.py::f::1": [{"source": "a.py::f::1", "target": "b.py::g::2", "weight": 0.35, "kind": "import"},
                          {"source": "c.py::h::3", "target": "a.py::f::1", "weight": 1, "kind": "call"}],
           "empty::1": [],
           "b.py::g::2": [{"source": "b.py::g::2", "target": "a.py::f::1", "weight": 1.0, "kind": "call"}]})",
       true},
      {kOutgoingMember, "{}", true},
      {kOutgoingMember, R"({"a": [{"source": "a", "target": "b", "weight": 1, "kind": "call"}]},
  "file_symbols": {)",
       true},
      {kOutgoingMember, R"({"a": [{"source": "a", "target": "b", "weight": 1}]})", false},
      {kOutgoingMember, R"({"a": [{"target": "b", "source": "a", "weight": 1, "kind": "call"}]})", false},
      {kOutgoingMember, R"({"a": [{"source": "a", "target": "b", "weight": "1", "kind": "call"}]})", false},
      {kOutgoingMember, R"({"a\n": [{"source": "a", "target": "b", "weight": 1, "kind": "call"}]})", false},
      // per-file lists
      {kFileSymbolsMember, R"({"a.py": ["a.py::f::1", "a.py::g::9"], "b.py": [], "a.py": ["again"]})", true},
      {kFileSymbolsMember, R"({"a.py": [1]})", false},
      {kFileImportsMember, R"({"b.ts": ["./c", "react"]})", true},
      {kFileCallsMember, R"({"a.py": [["f", 3, "direct"], ["g", 4, ""], ["h", 5, "member"]], "b.py": []})", true},
      {kFileCallsMember, R"({"a.py": [["g", 4, null]]})", false},
      {kFileCallsMember, R"({"a.py": [["h", 5.0, "member"]]})", false},
      {kFileCallsMember, R"({"a.py": [["j", 7, "member", "extra"]]})", false},
      {kFileCallsMember, R"({"a.py": ["k"]})", false},
      {kFileImportBindingsMember,
       R"({"b.ts": [{"local_name": "x", "imported_name": "x", "module": "./c", "line": 1, "kind": "named"}]})", true},
      {kFileImportBindingsMember,
       R"({"b.ts": [{"local_name": "x", "imported_name": "x", "module": "./c", "line": 1}]})", false},
      {kFileExportsMember,
       R"({"c.ts": [{"exported_name": "x", "source_name": null, "module": null, "line": 1, "kind": "local"},
                    {"exported_name": "y", "source_name": "z", "module": "./d", "line": 2, "kind": "reexport"}]})",
       true},
      {kFileExportsMember,
       R"({"c.ts": [{"exported_name": "x", "source_name": nul, "module": null, "line": 1, "kind": "local"}]})", false},
      {kFileExportsMember,
       R"({"c.ts": [{"exported_name": "x", "source_name": 3, "module": null, "line": 1, "kind": "local"}]})", false},
      {kRoutesMember,
       R"([{"method": "GET", "path": "/items", "handler": "items", "file": "server.py", "line": 1, "framework": "fastapi"}]
})",
       true},
      {kRoutesMember,
       R"([{"method": "GET", "path": "/items", "handler": "items", "file": "server.py", "line": 1.5, "framework": "x"}])",
       false},
  };
  for (const Case& c : cases) {
    // Puts the piece into each failure message, since the rows of the table have no names.
    SCOPED_TRACE(c.piece);
    // A new payload per case, so that nothing from an earlier piece can hide a leftover or a
    // missing value.
    SessionPayload p;
    const std::optional<size_t> rest = read_written_piece(c.member, c.piece, p);
    // Checked in both directions: a piece that is unexpectedly refused fails as well, even though
    // refusing it would lose no data.
    EXPECT_EQ(rest.has_value(), c.accepted);
    if (!rest) {
      EXPECT_EQ(describe(p), "");  // nothing kept of a refused piece
      continue;
    }
    const GeneralReading general = read_generally(c.member, c.piece);
    // An accepted piece that the general reader rejects ends the test here, as there would be
    // nothing valid to compare with.
    ASSERT_TRUE(general.read);
    // For the piece that goes on with "outgoing", both must give the offset of the comma after the
    // closing bracket, kSymbol.size() + 2. For the routes piece that ends in a line break, both
    // must give the full size and not the place right after the bracket.
    EXPECT_EQ(*rest, general.rest);
    EXPECT_EQ(describe(p), general.payload);
  }
  // The identity members are never read here.
  SessionPayload p;
  // The same text is accepted for kOutgoingMember above, so the refusal here comes from the member
  // and not from the piece.
  EXPECT_FALSE(read_written_piece(kScanStatsMember, "{}", p).has_value());
}

}  // namespace
}  // namespace korvane
