/*
 * Turns the engine's graph, routes, modification times and encoded summaries into one string of
 * bytes, and turns such a string back into a RestorableCache. Nothing in the bytes names a field
 * or its type, so each writer and its reader must handle the same fields in the same order and
 * widths; a change to one side needs the same change on the other. Summaries are encoded per file
 * beforehand and pasted in whole while the files are written. Reading checks the checksum first,
 * then the leading text and the JSON file's version, and only then decodes the files, giving up on
 * the whole copy at the first thing that does not fit.
 */
#include "engine/incremental_binary.h"

#include <cstring>
#include <limits>
#include <stdexcept>
#include <unordered_map>

#include "engine/engine.h"
#include "model/cache_paths.h"
#include "util/crc32c.h"
#include "util/fs.h"

namespace korvane {
namespace {

// Checked before any field is decoded, so a change in the layout below needs a different text
// here; otherwise copies in the older layout would be read as if they were in the new one.
constexpr std::string_view kMagic = "KORVANE-INCREMENTAL-2\n";
// The copy ends with the CRC-32C of every byte before it, so that a damaged copy is refused, not restored.
constexpr size_t kChecksumBytes = sizeof(uint32_t);

// ---- writing ------------------------------------------------------------------------------------------------

class Out {
 public:
  // Keeps a reference, so the string must outlive the writer; the caller can go on appending to it
  // directly.
  explicit Out(std::string& bytes) : bytes_(bytes) {}
  // Copies the value as it lies in memory, so width and byte order are those of T on this machine.
  // Callers with a fixed layout name T, as the type of the argument would otherwise set the width.
  template <typename T>
  void number(T value) {
    static_assert(std::is_arithmetic_v<T>);
    char raw[sizeof(T)];
    std::memcpy(raw, &value, sizeof(T));
    bytes_.append(raw, sizeof(T));
  }
  void count(size_t n) {
    // Throws instead of letting the cast wrap, which would store a small count before a long list
    // and shift everything read after it.
    if (n > std::numeric_limits<uint32_t>::max()) throw std::length_error("list too long for the incremental copy");
    number(static_cast<uint32_t>(n));
  }
  void text(std::string_view s) {
    count(s.size());
    bytes_.append(s);
  }
  void optional_text(const std::optional<std::string>& s) {
    // The flag byte keeps nullopt apart from an empty string: nullopt is the single byte 0, while
    // "" is the byte 1 followed by a four-byte length of 0.
    number<uint8_t>(s ? 1 : 0);
    if (s) text(*s);
  }
  // Stores no length, so it suits only bytes whose end the reader can work out: the fixed leading
  // text and an already encoded summary.
  void raw(std::string_view s) { bytes_.append(s); }

 private:
  std::string& bytes_;
};

void write_symbol(Out& out, const Symbol& s) {
  for (const std::string* field : {&s.id, &s.name, &s.kind, &s.file}) out.text(*field);
  out.number<int32_t>(s.line), out.number<int32_t>(s.end_line), out.number<int32_t>(s.col);
  for (const std::string* field : {&s.visibility, &s.docstring, &s.signature, &s.return_type, &s.params}) {
    out.text(*field);
  }
  out.number<double>(s.pagerank);
}

void write_facts(Out& out, const KorvaneEngine& engine, const std::string& file,
                 const std::vector<const HttpRoute*>& routes) {
  const RepoGraph& graph = engine.graph;
  // Ids that find_symbol does not resolve are dropped before counting, because the count must
  // equal the number of symbols written: three ids with one unresolved store a count of 2.
  std::vector<const Symbol*> symbols;
  for (const std::string& id : graph.file_symbols.get(file)) {
    if (const Symbol* s = graph.find_symbol(id)) symbols.push_back(s);
  }
  out.count(symbols.size());
  for (const Symbol* s : symbols) write_symbol(out, *s);
  const auto& imports = graph.file_imports.get(file);
  out.count(imports.size());
  for (const std::string& module : imports) out.text(module);
  const auto& bindings = graph.file_import_bindings.get(file);
  out.count(bindings.size());
  for (const JSImportBinding& b : bindings) {
    out.text(b.local_name), out.text(b.imported_name), out.text(b.module), out.number<int32_t>(b.line),
        out.text(b.kind);
  }
  const auto& exports = graph.file_exports.get(file);
  out.count(exports.size());
  for (const JSExportBinding& b : exports) {
    out.text(b.exported_name), out.optional_text(b.source_name), out.optional_text(b.module);
    out.number<int32_t>(b.line), out.text(b.kind);
  }
  const auto& calls = graph.file_calls.get(file);
  out.count(calls.size());
  for (const CallReference& c : calls) out.text(c.name), out.number<int32_t>(c.line), out.text(c.kind);
  out.count(routes.size());
  for (const HttpRoute* r : routes) {
    out.text(r->method), out.text(r->path), out.text(r->handler), out.text(r->file);
    out.number<int32_t>(r->line), out.text(r->framework);
  }
}

// ---- reading ------------------------------------------------------------------------------------------------

struct Truncated : std::runtime_error {
  // Also thrown for a flag or tag outside its known values; read_incremental_binary turns it into
  // nullopt.
  Truncated() : std::runtime_error("incremental copy cut short") {}
};

class In {
 public:
  // Only views the bytes, which must stay alive while reading; the strings it returns are copies.
  explicit In(std::string_view bytes) : bytes_(bytes) {}
  template <typename T>
  T number() {
    need(sizeof(T));
    T value;
    // Copied instead of read through a cast pointer, since after strings of varying length a
    // number can start at an unaligned position.
    std::memcpy(&value, bytes_.data() + at_, sizeof(T));
    at_ += sizeof(T);
    return value;
  }
  size_t count() {
    size_t n = number<uint32_t>();
    // Stops a bad count before its loop starts: with 10 bytes left, a count of 11 is refused at
    // once.
    if (n > bytes_.size() - at_) throw Truncated();  // every item takes at least a byte
    return n;
  }
  std::string text() {
    size_t n = number<uint32_t>();
    need(n);
    std::string s(bytes_.substr(at_, n));
    at_ += n;
    return s;
  }
  std::optional<std::string> optional_text() {
    uint8_t present = number<uint8_t>();
    if (present > 1) throw Truncated();
    return present ? std::optional<std::string>(text()) : std::nullopt;
  }
  // Moves forward only on a match. Fewer bytes left than expected simply compare unequal.
  bool skip(std::string_view expected) {
    if (bytes_.substr(at_, expected.size()) != expected) return false;
    at_ += expected.size();
    return true;
  }
  bool done() const { return at_ == bytes_.size(); }

 private:
  void need(size_t n) const {
    // The position never passes the end, so this subtraction cannot wrap, whereas adding n to the
    // position could overflow for a huge n.
    if (n > bytes_.size() - at_) throw Truncated();
  }
  std::string_view bytes_;
  size_t at_ = 0;
};

Symbol read_symbol(In& in) {
  Symbol s;
  for (std::string* field : {&s.id, &s.name, &s.kind, &s.file}) *field = in.text();
  // The comma operator runs these reads from left to right, which the format depends on; the same
  // holds for the comma-joined reads below.
  s.line = in.number<int32_t>(), s.end_line = in.number<int32_t>(), s.col = in.number<int32_t>();
  for (std::string* field : {&s.visibility, &s.docstring, &s.signature, &s.return_type, &s.params}) *field = in.text();
  s.pagerank = in.number<double>();
  return s;
}

FileFacts read_facts(In& in) {
  FileFacts facts;
  for (size_t n = in.count(); n > 0; --n) facts.symbols.push_back(read_symbol(in));
  // Only the module's text is stored for an import, so the other member is filled with 0.
  for (size_t n = in.count(); n > 0; --n) facts.imports.push_back({in.text(), 0});
  for (size_t n = in.count(); n > 0; --n) {
    JSImportBinding b;
    b.local_name = in.text(), b.imported_name = in.text(), b.module = in.text();
    b.line = in.number<int32_t>(), b.kind = in.text();
    facts.import_bindings.push_back(std::move(b));
  }
  for (size_t n = in.count(); n > 0; --n) {
    JSExportBinding b;
    b.exported_name = in.text(), b.source_name = in.optional_text(), b.module = in.optional_text();
    b.line = in.number<int32_t>(), b.kind = in.text();
    facts.export_bindings.push_back(std::move(b));
  }
  for (size_t n = in.count(); n > 0; --n) {
    CallReference c;
    c.name = in.text(), c.line = in.number<int32_t>(), c.kind = in.text();
    facts.calls.push_back(std::move(c));
  }
  for (size_t n = in.count(); n > 0; --n) {
    HttpRoute r;
    r.method = in.text(), r.path = in.text(), r.handler = in.text(), r.file = in.text();
    r.line = in.number<int32_t>(), r.framework = in.text();
    facts.routes.push_back(std::move(r));
  }
  return facts;
}

// Tags of a stored summary.
constexpr uint8_t kNoSummary = 0;  // the precise pass analyses the file itself
// Means a summary was made and is empty, unlike kNoSummary, where none was stored.
constexpr uint8_t kContributesNothing = 1;
constexpr uint8_t kSummary = 2;

std::optional<std::optional<ModuleInfo>> read_summary(In& in) {
  uint8_t tag = in.number<uint8_t>();
  if (tag == kNoSummary) return std::nullopt;
  // Gives a filled outer optional around an empty inner one; returning std::nullopt here would
  // instead say that no summary was stored.
  if (tag == kContributesNothing) return std::optional<ModuleInfo>();
  if (tag != kSummary) throw Truncated();
  ModuleInfo info;
  info.filepath = in.text();
  for (size_t n = in.count(); n > 0; --n) {
    ClassInfo c;
    c.name = in.text();
    for (size_t m = in.count(); m > 0; --m) {
      // Read into a variable first because the order in which function arguments are evaluated is
      // unspecified; with both reads inside the call, the line number could be taken before the
      // name.
      std::string method = in.text();
      c.methods.insert_or_assign(std::move(method), in.number<int32_t>());
    }
    // The map key follows the class's name and methods, matching encode_callgraph_summary.
    std::string key = in.text();
    info.classes.insert_or_assign(std::move(key), std::move(c));
  }
  for (size_t n = in.count(); n > 0; --n) {
    std::string name = in.text();
    info.functions.insert_or_assign(std::move(name), in.number<int32_t>());
  }
  for (size_t n = in.count(); n > 0; --n) {
    std::string local = in.text();
    info.imports.insert_or_assign(std::move(local), in.text());
  }
  for (size_t n = in.count(); n > 0; --n) {
    CallSite site;
    site.name = in.text(), site.class_name = in.text(), site.line = in.number<int32_t>(), site.caller = in.text();
    info.calls.push_back(std::move(site));
  }
  return std::optional<ModuleInfo>(std::move(info));
}

void write_version(Out& out, const StoredFileVersion& v) {
  out.number<uint64_t>(v.device), out.number<uint64_t>(v.inode), out.number<uint64_t>(v.size);
  out.number<int64_t>(v.mtime_ns), out.number<int64_t>(v.ctime_ns);
}

StoredFileVersion read_version(In& in) {
  StoredFileVersion v;
  v.device = in.number<uint64_t>(), v.inode = in.number<uint64_t>(), v.size = in.number<uint64_t>();
  v.mtime_ns = in.number<int64_t>(), v.ctime_ns = in.number<int64_t>();
  return v;
}

void append_checksum(std::string& bytes) {
  // Computed before the append, so it covers everything except itself. Nothing may be added
  // afterwards, as checked_body takes the last four bytes for the checksum.
  uint32_t crc = crc32c(bytes);
  char raw[kChecksumBytes];
  std::memcpy(raw, &crc, kChecksumBytes);
  bytes.append(raw, kChecksumBytes);
}

// The bytes before the checksum when it matches them; nullopt for a copy too short to hold one or damaged.
std::optional<std::string_view> checked_body(std::string_view bytes) {
  // The smallest length let through is 26 bytes, 22 of leading text and 4 of checksum, which also
  // keeps the subtraction below from wrapping.
  if (bytes.size() < kMagic.size() + kChecksumBytes) return std::nullopt;
  std::string_view body = bytes.substr(0, bytes.size() - kChecksumBytes);
  uint32_t stored = 0;
  std::memcpy(&stored, bytes.data() + body.size(), kChecksumBytes);
  if (stored != crc32c(body)) return std::nullopt;
  return body;
}

}  // namespace

std::string incremental_binary_path(std::string_view project_path) {
  return get_project_cache_dir(project_path) + "/incremental.bin";
}

// The result starts with its own tag, so it can be placed in the copy unchanged where read_summary
// expects one. kNoSummary is never produced here; incremental_binary_bytes writes it for files
// that have no entry.
std::string encode_callgraph_summary(const std::optional<ModuleInfo>& summary) {
  std::string bytes;
  Out out(bytes);
  if (!summary) {
    out.number<uint8_t>(kContributesNothing);
    return bytes;
  }
  out.number<uint8_t>(kSummary);
  out.text(summary->filepath);
  out.count(summary->classes.size());
  for (const auto& [key, c] : summary->classes) {
    out.text(c.name);
    out.count(c.methods.size());
    for (const auto& [method, line] : c.methods) out.text(method), out.number<int32_t>(line);
    out.text(key);
  }
  out.count(summary->functions.size());
  for (const auto& [name, line] : summary->functions) out.text(name), out.number<int32_t>(line);
  out.count(summary->imports.size());
  for (const auto& [local, target] : summary->imports) out.text(local), out.text(target);
  out.count(summary->calls.size());
  for (const CallSite& site : summary->calls) {
    out.text(site.name), out.text(site.class_name), out.number<int32_t>(site.line), out.text(site.caller);
  }
  return bytes;
}

std::string incremental_binary_bytes(const KorvaneEngine& engine, const StoredFileVersion& json_version,
                                     std::string_view root_hash, std::string_view git_head,
                                     const std::unordered_map<std::string, std::string>& summaries) {
  // Groups the routes once instead of searching them all for each file. Keys and pointers refer
  // into engine.routes, which must not change while this runs. A route whose file is not in
  // file_symbols is not stored.
  std::unordered_map<std::string_view, std::vector<const HttpRoute*>> routes_by_file;
  for (const HttpRoute& route : engine.routes) routes_by_file[route.file].push_back(&route);
  // A lasting empty list lets the choice below yield a reference; a temporary there would make it
  // copy each file's list.
  static const std::vector<const HttpRoute*> kNoRoutes;
  std::string bytes;
  Out out(bytes);
  out.raw(kMagic);
  write_version(out, json_version);
  out.text(root_hash), out.text(git_head);
  out.count(engine.graph.file_symbols.size());
  for (const auto& [file, ids] : engine.graph.file_symbols) {
    out.text(file);
    auto mtime = engine.mtime_cache.find(file);
    // A file with no recorded time is stored with 0.0.
    out.number<double>(mtime == engine.mtime_cache.end() ? 0.0 : mtime->second);
    auto routes = routes_by_file.find(file);
    write_facts(out, engine, file, routes == routes_by_file.end() ? kNoRoutes : routes->second);
    auto summary = summaries.find(file);
    if (summary == summaries.end()) {
      out.number<uint8_t>(kNoSummary);
    } else {
      // Already tagged, so neither a tag nor a length is added.
      out.raw(summary->second);
    }
  }
  append_checksum(bytes);
  return bytes;
}

std::optional<RestorableCache> read_incremental_binary(std::string_view bytes, const StoredFileVersion& current) {
  std::optional<std::string_view> body = checked_body(bytes);
  if (!body) return std::nullopt;
  try {
    In in(*body);
    // The order matters: skip must move past the leading text before the version can be read, and
    // a mismatch in either ends the read before any file is decoded.
    if (!in.skip(kMagic) || read_version(in) != current) return std::nullopt;
    RestorableCache cache;
    cache.project_root_hash = in.text();
    cache.git_head = in.text();
    for (size_t n = in.count(); n > 0; --n) {
      std::string file = in.text();
      RestorableFile entry;
      entry.mtime = in.number<double>();
      // The facts are always present for a file read here, and route_warnings stays empty, since a
      // malformed field rejects the whole copy instead of one row.
      entry.facts = read_facts(in);
      entry.callgraph_summary = read_summary(in);
      cache.files.insert_or_assign(std::move(file), std::move(entry));
    }
    // Bytes left over mean the contents do not follow this layout, even though every read
    // succeeded.
    if (!in.done()) return std::nullopt;
    return cache;
  } catch (const std::exception&) {
    // Files decoded before the failure are dropped with the local cache, so the caller gets a
    // complete cache or none.
    return std::nullopt;
  }
}

}  // namespace korvane
