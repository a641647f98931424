/*
 * Keeps one deadline per thread in thread-local variables; each scope saves the values it
 * replaces, so nested scopes must end in reverse order.
 */
#include "util/deadline.h"

namespace korvane {
namespace {

thread_local bool t_has_deadline = false;
thread_local SteadyTime t_deadline;

}  // namespace

ScopedDeadline::ScopedDeadline(SteadyTime deadline) : had_previous_(t_has_deadline), previous_(t_deadline) {
  t_has_deadline = true;
  t_deadline = deadline;
}

ScopedDeadline::~ScopedDeadline() {
  t_has_deadline = had_previous_;
  t_deadline = previous_;
}

// Without a deadline the clock is not read.
bool deadline_passed() { return t_has_deadline && std::chrono::steady_clock::now() > t_deadline; }

void check_deadline() {
  if (deadline_passed()) throw TimeoutError();
}

}  // namespace korvane
