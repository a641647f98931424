// The members of "session_scan.json", read with simdjson's on-demand parser straight into the parts of a restored
// engine, without a document tree in between: on a large project the file holds tens of megabytes, and a tree of it
// would cost more memory and time than the whole rebuilt engine.
#pragma once

#include <simdjson.h>

#include <array>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "model/records.h"
#include "session/session_reader.h"

namespace korvane {

// Thrown for any field of the wrong shape; restoring then treats the whole file as unusable.
struct SessionShapeError : std::runtime_error {
  SessionShapeError() : std::runtime_error("malformed session payload") {}
};

// Thrown when the file is well formed but belongs to another project, version or fingerprint: no need to read on.
struct SessionMismatch : std::runtime_error {
  SessionMismatch() : std::runtime_error("session of another project or fingerprint") {}
};

// The top-level members, in the order the writer puts them.
enum SessionMember : unsigned {
  kVersionMember,
  kProjectRootMember,
  kFingerprintMember,
  kScanStateMember,
  kScanStatsMember,
  kSymbolsMember,  // the first of the bulk; the ones before it identify the file
  kOutgoingMember,
  kFileSymbolsMember,
  kFileImportsMember,
  kFileCallsMember,
  kFileImportBindingsMember,
  kFileExportsMember,
  kRoutesMember,
  kSessionMemberCount
};
inline constexpr std::array<std::string_view, kSessionMemberCount> SESSION_MEMBER_KEYS = {
    "version",      "project_root", "fingerprint", "scan_state",           "scan_stats",   "symbols", "outgoing",
    "file_symbols", "file_imports", "file_calls",  "file_import_bindings", "file_exports", "routes"};

// Whether the member's value is an array (else an object).
constexpr bool session_member_is_array(unsigned member) { return member == kSymbolsMember || member == kRoutesMember; }

// Everything a session file holds, gathered before the engine is made.
struct SessionPayload {
  std::optional<int64_t> version;
  std::optional<std::string> project_root;
  std::optional<std::string> fingerprint;
  std::optional<std::string> scan_state;
  RepoGraph graph;
  ScanStats scan_stats;
  std::vector<HttpRoute> routes;
};

// Reads the value of `member` into `p`. A bulk member (symbols onwards) may also be given in pieces, each an array
// or object of some of its items: reading the pieces in order gives what reading the whole value gives.
void read_session_member(unsigned member, simdjson::ondemand::value v, const std::optional<SessionIdentity>& expected,
                         SessionPayload& p);

// Sizes the tables of a bulk member whose text takes about `text_bytes` bytes.
void reserve_session_member(unsigned member, size_t text_bytes, SessionPayload& p);

// Reads a whole session object: members in any order, unknown and repeated keys checked for form and skipped (the
// first of repeated keys counts), nothing allowed after the object.
void read_session_object(simdjson::ondemand::document& doc, const std::optional<SessionIdentity>& expected,
                         SessionPayload& p);

// Reads an object that may hold only identity members (version through scan_stats), each at most once.
void read_session_identity(simdjson::ondemand::document& doc, const std::optional<SessionIdentity>& expected,
                           SessionPayload& p);

}  // namespace korvane
