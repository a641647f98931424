// StdioLspClient: one short Language Server Protocol session (JSON-RPC 2.0 with Content-Length framing) with a
// local server run as a child process, over its standard input and output.
//
// A session runs start, initialize, one did_open per file, then either collect_diagnostics or the position and
// symbol requests, then close. The destructor closes, so a session left by an exception still stops its server.
// Errors: LspTimeoutError when an answer does not come in time; std::runtime_error for everything else (start
// failure, a server that exited, an error answer, a write to a closed input). One client serves one calling thread.
#pragma once

#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "util/json.h"

namespace korvane {

class LspTimeoutError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// "file://" + the resolved absolute path, every byte other than ASCII letters, digits and "-._~/" percent-encoded
// with upper-case hex digits.
std::string path_to_uri(std::string_view path);
// The decoded path of a "file://" URI; any other text unchanged.
std::string uri_to_path(std::string_view uri);
// Whether two URIs name the same file: equal once their paths are percent-decoded (so "%3a", "%3A" and ":" agree).
bool same_file_uri(std::string_view a, std::string_view b);

// The "languageId" sent in didOpen: for "typescript" the file suffix picks typescriptreact, javascriptreact,
// javascript or typescript; other languages are sent as they are.
std::string lsp_language_id(std::string_view language, std::string_view file);

// The frame written for one message: "Content-Length: N\r\n\r\n" and the JSON body.
std::string json_rpc_frame(const Json& message);

// The longest body the reader accepts; a longer announced Content-Length is malformed framing.
inline constexpr long long MAX_LSP_MESSAGE_BYTES = 64LL * 1024 * 1024;
// The most notifications kept while waiting for responses.
inline constexpr size_t LSP_NOTIFICATION_STASH_LIMIT = 500;

class StdioLspClient {
 public:
  StdioLspClient(std::vector<std::string> command, std::string workspace_root, double timeout = 8.0);
  ~StdioLspClient();
  StdioLspClient(const StdioLspClient&) = delete;
  StdioLspClient& operator=(const StdioLspClient&) = delete;

  // Starts the server in the workspace root and the reader thread. Throws std::runtime_error when it cannot start.
  void start();
  void send_notification(const std::string& method, const Json& params = Json::object());
  // The whole response object (an error response included).
  Json request(const std::string& method, const Json& params = Json::object());
  // The handshake; an error answer is ignored, a time-out throws.
  void initialize();
  void did_open(const std::string& file, const std::string& language, const std::string& text);

  // Each returns the response's "result" (null when it has none) and throws on an error answer.
  Json definition(const std::string& file, int line, int character);
  Json references(const std::string& file, int line, int character);
  Json hover(const std::string& file, int line, int character);
  Json document_symbols(const std::string& file);

  // The first publishDiagnostics parameter object for each of `files` (later ones are ignored), in arrival order;
  // files that got none before the time limit are missing. Throws std::runtime_error when the server exits while
  // publications are still expected.
  std::vector<Json> collect_diagnostics(const std::vector<std::string>& files);

  // shutdown, exit, bounded waits, kill, streams closed, reader joined. Idempotent; never throws.
  void close();

  bool running() const;
  const std::vector<Json>& notification_stash() const { return stash_; }
  const std::vector<std::string>& command() const { return command_; }
  const std::string& workspace_root() const { return workspace_root_; }

 private:
  struct Session;

  Json wait_for_response(const std::string& method, long long id);
  void write_message(const Json& message, std::string_view what);
  [[noreturn]] void raise_exited(std::string_view during);
  std::string stderr_tail();

  std::vector<std::string> command_;
  std::string workspace_root_;
  double timeout_;
  long long next_id_ = 1;
  std::vector<Json> stash_;
  std::unique_ptr<Session> session_;
};

}  // namespace korvane
