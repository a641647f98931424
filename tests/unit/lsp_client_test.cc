/*
 * Tests the LSP client from single bytes up to whole sessions. The first tests feed bytes to the
 * frame reader and paths to the URI helpers, with no process involved. The session tests give a
 * fake server a script, start it as a real process through the client, and then look at the
 * client's results, the messages the server recorded and the process ids it left. A script has to
 * be set before the client's start(). Many tests also measure time, because a failing server must
 * neither block the client nor outlive it.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <thread>

#include "lsp/client.h"
#include "lsp/frame_reader.h"
#include "support/fake_lsp.h"
#include "support/temp_project.h"
#include "util/piped_process.h"

namespace korvane {
namespace {

using testing_support::all_gone;
using testing_support::FakeLsp;
using testing_support::TempProject;
using Clock = std::chrono::steady_clock;

// ---------------------------------------------------------------------------------------------------------------
// Framing, from bytes

struct FrameCase {
  const char* name;
  std::string bytes;
  // Handed to feed() with the bytes. When true, no more input can follow, so a partial frame ends
  // the stream instead of asking for more.
  bool at_end;
  int messages;  // messages read before reading stops or needs more
  // Kind of the first result that is not a message, once the complete frames have been read.
  LspFrameReader::Next::Kind last;
};

TEST(LspFrameReader, HeaderVariantsAndBrokenFrames) {
  const std::string body = R"({"id":1})";
  const std::string len = std::to_string(body.size());
  // The body is 8 bytes long. In the duplicate case the first header says 3, which would cut the
  // body to invalid JSON, so the message only arrives if the second header counts. Headers that
  // give no usable length end the stream with kEnd, while a complete body that does not parse
  // gives kReadError. The endless line shows that a header without a line end is given up after a
  // bounded number of bytes, even though more input could come.
  const FrameCase cases[] = {
      {"plain", "Content-Length: " + len + "\r\n\r\n" + body, false, 1, LspFrameReader::Next::kNeedMore},
      {"lower-case name", "content-length: " + len + "\r\n\r\n" + body, false, 1, LspFrameReader::Next::kNeedMore},
      {"extra header", "Content-Length: " + len + "\r\nContent-Type: application/vscode-jsonrpc\r\n\r\n" + body, false,
       1, LspFrameReader::Next::kNeedMore},
      {"bare line feeds", "Content-Length: " + len + "\n\n" + body, false, 1, LspFrameReader::Next::kNeedMore},
      {"later duplicate wins", "Content-Length: 3\r\nCONTENT-LENGTH: " + len + "\r\n\r\n" + body, false, 1,
       LspFrameReader::Next::kNeedMore},
      {"line without colon ignored", "garbage\r\nContent-Length: " + len + "\r\n\r\n" + body, false, 1,
       LspFrameReader::Next::kNeedMore},
      {"two frames", "Content-Length: " + len + "\r\n\r\n" + body + "Content-Length: " + len + "\r\n\r\n" + body, false,
       2, LspFrameReader::Next::kNeedMore},
      {"length zero", "Content-Length: 0\r\n\r\n", false, 0, LspFrameReader::Next::kEnd},
      {"length not a number", "Content-Length: ten\r\n\r\n" + body, false, 0, LspFrameReader::Next::kEnd},
      {"length missing", "Content-Type: x\r\n\r\n" + body, false, 0, LspFrameReader::Next::kEnd},
      {"length above the limit", "Content-Length: 67108865\r\n\r\n", false, 0, LspFrameReader::Next::kEnd},
      {"end of stream in the body", "Content-Length: " + len + "\r\n\r\n{\"id\"", true, 0, LspFrameReader::Next::kEnd},
      {"end of stream in the header", "Content-Len", true, 0, LspFrameReader::Next::kEnd},
      {"body not JSON", "Content-Length: 3\r\n\r\nabc", false, 0, LspFrameReader::Next::kReadError},
      {"body not UTF-8", "Content-Length: 4\r\n\r\n\"\xff\xfe\"", false, 0, LspFrameReader::Next::kReadError},
      {"endless header line", std::string(70000, 'x'), false, 0, LspFrameReader::Next::kEnd},
  };
  for (const FrameCase& c : cases) {
    SCOPED_TRACE(c.name);
    LspFrameReader reader;
    // The bytes go in with a single call. For two frames, the reader therefore has to keep what
    // follows the first body and serve it on the next call.
    reader.feed(c.bytes, c.at_end);
    int messages = 0;
    LspFrameReader::Next next = reader.next();
    while (next.kind == LspFrameReader::Next::kMessage) {
      EXPECT_EQ(next.message["id"], 1);
      ++messages;
      next = reader.next();
    }
    EXPECT_EQ(messages, c.messages);
    EXPECT_EQ(next.kind, c.last);
    // After kEnd or kReadError the position of the next frame is unknown, so the reader must stay
    // ended and not try to read on.
    if (c.last != LspFrameReader::Next::kNeedMore) {
      EXPECT_EQ(reader.next().kind, LspFrameReader::Next::kEnd);
    }
  }
}

TEST(LspFrameReader, BodyInPiecesIsAssembled) {
  // The é takes two bytes in UTF-8, so the length header has to count bytes and not characters.
  // The loop feeds one byte at a time and also splits that character.
  std::string frame = json_rpc_frame(Json{{"id", 7}, {"result", "héllo"}});
  LspFrameReader reader;
  for (char c : frame) {
    // Asked before each byte is added, so every incomplete prefix, from the empty one to the frame
    // without its last byte, must ask for more.
    EXPECT_EQ(reader.next().kind, LspFrameReader::Next::kNeedMore);
    reader.feed(std::string_view(&c, 1), false);
  }
  LspFrameReader::Next next = reader.next();
  ASSERT_EQ(next.kind, LspFrameReader::Next::kMessage);
  EXPECT_EQ(next.message["result"], "héllo");
  // Searching backwards from position 0 can only match at the start, which makes this a prefix
  // check.
  EXPECT_EQ(frame.rfind("Content-Length: ", 0), 0u);
}

TEST(LspUris, EncodingDecodingAndComparison) {
  TempProject project;
  project.write("my app/a é.ts", "");
  std::string uri = path_to_uri(project.root() + "/my app/a é.ts");
  // Escapes are made per UTF-8 byte with upper-case digits, so é becomes %C3%A9; the slashes stay
  // as they are.
  EXPECT_EQ(uri, "file://" + project.root() + "/my%20app/a%20%C3%A9.ts");
  EXPECT_EQ(uri_to_path(uri), project.root() + "/my app/a é.ts");
  // A URI with another scheme has no path to decode and comes back unchanged.
  EXPECT_EQ(uri_to_path("untitled:x"), "untitled:x");
  // Servers may spell the same file differently. The comparison must accept lower-case hex digits,
  // and in the next line an escaped colon against a plain one.
  EXPECT_TRUE(same_file_uri(uri, "file://" + project.root() + "/my%20app/a%20%c3%a9.ts"));
  EXPECT_TRUE(same_file_uri("file:///a%3Ab", "file:///a:b"));
  EXPECT_FALSE(same_file_uri("file:///a/b", "file:///a/c"));
  // For typescript the file extension refines the id, whatever its letter case; python is passed
  // through.
  EXPECT_EQ(lsp_language_id("typescript", "x/A.TSX"), "typescriptreact");
  EXPECT_EQ(lsp_language_id("typescript", "a.jsx"), "javascriptreact");
  EXPECT_EQ(lsp_language_id("typescript", "a.mjs"), "javascript");
  EXPECT_EQ(lsp_language_id("typescript", "a.mts"), "typescript");
  EXPECT_EQ(lsp_language_id("python", "a.py"), "python");
}

// ---------------------------------------------------------------------------------------------------------------
// Sessions with the fake server

class LspClientTest : public ::testing::Test {
 protected:
  // Members are built in the order of their declaration, so project_ has to stay above fake_ for
  // home() to be usable here.
  LspClientTest() : fake_(project_.home() + "/fake", {"fake-ls"}) {}
  // Runs after the test body, when its local clients are already destroyed. A test that never
  // calls close() is thus checked too: destroying the client must have ended its server.
  ~LspClientTest() override { EXPECT_EQ(live_piped_process_count(), 0); }

  StdioLspClient client(double timeout = 2.0) {
    return StdioLspClient({fake_.bin("fake-ls")}, project_.root(), timeout);
  }
  double seconds_since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

  TempProject project_;
  FakeLsp fake_;
};

TEST_F(LspClientTest, HandshakeSendsTheParametersInOrderAndPutsServerRequestsBack) {
  // Ahead of the reply come two server requests and a notification. The client has to read past
  // all three to find its answer, and only the notification, which has no id, may land in the
  // stash.
  fake_.script({{"on",
                 {{"initialize",
                   {{{"send", {{"jsonrpc", "2.0"}, {"id", "srv-1"}, {"method", "window/workDoneProgress/create"}}}},
                    // A message naming a method is never our answer, even with our id.
                    {{"send", {{"jsonrpc", "2.0"}, {"id", 1}, {"method", "workspace/configuration"}}}},
                    {{"send", {{"jsonrpc", "2.0"}, {"method", "window/logMessage"}}}},
                    {{"reply", {{"capabilities", {{"hoverProvider", true}}}}}}}}}}});
  StdioLspClient lsp = client();
  lsp.start();
  Json answer = lsp.request("initialize", Json::object());
  EXPECT_EQ(answer["result"]["capabilities"]["hoverProvider"], true);
  ASSERT_EQ(lsp.notification_stash().size(), 1u);
  EXPECT_EQ(lsp.notification_stash()[0]["method"], "window/logMessage");
  lsp.close();
  auto received = fake_.received();
  // Messages without an id yield null here, which differs from srv-1, so notifications pass the
  // check.
  for (const auto& m : received) EXPECT_NE(m.value("id", Json()), "srv-1") << "server request answered: " << m;

  // Setting a script also starts a new record: the first session sent initialize as well, yet only
  // one is counted below. With an empty script the fake server answers in its normal way.
  fake_.script({});
  StdioLspClient second = client();
  second.start();
  second.initialize();
  second.close();
  auto init = fake_.received_with_method("initialize");
  ASSERT_EQ(init.size(), 1u);
  EXPECT_EQ(init[0]["params"]["rootUri"], path_to_uri(project_.root()));
  // The client runs inside the test process, so the id it reports to the server is our own.
  EXPECT_EQ(init[0]["params"]["processId"], getpid());
  EXPECT_EQ(init[0]["params"]["capabilities"]["textDocument"]["documentSymbol"]["hierarchicalDocumentSymbolSupport"],
            true);
  EXPECT_EQ(fake_.received_with_method("initialized").size(), 1u);
  EXPECT_EQ(fake_.received_with_method("shutdown").size(), 1u);
  EXPECT_EQ(fake_.received_with_method("exit").size(), 1u);
}

TEST_F(LspClientTest, StashKeepsAtMost500NotificationsAndIdsAreNeverReused) {
  // The 600 notifications arrive before the reply. The client must go on reading after the stash
  // is full at 500, or it would never reach its answer.
  fake_.script({{"on", {{"initialize", {{{"flood", 600}}, {{"reply", Json::object()}}}}}}});
  StdioLspClient lsp = client();
  lsp.start();
  lsp.request("initialize");
  EXPECT_EQ(lsp.notification_stash().size(), LSP_NOTIFICATION_STASH_LIMIT);
  lsp.request("textDocument/hover");
  lsp.close();
  std::vector<int> ids;
  // Collects the ids in the order the server saw them. Notifications such as exit carry none and
  // are left out.
  for (const auto& m : fake_.received()) {
    if (m.contains("id")) ids.push_back(m["id"].get<int>());
  }
  EXPECT_EQ(ids, (std::vector<int>{1, 2, 3}));  // initialize, hover, shutdown
}

TEST_F(LspClientTest, FirstPublicationPerFileIsFinalAndUriSpellingDoesNotMatter) {
  project_.write("a é.py", "x = 1\n");
  project_.write("b.py", "y = 2\n");
  std::string spelled = "file://" + project_.root() + "/a%20%c3%a9.py";  // lower-case hex digits
  // The first publication is empty and the second carries a message, so the result tells which of
  // the two was kept.
  Json publish_a_twice = {{{"send",
                            {{"method", "textDocument/publishDiagnostics"},
                             {"params", {{"uri", spelled}, {"diagnostics", Json::array()}}}}}},
                          {{"send",
                            {{"method", "textDocument/publishDiagnostics"},
                             {"params", {{"uri", spelled}, {"diagnostics", {{{"message", "late"}}}}}}}}}};
  // Both publications for the file are sent on initialized, before did_open, and must still count
  // for the later collection. Opening the file brings a publication for a file nobody asked about
  // and an answer with an unused id; neither may end up in the result.
  fake_.script({{"on",
                 {{"textDocument/didOpen",
                   {{{"send",
                      {{"method", "textDocument/publishDiagnostics"},
                       {"params", {{"uri", "file:///elsewhere.py"}, {"diagnostics", Json::array()}}}}}},
                    {{"send", {{"id", 99}, {"result", nullptr}}}}}},
                  {"initialized", publish_a_twice}}}});
  StdioLspClient lsp = client(3.0);
  lsp.start();
  lsp.initialize();
  lsp.did_open(project_.root() + "/a é.py", "python", "x = 1\n");
  auto start = Clock::now();
  std::vector<Json> got = lsp.collect_diagnostics({project_.root() + "/a é.py"});
  EXPECT_LT(seconds_since(start), 1.0);  // ends as soon as every file has its publication
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0]["diagnostics"], Json::array());

  // b.py gets none: the collection waits out its time limit and returns what it has.
  StdioLspClient quiet = StdioLspClient({fake_.bin("fake-ls")}, project_.root(), 0.3);
  fake_.script({});
  quiet.start();
  quiet.initialize();
  // Running out of time is no error here: nothing is thrown, unlike with a request that gets no
  // answer.
  EXPECT_TRUE(quiet.collect_diagnostics({project_.root() + "/b.py"}).empty());
}

// One scripted server failure together with the complete error text expected from the client.
struct FailureCase {
  const char* name;
  Json script;
  bool diagnostics;  // the failure comes while diagnostics are collected, else during a hover request
  double limit;      // the client's time limit
  bool timed_out;    // the failure is a time-out
  std::string message;
};

// The error text of the first failing call of one session; `timed_out` tells whether it was a time-out.
std::string session_error(StdioLspClient& lsp, const std::string& file, bool diagnostics, bool& timed_out) {
  timed_out = false;
  try {
    lsp.start();
    lsp.initialize();
    if (diagnostics) {
      lsp.did_open(file, "python", "");
      lsp.collect_diagnostics({file});
    } else {
      // Hover is requested without opening the file first, so a script for textDocument/didOpen
      // has no effect on this branch.
      lsp.hover(file, 0, 0);
    }
  } catch (const LspTimeoutError& error) {
    // A time-out has a catch of its own, because the cases check its type as well as its text.
    timed_out = true;
    return error.what();
  } catch (const std::runtime_error& error) {
    return error.what();
  }
  // No case expects an empty text, so a session that wrongly succeeds fails the comparison.
  return "";
}

// Exits end the wait at once (far inside the 5-second limit) with the exit code and the end of stderr; silence,
// garbage and floods end at the (short) limit. No process of the server stays behind either way.
TEST_F(LspClientTest, EveryServerFailureEndsInTimeWithItsExactText) {
  std::string exe = "'" + fake_.bin("fake-ls") + "'";
  const std::string hover_timeout = "LSP request timed out: textDocument/hover";
  // Stderr is trimmed before it enters the message: "  oops" with its line end becomes "stderr:
  // oops", and without output that part is missing altogether. The holder is a child that keeps
  // the output pipe open after the server has exited, so the client cannot rely on end of file to
  // notice the exit. Broken framing and bodies that are not JSON are reported as plain time-outs
  // of the pending request.
  const FailureCase cases[] = {
      {"exit during a request",
       {{"on", {{"textDocument/hover", {{{"stderr", "  oops\n"}}, {{"exit", 1}}}}}}},
       false,
       5.0,
       false,
       "LSP server " + exe + " exited during request (exit code 1, stderr: oops)"},
      {"silent exit",
       {{"on", {{"textDocument/hover", {{{"exit", 4}}}}}}},
       false,
       5.0,
       false,
       "LSP server " + exe + " exited during request (exit code 4)"},
      {"exit with the output held open by a child",
       {{"on", {{"textDocument/hover", {{{"spawn_holder", true}}, {{"exit", 5}}}}}}},
       false,
       5.0,
       false,
       "LSP server " + exe + " exited during request (exit code 5)"},
      {"crash at start",
       {{"start", {{{"stderr", "cannot init"}}, {{"exit", 7}}}}},
       false,
       5.0,
       false,
       "LSP server " + exe + " exited during request (exit code 7, stderr: cannot init)"},
      {"exit while diagnostics are collected",
       {{"on", {{"textDocument/didOpen", {{{"stderr", "boom"}}, {{"exit", 3}}}}}}},
       true,
       5.0,
       false,
       "LSP server " + exe + " exited during diagnostics collection (exit code 3, stderr: boom)"},
      {"no answer", {{"on", {{"textDocument/hover", Json::array()}}}}, false, 0.3, true, hover_timeout},
      {"malformed framing",
       {{"on", {{"textDocument/hover", {{{"raw", "Content-Length: abc\r\n\r\n{}"}}}}}}},
       false,
       0.3,
       true,
       hover_timeout},
      {"body that is not JSON",
       {{"on", {{"textDocument/hover", {{{"raw", "Content-Length: 2\r\n\r\n{x"}}}}}}},
       false,
       0.3,
       true,
       hover_timeout},
      {"a flood of notifications",
       {{"on", {{"textDocument/hover", {{{"flood", 2000}}}}}}},
       false,
       0.3,
       true,
       hover_timeout},
      {"never answers initialize",
       {{"on", {{"initialize", Json::array()}}}},
       false,
       0.3,
       true,
       "LSP request timed out: initialize"},
  };
  project_.write("a.py", "");
  for (const FailureCase& c : cases) {
    SCOPED_TRACE(c.name);
    fake_.script(c.script);
    StdioLspClient lsp = client(c.limit);
    auto start = Clock::now();
    bool timed_out = false;
    EXPECT_EQ(session_error(lsp, project_.root() + "/a.py", c.diagnostics, timed_out), c.message);
    EXPECT_EQ(timed_out, c.timed_out);
    // Well above the 0.3-second limit and far below the 5-second one, so an exit that is only
    // noticed when the limit runs out fails here.
    EXPECT_LT(seconds_since(start), 1.2);
    // Taken while the session is still open. The list includes a holder child where the script
    // starts one, so close() has to remove that as well.
    std::vector<pid_t> pids = fake_.pids();
    lsp.close();
    EXPECT_TRUE(all_gone(pids)) << "a server process was left behind";
  }
}

TEST_F(LspClientTest, ErrorAnswersRaiseButNotForInitialize) {
  Json error = {{"code", -32601}, {"message", "no such method"}};
  // Both methods get the same error object; what differs is how the client treats it.
  fake_.script(
      {{"on", {{"initialize", {{{"reply_error", error}}}}, {"textDocument/definition", {{{"reply_error", error}}}}}}});
  StdioLspClient lsp = client();
  lsp.start();
  lsp.initialize();  // ignored
  try {
    lsp.definition(project_.root() + "/a.py", 0, 0);
    FAIL() << "no error raised";
  } catch (const LspTimeoutError&) {
    FAIL() << "not a time-out";
  } catch (const std::runtime_error& e) {
    // The exception carries the error object as JSON in the unindented json_dumps form.
    EXPECT_EQ(std::string(e.what()), R"({"code": -32601, "message": "no such method"})");
  }
}

TEST_F(LspClientTest, StartFailuresAndWritesToADeadServerAreErrorsNotSignals) {
  // Neither a missing program nor, in the next case, a missing working directory may pass as a
  // started server; start() itself has to report it.
  StdioLspClient missing({project_.root() + "/no-such-server"}, project_.root());
  EXPECT_THROW(missing.start(), std::runtime_error);
  StdioLspClient bad_root({fake_.bin("fake-ls")}, project_.root() + "/gone");
  EXPECT_THROW(bad_root.start(), std::runtime_error);

  fake_.script({{"start", {{{"exit", 0}}}}});
  StdioLspClient dead = client(0.5);
  // The program can be launched, so start() succeeds although the server exits at once. The pause
  // below gives it time to be gone before the write.
  dead.start();
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  std::string big(1 << 20, 'x');  // more than a pipe holds, so the write meets the closed end
  // A write to a pipe without a reader raises SIGPIPE, which by default would end the whole test
  // process. The client has to turn this into an exception.
  EXPECT_THROW(dead.did_open(project_.root() + "/a.py", "python", big), std::runtime_error);

  // A server that stops reading its input: the write gives up at the time limit instead of blocking for good.
  fake_.script({{"on", {{"initialize", {{{"reply", Json::object()}}, {{"hang", true}}}}}}});
  StdioLspClient deaf = client(0.3);
  deaf.start();
  // The server answers this request first and only then hangs, so the following write is the one
  // that gets stuck.
  deaf.request("initialize");
  auto start = Clock::now();
  try {
    deaf.did_open(project_.root() + "/a.py", "python", big);
    ADD_FAILURE() << "the write did not time out";
  } catch (const LspTimeoutError& error) {
    // did_open is a notification without an answer, yet its time-out uses the same wording as a
    // request.
    EXPECT_EQ(std::string(error.what()), "LSP request timed out: textDocument/didOpen");
  }
  EXPECT_LT(seconds_since(start), 1.0);
}

TEST_F(LspClientTest, CloseKillsAServerThatIgnoresShutdownAndExit) {
  fake_.script({{"on", {{"shutdown", {{{"hang", true}}}}}}});
  StdioLspClient lsp = client(0.2);
  lsp.start();
  lsp.initialize();
  std::vector<pid_t> pids = fake_.pids();
  auto start = Clock::now();
  lsp.close();
  double took = seconds_since(start);
  // With the client's limit of 0.2 seconds the expected total is about 2.2; the lower bound leaves
  // a little room for timing.
  EXPECT_GE(took, 2.1);  // the request time-out, then the 2 seconds granted to exit
  EXPECT_LT(took, 3.0);
  EXPECT_FALSE(lsp.running());
  EXPECT_TRUE(all_gone(pids));
  lsp.close();  // a second close does nothing
}

// Ctrl-C of Korvane itself takes the servers with it: a child process runs a session with a server that hangs and
// is interrupted; the server must be gone with it.
TEST_F(LspClientTest, InterruptOfKorvaneKillsItsServers) {
  // The extra holder process makes sure that the interrupt reaches more than the server itself.
  fake_.script({{"on", {{"initialize", {{{"spawn_holder", true}}, {{"hang", true}}}}}}});
  pid_t child = fork();
  if (child == 0) {
    StdioLspClient lsp({fake_.bin("fake-ls")}, project_.root(), 30.0);
    lsp.start();
    try {
      // Stays blocked for up to 30 seconds, since the server does not answer; the signal is meant
      // to arrive during this wait.
      lsp.initialize();
    } catch (...) {
    }
    // Leaves the forked copy without running destructors or the rest of the test program, which
    // belong to the parent.
    _exit(0);
  }
  std::vector<pid_t> pids;
  // Waits at most 200 times 10 ms, about 2 seconds, for the server and its holder to report their
  // ids.
  for (int i = 0; i < 200 && pids.size() < 2; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    pids = fake_.pids();
  }
  ASSERT_EQ(pids.size(), 2u) << "server and holder did not start";
  kill(child, SIGINT);
  int status = 0;
  waitpid(child, &status, 0);
  // The child has to die from the signal itself. Reaching its _exit(0) would count as a normal
  // exit and fail.
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGINT) << status;
  EXPECT_TRUE(all_gone(pids)) << "a server process outlived the interrupted korvane";
}

}  // namespace
}  // namespace korvane
