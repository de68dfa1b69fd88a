#!/usr/bin/env bash
# Installs what is missing, then builds and runs every test three times: the
# normal build, AddressSanitizer + UndefinedBehaviorSanitizer, and
# ThreadSanitizer; then builds the fuzz targets with clang and runs each for a
# few seconds over its seed corpus. Fails when any test fails.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/setup.sh

jobs=$(nproc)
for preset in default asan tsan; do
    echo "=== $preset ===" >&2
    cmake --preset "$preset" >/dev/null
    cmake --build --preset "$preset" -j "$jobs"
    ctest --preset "$preset" -j "$jobs"
done

echo "=== fuzz ===" >&2
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz -j "$jobs"
ctest --preset fuzz
