#include "session/binary_copy.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "model/constants.h"
#include "model/record_fields.h"
#include "util/byte_source.h"
#include "util/crc32c.h"
#include "util/fs.h"
#include "util/parallel.h"

namespace korvane {
namespace {

// Layout: the magic text, a byte-order mark, the format number, the session version, the session file version it
// was made from, the project root, the fingerprint and the scan state; then the sections, each read by a thread of
// its own: the counters and the symbols, cut into four sections; interned ids, edges and the outgoing and incoming
// owner of every edge; the five per-file maps and the routes; then the trailer: where each section starts and where
// the last one ends, the CRC-32C of the header and of each section, and the CRC-32C of the trailer before it. A
// copy whose checksums do not all hold is not used, so that a damaged byte makes the session file decide rather
// than change the answers of every later call. A record's fields follow its table in model/record_fields.h. Numbers are
// in the machine's own byte order (the mark tells another order apart); a text is its length (32 bits) and its bytes; a
// list is its length and its items; an absent text is a 0 byte, a present one a 1 byte and the text; a flag is a byte,
// 0 or 1; a line or column is 32 bits, a counter 64, an interned id 32.
constexpr std::string_view kMagic = "KORVANE\x1a";
constexpr uint32_t kByteOrderMark = 0x01020304;
constexpr uint32_t kFormat = 4;

// The symbols are cut into a few sections of whole blocks, read at once and then joined.
constexpr unsigned kSymbolSections = 4;
enum Section : unsigned {
  kSymbolsSection,  // the first of the symbol sections
  kEdgesSection = kSymbolSections,
  kFilesSection,
  kSectionCount
};

// The positions [begin, end) of the symbols in symbol section `k`: all but the last hold a multiple of the map's
// block size, so that the maps read apart join without moving a symbol.
std::pair<size_t, size_t> symbol_range(size_t symbols, unsigned k) {
  const size_t blocks = (symbols + SymbolMap::kBlockSize - 1) / SymbolMap::kBlockSize;
  const size_t per_section = (blocks + kSymbolSections - 1) / kSymbolSections * SymbolMap::kBlockSize;
  return {std::min(symbols, k * per_section), std::min(symbols, (k + 1) * per_section)};
}

// ---- writing ---------------------------------------------------------------------------------------------

// Writes forward into a buffer of about a megabyte that is handed to `sink` whenever it fills, so that the copy is
// never held whole: making tens of megabytes of fresh memory costs more than writing them.
class Writer {
 public:
  using Sink = std::function<void(std::string_view)>;
  explicit Writer(Sink sink) : sink_(std::move(sink)) { buffer_.reserve(kBufferBytes + 4096); }

  void byte(uint8_t value) { raw(&value, 1); }
  void u32(uint32_t value) { raw(&value, sizeof value); }
  void u64(uint64_t value) { raw(&value, sizeof value); }
  void i32(int32_t value) { raw(&value, sizeof value); }
  void i64(int64_t value) { raw(&value, sizeof value); }
  void real(double value) { raw(&value, sizeof value); }
  void count(size_t n) {
    if (n > UINT32_MAX) throw std::length_error("too long for a session binary copy");
    u32(static_cast<uint32_t>(n));
  }
  void text(std::string_view value) {
    count(value.size());
    raw(value.data(), value.size());
  }
  void optional_text(const std::optional<std::string>& value) {
    byte(value ? 1 : 0);
    if (value) text(*value);
  }
  // A record field of each type.
  void field(const std::string& value) { text(value); }
  void field(const std::optional<std::string>& value) { optional_text(value); }
  void field(int value) { i32(value); }
  void field(int64_t value) { i64(value); }
  void field(uint32_t value) { u32(value); }
  void field(double value) { real(value); }
  void field(bool value) { byte(value ? 1 : 0); }
  void field(const std::vector<std::string>& texts) {
    count(texts.size());
    for (const std::string& t : texts) text(t);
  }
  // Bytes written so far.
  size_t offset() const { return handed_ + buffer_.size(); }
  // The CRC-32C of the bytes written since the last call (or since the start), for the part they make.
  uint32_t checksum() {
    fold_into_checksum();
    return std::exchange(crc_, 0);
  }
  // Hands over what the buffer holds.
  void flush() {
    if (buffer_.empty()) return;
    fold_into_checksum();
    sink_(buffer_);
    handed_ += buffer_.size();
    buffer_.clear();
    checked_ = 0;
  }

 private:
  static constexpr size_t kBufferBytes = 1 << 20;
  void raw(const void* data, size_t n) {
    buffer_.append(static_cast<const char*>(data), n);
    if (buffer_.size() >= kBufferBytes) flush();
  }

  void fold_into_checksum() {
    crc_ = crc32c_extend(crc_, buffer_.data() + checked_, buffer_.size() - checked_);
    checked_ = buffer_.size();
  }

  Sink sink_;
  std::string buffer_;
  size_t handed_ = 0;
  uint32_t crc_ = 0;
  size_t checked_ = 0;  // bytes of the buffer already in crc_
};

void write_version(Writer& w, const StoredFileVersion& v) {
  w.u64(v.device), w.u64(v.inode), w.u64(v.size), w.i64(v.mtime_ns), w.i64(v.ctime_ns);
}

template <const auto& Fields, typename Record>
void write_record(Writer& w, const Record& record) {
  for_each_field(Fields, [&](const auto& f, size_t) { w.field(record.*f.member); });
}

void write_owners(Writer& w, const EdgeLists& lists) {
  w.count(lists.owners().size());
  for (uint32_t owner : lists.owners()) w.u32(owner);
}

template <typename T, typename WriteItem>
void write_list_map(Writer& w, const ListMap<T>& map, WriteItem&& write_item) {
  w.count(map.size());
  for (const auto& [file, items] : map) {
    w.text(file);
    w.count(items.size());
    for (const T& item : items) write_item(item);
  }
}

void write_symbols_section(Writer& w, const KorvaneEngine& engine, unsigned k) {
  if (k == kSymbolsSection) write_record<SCAN_STATS_FIELDS>(w, engine.scan_stats);
  const SymbolMap& symbols = engine.graph.symbols;
  const auto [begin, end] = symbol_range(symbols.size(), k);
  w.count(end - begin);
  for (size_t position = begin; position < end; ++position) {
    write_record<SYMBOL_FIELDS>(w, symbols.at_position(position));
  }
}

void write_edges_section(Writer& w, const RepoGraph& g) {
  w.count(g.ids.size());
  for (uint32_t number = 0; number < g.ids.size(); ++number) w.text(g.ids.text(number));
  w.count(g.edges.size());
  for (const Edge& e : g.edges) write_record<EDGE_FIELDS>(w, e);
  write_owners(w, g.outgoing);
  write_owners(w, g.incoming);
}

void write_files_section(Writer& w, const KorvaneEngine& engine) {
  const RepoGraph& g = engine.graph;
  write_list_map(w, g.file_symbols, [&](const std::string& id) { w.text(id); });
  write_list_map(w, g.file_imports, [&](const std::string& module) { w.text(module); });
  write_list_map(w, g.file_calls, [&](const CallReference& c) { write_record<CALL_REFERENCE_FIELDS>(w, c); });
  write_list_map(w, g.file_import_bindings,
                 [&](const JSImportBinding& b) { write_record<IMPORT_BINDING_FIELDS>(w, b); });
  write_list_map(w, g.file_exports, [&](const JSExportBinding& b) { write_record<EXPORT_BINDING_FIELDS>(w, b); });
  w.count(engine.routes.size());
  for (const HttpRoute& route : engine.routes) write_record<ROUTE_FIELDS>(w, route);
}

// ---- reading ---------------------------------------------------------------------------------------------

struct BinaryShapeError : std::runtime_error {
  BinaryShapeError() : std::runtime_error("malformed session binary copy") {}
};

// Reads the bytes [begin, end) of a source forward through one buffer that is used over and over: reading a file
// of many megabytes into memory of its own costs more than decoding it, since every fresh page has to be cleared.
// Anything past `end` is a shape error. A view it returns is valid until its next read.
class Reader {
 public:
  // `buffer_bytes`: how much is read at a time (more when an item needs it).
  Reader(const ByteSource& source, size_t begin, size_t end, size_t buffer_bytes = size_t{1} << 20)
      : source_(source), buffer_bytes_(buffer_bytes), next_(begin), end_(end) {
    if (end > source.size() || begin > end) throw BinaryShapeError();
  }

  uint8_t byte() { return number<uint8_t>(); }
  uint32_t u32() { return number<uint32_t>(); }
  uint64_t u64() { return number<uint64_t>(); }
  int32_t i32() { return number<int32_t>(); }
  int64_t i64() { return number<int64_t>(); }
  double real() { return number<double>(); }
  bool flag() {
    const uint8_t value = byte();
    if (value > 1) throw BinaryShapeError();
    return value == 1;
  }
  // A list length, each item taking at least `min_item_bytes`: one the bytes left cannot hold is malformed, so a
  // damaged length never makes a large reservation.
  size_t count(size_t min_item_bytes) {
    const uint32_t n = u32();
    if (n > left() / min_item_bytes) throw BinaryShapeError();
    return n;
  }
  std::string_view view() { return bytes(u32()); }
  std::string text() { return std::string(view()); }
  std::optional<std::string> optional_text() {
    if (!flag()) return std::nullopt;
    return text();
  }
  // A record field of each type. A text is made at its own size: assigned into an emptied string, one of 16 to 29
  // bytes would take 30.
  void field(std::string& out) { out = text(); }
  void field(std::optional<std::string>& out) { out = optional_text(); }
  void field(int& out) { out = i32(); }
  void field(int64_t& out) { out = i64(); }
  void field(uint32_t& out) { out = u32(); }
  void field(double& out) { out = real(); }
  void field(bool& out) { out = flag(); }
  void field(std::vector<std::string>& out) {
    const size_t n = count(4);
    for (size_t i = 0; i < n; ++i) out.push_back(text());
  }
  std::string_view bytes(size_t n) {
    need(n);
    std::string_view value(held_, n);
    held_ += n;
    return value;
  }
  // The source offset of the next byte to take.
  size_t offset() const { return next_ - static_cast<size_t>(held_end_ - held_); }
  bool at_end() const { return offset() == end_; }
  // The CRC-32C of the bytes taken from the source so far; once at_end(), of the whole range.
  uint32_t checksum() const { return crc_; }

 private:
  size_t left() const { return static_cast<size_t>(held_end_ - held_) + (end_ - next_); }
  void need(size_t n) {
    const size_t kept = static_cast<size_t>(held_end_ - held_);
    if (n <= kept) return;
    if (n > left()) throw BinaryShapeError();
    if (!buffer_ || n > capacity_) {
      const size_t capacity = std::max(buffer_bytes_, n);
      auto larger = std::make_unique_for_overwrite<char[]>(capacity);
      if (kept > 0) std::memcpy(larger.get(), held_, kept);
      buffer_ = std::move(larger);
      capacity_ = capacity;
    } else if (kept > 0) {
      std::memmove(buffer_.get(), held_, kept);
    }
    const size_t count = std::min(capacity_ - kept, end_ - next_);
    if (!source_.read(next_, buffer_.get() + kept, count)) throw BinaryShapeError();
    crc_ = crc32c_extend(crc_, buffer_.get() + kept, count);  // while the bytes are at hand
    next_ += count;
    held_ = buffer_.get();
    held_end_ = held_ + kept + count;
  }
  template <typename T>
  T number() {
    need(sizeof(T));
    T value;
    std::memcpy(&value, held_, sizeof value);
    held_ += sizeof value;
    return value;
  }

  const ByteSource& source_;
  const size_t buffer_bytes_;
  size_t next_;  // source offset of the first byte not yet in the buffer
  size_t end_;
  std::unique_ptr<char[]> buffer_;
  size_t capacity_ = 0;
  const char* held_ = nullptr;  // the bytes in the buffer not yet taken
  const char* held_end_ = nullptr;
  uint32_t crc_ = 0;
};

StoredFileVersion read_version(Reader& r) {
  StoredFileVersion v;
  v.device = r.u64(), v.inode = r.u64(), v.size = r.u64(), v.mtime_ns = r.i64(), v.ctime_ns = r.i64();
  return v;
}

template <const auto& Fields, typename Record>
void read_record(Reader& r, Record& record) {
  for_each_field(Fields, [&](const auto& f, size_t) { r.field(record.*f.member); });
}

template <const auto& Fields, typename Record>
Record record_from(Reader& r) {
  Record record;
  read_record<Fields>(r, record);
  return record;
}

void read_symbols(Reader& r, RepoGraph& g) {
  // Added a group at a time: a list of all of them besides the map would double the memory they take.
  constexpr size_t kMinSymbolBytes = 9 * 4 + 3 * 4 + 8;  // nine empty texts, three integers, a real
  constexpr size_t kGroup = 256;
  const size_t count = r.count(kMinSymbolBytes);
  g.symbols.reserve(count);
  std::vector<Symbol> group;
  group.reserve(std::min(kGroup, count));
  for (size_t first = 0; first < count; first += kGroup) {
    group.resize(std::min(kGroup, count - first));
    for (Symbol& s : group) {
      read_record<SYMBOL_FIELDS>(r, s);
    }
    g.symbols.insert_or_assign_all(group);
  }
  if (g.symbols.size() != count) throw BinaryShapeError();  // a copy never repeats an id
}

void read_ids(Reader& r, RepoGraph& g) {
  // In groups whose texts are gathered first, since the reader's views do not outlive its next read.
  constexpr size_t kGroup = 256;
  const size_t count = r.count(4);
  g.ids.reserve(count);
  std::string gathered;
  std::vector<size_t> ends;
  std::vector<std::string_view> texts;
  std::vector<uint32_t> numbers;
  for (size_t first = 0; first < count; first += kGroup) {
    const size_t group = std::min(kGroup, count - first);
    gathered.clear(), ends.clear(), texts.clear();
    for (size_t i = 0; i < group; ++i) gathered.append(r.view()), ends.push_back(gathered.size());
    for (size_t i = 0, begin = 0; i < group; begin = ends[i++]) {
      texts.emplace_back(gathered.data() + begin, ends[i] - begin);
    }
    numbers.resize(group);
    g.ids.intern_each(texts, numbers);
  }
  if (g.ids.size() != count) throw BinaryShapeError();  // nor an id text
}

void read_edges(Reader& r, RepoGraph& g) {
  const size_t count = r.count(4 + 4 + 8 + 4);
  const size_t ids = g.ids.size();
  g.edges.resize(count);
  for (Edge& e : g.edges) {
    read_record<EDGE_FIELDS>(r, e);
    if (e.source >= ids || e.target >= ids) throw BinaryShapeError();
  }
}

void read_owners(Reader& r, size_t edges, size_t ids, EdgeLists& lists) {
  if (r.count(4) != edges) throw BinaryShapeError();
  lists.reserve(edges);
  for (size_t i = 0; i < edges; ++i) {
    const uint32_t owner = r.u32();
    if (owner >= ids) throw BinaryShapeError();
    lists.add(owner);
  }
}

template <typename T, typename ReadItem>
void read_list_map(Reader& r, size_t min_item_bytes, ListMap<T>& map, ReadItem&& read_item) {
  const size_t files = r.count(8);
  for (size_t f = 0; f < files; ++f) {
    const size_t before = map.size();
    std::vector<T>& items = map.at(r.view());
    if (map.size() != before + 1) throw BinaryShapeError();  // a file is listed once
    const size_t count = r.count(min_item_bytes);
    items.reserve(count);
    for (size_t i = 0; i < count; ++i) items.push_back(read_item());
  }
}

// What one section holds once read.
struct SectionResult {
  ScanStats scan_stats;
  RepoGraph graph;
  std::vector<HttpRoute> routes;
};

void read_symbols_section(Reader& r, SectionResult& out, unsigned k) {
  if (k == kSymbolsSection) read_record<SCAN_STATS_FIELDS>(r, out.scan_stats);
  read_symbols(r, out.graph);
}

void read_edges_section(Reader& r, SectionResult& out) {
  RepoGraph& g = out.graph;
  read_ids(r, g);
  read_edges(r, g);
  read_owners(r, g.edges.size(), g.ids.size(), g.outgoing);
  read_owners(r, g.edges.size(), g.ids.size(), g.incoming);
  // The analysis that follows reads every list; this thread usually ends before the symbols do.
  g.outgoing.lay_out_now();
  g.incoming.lay_out_now();
}

void read_files_section(Reader& r, SectionResult& out) {
  RepoGraph& g = out.graph;
  read_list_map(r, 4, g.file_symbols, [&] { return r.text(); });
  read_list_map(r, 4, g.file_imports, [&] { return r.text(); });
  read_list_map(r, 12, g.file_calls, [&] { return record_from<CALL_REFERENCE_FIELDS, CallReference>(r); });
  read_list_map(r, 20, g.file_import_bindings, [&] { return record_from<IMPORT_BINDING_FIELDS, JSImportBinding>(r); });
  read_list_map(r, 14, g.file_exports, [&] { return record_from<EXPORT_BINDING_FIELDS, JSExportBinding>(r); });
  out.routes.resize(r.count(5 * 4 + 4));
  for (HttpRoute& route : out.routes) read_record<ROUTE_FIELDS>(r, route);
}

// Reads one section and checks it against its checksum.
void read_section(const ByteSource& source, size_t begin, size_t end, unsigned section, uint32_t checksum,
                  SectionResult& out) {
  Reader r(source, begin, end);
  if (section < kEdgesSection) read_symbols_section(r, out, section);
  if (section == kEdgesSection) read_edges_section(r, out);
  if (section == kFilesSection) read_files_section(r, out);
  if (!r.at_end() || r.checksum() != checksum) throw BinaryShapeError();
}

// Where the sections lie and what they must add up to.
struct Trailer {
  std::array<size_t, kSectionCount + 1> bounds{};  // each section's start, then the last one's end
  uint32_t header_checksum = 0;
  std::array<uint32_t, kSectionCount> section_checksums{};
};
constexpr size_t kTrailerBytes = sizeof(uint64_t) * (kSectionCount + 1) + sizeof(uint32_t) * (kSectionCount + 2);

// Copies smaller than this are read on one thread: starting others would cost more.
constexpr size_t kHelperThreadBytes = 1 << 20;

// Reads every section, the first on this thread and the others on helpers; rethrows the failure of the earliest
// section that failed.
std::array<SectionResult, kSectionCount> read_sections(const ByteSource& source, const Trailer& trailer) {
  std::array<SectionResult, kSectionCount> parts;
  std::array<std::exception_ptr, kSectionCount> failures;
  auto read_part = [&](unsigned k) {
    try {
      read_section(source, trailer.bounds[k], trailer.bounds[k + 1], k, trailer.section_checksums[k], parts[k]);
    } catch (...) {
      failures[k] = std::current_exception();
    }
  };
  {
    std::vector<std::jthread> helpers;
    const bool helped = source.size() >= kHelperThreadBytes && available_cores() > 1;
    for (unsigned k = 1; k < kSectionCount; ++k) {
      if (helped) {
        try {
          helpers.emplace_back(read_part, k);
          continue;
        } catch (const std::system_error&) {
          // no thread to be had: read here
        }
      }
      read_part(k);
    }
    read_part(kSymbolsSection);
  }  // the helpers are joined here
  for (const std::exception_ptr& failure : failures) {
    if (failure) std::rethrow_exception(failure);
  }
  return parts;
}

std::unique_ptr<KorvaneEngine> engine_from(std::string project_root, std::array<SectionResult, kSectionCount>& parts) {
  auto engine = std::make_unique<KorvaneEngine>(std::move(project_root));
  RepoGraph& g = engine->graph;
  g.symbols = std::move(parts[kSymbolsSection].graph.symbols);
  for (unsigned k = kSymbolsSection + 1; k < kEdgesSection; ++k) {
    // A copy never repeats an id, and its symbol sections but the last hold whole blocks.
    if (!g.symbols.append_disjoint(std::move(parts[k].graph.symbols))) throw BinaryShapeError();
  }
  RepoGraph& edges = parts[kEdgesSection].graph;
  g.ids = std::move(edges.ids), g.edges = std::move(edges.edges);
  g.outgoing = std::move(edges.outgoing), g.incoming = std::move(edges.incoming);
  RepoGraph& files = parts[kFilesSection].graph;
  g.file_symbols = std::move(files.file_symbols), g.file_imports = std::move(files.file_imports);
  g.file_calls = std::move(files.file_calls), g.file_import_bindings = std::move(files.file_import_bindings);
  g.file_exports = std::move(files.file_exports);
  engine->scan_stats = std::move(parts[kSymbolsSection].scan_stats);
  engine->routes = std::move(parts[kFilesSection].routes);
  engine->scan_state = "scanned";
  engine->mark_restored();
  return engine;
}

// The trailer at the end of `source` when its own checksum, its last four bytes, holds.
std::optional<Trailer> read_trailer(const ByteSource& source) {
  const size_t checksum_at = source.size() - sizeof(uint32_t);
  Reader tail(source, source.size() - kTrailerBytes, checksum_at, kTrailerBytes);
  Trailer trailer;
  for (size_t& bound : trailer.bounds) bound = static_cast<size_t>(tail.u64());
  trailer.header_checksum = tail.u32();
  for (uint32_t& checksum : trailer.section_checksums) checksum = tail.u32();
  Reader last(source, checksum_at, source.size(), sizeof(uint32_t));
  if (!tail.at_end() || last.u32() != tail.checksum()) return std::nullopt;
  return trailer;
}

RestoredSession read_binary(const ByteSource& source, const StoredFileVersion& current,
                            const SessionIdentity& expected) {
  if (source.size() < kTrailerBytes) return {};
  std::optional<Trailer> trailer = read_trailer(source);
  if (!trailer) return {};
  const std::array<size_t, kSectionCount + 1>& bounds = trailer->bounds;
  // The trailer closes the copy: the header ends where the first section starts, each section ends where the next
  // starts, the last where the trailer starts.
  if (bounds[kSectionCount] != source.size() - kTrailerBytes) return {};
  for (unsigned k = 0; k < kSectionCount; ++k) {
    if (bounds[k] > bounds[k + 1]) return {};
  }
  Reader r(source, 0, bounds[0], 4096);  // the header is small, and each section has a reader of its own
  if (r.view() != kMagic || r.u32() != kByteOrderMark || r.u32() != kFormat || r.i64() != SESSION_CACHE_VERSION ||
      !(read_version(r) == current)) {
    return {};
  }
  std::string project_root = r.text();
  std::string fingerprint = r.text();
  if (project_root.empty() || project_root != expected.project_root) return {};
  if (expected.fingerprint && fingerprint != *expected.fingerprint) return {};
  if (r.view() != "scanned") return {};  // copies are made of scanned sessions only
  if (!r.at_end() || r.checksum() != trailer->header_checksum) return {};
  std::array<SectionResult, kSectionCount> parts = read_sections(source, *trailer);
  return {engine_from(std::move(project_root), parts), std::move(fingerprint), std::nullopt, std::nullopt};
}

// Writes the whole copy through `sink`: the header, the sections, then the trailer.
void write_binary(const StoredFileVersion& made_from, std::string_view fingerprint, const KorvaneEngine& engine,
                  Writer::Sink sink) {
  Writer w(std::move(sink));
  w.text(kMagic);
  w.u32(kByteOrderMark), w.u32(kFormat), w.i64(SESSION_CACHE_VERSION);
  write_version(w, made_from);
  w.text(engine.project_root()), w.text(fingerprint), w.text(engine.scan_state);
  const uint32_t header_checksum = w.checksum();
  std::array<uint64_t, kSectionCount + 1> bounds{};
  std::array<uint32_t, kSectionCount> checksums{};
  for (unsigned k = kSymbolsSection; k < kEdgesSection; ++k) {
    bounds[k] = w.offset();
    write_symbols_section(w, engine, k);
    checksums[k] = w.checksum();
  }
  bounds[kEdgesSection] = w.offset();
  write_edges_section(w, engine.graph);
  checksums[kEdgesSection] = w.checksum();
  bounds[kFilesSection] = w.offset();
  write_files_section(w, engine);
  checksums[kFilesSection] = w.checksum();
  bounds[kSectionCount] = w.offset();
  for (uint64_t bound : bounds) w.u64(bound);
  w.u32(header_checksum);
  for (uint32_t checksum : checksums) w.u32(checksum);
  w.u32(w.checksum());  // of the trailer so far
  w.flush();
}

// ---- the background write ---------------------------------------------------------------------------------

std::mutex& writer_mutex() {
  static auto* mutex = new std::mutex;
  return *mutex;
}

std::thread& writer_thread() {
  static auto* thread = new std::thread;
  return *thread;
}

}  // namespace

std::string session_binary_path(const std::string& session_path) {
  const size_t slash = session_path.rfind('/');
  return (slash == std::string::npos ? std::string() : session_path.substr(0, slash + 1)) + "session_scan.bin";
}

std::string session_binary_bytes(const StoredFileVersion& made_from, std::string_view fingerprint,
                                 const KorvaneEngine& engine) {
  std::string out;
  write_binary(made_from, fingerprint, engine, [&](std::string_view piece) { out.append(piece); });
  return out;
}

RestoredSession restore_session_binary_bytes(std::string_view bytes, const StoredFileVersion& current,
                                             const SessionIdentity& expected) {
  try {
    return read_binary(TextSource(bytes), current, expected);
  } catch (const std::exception&) {
    return {};
  }
}

RestoredSession restore_session_binary(const std::string& path, const StoredFileVersion& current,
                                       const SessionIdentity& expected) {
  try {
    FileSource file(path);
    if (!file.is_open()) return {};
    return read_binary(file, current, expected);
  } catch (const std::exception&) {
    return {};
  }
}

void write_session_binary_in_background(std::string path, StoredFileVersion made_from, std::string fingerprint,
                                        std::shared_ptr<const KorvaneEngine> engine) {
  std::lock_guard<std::mutex> lock(writer_mutex());
  std::thread& thread = writer_thread();
  if (thread.joinable()) thread.join();
  auto write = [path = std::move(path), made_from, fingerprint = std::move(fingerprint), engine = std::move(engine)] {
    try {
      const size_t slash = path.rfind('/');
      const std::string dir = slash == std::string::npos ? "." : path.substr(0, slash);
      AtomicFileWriter file(path, dir, "session_scan.bin.", ".tmp");
      write_binary(made_from, fingerprint, *engine, [&](std::string_view piece) { file.write(piece); });
      file.commit();
    } catch (const std::exception&) {
      // the next call reads the session file instead
    }
  };
  try {
    thread = std::thread(std::move(write));
  } catch (const std::system_error&) {
    // no thread to be had: nothing is written
  }
}

void wait_for_session_binary() {
  std::lock_guard<std::mutex> lock(writer_mutex());
  std::thread& thread = writer_thread();
  if (thread.joinable()) thread.join();
}

}  // namespace korvane
