#include "cli/commands/symbol.h"

#include "cli/commands/pending.h"

namespace korvane::cli {

int run_query_symbol(const std::string&, int, const std::string&, const std::optional<std::string>&, int, bool, double,
                     bool) {
  return report_not_implemented("query-symbol");
}

int run_call_chain(const std::string&, int, const std::string&, const std::optional<std::string>&, const std::string&,
                   int, int, bool) {
  return report_not_implemented("call-chain");
}

int run_file_detail(const std::string&, int, const std::string&, int, int, bool, double, bool) {
  return report_not_implemented("file-detail");
}

int run_refs(const std::string&, int, const std::optional<std::string>&, const std::optional<std::string>&, bool, bool,
             double) {
  return report_not_implemented("refs");
}

}  // namespace korvane::cli
