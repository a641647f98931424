#include "cli/cli.h"
namespace korvane::cli {
int main(int, char**) { return 0; }
}
