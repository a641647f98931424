#!/usr/bin/env bash
# Installs what building and running korvane needs, and nothing that is already there.
# Idempotent: a second run with everything present does no work and touches nothing.
#   - Debian packages (as root, or through sudo)
#   - the pinned tree-sitter sources, through npm ci --ignore-scripts (package-lock.json)
# With --fuzz it also installs clang and its libFuzzer runtime (only `make fuzz` asks for them).
set -euo pipefail
cd "$(dirname "$0")/.."

FUZZ=0
if [[ "${1:-}" == --fuzz ]]; then FUZZ=1; fi

PACKAGES=(
  build-essential cmake ninja-build pkg-config
  nlohmann-json3-dev libpcre2-dev libssl-dev libfmt-dev libtsl-ordered-map-dev libsimdjson-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  nodejs npm
  git ripgrep
)
if ((FUZZ)); then PACKAGES+=(clang-14 libclang-rt-14-dev); fi

missing=()
for pkg in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$pkg")
  fi
done
# A machine may carry its own node/npm outside Debian's packages; keep those.
if command -v node >/dev/null 2>&1 && command -v npm >/dev/null 2>&1; then
  filtered=()
  for pkg in "${missing[@]}"; do
    [[ "$pkg" == nodejs || "$pkg" == npm ]] || filtered+=("$pkg")
  done
  missing=("${filtered[@]}")
fi

if ((${#missing[@]})); then
  echo "setup: installing Debian packages: ${missing[*]}"
  SUDO=()
  if [[ $(id -u) -ne 0 ]]; then SUDO=(sudo); fi
  export DEBIAN_FRONTEND=noninteractive
  "${SUDO[@]}" apt-get update -qq
  "${SUDO[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# Grammar sources: refetch only when the lock file changed since the last fetch.
STAMP=node_modules/.korvane-lock
if [[ ! -f "$STAMP" ]] || ! cmp -s package-lock.json "$STAMP"; then
  echo "setup: fetching pinned tree-sitter sources (npm ci --ignore-scripts)"
  npm ci --ignore-scripts --no-audit --no-fund --loglevel=error
  cp package-lock.json "$STAMP"
fi
