#!/usr/bin/env bash
# Installs what is missing, builds with the sanitizers, runs every test, builds the Release
# recipe of the README (benchmarks included, not run) and checks its install and package, then
# runs each fuzz target briefly.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh

jobs=$(nproc)
cmake -S . -B build/test -G Ninja -DCMAKE_BUILD_TYPE=Debug -DKEYLOFT_SANITIZE=ON
cmake --build build/test -j "$jobs"
ctest --test-dir build/test --output-on-failure -j "$jobs"

# A compile check: -O3 brings warnings (as errors) that a Debug build never shows. Then the
# same build installed into a temporary prefix, started from there, and packaged.
cmake -S . -B build/rel -G Ninja -DCMAKE_BUILD_TYPE=Release
cmake --build build/rel -j "$jobs"
scripts/install-check.sh build/rel

seconds=${KEYLOFT_FUZZ_SECONDS:-20}
if [[ "$seconds" == 0 ]]; then
    echo "Fuzzing skipped (KEYLOFT_FUZZ_SECONDS=0)."
elif compgen -G "fuzz/Fuzz*.cpp" >/dev/null; then
    cmake -S . -B build/fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER=clang++ \
        -DKEYLOFT_FUZZ=ON -DKEYLOFT_TESTS=OFF -DKEYLOFT_BENCH=OFF
    cmake --build build/fuzz -j "$jobs"
    scripts/fuzz.sh build/fuzz "$seconds"
fi
echo "All tests passed."
