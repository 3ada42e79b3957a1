#!/usr/bin/env bash
# Builds Vorla with its tests and benchmarks and runs every test with CTest (no display needed).
# VORLA_WERROR=ON builds with warnings as errors (.ci/run sets it); a build
# folder configured otherwise is configured again.
set -euo pipefail
cd "$(dirname "$0")"
source scripts/deps.sh
vorla_install_deps "${VORLA_BUILD_PACKAGES[@]}" "${VORLA_RUN_PACKAGES[@]}" "${VORLA_TEST_PACKAGES[@]}"
export QT_QPA_PLATFORM=offscreen
werror="${VORLA_WERROR:-}"
werror="${werror^^}"
if [ ! -f build/dev/build.ninja ]; then
  cmake --preset dev -DVORLA_WERROR="${werror:-OFF}" >/dev/null
elif [ -n "$werror" ] && ! grep -qx "VORLA_WERROR:BOOL=$werror" build/dev/CMakeCache.txt; then
  cmake --preset dev -DVORLA_WERROR="$werror" >/dev/null
fi
cmake --build build/dev
ctest --preset dev -j "$(nproc)" "$@"
