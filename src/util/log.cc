/*
 * Filters log records by level, then either holds them in the current thread's buffer or formats
 * and writes them. One mutex guards the output, the replaceable sink and the list of loggers,
 * while the level is atomic and read without it. Replayed records take the same path again from
 * the start.
 */
#include "util/log.h"

#include <fmt/format.h>
#include <sys/time.h>

#include <atomic>
#include <cstdio>
#include <ctime>
#include <deque>
#include <mutex>

#include "util/text.h"

namespace korvane {
namespace {

// A function-local static is built on first use, so logging also works while other static objects
// are being initialised.
std::mutex& log_mutex() {
  static std::mutex mutex;
  return mutex;
}

std::atomic<LogLevel> g_level{LogLevel::kInfo};
std::function<void(std::string_view)>& sink() {
  static std::function<void(std::string_view)> fn;
  return fn;
}

// Per thread, so a buffer on one thread leaves the others writing directly; a thread started
// inside a scope does not inherit it.
thread_local LogBuffer* t_held_back = nullptr;

std::string local_timestamp() {
  timeval now{};
  gettimeofday(&now, nullptr);
  std::tm parts{};
  localtime_r(&now.tv_sec, &parts);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &parts);
  // Microseconds are cut, not rounded, to milliseconds: 345678 becomes ",345".
  return fmt::format("{},{:03d}", buf, static_cast<int>(now.tv_usec / 1000));
}

}  // namespace

std::string_view level_name(LogLevel level) {
  switch (level) {
    case LogLevel::kDebug:
      return "DEBUG";
    case LogLevel::kInfo:
      return "INFO";
    case LogLevel::kWarning:
      return "WARNING";
    case LogLevel::kError:
      return "ERROR";
  }
  return "INFO";
}

std::string format_log_line(LogLevel level, std::string_view logger_name, std::string_view message) {
  return fmt::format("{} [{}] {}: {}", local_timestamp(), level_name(level), logger_name, message);
}

bool Logger::enabled(LogLevel level) const { return static_cast<int>(level) >= static_cast<int>(g_level.load()); }

void Logger::write(LogLevel level, std::string_view message) const {
  if (!enabled(level)) return;
  if (t_held_back != nullptr) {
    // The text is copied because the caller's view may be gone by replay; it stays raw, as
    // cleaning happens when the line is written.
    t_held_back->push_back({level, this, std::string(message)});
    return;
  }
  // Messages quote file names and file contents; keep the log readable and free of terminal controls.
  std::string line = format_log_line(level, name_, printable_text(message));
  // Formatting is done before locking to keep the lock short. The sink runs under the lock, which
  // is not recursive, so a sink must not log or call get_logger.
  std::lock_guard<std::mutex> lock(log_mutex());
  if (sink()) {
    sink()(line);
    return;
  }
  line.push_back('\n');
  std::fwrite(line.data(), 1, line.size(), stderr);
}

const Logger& get_logger(std::string_view name) {
  // A deque never moves its elements, so handed-out references stay valid.
  static std::deque<Logger> loggers;
  std::lock_guard<std::mutex> lock(log_mutex());
  for (const Logger& logger : loggers) {
    if (logger.name() == name) return logger;
  }
  return loggers.emplace_back(std::string(name));
}

void set_log_level(LogLevel level) { g_level = level; }

// Remembering the outer buffer is what makes scopes nest: the destructor puts it back.
ScopedLogBuffer::ScopedLogBuffer(LogBuffer& buffer) : previous_(t_held_back) { t_held_back = &buffer; }

ScopedLogBuffer::~ScopedLogBuffer() { t_held_back = previous_; }

// The level is checked again here, and inside another ScopedLogBuffer the records move to that
// buffer instead of being written.
void replay_log(const LogBuffer& records) {
  for (const LogRecord& record : records) record.logger->log(record.level, record.message);
}

void set_log_sink(std::function<void(std::string_view line)> fn) {
  std::lock_guard<std::mutex> lock(log_mutex());
  sink() = std::move(fn);
}

}  // namespace korvane
