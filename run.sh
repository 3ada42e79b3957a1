#!/usr/bin/env bash
# Builds Vorla (optimised) and starts it; extra arguments go to the application,
# e.g. ./run.sh --selftest  or  ./run.sh -mod.cpu true
set -euo pipefail
cd "$(dirname "$0")"
source scripts/deps.sh
source scripts/programs.sh
vorla_install_deps "${VORLA_BUILD_PACKAGES[@]}" "${VORLA_RUN_PACKAGES[@]}"
[ -f build/release/build.ninja ] || cmake --preset release -DVORLA_BUILD_TESTS=OFF -DVORLA_BUILD_BENCH=OFF >/dev/null
cmake --build build/release --target "${VORLA_PROGRAMS[@]}"
exec build/release/vorla "$@"
