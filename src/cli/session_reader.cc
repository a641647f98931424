#include "cli/session_reader.h"

#include <simdjson.h>

#include <cstdint>
#include <stdexcept>
#include <utility>
#include <vector>

#include "model/constants.h"
#include "model/serialize.h"
#include "util/fs.h"
#include "util/json.h"
#include "util/log.h"

namespace korvane::cli {
namespace {

namespace od = simdjson::ondemand;

const Logger& log() { return get_logger("src.cli.handlers"); }

// Thrown for any field of the wrong shape; restoring then treats the whole file as unusable.
struct BadShape : std::runtime_error {
  BadShape() : std::runtime_error("malformed session payload") {}
};

// Thrown when the file is well formed but belongs to another project or fingerprint: no need to read further.
struct Mismatch : std::runtime_error {
  Mismatch() : std::runtime_error("session of another project or fingerprint") {}
};

template <typename T>
T checked(simdjson::simdjson_result<T>&& result) {
  T value;
  if (std::move(result).get(value)) throw BadShape();
  return value;
}

std::string_view text_view(od::value v) { return checked(v.get_string()); }
std::string text(od::value v) { return std::string(text_view(v)); }

int64_t integer(od::value v) {
  od::number number = checked(v.get_number());
  switch (number.get_number_type()) {
    case od::number_type::signed_integer:
      return number.get_int64();
    case od::number_type::unsigned_integer:
      return static_cast<int64_t>(number.get_uint64());
    default:
      throw BadShape();
  }
}

double real(od::value v) { return checked(v.get_number()).as_double(); }

bool boolean(od::value v) { return checked(v.get_bool()); }

std::optional<std::string> text_or_null(od::value v) {
  if (checked(v.is_null())) return std::nullopt;
  return text(v);
}

// Calls visit(key, value) for each member of the object `v`, in document order.
template <typename Visit>
void for_each_member(od::value v, Visit&& visit) {
  od::object object = checked(v.get_object());
  for (auto member_result : object) {
    od::field member = checked(std::move(member_result));
    std::string_view key = checked(member.unescaped_key());
    visit(key, member.value());
  }
}

template <typename Visit>
void for_each_item(od::value v, Visit&& visit) {
  od::array array = checked(v.get_array());
  for (auto item_result : array) visit(checked(std::move(item_result)));
}

// Which of an object's known keys were met, so that the first of repeated keys wins (as a lookup by key finds the
// first) and required ones can be checked at the end.
class SeenKeys {
 public:
  // True the first time `bit` is marked.
  bool first(unsigned bit) {
    const bool fresh = (mask_ & (1u << bit)) == 0;
    mask_ |= 1u << bit;
    return fresh;
  }
  void require(unsigned bits) const {
    if ((mask_ & bits) != bits) throw BadShape();
  }

 private:
  uint32_t mask_ = 0;
};

Symbol read_symbol(od::value v) {
  enum : unsigned { kId, kName, kKind, kFile, kLine, kEndLine, kCol, kVisibility, kDoc, kSig, kReturn, kParams, kRank };
  Symbol s;
  SeenKeys seen;
  for_each_member(v, [&](std::string_view key, od::value field) {
    if (key == "id") {
      if (seen.first(kId)) s.id = text(field);
    } else if (key == "name") {
      if (seen.first(kName)) s.name = text(field);
    } else if (key == "kind") {
      if (seen.first(kKind)) s.kind = text(field);
    } else if (key == "file") {
      if (seen.first(kFile)) s.file = text(field);
    } else if (key == "line") {
      if (seen.first(kLine)) s.line = static_cast<int>(integer(field));
    } else if (key == "end_line") {
      if (seen.first(kEndLine)) s.end_line = static_cast<int>(integer(field));
    } else if (key == "col") {
      if (seen.first(kCol)) s.col = static_cast<int>(integer(field));
    } else if (key == "visibility") {
      if (seen.first(kVisibility)) s.visibility = text(field);
    } else if (key == "docstring") {
      if (seen.first(kDoc)) s.docstring = text(field);
    } else if (key == "signature") {
      if (seen.first(kSig)) s.signature = text(field);
    } else if (key == "return_type") {
      if (seen.first(kReturn)) s.return_type = text(field);
    } else if (key == "params") {
      if (seen.first(kParams)) s.params = text(field);
    } else if (key == "pagerank") {
      if (seen.first(kRank)) s.pagerank = real(field);
    }
  });
  seen.require(1u << kId | 1u << kName | 1u << kKind | 1u << kFile | 1u << kLine);
  return s;
}

Edge read_edge(od::value v) {
  enum : unsigned { kSource, kTarget, kWeight, kKind };
  Edge edge;
  edge.weight = 1.0;
  edge.kind = "call";
  SeenKeys seen;
  for_each_member(v, [&](std::string_view key, od::value field) {
    if (key == "source") {
      if (seen.first(kSource)) edge.source = text(field);
    } else if (key == "target") {
      if (seen.first(kTarget)) edge.target = text(field);
    } else if (key == "weight") {
      if (seen.first(kWeight)) edge.weight = real(field);
    } else if (key == "kind") {
      if (seen.first(kKind)) edge.kind = text(field);
    }
  });
  seen.require(1u << kSource | 1u << kTarget);
  return edge;
}

// Any JSON value as a Json tree; only the rare loose call forms need one.
Json to_json(od::value v) {
  switch (checked(v.type())) {
    case od::json_type::object: {
      Json object = Json::object();
      for_each_member(v, [&](std::string_view key, od::value field) {
        if (!object.contains(key)) object[std::string(key)] = to_json(field);
      });
      return object;
    }
    case od::json_type::array: {
      Json array = Json::array();
      for_each_item(v, [&](od::value item) { array.push_back(to_json(item)); });
      return array;
    }
    case od::json_type::number: {
      od::number number = checked(v.get_number());
      if (number.is_int64()) return number.get_int64();
      if (number.is_uint64()) return number.get_uint64();
      return number.get_double();
    }
    case od::json_type::string:
      return text(v);
    case od::json_type::boolean:
      return boolean(v);
    case od::json_type::null:
      if (!checked(v.is_null())) throw BadShape();
      return nullptr;
  }
  throw BadShape();
}

// The stored form [name, line, kind-or-null] is read directly; any looser form goes through the general rule.
CallReference read_call(od::value v) {
  if (checked(v.type()) != od::json_type::array) return call_reference_parts(to_json(v));
  std::string_view name, kind;
  int64_t line = 0;
  size_t plain = 0;  // leading items that fit the stored form
  Json loose = Json::array();
  for_each_item(v, [&](od::value item) {
    if (plain == 3) return;  // the stored form holds; later items do not matter
    if (loose.empty()) {
      const od::json_type type = checked(item.type());
      if (plain == 0 && type == od::json_type::string) {
        name = text_view(item), ++plain;
        return;
      }
      if (plain == 1 && type == od::json_type::number) {
        od::number number = checked(item.get_number());
        if (number.is_int64()) {
          line = number.get_int64(), ++plain;
          return;
        }
        loose.push_back(std::string(name));
        loose.push_back(number.is_uint64() ? Json(number.get_uint64()) : Json(number.get_double()));
        return;
      }
      if (plain == 2 && type == od::json_type::string) {
        kind = text_view(item), ++plain;
        return;
      }
      if (plain == 2 && type == od::json_type::null && checked(item.is_null())) {
        ++plain;
        return;
      }
      // The stored form breaks here: the items read so far join the loose form.
      if (plain > 0) loose.push_back(std::string(name));
      if (plain > 1) loose.push_back(line);
    }
    loose.push_back(to_json(item));
  });
  if (plain == 3) return {std::string(name), static_cast<int>(line), kind.empty() ? "direct" : std::string(kind)};
  if (loose.empty()) {
    if (plain > 0) loose.push_back(std::string(name));
    if (plain > 1) loose.push_back(line);
  }
  return call_reference_parts(loose);
}

JSImportBinding read_import_binding(od::value v) {
  enum : unsigned { kLocal, kImported, kModule, kLine, kKind };
  JSImportBinding b;
  SeenKeys seen;
  for_each_member(v, [&](std::string_view key, od::value field) {
    if (key == "local_name") {
      if (seen.first(kLocal)) b.local_name = text(field);
    } else if (key == "imported_name") {
      if (seen.first(kImported)) b.imported_name = text(field);
    } else if (key == "module") {
      if (seen.first(kModule)) b.module = text(field);
    } else if (key == "line") {
      if (seen.first(kLine)) b.line = static_cast<int>(integer(field));
    } else if (key == "kind") {
      if (seen.first(kKind)) b.kind = text(field);
    }
  });
  seen.require(1u << kLocal | 1u << kImported | 1u << kModule | 1u << kLine);
  return b;
}

JSExportBinding read_export_binding(od::value v) {
  enum : unsigned { kExported, kSource, kModule, kLine, kKind };
  JSExportBinding b;
  SeenKeys seen;
  for_each_member(v, [&](std::string_view key, od::value field) {
    if (key == "exported_name") {
      if (seen.first(kExported)) b.exported_name = text(field);
    } else if (key == "source_name") {
      if (seen.first(kSource)) b.source_name = text_or_null(field);
    } else if (key == "module") {
      if (seen.first(kModule)) b.module = text_or_null(field);
    } else if (key == "line") {
      if (seen.first(kLine)) b.line = static_cast<int>(integer(field));
    } else if (key == "kind") {
      if (seen.first(kKind)) b.kind = text(field);
    }
  });
  seen.require(1u << kExported | 1u << kLine);
  return b;
}

HttpRoute read_route(od::value v) {
  enum : unsigned { kMethod, kPath, kHandler, kFile, kLine, kFramework };
  HttpRoute r;
  SeenKeys seen;
  for_each_member(v, [&](std::string_view key, od::value field) {
    if (key == "method") {
      if (seen.first(kMethod)) r.method = text(field);
    } else if (key == "path") {
      if (seen.first(kPath)) r.path = text(field);
    } else if (key == "handler") {
      if (seen.first(kHandler)) r.handler = text(field);
    } else if (key == "file") {
      if (seen.first(kFile)) r.file = text(field);
    } else if (key == "line") {
      if (seen.first(kLine)) r.line = static_cast<int>(integer(field));
    } else if (key == "framework") {
      if (seen.first(kFramework)) r.framework = text(field);
    }
  });
  seen.require((1u << 6) - 1);
  return r;
}

void read_scan_stats(od::value v, ScanStats& s) {
  enum : unsigned { kListed, kSelected, kProcessed, kPath, kLarge, kTruncated, kFailed, kDuration, kTimeout, kSkipped };
  SeenKeys seen;
  for_each_member(v, [&](std::string_view key, od::value field) {
    if (key == "listed_source_files") {
      if (seen.first(kListed)) s.listed_source_files = integer(field);
    } else if (key == "selected_source_files") {
      if (seen.first(kSelected)) s.selected_source_files = integer(field);
    } else if (key == "processed_files") {
      if (seen.first(kProcessed)) s.processed_files = integer(field);
    } else if (key == "filtered_path_files") {
      if (seen.first(kPath)) s.filtered_path_files = integer(field);
    } else if (key == "filtered_large_files") {
      if (seen.first(kLarge)) s.filtered_large_files = integer(field);
    } else if (key == "truncated_files") {
      if (seen.first(kTruncated)) s.truncated_files = integer(field);
    } else if (key == "failed_files") {
      if (seen.first(kFailed)) for_each_item(field, [&](od::value item) { s.failed_files.push_back(text(item)); });
    } else if (key == "scan_duration_ms") {
      if (seen.first(kDuration)) s.scan_duration_ms = integer(field);
    } else if (key == "timeout_triggered") {
      if (seen.first(kTimeout)) s.timeout_triggered = boolean(field);
    } else if (key == "skipped_files") {
      if (seen.first(kSkipped)) s.skipped_files = integer(field);
    }
  });
}

// file -> list of items; every key is kept, repeated keys append to one list.
template <typename T, typename ReadItem>
void read_list_map(od::value v, ListMap<T>& map, ReadItem&& read_item) {
  for_each_member(v, [&](std::string_view file, od::value items) {
    std::vector<T>& list = map.at(file);
    for_each_item(items, [&](od::value item) { list.push_back(read_item(item)); });
  });
}

// Everything a session file holds, gathered before the engine is made.
struct Payload {
  std::optional<int64_t> version;
  std::optional<std::string> project_root;
  std::optional<std::string> fingerprint;
  std::optional<std::string> scan_state;
  RepoGraph graph;
  ScanStats scan_stats;
  std::vector<HttpRoute> routes;
};

void read_symbols(od::value v, RepoGraph& graph) {
  od::array array = checked(v.get_array());
  graph.symbols.reserve(checked(array.count_elements()));
  for (auto row_result : array) {
    Symbol symbol = read_symbol(checked(std::move(row_result)));
    std::string id = symbol.id;
    graph.symbols.insert_or_assign(std::move(id), std::move(symbol));
  }
}

void read_outgoing(od::value v, RepoGraph& graph) {
  for_each_member(v, [&](std::string_view source, od::value rows) {
    for_each_item(rows, [&](od::value row) { graph.add_edge_under(source, read_edge(row)); });
  });
}

// Reads the top-level object. The identity fields come first in files this program writes, so a stale file is
// given up on before its bulk is read.
void read_payload(od::document& doc, const std::optional<SessionIdentity>& expected, Payload& p) {
  enum : unsigned {
    kVersion, kRoot, kFingerprint, kState, kStats, kSymbols, kOutgoing, kFileSymbols, kImports, kCalls,
    kImportBindings, kExports, kRoutes
  };
  SeenKeys seen;
  od::object object = checked(doc.get_object());
  for (auto member_result : object) {
    od::field member = checked(std::move(member_result));
    std::string_view key = checked(member.unescaped_key());
    od::value v = member.value();
    if (key == "version") {
      if (!seen.first(kVersion)) continue;
      od::number number;
      if (v.get_number().get(number) || !number.is_int64() || number.get_int64() != SESSION_CACHE_VERSION) {
        throw Mismatch();
      }
      p.version = number.get_int64();
    } else if (key == "project_root") {
      if (!seen.first(kRoot)) continue;
      std::string_view root;
      if (v.get_string().get(root)) throw Mismatch();
      if (expected && root != expected->project_root) throw Mismatch();
      p.project_root = std::string(root);
    } else if (key == "fingerprint") {
      // Restoring a given text does not depend on it; a load checks it against the expected one, or reports it.
      if (!seen.first(kFingerprint) || !expected) continue;
      std::string_view stored;
      if (v.get_string().get(stored)) throw Mismatch();
      if (expected->fingerprint && stored != *expected->fingerprint) throw Mismatch();
      p.fingerprint = std::string(stored);
    } else if (key == "scan_state") {
      if (seen.first(kState)) p.scan_state = text(v);
    } else if (key == "scan_stats") {
      if (seen.first(kStats)) read_scan_stats(v, p.scan_stats);
    } else if (key == "symbols") {
      if (seen.first(kSymbols)) read_symbols(v, p.graph);
    } else if (key == "outgoing") {
      if (seen.first(kOutgoing)) read_outgoing(v, p.graph);
    } else if (key == "file_symbols") {
      if (seen.first(kFileSymbols)) read_list_map(v, p.graph.file_symbols, text);
    } else if (key == "file_imports") {
      if (seen.first(kImports)) read_list_map(v, p.graph.file_imports, text);
    } else if (key == "file_calls") {
      if (seen.first(kCalls)) read_list_map(v, p.graph.file_calls, read_call);
    } else if (key == "file_import_bindings") {
      if (seen.first(kImportBindings)) read_list_map(v, p.graph.file_import_bindings, read_import_binding);
    } else if (key == "file_exports") {
      if (seen.first(kExports)) read_list_map(v, p.graph.file_exports, read_export_binding);
    } else if (key == "routes") {
      if (seen.first(kRoutes)) for_each_item(v, [&](od::value row) { p.routes.push_back(read_route(row)); });
    }
  }
  // Nothing may follow the object: its end must be the end of the text.
  if (doc.current_location().error() != simdjson::OUT_OF_BOUNDS) throw BadShape();
}

RestoredSession restore_padded(const simdjson::padded_string& padded, const std::optional<SessionIdentity>& expected) {
  try {
    od::parser parser;
    od::document doc;
    if (parser.iterate(padded).get(doc)) return {};
    Payload p;
    read_payload(doc, expected, p);
    if (!p.version || !p.project_root || p.project_root->empty()) return {};
    if (expected && !p.fingerprint) return {};

    auto engine = std::make_unique<KorvaneEngine>(*p.project_root);
    engine->graph = std::move(p.graph);
    engine->scan_stats = std::move(p.scan_stats);
    engine->routes = std::move(p.routes);
    engine->scan_state = p.scan_state.value_or("scanned");
    if (engine->scan_state == "idle") {
      log().debug("Discarding session engine with idle scan_state");
      return {};
    }
    std::optional<std::string> warning;
    if (engine->scan_state != "scanned") {
      warning = "Restoring session engine with non-standard scan_state='" + engine->scan_state + "'";
    }
    engine->mark_restored();
    return {std::move(engine), p.fingerprint.value_or(""), std::move(warning)};
  } catch (const std::exception&) {
    return {};
  }
}

}  // namespace

void RestoredSession::log_warning() const {
  if (engine && warning) log().warning(*warning);
}

std::unique_ptr<KorvaneEngine> restore_session_text(std::string_view text,
                                                    const std::optional<SessionIdentity>& expected) {
  try {
    simdjson::padded_string padded(text);
    RestoredSession session = restore_padded(padded, expected);
    session.log_warning();
    return std::move(session.engine);
  } catch (const std::exception&) {
    return nullptr;
  }
}

RestoredSession restore_session_file(const std::string& path, const SessionIdentity& expected) {
  try {
    // Read straight into simdjson's padded buffer: the file can be tens of megabytes. Only a regular file: opening
    // a FIFO in its place would wait for a writer forever.
    if (!is_regular_file(path)) return {};
    simdjson::padded_string padded;
    if (simdjson::padded_string::load(path).get(padded)) return {};
    return restore_padded(padded, expected);
  } catch (const std::exception&) {
    return {};
  }
}

}  // namespace korvane::cli
