#include "session/binary_copy.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "model/cache_paths.h"
#include "session/session.h"
#include "support/temp_project.h"
#include "util/fs.h"

namespace korvane {
namespace {

using testing_support::TempProject;

// Every per-file map, a route, calls of both kinds, re-exports with and without a source name.
void write_sample(const TempProject& p) {
  p.write("a.py", "def helper(x: int) -> int:\n    return x\n\nclass C:\n    def m(self):\n        helper(1)\n");
  p.write("b.ts", "import { x } from './c';\nimport * as ns from './c';\nexport const f = () => x() + ns.x();\n");
  p.write("c.ts", "export function x() { return 1; }\nexport { x as y };\nexport * from './d';\n");
  p.write("d.ts", "export default function () {}\n");
  p.write("server.py", "@app.get('/items')\ndef items():\n    return []\n");
}

constexpr StoredFileVersion kVersion{11, 22, 33, 44, 55};

struct Restored {
  std::string text;  // the session file
  std::unique_ptr<KorvaneEngine> engine;
};

// With `many`, also a file of more symbols than a symbol section of the copy holds, so that the copy cuts them.
Restored restored_sample(const TempProject& p, bool many = false) {
  write_sample(p);
  if (many) {
    std::string text;
    for (int i = 0; i < 1300; ++i)
      text += "def f" + std::to_string(i) + "():\n    return f" + std::to_string(i / 2) + "()\n";
    p.write("many.py", text);
  }
  KorvaneEngine scanned(p.root());
  scanned.scan();
  Restored r;
  r.text = session_payload_text(scanned.project_root(), "f00d", scanned);
  r.engine = restore_engine_from_session(r.text);
  return r;
}

TEST(SessionBinary, CopyRestoresWhatTheSessionFileRestores) {
  TempProject p;
  Restored from_file = restored_sample(p, true);
  ASSERT_NE(from_file.engine, nullptr);
  const KorvaneEngine& a = *from_file.engine;
  ASSERT_FALSE(a.routes.empty());
  ASSERT_FALSE(a.graph.file_exports.empty());
  ASSERT_GT(a.graph.symbols.size(), 1300u);

  const std::string bytes = session_binary_bytes(kVersion, "f00d", a);
  RestoredSession copy = restore_session_binary_bytes(bytes, kVersion, {a.project_root(), "f00d"});
  ASSERT_NE(copy.engine, nullptr);
  const KorvaneEngine& b = *copy.engine;
  EXPECT_EQ(copy.fingerprint, "f00d");
  EXPECT_FALSE(copy.file_version.has_value());
  EXPECT_EQ(b.scan_state, "scanned");
  EXPECT_EQ(session_payload_text(b.project_root(), "f00d", b), from_file.text);
  // Incoming lists are not in the session file: they must come back as they were, id numbers and all.
  ASSERT_EQ(b.graph.ids.size(), a.graph.ids.size());
  EXPECT_EQ(b.graph.incoming.ids(), a.graph.incoming.ids());
  for (uint32_t id = 0; id < a.graph.ids.size(); ++id) {
    EXPECT_EQ(b.graph.ids.text(id), a.graph.ids.text(id));
    const auto in_a = a.graph.incoming.get(id), in_b = b.graph.incoming.get(id);
    EXPECT_TRUE(std::equal(in_a.begin(), in_a.end(), in_b.begin(), in_b.end())) << a.graph.ids.text(id);
  }
}

TEST(SessionBinary, OtherVersionsProjectsFingerprintsAndDamagedCopiesAreIgnored) {
  TempProject p;
  Restored from_file = restored_sample(p);
  ASSERT_NE(from_file.engine, nullptr);
  const std::string root = from_file.engine->project_root();
  const std::string bytes = session_binary_bytes(kVersion, "f00d", *from_file.engine);
  auto restores = [&](std::string_view b, const StoredFileVersion& v, const SessionIdentity& expected) {
    return restore_session_binary_bytes(b, v, expected).engine != nullptr;
  };
  EXPECT_TRUE(restores(bytes, kVersion, {root, std::nullopt}));
  StoredFileVersion rewritten = kVersion;
  rewritten.mtime_ns += 1;
  StoredFileVersion replaced = kVersion;
  replaced.inode += 1;
  EXPECT_FALSE(restores(bytes, rewritten, {root, "f00d"}));
  EXPECT_FALSE(restores(bytes, replaced, {root, "f00d"}));
  EXPECT_FALSE(restores(bytes, kVersion, {root + "x", "f00d"}));
  EXPECT_FALSE(restores(bytes, kVersion, {root, "beef"}));
  EXPECT_FALSE(restores(bytes + '\0', kVersion, {root, "f00d"}));
  for (size_t length = 0; length < bytes.size(); ++length) {
    ASSERT_FALSE(restores(std::string_view(bytes).substr(0, length), kVersion, {root, "f00d"})) << length;
  }
  // A damaged byte anywhere, a flipped bit as much as a garbled byte, is caught by a checksum (or before): the copy
  // is refused and the session file decides, where a change inside a text used to restore a different session.
  for (size_t at = 0; at < bytes.size(); ++at) {
    for (unsigned damage : {0xFFu, 0x01u, 1u << (at % 8)}) {
      std::string damaged = bytes;
      damaged[at] = static_cast<char>(damaged[at] ^ damage);
      ASSERT_FALSE(restores(damaged, kVersion, {root, "f00d"})) << "byte " << at << " ^ " << int(damage);
    }
  }
}

TEST(SessionBinary, WarmCallsUseACurrentCopyAndReplaceAStaleOne) {
  TempProject p;
  write_sample(p);
  clear_scan_cache();
  scanned_engine(p.root(), 8000);  // scans and writes the session file
  const std::string session = get_session_cache_path(p.root());
  const std::string copy = session_binary_path(session);
  EXPECT_FALSE(is_regular_file(copy));  // made only once the session file has been read back

  clear_scan_cache();
  std::shared_ptr<KorvaneEngine> from_file = scanned_engine(p.root(), 8000);
  wait_for_session_binary();
  ASSERT_TRUE(is_regular_file(copy));

  // A copy that says something the session file does not: used while the session file stays as it is.
  std::optional<StoredFileVersion> version = stored_file_version(session);
  ASSERT_TRUE(version.has_value());
  RestoredSession marked = restore_session_binary(copy, *version, {from_file->project_root(), std::nullopt});
  ASSERT_NE(marked.engine, nullptr);
  marked.engine->scan_stats.skipped_files = 12345;
  write_file_atomically(copy, get_project_cache_dir(p.root()), "t.", ".tmp",
                        session_binary_bytes(*version, marked.fingerprint, *marked.engine));
  clear_scan_cache();
  EXPECT_EQ(scanned_engine(p.root(), 8000)->scan_stats.skipped_files, 12345);

  // The session file written again (here only its time): the copy is stale, ignored and made anew.
  std::filesystem::last_write_time(session, std::filesystem::last_write_time(session) + std::chrono::seconds(1));
  clear_scan_cache();
  EXPECT_EQ(scanned_engine(p.root(), 8000)->scan_stats.skipped_files, from_file->scan_stats.skipped_files);
  wait_for_session_binary();
  clear_scan_cache();
  EXPECT_EQ(scanned_engine(p.root(), 8000)->scan_stats.skipped_files, from_file->scan_stats.skipped_files);
}

}  // namespace
}  // namespace korvane
