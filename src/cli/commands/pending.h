// The body of a command whose behaviour is not built yet: says so on standard error the way a
// failed command does, and fails.
#pragma once

#include <cstdio>
#include <string_view>

#include "cli/exit_codes.h"
#include "model/constants.h"

namespace korvane::cli {

inline int report_not_implemented(std::string_view command) {
  std::fprintf(stderr, "[%.*s] %.*s failed: not implemented yet\n", static_cast<int>(CLI_NAME.size()), CLI_NAME.data(),
               static_cast<int>(command.size()), command.data());
  return kExitError;
}

}  // namespace korvane::cli
