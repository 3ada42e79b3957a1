#!/usr/bin/env bash
# Builds Vorla with its tests and benchmarks and runs every test with CTest (no display needed).
set -euo pipefail
cd "$(dirname "$0")"
source scripts/deps.sh
vorla_install_deps
export QT_QPA_PLATFORM=offscreen
[ -f build/dev/build.ninja ] || cmake --preset dev >/dev/null
cmake --build build/dev
ctest --preset dev -j "$(nproc)" "$@"
