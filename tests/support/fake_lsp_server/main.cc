// A scriptable language server for the LSP tests. It speaks Content-Length framing on standard input and output
// and does what the JSON script named by $KORVANE_FAKE_LSP_SCRIPT says:
//
//   {"log": "/path",            every message received is appended there as one JSON line (and "pid" first)
//    "start": [actions],        run before anything is read
//    "on": {"method": [actions]}}  run for each message with that method
//
// Without an entry for its method, a request gets the result null ({"capabilities": {}} for "initialize"), the
// notification "exit" ends the server with status 0, and other notifications are ignored.
//
// Actions: {"reply": result}, {"reply_error": error}, {"send": message} (the texts "$uri" and "$id" in it become
// the current message's document URI and id), {"raw": text}, {"raw_hex": "ff fe"}, {"stderr": text},
// {"sleep_ms": n}, {"exit": code}, {"hang": true} (sleeps for good, reading nothing), {"flood": n} (n log
// notifications), {"spawn_holder": true} (a child that keeps the output open for a minute; its pid is logged).
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>

using Json = nlohmann::json;

namespace {

Json g_script;
std::string g_log;

void log_line(const Json& entry) {
  if (g_log.empty()) return;
  std::ofstream(g_log, std::ios::app) << entry.dump() << "\n";
}

void write_raw(const std::string& bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::write(1, bytes.data() + done, bytes.size() - done);
    if (n <= 0) std::_Exit(0);
    done += static_cast<size_t>(n);
  }
}

void send(const Json& message) {
  std::string body = message.dump();
  write_raw("Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body);
}

Json substitute(const Json& value, const Json& current) {
  if (value.is_string()) {
    if (value == "$uri") return current.value("/params/textDocument/uri"_json_pointer, Json(""));
    if (value == "$id") return current.value("id", Json());
    return value;
  }
  if (value.is_array() || value.is_object()) {
    Json out = value;
    for (auto it = out.begin(); it != out.end(); ++it) *it = substitute(*it, current);
    return out;
  }
  return value;
}

std::string from_hex(const std::string& hex) {
  std::string out;
  std::istringstream in(hex);
  std::string byte;
  while (in >> byte) out += static_cast<char>(std::stoi(byte, nullptr, 16));
  return out;
}

void run(const Json& action, const Json& current) {
  if (action.contains("reply")) send({{"jsonrpc", "2.0"}, {"id", current["id"]}, {"result", action["reply"]}});
  if (action.contains("reply_error")) {
    send({{"jsonrpc", "2.0"}, {"id", current["id"]}, {"error", action["reply_error"]}});
  }
  if (action.contains("send")) send(substitute(action["send"], current));
  if (action.contains("raw")) write_raw(action["raw"].get<std::string>());
  if (action.contains("raw_hex")) write_raw(from_hex(action["raw_hex"].get<std::string>()));
  if (action.contains("stderr")) {
    std::string text = action["stderr"];
    ssize_t ignored = ::write(2, text.data(), text.size());
    (void)ignored;
  }
  if (action.contains("sleep_ms")) ::usleep(action["sleep_ms"].get<unsigned>() * 1000);
  if (action.contains("flood")) {
    for (int i = 0; i < action["flood"].get<int>(); ++i) {
      send({{"jsonrpc", "2.0"}, {"method", "window/logMessage"}, {"params", {{"type", 4}, {"message", i}}}});
    }
  }
  if (action.contains("spawn_holder")) {
    pid_t pid = ::fork();
    if (pid == 0) {
      ::sleep(60);
      std::_Exit(0);
    }
    log_line({{"holder", pid}});
  }
  if (action.contains("exit")) std::_Exit(action["exit"].get<int>());
  if (action.contains("hang")) {
    for (;;) ::pause();
  }
}

void run_all(const Json& actions, const Json& current) {
  if (!actions.is_array()) return;
  for (const Json& action : actions) run(action, current);
}

// Reads one framed message; false at the end of input.
bool read_message(Json& message) {
  std::string line;
  long length = -1;
  for (;;) {
    line.clear();
    int c;
    while ((c = std::getchar()) != EOF && c != '\n') line += static_cast<char>(c);
    if (c == EOF) return false;
    if (line.empty() || line == "\r") break;
    if (line.rfind("Content-Length:", 0) == 0) length = std::stol(line.substr(15));
  }
  if (length < 0) return false;
  std::string body(static_cast<size_t>(length), '\0');
  if (std::fread(body.data(), 1, body.size(), stdin) != body.size()) return false;
  message = Json::parse(body);
  return true;
}

void default_behaviour(const Json& message) {
  std::string method = message.value("method", "");
  if (message.contains("id")) {
    Json result = method == "initialize" ? Json{{"capabilities", Json::object()}} : Json();
    send({{"jsonrpc", "2.0"}, {"id", message["id"]}, {"result", result}});
  } else if (method == "exit") {
    std::_Exit(0);
  }
}

}  // namespace

int main() {
  ::signal(SIGPIPE, SIG_DFL);
  const char* path = std::getenv("KORVANE_FAKE_LSP_SCRIPT");
  if (path) {
    std::ifstream in(path);
    g_script = Json::parse(in, nullptr, false);
    if (g_script.is_discarded()) g_script = Json::object();
  } else {
    g_script = Json::object();
  }
  g_log = g_script.value("log", "");
  log_line({{"pid", ::getpid()}});
  run_all(g_script.value("start", Json::array()), Json::object());
  Json message;
  while (read_message(message)) {
    log_line(message);
    std::string method = message.value("method", "");
    const Json& on = g_script.contains("on") ? g_script["on"] : Json::object();
    if (!method.empty() && on.contains(method)) {
      run_all(on[method], message);
    } else {
      default_behaviour(message);
    }
  }
  return 0;
}
