/*
 * Runs a language server as a child process and speaks JSON-RPC with it over its standard streams.
 * start() launches the process and a reader thread, which cuts the server's output into messages
 * and queues them in a ReaderChannel; the calling thread takes them from there under the channel's
 * mutex. A request writes a frame and then waits on that queue for the reply with its id, while
 * collect_diagnostics waits on it for published notifications. Call start() first, then
 * initialize(), before opening or querying documents; close() ends the process and the reader.
 */
#include "lsp/client.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include "lsp/frame_reader.h"
#include "lsp/registry.h"
#include "util/ascii.h"
#include "util/paths.h"
#include "util/piped_process.h"
#include "util/text.h"

namespace korvane {
namespace {

using Clock = std::chrono::steady_clock;

// Floor for one wait on the queue, so the last round before a deadline may overrun it by up to
// this much.
constexpr double kMinimumWaitSeconds = 0.05;
constexpr auto kPutBackPause = std::chrono::milliseconds(10);
// How long a wait for a queued message runs before it looks whether the server is still alive.
constexpr auto kLivenessSlice = std::chrono::milliseconds(100);
// After the server ended, how long its last output may still be on its way to the queue.
constexpr auto kExitGrace = std::chrono::milliseconds(100);
constexpr double kExitWaitSeconds = 2.0;
constexpr double kWriteFailureExitWait = 0.2;
// A server whose output ended is given this long to exit before a collection ends without it.
constexpr double kExitAfterOutputEndSeconds = 1.0;
constexpr double kReaderJoinSeconds = 3.0;
// Counted in code points, while the limit below is in bytes: the raw tail is trimmed and decoded
// before this cut is made.
constexpr size_t kStderrTailChars = 200;
constexpr size_t kStderrKeptBytes = 64 * 1024;

// The clamp turns negative times into "now" and keeps huge ones from overflowing the clock's
// integer ticks: 1e9 seconds is 1e18 nanoseconds, which still fits in 64 bits.
Clock::time_point after_seconds(double seconds) {
  seconds = std::clamp(seconds, 0.0, 1e9);
  return Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
}

bool unreserved(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
         c == '_' || c == '~' || c == '/';
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Malformed escapes stay as they are: "a%20b" becomes "a b", but "100%" and "%zz" come back
// unchanged because two hex digits must follow the percent sign.
std::string percent_decode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size()) {
      int high = hex_value(text[i + 1]);
      int low = hex_value(text[i + 2]);
      if (high >= 0 && low >= 0) {
        out += static_cast<char>(high * 16 + low);
        i += 2;
        continue;
      }
    }
    out += text[i];
  }
  return out;
}

// The last `count` code points of valid UTF-8 text.
std::string last_chars(const std::string& text, size_t count) {
  // Skips whole characters from the front, so the cut never splits one: for "aéb" and a count of
  // 2, one of three is skipped, i stops at 1 and "éb" is returned.
  size_t total = count_code_points(text);
  if (total <= count) return text;
  size_t skip = total - count;
  size_t i = 0;
  while (i < text.size() && skip > 0) {
    ++i;
    while (i < text.size() && (static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) ++i;
    --skip;
  }
  return text.substr(i);
}

std::string quoted(const std::string& text) { return "'" + text + "'"; }

}  // namespace

// Escapes byte by byte, so a multi-byte character gives several escapes: "/a é" ends in
// "/a%20%C3%A9". Slashes stay literal as path separators.
std::string path_to_uri(std::string_view path) {
  std::string resolved = resolve_path(path);
  static const char digits[] = "0123456789ABCDEF";
  std::string uri = "file://";
  // The byte must be unsigned: a negative char would make the shift below index before the digits
  // table.
  for (unsigned char c : resolved) {
    if (unreserved(c)) {
      uri += static_cast<char>(c);
    } else {
      uri += '%';
      uri += digits[c >> 4];
      uri += digits[c & 15];
    }
  }
  return uri;
}

std::string uri_to_path(std::string_view uri) {
  constexpr std::string_view scheme = "file://";
  if (uri.substr(0, scheme.size()) != scheme) return std::string(uri);
  std::string_view rest = uri.substr(scheme.size());
  size_t path_start = rest.find('/');
  rest = path_start == std::string_view::npos ? std::string_view() : rest.substr(path_start);
  // Query and fragment are cut before decoding; the other way round, an escaped "%23" in a file
  // name would turn into "#" and truncate the path.
  size_t end = rest.find_first_of("?#");
  if (end != std::string_view::npos) rest = rest.substr(0, end);
  return percent_decode(rest);
}

bool same_file_uri(std::string_view a, std::string_view b) {
  if (a == b) return true;
  return uri_to_path(a) == uri_to_path(b);
}

// One project language covers four LSP ids, so for "typescript" the file's suffix decides; other
// languages pass through unchanged, and an unlisted suffix stays "typescript".
std::string lsp_language_id(std::string_view language, std::string_view file) {
  if (language != "typescript") return std::string(language);
  std::string suffix = lower_file_suffix(file);
  if (suffix == ".tsx") return "typescriptreact";
  if (suffix == ".jsx") return "javascriptreact";
  if (suffix == ".js" || suffix == ".cjs" || suffix == ".mjs") return "javascript";
  return "typescript";
}

// The length counts the bytes of the serialized body, not its characters, and leaves out the
// header: a body of 8 bytes is preceded by "Content-Length: 8" and an empty line.
std::string json_rpc_frame(const Json& message) {
  std::string body = json_dumps(message, JsonOptions{std::nullopt, false});
  return "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

// What the calling thread and the reader thread share. Held by a shared pointer, so a reader abandoned by close
// (it did not end in time) never touches freed memory; it owns duplicates of the server's output descriptors for
// the same reason.
struct ReaderChannel {
  // Guards the queue, the three plain flags and stderr_bytes. The descriptors need no lock, as
  // they are set before the reader thread starts.
  std::mutex mutex;
  // Signalled after a push and whenever one of the flags is set.
  std::condition_variable changed;
  std::deque<Json> queue;
  bool output_ended = false;  // the reader will queue nothing more
  bool stderr_ended = false;
  bool reader_done = false;
  std::string stderr_bytes;  // the last kStderrKeptBytes the server wrote to its standard error
  std::atomic<bool> stop{false};
  int out_fd = -1;
  int err_fd = -1;
  int wake_read = -1;
  int wake_write = -1;

  // Runs when the last holder lets go, which is the reader thread itself if close had to detach
  // it. Descriptors still at -1 were not opened and are skipped.
  ~ReaderChannel() {
    for (int fd : {out_fd, err_fd, wake_read, wake_write}) {
      if (fd >= 0) ::close(fd);
    }
  }

  void push(Json message) {
    std::lock_guard lock(mutex);
    queue.push_back(std::move(message));
    changed.notify_all();
  }
  // Makes the wake pipe readable, which ends the reader's poll; that poll has no timeout and would
  // not notice a change of `stop` by itself.
  void wake() {
    char byte = 1;
    ssize_t ignored = ::write(wake_write, &byte, 1);
    (void)ignored;
  }
};

namespace {

// Drops the oldest bytes: with 65000 kept and 1000 new, the first 464 go and 65536 remain. The cut
// may fall inside a UTF-8 character, so readers of the tail must decode it leniently.
void keep_stderr(ReaderChannel& channel, const char* data, size_t size) {
  std::lock_guard lock(channel.mutex);
  channel.stderr_bytes.append(data, size);
  if (channel.stderr_bytes.size() > kStderrKeptBytes) {
    channel.stderr_bytes.erase(0, channel.stderr_bytes.size() - kStderrKeptBytes);
  }
}

// The flag changes under the lock so that a waiter cannot test it, miss the notification and then
// go to sleep.
void mark(ReaderChannel& channel, bool ReaderChannel::*flag) {
  std::lock_guard lock(channel.mutex);
  channel.*flag = true;
  channel.changed.notify_all();
}

// Returns false at the end of the stream or on a read error.
bool read_available(int fd, std::string& into) {
  char buffer[65536];
  for (;;) {
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n > 0) {
      into.append(buffer, static_cast<size_t>(n));
      // A short read is taken to mean the pipe is empty for now; poll then decides when to read
      // again.
      if (static_cast<size_t>(n) < sizeof buffer) return true;
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    // Nothing to read at the moment, but the stream is still open. Zero bytes or another error
    // falls through to false, and what was appended before that still counts.
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return true;
    return false;
  }
}

// The reader thread: frames from the server's output into the queue, its standard error into the kept tail.
void run_reader(std::shared_ptr<ReaderChannel> channel) {
  LspFrameReader frames;
  bool reading_output = true;
  bool reading_stderr = true;
  while (!channel->stop.load() && (reading_output || reading_stderr)) {
    // poll skips negative descriptors, so a stream that has ended is taken out of the set without
    // moving the others; left in, its hang-up would make poll return at once, over and over.
    pollfd fds[3] = {{channel->wake_read, POLLIN, 0},
                     {reading_output ? channel->out_fd : -1, POLLIN, 0},
                     {reading_stderr ? channel->err_fd : -1, POLLIN, 0}};
    if (::poll(fds, 3, -1) < 0 && errno != EINTR) break;
    // Checked before the streams, so a server that keeps writing cannot hold up close.
    if (fds[0].revents) break;
    if (reading_stderr && fds[2].revents) {
      std::string chunk;
      bool open = read_available(channel->err_fd, chunk);
      keep_stderr(*channel, chunk.data(), chunk.size());
      if (!open) {
        reading_stderr = false;
        mark(*channel, &ReaderChannel::stderr_ended);
      }
    }
    if (!reading_output || !fds[1].revents) continue;
    std::string chunk;
    bool open = read_available(channel->out_fd, chunk);
    // The last bytes are fed together with the end mark, so complete messages that arrived just
    // before the end are still delivered.
    frames.feed(chunk, !open);
    // One chunk may hold several messages or a part of one; the loop empties the frame reader
    // before polling again.
    for (;;) {
      LspFrameReader::Next next = frames.next();
      if (next.kind == LspFrameReader::Next::kNeedMore) break;
      if (next.kind == LspFrameReader::Next::kMessage) {
        channel->push(std::move(next.message));
        continue;
      }
      if (next.kind == LspFrameReader::Next::kReadError) {
        // Passed on as a message with a method and no id, so it cannot be mistaken for the reply
        // to a request.
        channel->push(Json{{"method", "$/korvaneReadError"}, {"params", Json{{"message", next.error}}}});
      }
      reading_output = false;  // the end of the stream, malformed framing or a bad body: nothing more is read
      mark(*channel, &ReaderChannel::output_ended);
      break;
    }
  }
  // Reached without the mark when the loop was left through a wake, a stop or a poll failure. The
  // unlocked read is sound because this thread alone writes the flag.
  if (!channel->output_ended) mark(*channel, &ReaderChannel::output_ended);
  // Must come last: close takes this flag as the sign that it can join the thread without a long
  // wait.
  mark(*channel, &ReaderChannel::reader_done);
}

}  // namespace

// The state of one running server. It exists from a successful start() until close(), and its
// methods are called from the client's side, not by the reader.
struct StdioLspClient::Session {
  std::unique_ptr<PipedProcess> process;
  std::shared_ptr<ReaderChannel> channel;
  std::thread reader;
  // When take() first noticed the exit; the grace period counts from here and not from the exit
  // itself.
  std::optional<Clock::time_point> exit_seen;

  // The next queued message, waiting up to `seconds`. nullopt when none came in that time, or at once when no
  // message can come any more (`*ended` is then set).
  std::optional<Json> take(double seconds, bool* ended) {
    auto deadline = after_seconds(seconds);
    std::unique_lock lock(channel->mutex);
    for (;;) {
      // The queue is looked at before the end flags, so messages that arrived before the server
      // ended are still handed out.
      if (!channel->queue.empty()) {
        Json message = std::move(channel->queue.front());
        channel->queue.pop_front();
        return message;
      }
      if (channel->output_ended || server_gone(lock)) {
        *ended = true;
        return std::nullopt;
      }
      auto now = Clock::now();
      if (now >= deadline) return std::nullopt;
      // Sleeps in slices because the exit of the process does not signal `changed`; a new message
      // ends the slice early.
      channel->changed.wait_for(lock, std::min<Clock::duration>(deadline - now, kLivenessSlice));
    }
  }

  // Appends at the back, so messages behind this one get their turn first. No notification is
  // needed, since the caller is also the one who takes.
  void put_back(Json message) {
    std::lock_guard lock(channel->mutex);
    channel->queue.push_back(std::move(message));
  }

  // True once the server has ended and its last output had time to arrive. The lock is released meanwhile.
  bool server_gone(std::unique_lock<std::mutex>& lock) {
    // The exit check may involve the system, so the reader is left free to queue messages during
    // it.
    lock.unlock();
    bool exited = process->exit_code().has_value();
    lock.lock();
    if (!exited) return false;
    if (!exit_seen) exit_seen = Clock::now();
    return Clock::now() - *exit_seen >= kExitGrace;
  }
};

StdioLspClient::StdioLspClient(std::vector<std::string> command, std::string workspace_root, double timeout)
    : command_(std::move(command)), workspace_root_(std::move(workspace_root)), timeout_(timeout) {}

StdioLspClient::~StdioLspClient() { close(); }

// Tells whether there is a session, not whether the process is alive: a crashed server still
// counts until close().
bool StdioLspClient::running() const { return session_ != nullptr; }

// Does nothing when a session exists. The session is stored as the last step, so a failed start
// leaves the client not running.
void StdioLspClient::start() {
  if (session_) return;
  auto session = std::make_unique<Session>();
  try {
    session->process = std::make_unique<PipedProcess>(command_, workspace_root_);
  } catch (const ProcessStartError& error) {
    throw std::runtime_error(error.what());
  }
  auto channel = std::make_shared<ReaderChannel>();
  int wake[2];
  if (::pipe2(wake, O_CLOEXEC) != 0) throw std::runtime_error("cannot create a pipe for the LSP reader");
  channel->wake_read = wake[0];
  channel->wake_write = wake[1];
  // Duplicates numbered 3 or higher, closed on exec; the reader keeps them even after
  // close_streams() has closed the process's own.
  channel->out_fd = ::fcntl(session->process->stdout_fd(), F_DUPFD_CLOEXEC, 3);
  channel->err_fd = ::fcntl(session->process->stderr_fd(), F_DUPFD_CLOEXEC, 3);
  session->channel = channel;
  session->reader = std::thread(run_reader, channel);
  session_ = std::move(session);
}

// Sends one frame within timeout_ seconds; `what` only names the message in the timeout error. The
// wait for a reply has its own limit, so a request with a timeout of 10 can take about 20 seconds.
void StdioLspClient::write_message(const Json& message, std::string_view what) {
  if (!session_) throw std::runtime_error("LSP server is not running");
  std::string frame = json_rpc_frame(message);
  bool written;
  try {
    written = session_->process->write_all(frame, after_seconds(timeout_));
  } catch (const std::runtime_error&) {
    // A server that died (at start, say) says more with its exit code and stderr than the broken pipe does.
    if (session_->process->wait_for_exit(kWriteFailureExitWait))
      raise_exited(message.contains("id") ? "request" : "notification");
    // The server is still alive after the short wait, so the write error itself is the best
    // explanation.
    throw;
  }
  if (!written) throw LspTimeoutError("LSP request timed out: " + std::string(what));
}

void StdioLspClient::send_notification(const std::string& method, const Json& params) {
  Json message = Json::object();
  message["jsonrpc"] = "2.0";
  message["method"] = method;
  message["params"] = params.is_null() ? Json::object() : params;
  write_message(message, method);
}

Json StdioLspClient::request(const std::string& method, const Json& params) {
  long long id = next_id_++;
  Json message = Json::object();
  message["jsonrpc"] = "2.0";
  message["id"] = id;
  message["method"] = method;
  message["params"] = params.is_null() ? Json::object() : params;
  write_message(message, method);
  return wait_for_response(method, id);
}

// Returns the whole response, including an error response, which result_of() turns into an
// exception. It stops early once no more messages can come.
Json StdioLspClient::wait_for_response(const std::string& method, long long id) {
  auto deadline = after_seconds(timeout_);
  const Json wanted(id);
  bool ended = false;
  while (Clock::now() < deadline) {
    double left = std::chrono::duration<double>(deadline - Clock::now()).count();
    std::optional<Json> message = session_->take(std::max(left, kMinimumWaitSeconds), &ended);
    if (!message) break;
    bool is_object = message->is_object();
    bool has_method = is_object && message->contains("method");
    auto id_it = is_object ? message->find("id") : message->end();
    bool has_id = is_object && id_it != message->end();
    // A message that names a method is the server's own request or notification, never our answer.
    if (has_id && !has_method && *id_it == wanted) return std::move(*message);
    // Messages without an id, non-objects among them, are set aside; beyond the stash limit they
    // are dropped, which bounds memory with a chatty server.
    if (!has_id) {
      if (stash_.size() < LSP_NOTIFICATION_STASH_LIMIT) stash_.push_back(std::move(*message));
      continue;
    }
    // Has an id but is not our answer: a request from the server, or a late reply to an earlier
    // request, such as id 2 while waiting for 3. It goes back to the queue, and the pause keeps
    // the loop from spinning on it.
    session_->put_back(std::move(*message));
    std::this_thread::sleep_for(kPutBackPause);
  }
  if (ended && !session_->process->exit_code()) {
    // The output ended but the server still runs: it may yet exit within the time limit.
    double left = std::chrono::duration<double>(deadline - Clock::now()).count();
    session_->process->wait_for_exit(std::max(0.0, left));
  }
  // An exit is reported in preference to a timeout, since its code and stderr say more.
  if (session_->process->exit_code()) raise_exited("request");
  throw LspTimeoutError("LSP request timed out: " + method);
}

std::string StdioLspClient::stderr_tail() {
  ReaderChannel& channel = *session_->channel;
  std::unique_lock lock(channel.mutex);
  // The reader drains standard error until its end, which follows the server's exit unless a child of the
  // server still holds it.
  channel.changed.wait_for(lock, std::chrono::milliseconds(200),
                           [&] { return channel.stderr_ended || channel.reader_done; });
  return last_chars(std::string(trim_ascii(utf8_decode_replace(channel.stderr_bytes))), kStderrTailChars);
}

// Always throws. The caller must have seen the exit code, which is dereferenced here. The text
// reads like: LSP server 'x' exited during request (exit code 1, stderr: ...).
void StdioLspClient::raise_exited(std::string_view during) {
  std::string detail = "exit code " + std::to_string(*session_->process->exit_code());
  std::string tail = stderr_tail();
  if (!tail.empty()) detail += ", stderr: " + tail;
  throw std::runtime_error("LSP server " + quoted(command_.empty() ? "" : command_[0]) + " exited during " +
                           std::string(during) + " (" + detail + ")");
}

// The order is fixed by the protocol: the "initialized" notification may go out only after the
// reply to "initialize", which request() waits for.
void StdioLspClient::initialize() {
  Json document_symbol = Json::object();
  document_symbol["hierarchicalDocumentSymbolSupport"] = true;
  Json text_document = Json::object();
  for (const char* capability : {"publishDiagnostics", "synchronization", "definition", "references", "hover"}) {
    text_document[capability] = Json::object();
  }
  text_document["documentSymbol"] = document_symbol;
  Json params = Json::object();
  params["processId"] = static_cast<long long>(::getpid());
  params["rootUri"] = path_to_uri(workspace_root_);
  params["capabilities"] = Json{{"textDocument", text_document}};
  request("initialize", params);
  send_notification("initialized", Json::object());
}

// Sends the caller's text, not the file on disk. The version is 1 on each call, as no later edits
// are sent.
void StdioLspClient::did_open(const std::string& file, const std::string& language, const std::string& text) {
  Json document = Json::object();
  document["uri"] = path_to_uri(file);
  document["languageId"] = lsp_language_id(language, file);
  document["version"] = 1;
  document["text"] = text;
  send_notification("textDocument/didOpen", Json{{"textDocument", document}});
}

namespace {

// Line and character go out unchanged, so callers must count both from zero, as LSP does.
Json position_params(const std::string& file, int line, int character) {
  Json params = Json::object();
  params["textDocument"] = Json{{"uri", path_to_uri(file)}};
  params["position"] = Json{{"line", line}, {"character", character}};
  return params;
}

// An error member becomes an exception carrying its JSON text; a response with neither error nor
// result gives null.
Json result_of(const Json& response) {
  if (response.is_object()) {
    auto error = response.find("error");
    if (error != response.end()) throw std::runtime_error(json_dumps(*error, JsonOptions{std::nullopt, false}));
    auto result = response.find("result");
    if (result != response.end()) return *result;
  }
  return Json();
}

}  // namespace

Json StdioLspClient::definition(const std::string& file, int line, int character) {
  return result_of(request("textDocument/definition", position_params(file, line, character)));
}

Json StdioLspClient::references(const std::string& file, int line, int character) {
  Json params = position_params(file, line, character);
  params["context"] = Json{{"includeDeclaration", true}};
  return result_of(request("textDocument/references", params));
}

Json StdioLspClient::hover(const std::string& file, int line, int character) {
  return result_of(request("textDocument/hover", position_params(file, line, character)));
}

Json StdioLspClient::document_symbols(const std::string& file) {
  return result_of(request("textDocument/documentSymbol", Json{{"textDocument", Json{{"uri", path_to_uri(file)}}}}));
}

// Waits for one report per distinct file and returns their params in order of arrival. On a
// timeout it returns what came so far, without an error; with no files it returns at once.
std::vector<Json> StdioLspClient::collect_diagnostics(const std::vector<std::string>& files) {
  if (!session_) throw std::runtime_error("LSP server is not running");
  std::vector<std::string> expected;
  for (const std::string& file : files) {
    std::string uri = path_to_uri(file);
    // Two spellings of one file must count once: a single report would satisfy only one of them,
    // and the loop would wait for the other until the deadline.
    if (std::none_of(expected.begin(), expected.end(), [&](const std::string& u) { return same_file_uri(u, uri); })) {
      expected.push_back(std::move(uri));
    }
  }
  std::vector<Json> taken;
  auto deadline = after_seconds(timeout_);
  bool ended = false;
  while (!expected.empty() && Clock::now() < deadline) {
    double left = std::chrono::duration<double>(deadline - Clock::now()).count();
    std::optional<Json> message = session_->take(std::max(left, kMinimumWaitSeconds), &ended);
    if (!message) break;
    // Other messages are taken off the queue and dropped here, server requests that were put back
    // earlier included.
    if (!message->is_object() || message->value("method", Json()) != "textDocument/publishDiagnostics") continue;
    Json params = message->value("params", Json::object());
    if (!params.is_object()) params = Json::object();
    auto uri = params.find("uri");
    if (uri == params.end() || !uri->is_string()) continue;
    auto hit = std::find_if(expected.begin(), expected.end(),
                            [&](const std::string& u) { return same_file_uri(u, uri->get_ref<const std::string&>()); });
    if (hit == expected.end()) continue;
    // The first report for a file settles it; later ones no longer find an entry and are passed
    // over.
    expected.erase(hit);
    taken.push_back(std::move(params));
  }
  if (!expected.empty() && ended) {
    // The end of the output comes a moment before the exit status can be read.
    double left = std::chrono::duration<double>(deadline - Clock::now()).count();
    // Waits at most a second, or less if the deadline is nearer. If the server did exit, the
    // reports gathered so far are given up for an exception; if it still runs, they are returned.
    if (session_->process->wait_for_exit(std::clamp(left, 0.0, kExitAfterOutputEndSeconds))) {
      raise_exited("diagnostics collection");
    }
  }
  return taken;
}

// Asks politely first, then forces the end. Calling it again, or without a start, does nothing.
// Failures of the polite part are swallowed, so the cleanup after it still runs, also from the
// destructor.
void StdioLspClient::close() {
  if (!session_) return;
  Session& session = *session_;
  try {
    if (!session.process->exit_code()) {
      try {
        request("shutdown", Json::object());
      } catch (...) {
      }
      try {
        send_notification("exit", Json::object());
      } catch (...) {
      }
      session.process->wait_for_exit(kExitWaitSeconds);
    }
  } catch (...) {
  }
  // Whatever happened above: the whole group goes, the streams close, the reader ends.
  session.process->kill_and_reap();
  session.process->close_streams();
  // Set before the wake, so a reader that is busy and not in poll sees it at its next loop test.
  session.channel->stop.store(true);
  session.channel->wake();
  {
    std::unique_lock lock(session.channel->mutex);
    session.channel->changed.wait_for(lock, std::chrono::duration<double>(kReaderJoinSeconds),
                                      [&] { return session.channel->reader_done; });
  }
  bool done;
  {
    std::lock_guard lock(session.channel->mutex);
    done = session.channel->reader_done;
  }
  // A std::thread destroyed while joinable terminates the program, so one of the two branches must
  // run before the session is reset.
  if (done) {
    session.reader.join();
  } else {
    session.reader.detach();  // it owns its share of the channel; nothing it touches is freed
  }
  session_.reset();
}

}  // namespace korvane
