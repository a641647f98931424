// Process exit codes shared by every command. The documented names are EXIT_SUCCESS, EXIT_ERROR,
// EXIT_INVALID_ARGS and EXIT_NO_RESULTS; <cstdlib> already defines EXIT_SUCCESS as a macro, so the
// constants here carry a k prefix instead.
#pragma once

namespace korvane {

inline constexpr int kExitSuccess = 0;      // EXIT_SUCCESS: done, also for -h/--help
inline constexpr int kExitError = 1;        // EXIT_ERROR: the command failed and said why on stderr
inline constexpr int kExitInvalidArgs = 2;  // EXIT_INVALID_ARGS: bad command line or argument check
inline constexpr int kExitNoResults = 3;    // EXIT_NO_RESULTS: ran fine but found nothing to report

}  // namespace korvane
