#!/usr/bin/env bash
# Installs what is missing, builds with the sanitizers, runs every test, then runs each fuzz target briefly.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh

jobs=$(nproc)
cmake -S . -B build/test -G Ninja -DCMAKE_BUILD_TYPE=Debug -DKEYLOFT_SANITIZE=ON
cmake --build build/test -j "$jobs"
ctest --test-dir build/test --output-on-failure -j "$jobs"

if compgen -G "fuzz/Fuzz*.cpp" >/dev/null; then
    cmake -S . -B build/fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER=clang++ \
        -DKEYLOFT_FUZZ=ON -DKEYLOFT_TESTS=OFF -DKEYLOFT_BENCH=OFF
    cmake --build build/fuzz -j "$jobs"
    scripts/fuzz.sh build/fuzz "${KEYLOFT_FUZZ_SECONDS:-20}"
fi
echo "All tests passed."
