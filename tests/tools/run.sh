#!/usr/bin/env bash
# The real-tools suite: `korvane check` on small broken projects with the real compilers and linters, asserting the
# issues, files, lines and symbols they report. tsc, eslint and pyright are the versions pinned in this folder's
# package-lock.json (installed here by npm ci); go and cargo are the machine's.
#
# Usage: tests/tools/run.sh [path/to/korvane]
set -uo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
korvane="${1:-$here/../../build/korvane}"

if [ ! -x "$here/node_modules/.bin/tsc" ] || [ "$here/package-lock.json" -nt "$here/node_modules/.package-lock.json" ]; then
  (cd "$here" && npm ci --ignore-scripts --no-audit --no-fund --loglevel=error) || exit 1
fi

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
# A private cache folder; rustup and cargo keep finding the machine's toolchain.
export RUSTUP_HOME="${RUSTUP_HOME:-$HOME/.rustup}" CARGO_HOME="${CARGO_HOME:-$HOME/.cargo}"
export HOME="$work/home" PATH="$here/node_modules/.bin:$PATH:$CARGO_HOME/bin"
mkdir -p "$HOME"

failures=0
fail() { echo "FAIL [$1] $2"; failures=$((failures + 1)); }

# check_project NAME EXPECTED_EXIT [korvane check options...]: copies the project, runs check, keeps the output.
check_project() {
  local name="$1" expected="$2"
  shift 2
  rm -rf "$work/$name"
  cp -r "$here/projects/$name" "$work/$name"
  out="$("$korvane" check -p "$work/$name" --no-lsp "$@" 2>"$work/$name.err")"
  local code=$?
  [ "$code" -eq "$expected" ] || fail "$name" "exit $code, expected $expected; $(head -c 300 "$work/$name.err")"
}

expect() {  # expect NAME TEXT: the last check output holds TEXT
  grep -qF -- "$2" <<<"$out" || fail "$1" "missing: $2"
}

reject() {
  grep -qF -- "$2" <<<"$out" && fail "$1" "unexpected: $2"
}

if command -v tsc >/dev/null; then
  check_project ts 1
  expect ts "**tsc** ❌ Failed"
  expect ts "**src/math.ts**: 1 errors"
  expect ts "  ❌ line2 📍\`add\`: [TS2322] Type 'number' is not assignable to type 'string'."
  # A clean edit elsewhere: tsc still reports math.ts, which is outside the check, so the check passes.
  check_project ts 0 --modified-file src/clean.ts
  expect ts "**Status**: ✅ Passed"
  reject ts "Tool failures"
fi

check_project js 1
expect js "**eslint** ❌ Failed"
expect js "  - Command: \`eslint . --format json\`"
expect js "/js/app.js**: 1 errors, 1 warnings"
expect js "  ❌ line3 📍\`greet\`: [no-undef] 'missingName' is not defined."
expect js "  ⚠️ line2 📍\`greet\`: [prefer-const]"

check_project py 1
expect py "**pyright** ❌ Failed"
expect py "/py/pkg/shop.py**: 1 errors"
expect py "  ❌ line6 📍\`label\`: [reportReturnType]"
check_project py 1 --modified-file pkg/shop.py
expect py "  - Command: \`pyright --outputjson pkg/shop.py\`"
expect py "  ❌ line6 📍\`label\`: [reportReturnType]"

if command -v go >/dev/null; then
  check_project go 1
  expect go "**go-vet** ❌ Failed"
  expect go "**go-build** ❌ Failed"
  expect go "**util/double.go**: 2 errors"
  expect go "  ❌ line4 📍\`Double\`: [go] invalid operation"
  check_project go 1 --modified-file util/double.go --modified-file main.go
  expect go "  - Command: \`go vet . ./util\`"
fi

if command -v cargo >/dev/null; then
  check_project rust 1
  expect rust "**cargo-check** ❌ Failed"
  expect rust "**src/main.rs**: 1 errors"
  expect rust "  ❌ line6 📍\`main\`: [E0308] mismatched types"
fi

if [ "$failures" -ne 0 ]; then
  echo "real-tools suite: $failures failure(s)"
  exit 1
fi
echo "real-tools suite: all checks passed"
