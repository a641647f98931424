// Named loggers writing to standard error in the format
//   "2026-12-14 04:38:12,345 [WARNING] korvane: message"
// (local time, comma before the milliseconds). Records below INFO are dropped.
// Thread-safe: one line is written whole under a lock.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace korvane {

enum class LogLevel { kDebug = 10, kInfo = 20, kWarning = 30, kError = 40 };

class Logger {
 public:
  explicit Logger(std::string name) : name_(std::move(name)) {}

  void debug(std::string_view message) const { write(LogLevel::kDebug, message); }
  void info(std::string_view message) const { write(LogLevel::kInfo, message); }
  void warning(std::string_view message) const { write(LogLevel::kWarning, message); }
  void error(std::string_view message) const { write(LogLevel::kError, message); }

  bool enabled(LogLevel level) const;
  // Writes (or holds back, see ScopedLogBuffer) one record at `level`.
  void log(LogLevel level, std::string_view message) const { write(level, message); }
  const std::string& name() const { return name_; }

 private:
  void write(LogLevel level, std::string_view message) const;
  std::string name_;
};

// The process-wide logger of the given name ("korvane", "korvane.callgraph", ...).
// The returned reference lives for the whole process.
const Logger& get_logger(std::string_view name);

// Lowest level that is written; INFO unless changed (tests may lower or raise it).
void set_log_level(LogLevel level);

// Redirects formatted lines (without the trailing newline) to `sink`; an empty function restores
// standard error. Meant for tests that assert on log output.
void set_log_sink(std::function<void(std::string_view line)> sink);

// Records held back instead of written, so that work done on several threads can log in a fixed order.
struct LogRecord {
  LogLevel level;
  const Logger* logger;
  std::string message;
};
using LogBuffer = std::vector<LogRecord>;

// While alive, records written on the constructing thread (at an enabled level) are appended to `buffer`
// instead of being written. Scopes nest; the innermost wins. Must be destroyed on the thread that made it.
class ScopedLogBuffer {
 public:
  explicit ScopedLogBuffer(LogBuffer& buffer);
  ~ScopedLogBuffer();
  ScopedLogBuffer(const ScopedLogBuffer&) = delete;
  ScopedLogBuffer& operator=(const ScopedLogBuffer&) = delete;

 private:
  LogBuffer* previous_;
};

// Writes held-back records in their order (time stamps are those of the replay).
void replay_log(const LogBuffer& records);

// "DEBUG", "INFO", "WARNING", "ERROR".
std::string_view level_name(LogLevel level);

// One formatted record, exactly as written (without newline). Exposed for tests.
std::string format_log_line(LogLevel level, std::string_view logger_name, std::string_view message);

}  // namespace korvane
